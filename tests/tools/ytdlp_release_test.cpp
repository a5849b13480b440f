// Kavio's own yt-dlp and Deno from a release served on this machine: real
// yt-dlp zip applications made from Debian's yt-dlp, fetched through the
// transfer engine, checked against their release's list of digests and
// their own version, put in place beside the copy in use and stepped back;
// the daily look driven by the test's clock; an update that waits for the
// download under way, which ends with the copy it started with while the
// rows after it take the new one; and kavio-get's commands for it all.
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "tools/install/release_install.h"
#include "tools/install/tool_updates.h"
#include "tools/program_answer.h"
#include "tools/ytdlp_copies.h"
#include "session/download_job.h"
#include "tools/ytdlp_releases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;
using Kind = ToolReport::Kind;

// A page no rule of Kavio's reads (its player names the video by an address
// that says nothing of a video), which yt-dlp reads; and the video.
const char *const kPlayerPage = R"(<html><head><title>Page</title></head><body><div id="player"></div>
    <script>jwplayer("player").setup({"file": "/stream/abc", "title": "Clip"});</script></body></html>)";
const std::string kVideo = std::string("\0\0\0\x18" "ftypisom\0\0\0\0isomiso2", 24) + std::string(5000, 'v');

// Sets a variable of the environment for as long as it lives.
class Variable {
public:
    Variable(const char *name, const QString &value) : m_name(name)
    {
        ::setenv(name, QFile::encodeName(value).constData(), 1);
    }
    ~Variable() { ::unsetenv(m_name); }

private:
    const char *m_name;
};

// The copies every test serves: made once, from Debian's yt-dlp, whose code
// is older than --js-runtimes: only the third names a version that takes it,
// and it never runs a download.
struct Zipapps {
    QTemporaryDir dir;
    QByteArray first, second, third;
    // Names 2024.03.04 in itself, answers 2024.09.09.
    QByteArray liar;
    // Names 2024.04.05 and ends at once with status 3.
    QByteArray broken;
    std::string problem;

    static const Zipapps &Get()
    {
        static const Zipapps made;
        return made;
    }

private:
    Zipapps()
    {
        const auto make = [this](const char *name, const char *version, const QString &main) {
            return test::MakeYtdlpZipapp(dir.filePath(QLatin1StringView(name)), QLatin1StringView(version), main);
        };
        try {
            first = make("first", "2024.01.02", test::RunningMain(QStringLiteral("2024.01.02")));
            second = make("second", "2024.02.03", test::RunningMain(QStringLiteral("2024.02.03")));
            third = make("third", "2025.12.01", test::RunningMain(QStringLiteral("2025.12.01")));
            liar = make("liar", "2024.03.04",
                        QStringLiteral("import sys\nprint('2024.09.09' if '--version' in sys.argv else 'hello')\n"));
            broken = make("broken", "2024.04.05", QStringLiteral("raise SystemExit(3)\n"));
        } catch (const std::exception &error) {
            problem = error.what();
        }
    }
};

// What an updater tells, kept in order; the test waits for what it expects.
class Reports {
public:
    ToolUpdater::Report Sink()
    {
        return [this](const ToolReport &report) {
            const std::lock_guard lock(m_mutex);
            m_reports.push_back(report);
        };
    }
    std::vector<ToolReport> All() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }
    bool Has(Kind kind) const
    {
        const std::vector<ToolReport> all = All();
        return std::any_of(all.begin(), all.end(), [kind](const ToolReport &r) { return r.Result == kind; });
    }
    // The last report, which ends a job.
    ToolReport Last() const
    {
        const std::vector<ToolReport> all = All();
        return all.empty() ? ToolReport{ToolReport::Job::Look, Kind::Working, QStringLiteral("<none>"), {}} : all.back();
    }
    void Clear()
    {
        const std::lock_guard lock(m_mutex);
        m_reports.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ToolReport> m_reports;
};

class ReleaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Zipapps::Get().problem.empty()) << Zipapps::Get().problem;
        ::setenv("no_proxy", "127.0.0.1", 1);
        copies = std::make_unique<YtdlpCopies>(folder.path() + QLatin1Char('/'));
        updater = std::make_unique<ToolUpdater>(*copies, reports.Sink());
        settings.YtdlpStableRelease = Address("/stable/");
        settings.DenoRelease = Address("/deno/");
        updater->SetSettings(settings);
    }
    void TearDown() override
    {
        updater.reset();
        copies.reset();
    }

    QString Address(const std::string &path) const { return QString::fromStdString(server.Url(path)); }

    // Runs a job the updater was just given to its end; its last report.
    ToolReport Finish(bool started = true)
    {
        EXPECT_TRUE(started) << "the updater was busy";
        EXPECT_TRUE(test::HoldsWithoutEvents([this] { return !updater->Busy(); }, 120'000));
        return reports.Last();
    }
    ToolReport Update(const std::string &folder = "/stable/")
    {
        reports.Clear();
        return Finish(updater->UpdateYtdlp(Address(folder)));
    }
    OwnCopies::State Own() const { return copies->Ytdlp().Read(); }
    // The files in Kavio's folder of yt-dlp copies, by name.
    QStringList Files() const
    {
        return QDir(copies->Ytdlp().Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    HttpTestServer server;
    QTemporaryDir folder;
    std::unique_ptr<YtdlpCopies> copies;
    Reports reports;
    ToolSettings settings;
    std::unique_ptr<ToolUpdater> updater;
};

// A release goes in place as Kavio's own copy, which runs: once, for a
// second look that finds it the latest, without fetching it again; a newer
// release goes in beside it, the one before is kept for a step back, and
// the one before that goes.
TEST_F(ReleaseTest, InstallsThenANewerReleaseKeepsOneStepBackAndStepsBack)
{
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().first);
    ToolReport last = Update();
    ASSERT_EQ(last.Result, Kind::Installed) << last.Text.toStdString();
    EXPECT_EQ(last.Text, QStringLiteral("yt-dlp 2024.01.02 is installed"));
    const OwnCopy first = Own().Current;
    EXPECT_EQ(first.Version, QStringLiteral("2024.01.02"));
    EXPECT_EQ(first.Digest, QByteArray::fromStdString(test::Sha256(Zipapps::Get().first)));
    const YtdlpCopy inUse = copies->Choose({});
    EXPECT_EQ(inUse.Source, YtdlpSource::Own);
    EXPECT_EQ(AskProgram(inUse.Program, {QStringLiteral("--version")}, 30'000).FirstLine(), QStringLiteral("2024.01.02"));
    EXPECT_TRUE(QFileInfo(inUse.Program).isExecutable());

    last = Update();
    EXPECT_EQ(last.Result, Kind::Latest);
    EXPECT_EQ(last.Text, QStringLiteral("yt-dlp 2024.01.02 is the latest"));
    EXPECT_EQ(server.CountRequests("/stable/yt-dlp"), 1);

    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().second);
    EXPECT_EQ(Update().Text, QStringLiteral("yt-dlp 2024.02.03 is installed"));
    EXPECT_EQ(Own().Current.Version, QStringLiteral("2024.02.03"));
    EXPECT_EQ(Own().Previous.File, first.File);
    EXPECT_EQ(copies->Choose({}).Version, QStringLiteral("2024.02.03"));

    EXPECT_EQ(updater->StepBack(), QStringLiteral("yt-dlp 2024.01.02 is in use again"));
    EXPECT_EQ(copies->Choose({}).Program, copies->Ytdlp().PathOf(first));
    EXPECT_EQ(Own().Previous.Version, QStringLiteral("2024.02.03"));
    EXPECT_EQ(updater->StepBack(), QStringLiteral("yt-dlp 2024.02.03 is in use again"));

    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().third);
    EXPECT_EQ(Update().Text, QStringLiteral("yt-dlp 2025.12.01 is installed"));
    EXPECT_EQ(Own().Previous.Version, QStringLiteral("2024.02.03"));
    QStringList kept{Own().Current.File, Own().Previous.File};
    kept.sort();
    EXPECT_EQ(Files().filter(QStringLiteral("yt-dlp-")), kept);
    EXPECT_FALSE(Files().join(' ').contains(QStringLiteral(".incoming")));
}

// What is not exactly the release's program, or does not run as it says,
// never goes in place: the cause names why, and the copy in use stays.
TEST_F(ReleaseTest, RefusesWhatIsNotTheReleasesProgramWithItsCause)
{
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().first);
    ASSERT_EQ(Update().Result, Kind::Installed);
    const OwnCopies::State before = Own();
    const QByteArray script = "#!/bin/sh\necho 2099.05.06\n";
    struct Case {
        const char *name;
        std::function<void()> serve;
        QString release;
        const char *cause;
    };
    const Case cases[] = {
        {"a digest that differs",
         [&] {
             server.Route("/differs/yt-dlp", Reply::Ok(Zipapps::Get().second.toStdString()));
             server.Route("/differs/SHA2-256SUMS", Reply::Ok(test::Sha256(Zipapps::Get().third) + "  yt-dlp\n"));
         },
         Address("/differs/"),
         "cannot update yt-dlp: the downloaded yt-dlp is not the one SHA2-256SUMS names (its digest differs)"},
        {"no list of digests", [&] { server.Route("/nosums/yt-dlp", Reply::Ok(Zipapps::Get().second.toStdString())); },
         Address("/nosums/"), "cannot update yt-dlp: the release has no SHA2-256SUMS (server error 404)"},
        {"a list without yt-dlp",
         [&] {
             server.Route("/other/yt-dlp", Reply::Ok(Zipapps::Get().second.toStdString()));
             server.Route("/other/SHA2-256SUMS", Reply::Ok(test::Sha256(Zipapps::Get().second) + "  yt-dlp.exe\n"));
         },
         Address("/other/"), "cannot update yt-dlp: the release's SHA2-256SUMS names no yt-dlp"},
        {"another version", [&] { test::ServeYtdlpRelease(server, "/liar/", Zipapps::Get().liar); }, Address("/liar/"),
         "cannot update yt-dlp: the downloaded yt-dlp answers 2024.09.09, not its release's 2024.03.04"},
        {"does not run", [&] { test::ServeYtdlpRelease(server, "/broken/", Zipapps::Get().broken); },
         Address("/broken/"), "cannot update yt-dlp: the downloaded yt-dlp does not run: it ended with status 3"},
        {"no zip application", [&] { test::ServeYtdlpRelease(server, "/script/", script); }, Address("/script/"),
         "cannot update yt-dlp: the downloaded yt-dlp names no version of its own (the file is no zip archive)"},
        {"not the web", [] {}, QStringLiteral("file:///usr/bin/"),
         "cannot update yt-dlp: the release address is not on the web: file:///usr/bin/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        reports.Clear();
        const ToolReport last = Finish(updater->UpdateYtdlp(c.release));
        EXPECT_EQ(last.Result, Kind::Failed);
        EXPECT_EQ(last.Text, QLatin1StringView(c.cause));
        EXPECT_EQ(Own().Current.File, before.Current.File);
        EXPECT_FALSE(Own().Previous.IsSet());
        EXPECT_EQ(Files().filter(QStringLiteral("yt-dlp")), QStringList{before.Current.File});
        EXPECT_FALSE(Files().join(' ').contains(QStringLiteral(".incoming")));
    }
}

// A download takes its copy as it comes to yt-dlp and keeps it to its end:
// an update asked for meanwhile waits for it, puts nothing in place while
// it runs, and the download after it runs the new copy, reading a page
// served here for real.
TEST_F(ReleaseTest, AnUpdateWaitsForTheDownloadUnderWayAndTheNextRowsUseTheNewCopy)
{
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().first);
    ASSERT_EQ(Update().Result, Kind::Installed);
    server.Route("/watch", Reply::Ok(kPlayerPage));
    server.Route("/stream/abc", Reply::Ok(kVideo));
    QTemporaryDir out;
    const QString log = out.filePath(QStringLiteral("runs.log"));
    const QString gate = out.filePath(QStringLiteral("gate"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const Variable logged(test::kRunLogVariable, log);
    const Variable gated(test::kGateVariable, gate);
    const auto start = [&](const QString &name) {
        auto worker = std::make_unique<TDownloadJob>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = Address("/watch");
        worker->FileName = out.filePath(name);
        worker->UseYtdlp = true;
        worker->Ytdlp.TakeCopy = [this] { return copies->Take({}); };
        worker->Start();
        return worker;
    };
    const auto runs = [&log] { return QString::fromUtf8(test::ReadAll(log)).split('\n', Qt::SkipEmptyParts); };

    std::unique_ptr<TDownloadJob> held = start(QStringLiteral("held.flv"));
    ASSERT_TRUE(test::HoldsWithoutEvents([&] { return runs().contains(QStringLiteral("2024.01.02 run")); }, 60'000));
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().second);
    reports.Clear();
    ASSERT_TRUE(updater->UpdateYtdlp(Address("/stable/")));
    ASSERT_TRUE(test::HoldsWithoutEvents([&] { return reports.Has(Kind::Waiting); }, 60'000));
    EXPECT_EQ(reports.All().back().Text, QStringLiteral("Waiting for the downloads that run yt-dlp to end..."));
    EXPECT_EQ(Own().Current.Version, QStringLiteral("2024.01.02"));
    EXPECT_TRUE(updater->Busy());

    // The gate opens: the held download goes on with its copy.
    const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::unlink(QFile::encodeName(gate).constData());
    ASSERT_EQ(::write(fd, "g", 1), 1);
    ::close(fd);
    ASSERT_TRUE(held->WaitForEnd(60'000));
    EXPECT_TRUE(held->Item->Downloaded);
    EXPECT_EQ(Finish().Text, QStringLiteral("yt-dlp 2024.02.03 is installed"));

    std::unique_ptr<TDownloadJob> next = start(QStringLiteral("next.flv"));
    ASSERT_TRUE(next->WaitForEnd(60'000));
    EXPECT_TRUE(next->Item->Downloaded);
    EXPECT_EQ(runs().filter(QStringLiteral(" run")),
              (QStringList{QStringLiteral("2024.01.02 run"), QStringLiteral("2024.02.03 run")}));
    EXPECT_EQ(copies->Running(), 0);
}

// At most one look a day by the clock the updater is given, when yt-dlp is
// about to be used: a newer release is offered while the settings leave it
// to the user, installed at once when they keep yt-dlp up to date; a failed
// look waits for the next day too, and a clock set back looks again.
TEST_F(ReleaseTest, TheDailyLookFollowsTheClockItIsGiven)
{
    QDateTime now = QDateTime(QDate(2099, 1, 10), QTime(12, 0), Qt::UTC);
    updater->SetNow([&now] { return now; });
    copies->SetWantedListener([this] { updater->YtdlpWanted(); });
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().first);
    ASSERT_EQ(Update().Result, Kind::Installed) << reports.Last().Text.toStdString();
    EXPECT_EQ(Own().LastCheck, now);

    settings.KeepYtdlpUpdated = false;
    updater->SetSettings(settings);
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().second);
    const auto look = [&](qint64 hours) {
        now = QDateTime(QDate(2099, 1, 10), QTime(12, 0), Qt::UTC).addSecs(hours * 3600);
        reports.Clear();
        copies->Take({});  // a download comes to yt-dlp, none other runs
        const bool looked = updater->Busy();
        Finish(true);
        return looked;
    };
    const int sums = server.CountRequests("/stable/SHA2-256SUMS");
    EXPECT_FALSE(look(23));
    EXPECT_EQ(server.CountRequests("/stable/SHA2-256SUMS"), sums);

    EXPECT_TRUE(look(24));
    EXPECT_EQ(reports.Last().Result, Kind::Offered);
    EXPECT_EQ(reports.Last().Text, QStringLiteral("A newer yt-dlp than 2024.01.02 is out."));
    EXPECT_EQ(server.CountRequests("/stable/yt-dlp"), 1) << "an offer fetches nothing but the list";
    EXPECT_FALSE(look(30));

    settings.KeepYtdlpUpdated = true;
    updater->SetSettings(settings);
    EXPECT_TRUE(look(48));
    EXPECT_EQ(reports.Last().Text, QStringLiteral("yt-dlp 2024.02.03 is installed"));

    server.Route("/stable/SHA2-256SUMS", Reply::Status(404));
    EXPECT_TRUE(look(72));
    EXPECT_EQ(reports.Last().Text,
              QStringLiteral("cannot look for a newer yt-dlp: the release has no SHA2-256SUMS (server error 404)"));
    EXPECT_FALSE(look(80));
    EXPECT_TRUE(look(-5)) << "a clock set back before the last look";
}

// Deno comes the same way: its archive checked against its digest, the
// program in it checked to be a Deno yt-dlp supports; then it is the
// runtime yt-dlp runs with, told only to a yt-dlp that takes it.
TEST_F(ReleaseTest, DenoIsInstalledTheSameWayAndYtdlpRunsWithIt)
{
    const ToolRelease release = DenoRelease(Address("/deno/"));
    ASSERT_FALSE(release.Asset.isEmpty());
    QTemporaryDir made;
    const auto serveDeno = [&](const QByteArray &answer, const char *member) {
        const QString program = made.filePath(QStringLiteral("program"));
        test::Write(program, "#!/bin/sh\necho '" + answer + "'\necho 'v8 13.0.245.12-rusty'\n");
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString archive = made.filePath(release.Asset);
        QFile::remove(archive);
        test::RunTool(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', "
                                      "zipfile.ZIP_DEFLATED) as z: z.write(sys.argv[2], sys.argv[3])\n"),
                       archive, program, QLatin1StringView(member)});
        const QByteArray bytes = test::ReadAll(archive);
        server.Route("/deno/" + release.Asset.toStdString(), Reply::Ok(bytes.toStdString()));
        server.Route("/deno/" + release.SumsName.toStdString(),
                     Reply::Ok(test::Sha256(bytes) + "  " + release.Asset.toStdString() + "\n"));
    };
    const auto install = [&] {
        reports.Clear();
        return Finish(updater->InstallDeno());
    };

    serveDeno("deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu)", "deno");
    EXPECT_EQ(install().Text, QStringLiteral("cannot install Deno: the downloaded Deno answers no version yt-dlp "
                                             "supports (deno 1.46.3 (stable, release, x86_64-unknown-linux-gnu))"));
    serveDeno("deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)", "bin/deno");
    EXPECT_EQ(install().Text,
              QStringLiteral("cannot install Deno: cannot unpack %1: the archive holds no deno").arg(release.Asset));
    EXPECT_FALSE(copies->Deno().Read().Current.IsSet());

    serveDeno("deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)", "deno");
    EXPECT_EQ(install().Text, QStringLiteral("Deno 2.5.6 is installed"));
    const JsRuntime runtime = copies->Runtime();
    EXPECT_EQ(runtime.Words(), QStringLiteral("Deno 2.5.6 (Kavio's own copy)"));
    const QString deno = copies->Deno().PathOf(copies->Deno().Read().Current);
    EXPECT_EQ(runtime.Program, deno);

    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().third);
    ASSERT_EQ(Update().Result, Kind::Installed);
    EXPECT_EQ(copies->Take({}).Arguments, (QStringList{QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno}));
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (!debian.isEmpty() && copies->VersionOf(debian) == QLatin1StringView("2023.03.04"))
        EXPECT_TRUE(copies->Take(debian).Arguments.isEmpty()) << "Debian 12's yt-dlp does not take the runtime";
}

// kavio-get installs Kavio's own copy from a release and prints the version
// it ends with, tells which yt-dlp is in use, and its downloads then run
// that copy on a page served here.
TEST_F(ReleaseTest, KavioGetUpdatesTellsTheVersionInUseAndDownloadsWithIt)
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1"));
    const QString log = home.filePath(QStringLiteral("runs.log"));
    env.insert(QLatin1StringView(test::kRunLogVariable), log);
    process.setProcessEnvironment(env);
    QString out, err;
    const auto run = [&](const QStringList &arguments) {
        process.start(QStringLiteral(KAVIO_GET_PATH), arguments);
        EXPECT_TRUE(process.waitForFinished(120'000));
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitCode();
    };
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (!debian.isEmpty()) {
        EXPECT_EQ(run({QStringLiteral("--yt-dlp-version")}), 0) << err.toStdString();
        EXPECT_EQ(out, copies->VersionOf(debian) + QStringLiteral("\tPATH\n"));
    }
    test::ServeYtdlpRelease(server, "/stable/", Zipapps::Get().first);
    EXPECT_EQ(run({QStringLiteral("--update-yt-dlp"), QStringLiteral("--yt-dlp-release"), Address("/stable/")}), 0)
        << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("2024.01.02\n"));
    EXPECT_EQ(run({QStringLiteral("--yt-dlp-version")}), 0);
    EXPECT_EQ(out, QStringLiteral("2024.01.02\town\n"));
    const QString chosen = Zipapps::Get().dir.filePath(QStringLiteral("second"));
    EXPECT_EQ(run({QStringLiteral("--yt-dlp-version"), QStringLiteral("--yt-dlp"), chosen}), 0);
    EXPECT_EQ(out, QStringLiteral("2024.02.03\tchosen\n"));

    // A release that fails keeps the copy, which is what it ends with.
    EXPECT_EQ(run({QStringLiteral("--update-yt-dlp"), QStringLiteral("--yt-dlp-release"), Address("/none/")}), 1);
    EXPECT_EQ(out, QStringLiteral("2024.01.02\n"));
    EXPECT_TRUE(err.contains(QStringLiteral("cannot update yt-dlp: the release has no SHA2-256SUMS (server error 404)")))
        << err.toStdString();
    EXPECT_EQ(run({QStringLiteral("--update-yt-dlp"), QStringLiteral("--yt-dlp-release"), QStringLiteral("ftp://x/")}), 2);
    EXPECT_EQ(run({QStringLiteral("--yt-dlp-release"), Address("/stable/"), QStringLiteral("http://a.test/")}), 2);

    server.Route("/watch", Reply::Ok(kPlayerPage));
    server.Route("/stream/abc", Reply::Ok(kVideo));
    EXPECT_EQ(run({QStringLiteral("--dir"), home.filePath(QStringLiteral("videos")), Address("/watch")}), 0)
        << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("Clip\tdownloaded\t"))) << out.toStdString() << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(test::ReadAll(log)).split('\n', Qt::SkipEmptyParts).filter(QStringLiteral(" run")),
              QStringList{QStringLiteral("2024.01.02 run")});
}

}  // namespace
}  // namespace kavio
