#include "support/converter_media.h"
#include "support/http_test_server.h"
#include "support/loopback_ports.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

// Runs the real kavio-get in a temporary home, with the test server as its
// proxy, so that page addresses can be the sites' own.
class KavioGetTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DOCUMENTS_DIR", home.filePath("Documents"));
        env.insert("http_proxy", QString::fromStdString(server.ProxyAddress()));
        env.remove("https_proxy");
        env.remove("no_proxy");
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(KAVIO_GET_PATH));
    }

    int Run(const QStringList &arguments)
    {
        process.setArguments(arguments);
        process.start();
        EXPECT_TRUE(process.waitForFinished(30'000));
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QStringList OutLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QString Dir() const { return home.filePath("videos") + QLatin1Char('/'); }

    QTemporaryDir home;
    HttpTestServer server;
    QProcess process;
    QString out, err;
};

// kavio-get on a terminal of its own; the test reads what it writes there
// as it comes.
class OnATerminal {
public:
    OnATerminal(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        // Everything the child needs is made before the fork: the test's
        // server threads may hold locks the child could never take.
        std::vector<std::string> strings{KAVIO_GET_PATH};
        for (const QString &a : arguments)
            strings.push_back(a.toStdString());
        std::vector<std::string> envStrings;
        for (const QString &e : environment.toStringList())
            envStrings.push_back(e.toStdString());
        std::vector<char *> argv, envp;
        for (std::string &a : strings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~OnATerminal()
    {
        if (m_pid > 0)
            Finish();
    }

    // Reads until what was written so far satisfies the condition; false
    // when the program ends first or a minute passes, a bound that only
    // ends a hung test.
    bool ReadUntil(const std::function<bool(const QString &)> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition(Screen())) {
            if (m_master < 0 || timer.elapsed() > 60'000)
                return false;
            pollfd fd{m_master, POLLIN, 0};
            if (::poll(&fd, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n <= 0) {
                    // The terminal's other end is closed: the program has ended.
                    ::close(std::exchange(m_master, -1));
                    continue;
                }
                m_output.append(buffer, n);
            }
        }
        return true;
    }

    void Signal(int signal) { ::kill(m_pid, signal); }

    // Reads to the program's end and returns its exit code (-1 when it did
    // not end on its own within a minute).
    int Finish()
    {
        if (m_pid <= 0)
            return -1;
        const bool ended = ReadUntil([this](const QString &) { return m_master < 0; });
        if (!ended)
            ::kill(m_pid, SIGKILL);
        if (m_master >= 0)
            ::close(std::exchange(m_master, -1));
        int status = 0;
        ::waitpid(std::exchange(m_pid, -1), &status, 0);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QString Screen() const { return QString::fromLocal8Bit(m_output); }

private:
    pid_t m_pid = -1;
    int m_master = -1;
    QByteArray m_output;
};

// Runs kavio-get on a terminal of its own and returns all it wrote there.
QString RunOnATerminal(const QProcessEnvironment &environment, const QStringList &arguments, int &exitCode)
{
    OnATerminal terminal(environment, arguments);
    exitCode = terminal.Finish();
    return terminal.Screen();
}

TEST_F(KavioGetTest, ListsTheSiteTable)
{
    ASSERT_EQ(Run({"--list-sites"}), 0);
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 70);
    EXPECT_EQ(lines.front(), QStringLiteral("0\tyoutube.com\tYouTube\tYoutube"));
    EXPECT_EQ(lines[53], QStringLiteral("54\tgodtube.com\tGodTube\tGod Tube"));
}

TEST_F(KavioGetTest, UsageErrorsExitWithTwo)
{
    const QList<QStringList> cases{
        {},
        {"--name"},
        {"--name", "a", "http://www.jibjab.com/1.flv", "http://www.jibjab.com/2.flv"},
        {"--name", "bad:name", "http://www.jibjab.com/1.flv"},
        {"--name", "   ", "http://www.jibjab.com/1.flv"},
        {"--name", "tab\there", "http://www.jibjab.com/1.flv"},
        {"--name", "two\nlines", "http://www.jibjab.com/1.flv"},
        {"--name", "escape\x1b[2J", "http://www.jibjab.com/1.flv"},
        {"--frobnicate", "http://www.jibjab.com/1.flv"},
        {"--list-sites", "http://www.jibjab.com/1.flv"},
        {"--list-sites", "--jobs", "2"},
        {""},
        {"http://www.jibjab.com/1.flv", " \t "},
        {"--jobs"},
        {"--jobs", "0", "http://www.jibjab.com/1.flv"},
        {"--jobs", "-3", "http://www.jibjab.com/1.flv"},
        {"--jobs", "many", "http://www.jibjab.com/1.flv"},
        {"--jobs", "99999999999", "http://www.jibjab.com/1.flv"},
        {"--timeout", "0", "http://www.jibjab.com/1.flv"},
        {"--timeout", "soon", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "--timeout"},
        {"--convert", "flv", "http://www.jibjab.com/1.flv"},
        {"--convert", "", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "--convert"},
        {"--list-sites", "--convert", "mp4"},
        {"--quality", "4k", "http://www.jibjab.com/1.flv"},
        {"--cookies-from-browser", "opera", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "--yt-dlp"},
        {"http://www.jibjab.com/1.flv", "--limit-rate"},
        {"--limit-rate", "0", "http://www.jibjab.com/1.flv"},
        {"--limit-rate", "0.5", "http://www.jibjab.com/1.flv"},
        {"--limit-rate", "fast", "http://www.jibjab.com/1.flv"},
        {"--limit-rate", "1T", "http://www.jibjab.com/1.flv"},
        {"--limit-rate", "-1M", "http://www.jibjab.com/1.flv"},
        {"--list-sites", "--limit-rate", "1M"},
        {"--connections", "0", "http://www.jibjab.com/1.flv"},
        {"--connections", "17", "http://www.jibjab.com/1.flv"},
        {"--connections", "four", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "--connections"},
        {"--format", "-x", "http://www.jibjab.com/1.flv"},
        {"--format", "22;rm", "http://www.jibjab.com/1.flv"},
        {"--playlist-items", "0", "http://www.jibjab.com/1.flv"},
        {"--playlist-items", "5-2", "http://www.jibjab.com/1.flv"},
        {"-o", "{title} {views}", "http://www.jibjab.com/1.flv"},
        {"--output", "{title", "http://www.jibjab.com/1.flv"},
        {"--subs", "en;de", "http://www.jibjab.com/1.flv"},
        {"--sponsor", "skip", "http://www.jibjab.com/1.flv"},
        {"--list-formats", "http://www.jibjab.com/1.flv", "http://www.jibjab.com/2.flv"},
        {"--list-formats", "http://www.jibjab.com/1.flv", "--format", "22"},
        {"--list-formats"},
        // A short option is never an address.
        {"-z", "out.mp4", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "-x"},
        {"http://www.jibjab.com/1.flv", "--input"},
        {"--input", "%home/no such list", "http://www.jibjab.com/1.flv"},
        {"--name", "a", "--input", "%home/one address"},
        {"--per-site", "-1", "http://www.jibjab.com/1.flv"},
        {"--per-site", "two", "http://www.jibjab.com/1.flv"},
        {"--sleep", "soon", "http://www.jibjab.com/1.flv"},
        {"--sleep", "-2", "http://www.jibjab.com/1.flv"},
        {"http://www.jibjab.com/1.flv", "--sleep"},
    };
    test::Write(home.filePath("one address"), "http://www.jibjab.com/2.flv\n");
    for (QStringList arguments : cases) {
        arguments.replaceInStrings(QStringLiteral("%home"), home.path());
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(Run(arguments), 2);
        EXPECT_TRUE(err.contains(QStringLiteral("usage: kavio-get"))) << err.toStdString();
        EXPECT_TRUE(out.isEmpty());
    }
    EXPECT_FALSE(QDir(Dir()).exists());
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(KavioGetTest, HelpPrintsTheUsage)
{
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"-h"},
                                         QStringList{"http://www.jibjab.com/1.flv", "--help", "--frobnicate"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(Run(arguments), 0);
        EXPECT_TRUE(out.startsWith(QStringLiteral("usage: kavio-get"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("--jobs N"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("avi, mpeg, wmv, mov, mp4-mp2, 3gp, psp, mp4, webm, mkv, mp3, m4a")))
            << out.toStdString();
        for (const char *status : {"0 when every video", "1 when any", "2 for a usage error", "130 when interrupted"})
            EXPECT_TRUE(out.contains(QLatin1String(status))) << status;
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(QDir(Dir()).exists());
}

TEST_F(KavioGetTest, VersionPrintsTheProgramAndItsVersion)
{
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out, QStringLiteral("kavio-get " KAVIO_VERSION "\n"));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_FALSE(QDir(Dir()).exists());
}

TEST_F(KavioGetTest, NamedDownloadLandsInTheFolder)
{
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("video bytes"));
    ASSERT_EQ(Run({"--dir", Dir(), "--name", "My clip", "http://www.jibjab.com/clip.flv"}), 0);
    EXPECT_EQ(OutLines(), QStringList{"My clip\tdownloaded\t" + Dir() + "My clip.flv"});
    QFile file(Dir() + "My clip.flv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("video bytes"));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();  // no progress lines off a terminal
}

// A made name is free in the folder too: no video there, of any kind, is
// written over.
TEST_F(KavioGetTest, AMadeNameAvoidsTheVideoFilesOfTheFolder)
{
    test::TakeEveryNameBut(Dir(), QStringLiteral("JibJab1000"), 777);
    // An address whose last part names no file takes a made name.
    server.Route("http://www.jibjab.com/clip", Reply::Ok("video bytes"));
    ASSERT_EQ(Run({"--dir", Dir(), "http://www.jibjab.com/clip"}), 0) << err.toStdString();
    EXPECT_EQ(OutLines(), QStringList{"JibJab1000777\tdownloaded\t" + Dir() + "JibJab1000777.flv"});
    EXPECT_EQ(test::ReadAll(Dir() + "JibJab1000777.flv"), QByteArray("video bytes"));
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files).size(), 9001);
    EXPECT_EQ(QFile(Dir() + "JibJab1000776.MP4").size(), 0);
}

// --convert: each download, kept, is converted beside it by the real ffmpeg
// under a name no file has; a download that is no video fails its
// conversion, and the run exits with 1.
TEST_F(KavioGetTest, ConvertTurnsEachDownloadIntoTheKindBesideItUnderAFreeName)
{
    // A workspace of its own, away from the window's.
    ASSERT_TRUE(QDir().mkpath(home.filePath("tmp")));
    QProcessEnvironment env = process.processEnvironment();
    env.insert("TMPDIR", home.filePath("tmp"));
    env.remove("XDG_RUNTIME_DIR");
    process.setProcessEnvironment(env);
    const QString source = home.filePath("source.flv");
    test::MakeFlv(source, test::FlvCodecs::H264Aac, 2);
    const QByteArray video = test::ReadAll(source);
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok(video.toStdString()));
    server.Route("http://www.jibjab.com/words.flv", Reply::Ok("just some words, no video"));
    ASSERT_TRUE(QDir().mkpath(Dir()));
    test::Write(Dir() + "My clip.mkv", "not to be replaced");

    ASSERT_EQ(Run({"--dir", Dir(), "--name", "My clip", "--convert", "MKV", "http://www.jibjab.com/clip.flv"}), 0)
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(OutLines(), (QStringList{"My clip\tdownloaded\t" + Dir() + "My clip.flv",
                                       "My clip\tconverted\t" + Dir() + "My clip (2).mkv"}));
    EXPECT_EQ(test::ReadAll(Dir() + "My clip.flv"), video);
    EXPECT_EQ(test::ReadAll(Dir() + "My clip.mkv"), QByteArray("not to be replaced"));
    const test::Probe copy = test::ProbeFile(Dir() + "My clip (2).mkv");
    EXPECT_EQ(copy.format, QStringLiteral("matroska,webm"));
    EXPECT_EQ(copy.video, QStringLiteral("h264"));
    EXPECT_EQ(copy.audio, QStringLiteral("aac"));

    // The clip is fetched again (the history would skip it), named after
    // its address; the downloads' lines come in the addresses' order, and
    // each conversion's line after its download's.
    ASSERT_EQ(Run({"--dir", Dir(), "--no-history", "--jobs", "1", "--convert", "mp3",
                   "http://www.jibjab.com/clip.flv", "http://www.jibjab.com/words.flv"}),
              1);
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 4) << out.toStdString();
    const qsizetype clip = lines.indexOf("clip\tdownloaded\t" + Dir() + "clip.flv");
    const qsizetype clipConverted = lines.indexOf("clip\tconverted\t" + Dir() + "clip.mp3");
    const qsizetype words = lines.indexOf("words\tdownloaded\t" + Dir() + "words.flv");
    const qsizetype wordsFailed =
        lines.indexOf(QRegularExpression("^words\tconversion failed\tCannot convert - the file is .*!$"));
    EXPECT_EQ(clip, 0) << out.toStdString();
    EXPECT_GT(clipConverted, clip) << out.toStdString();
    EXPECT_GT(words, clip) << out.toStdString();
    EXPECT_GT(wordsFailed, words) << out.toStdString();
    EXPECT_EQ(test::ProbeFile(Dir() + "clip.mp3").audio, QStringLiteral("mp3"));
}

TEST_F(KavioGetTest, EachAddressEndsWithItsOwnLineAndAnyFailureExitsWithOne)
{
    server.Route("http://www.jibjab.com/good.flv", Reply::Ok("good"));
    server.Route("http://www.jibjab.com/gone.flv", Reply::Status(404));
    // One at a time, the waiting ones take their turns; the lines come in
    // the order of the addresses either way.
    for (const QStringList &jobs : {QStringList{}, QStringList{"--jobs", "1"}}) {
        SCOPED_TRACE(jobs.join(' ').toStdString());
        const QString dir = Dir() + QString::number(jobs.size()) + QLatin1Char('/');
        ASSERT_EQ(Run(QStringList{"--dir", dir, "--no-history"} + jobs +
                      QStringList{"http://www.jibjab.com/good.flv", "http://www.jibjab.com/gone.flv", "file:///etc/passwd"}),
                  1);
        const QStringList lines = OutLines();
        ASSERT_EQ(lines.size(), 3) << out.toStdString();
        EXPECT_EQ(lines[0], "good\tdownloaded\t" + dir + "good.flv");
        EXPECT_EQ(lines[1], "gone\tfailed\tserver error 404");
        EXPECT_TRUE(QRegularExpression(
                        "^Video1000\\d{1,4}\tfailed\tcan not extract URL - page: address refused: not http or https$")
                        .match(lines[2])
                        .hasMatch())
            << lines[2].toStdString();
    }
}

// Every made name of a site ends in one of 9000 numbers: past them an
// address is reported and left, and the others still run. Addresses that
// name their files (direct links) take those names: 9001 of them are 9001
// downloads.
TEST_F(KavioGetTest, AddressesPastTheNamesOfTheirSiteAreReportedAndTheRestHandled)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "nine thousand workers take minutes under ThreadSanitizer";
#endif
    // A port that is bound and never listens refuses at once: every download fails fast.
    const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr *>(&address), &length), 0);
    QProcessEnvironment env = process.processEnvironment();
    env.insert("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port)));
    process.setProcessEnvironment(env);

    struct Case {
        const char *address;  // %1: 0 to 9000
        const char *line;     // what each line is
        int lines;
    };
    for (const Case &c : {Case{"http://www.jibjab.com/watch?v=%1", "^JibJab1000\\d{1,4}\tfailed\t", 9000},
                          Case{"http://www.jibjab.com/v%1.flv", "^v\\d{1,4}\tfailed\t", 9001}}) {
        SCOPED_TRACE(c.address);
        QStringList arguments{"--dir", Dir(), "--jobs", "32"};
        for (int i = 0; i <= 9000; ++i)
            arguments << QString::fromLatin1(c.address).arg(i);
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(process.waitForFinished(100'000));
        out = QString::fromLocal8Bit(process.readAllStandardOutput());
        err = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1);

        const QStringList lines = OutLines();
        EXPECT_EQ(lines.size(), c.lines);
        QSet<QString> names;
        for (const QString &line : lines)
            names.insert(line.section(QLatin1Char('\t'), 0, 0).toLower());
        EXPECT_EQ(names.size(), c.lines);
        EXPECT_EQ(lines.filter(QRegularExpression(c.line)).size(), c.lines) << lines.front().toStdString();
        const QStringList errors = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (c.lines == 9001) {
            EXPECT_TRUE(errors.isEmpty()) << err.toStdString();
            continue;
        }
        ASSERT_EQ(errors.size(), 1) << err.toStdString();
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("kavio-get: http://www.jibjab.com/watch?v=")) &&
                    errors[0].contains(QStringLiteral("cannot be named")))
            << errors[0].toStdString();
    }
    ::close(refusing);
}

// --limit-rate holds the downloads together to the rate: two files of
// 10 MiB at 4M take five seconds, whatever the machine could do, also when
// one of them comes in parts on four connections.
TEST_F(KavioGetTest, LimitRateHoldsTheDownloadsTogetherToTheRate)
{
    constexpr std::int64_t kSize = 10 * 1024 * 1024;
    Reply parted = Reply::Generated(kSize);
    parted.ranges = true;
    parted.headers.emplace_back("ETag", "\"a\"");
    server.Route("http://www.jibjab.com/a.flv", parted);
    server.Route("http://www.jibjab.com/b.flv", Reply::Generated(kSize));
    ASSERT_EQ(Run({"--dir", Dir(), "--limit-rate", "4M", "http://www.jibjab.com/a.flv", "http://www.jibjab.com/b.flv"}),
              0)
        << err.toStdString();
    // From the first request on: the program's start, slow on a busy
    // machine, is not the transfer's.
    const double seconds = double(test::NowNs() - server.Requests().front().atNs) / 1e9;
    const double rate = double(2 * kSize) / seconds / (1024 * 1024);
    EXPECT_LE(rate, 4.4) << seconds << " s";
    EXPECT_GE(rate, 2.4) << seconds << " s";
    EXPECT_GE(server.CountRequests("http://www.jibjab.com/a.flv"), 4);
    const QByteArray whole = QByteArray::fromStdString(test::GeneratedBody(kSize));
    const QStringList files = QDir(Dir()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 2);
    for (const QString &name : files) {
        QFile file(Dir() + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == whole) << name.toStdString();
    }
}

// With --jobs N the server never sees more than N requests at once: N
// stalled transfers hold every turn, and a stop ends them and the waiting ones.
TEST_F(KavioGetTest, JobsBoundHowManyTransferAtOnce)
{
    QStringList arguments{"--dir", Dir(), "--jobs", "2"};
    for (int i = 0; i < 5; ++i) {
        const std::string url = "http://www.jibjab.com/s" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Stalled());
        arguments << QString::fromStdString(url);
    }
    // On a terminal kavio-get's own line tells how many it holds back.
    OnATerminal get(process.processEnvironment(), arguments);
    ASSERT_TRUE(get.ReadUntil([&](const QString &screen) {
        return screen.contains(QStringLiteral("0 more running, 3 waiting")) && server.Requests().size() >= 2;
    })) << get.Screen().toStdString();
    EXPECT_EQ(server.Requests().size(), 2u);

    // The waiting ones are never started after the stop.
    get.Signal(SIGTERM);
    EXPECT_EQ(get.Finish(), 128 + SIGTERM);
    const QStringList lines = get.Screen().remove(QLatin1Char('\r')).split('\n', Qt::SkipEmptyParts);
    // The result lines, each after the codes that took the progress lines away.
    QStringList results;
    for (QString line : lines) {
        line.remove(QRegularExpression(QStringLiteral("^.*\x1b\\[J")));
        if (line.contains(QLatin1Char('\t')))
            results << line;
    }
    EXPECT_EQ(results, (QStringList{"s0\tstopped", "s1\tstopped", "s2\tstopped", "s3\tstopped", "s4\tstopped"}))
        << lines.join('|').toStdString();
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(KavioGetTest, AFailureWithACauseNamesIt)
{
    server.Route("http://www.example.com/live", Reply::Ok("<video src=\"http://media.test/live.m3u8\"></video>"));
    server.Route("http://media.test/live.m3u8", Reply::Ok("#EXTM3U\n#EXTINF:4,\na.ts\n"));
    ASSERT_EQ(Run({"--dir", Dir(), "--name", "live", "http://www.example.com/live"}), 1);
    EXPECT_EQ(OutLines(), QStringList{"live\tfailed\tcan not extract URL - video: a live stream; only recorded "
                                      "videos can be downloaded"});
}

// A page no rule reads: yt-dlp's word when it is asked, the advice to
// install it when there is none, and the old end with --no-yt-dlp. The
// stand-in yt-dlp tells what it was asked with.
TEST_F(KavioGetTest, APageNoRuleReadsEndsWithYtdlpsWord)
{
    server.Route("http://www.example.com/clip", Reply::Ok("<html><body>nothing named here</body></html>"));
    const QString script = home.filePath(QStringLiteral("yt-dlp"));
    test::Write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                        "echo 'ERROR: Unsupported URL: http://www.example.com/clip' >&2\nexit 1\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Case {
        QStringList options;
        const char *line;
    };
    const Case cases[] = {
        {{"--yt-dlp", script, "--quality", "720", "--cookies-from-browser", "firefox"},
         "clip\tfailed\tcan not extract URL - neither Kavio's rules nor yt-dlp can read this page: check the "
         "address, or update yt-dlp in Options (yt-dlp: Unsupported URL)"},
        {{"--yt-dlp", home.filePath(QStringLiteral("missing"))},
         "clip\tfailed\tcan not extract URL - no rule found the video; install yt-dlp to read this site"},
        {{"--yt-dlp", script, "--no-yt-dlp"}, "clip\tfailed\tcan not extract URL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.options + QStringList{"--dir", Dir(), "--name", "clip", "http://www.example.com/clip"}), 1);
        EXPECT_EQ(OutLines(), QStringList{QString::fromUtf8(c.line)});
    }
    const QStringList asked = QString::fromUtf8(test::ReadAll(script + ".args")).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(asked.contains(QStringLiteral("--ignore-config")));
    EXPECT_TRUE(asked.contains(QStringLiteral("bv*[height<=?720]+ba/b[height<=?720]")));
    EXPECT_EQ(asked.mid(asked.indexOf(QStringLiteral("--cookies-from-browser")), 2),
              (QStringList{"--cookies-from-browser", "firefox"}));
    EXPECT_EQ(asked.last(), QStringLiteral("http://www.example.com/clip"));
}

// The first bytes of an MP4 file: what makes an answer a video of that kind.
std::string Mp4Body(std::size_t size)
{
    std::string body("\x00\x00\x00\x18" "ftypisom", 12);
    body.reserve(size);
    for (std::size_t i = body.size(); i < size; ++i)
        body.push_back(char('a' + i % 23));
    return body;
}

Reply Mp4Reply(std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    Reply reply = Reply::Ok(std::move(body));
    reply.headers = std::move(headers);
    reply.headers.emplace_back("Content-Type", "video/mp4");
    return reply;
}

// A name not given is the server's, else the address's file, else a made
// one; never a path, and two files of one name both kept.
TEST_F(KavioGetTest, ANameNotGivenIsTheServersElseTheAddresssFile)
{
    const std::string body = Mp4Body(4000);
    const auto disposition = [&](const char *value) { return Mp4Reply(body, {{"Content-Disposition", value}}); };
    server.Route("http://media.example.com/get?id=7", disposition(R"(attachment; filename="Holiday Trip.mp4")"));
    server.Route("http://media.example.com/get?id=8",
                 disposition(R"(attachment; filename*=UTF-8''%C3%A9t%C3%A9.mp4; filename="ete.mp4")"));
    server.Route("http://media.example.com/get?id=9", disposition(R"(attachment; filename="../../up/evil.mp4")"));
    server.Route("http://media.example.com/get?id=10", disposition(R"(attachment; filename="..")"));
    server.Route("http://media.example.com/a/video.mp4", Mp4Reply(body));
    server.Route("http://media.example.com/b/video.mp4", Mp4Reply(body));
    server.Route("http://media.example.com/c/My%20Film.mp4", Mp4Reply(body));

    ASSERT_EQ(Run({"--dir", Dir(), "http://media.example.com/get?id=7", "http://media.example.com/get?id=8",
                   "http://media.example.com/get?id=9", "http://media.example.com/get?id=10",
                   "http://media.example.com/a/video.mp4", "http://media.example.com/b/video.mp4",
                   "http://media.example.com/c/My%20Film.mp4"}),
              0)
        << out.toStdString() << err.toStdString();
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 7) << out.toStdString();
    const QStringList expected{"Holiday Trip", QString::fromUtf8("\u00e9t\u00e9"), "evil", "", "video", "video (2)",
                               "My Film"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const QString name = lines[i].section('\t', 0, 0);
        if (expected[i].isEmpty()) {
            EXPECT_TRUE(QRegularExpression("^Video1000\\d{1,4}$").match(name).hasMatch()) << lines[i].toStdString();
        } else {
            EXPECT_EQ(lines[i], expected[i] + "\tdownloaded\t" + Dir() + expected[i] + ".mp4");
        }
        EXPECT_EQ(test::ReadAll(lines[i].section('\t', 2)), QByteArray::fromStdString(body));
    }
    EXPECT_FALSE(QDir(home.filePath("up")).exists());
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files).size(), 7);
}

// The lines come in the order of the addresses, whatever order the
// downloads end in: nothing is printed while the first is held, though
// the second has failed and the third (which only the second's end let
// start) is under way. --print-address adds each line's address.
TEST_F(KavioGetTest, LinesComeInTheOrderOfTheAddressesWithTheirAddresses)
{
    const auto first = std::make_shared<test::Gate>();
    const auto third = std::make_shared<test::Gate>();
    server.Route("http://media.example.com/1.mp4", Mp4Reply(Mp4Body(2000)).HeldAt(-1, first));
    server.Route("http://media.example.com/2.mp4", Reply::Status(404));
    server.Route("http://media.example.com/3.mp4", Mp4Reply(Mp4Body(3000)).HeldAt(-1, third));
    process.setArguments({"--dir", Dir(), "--jobs", "2", "--print-address", "http://media.example.com/1.mp4",
                          "http://media.example.com/2.mp4", "http://media.example.com/3.mp4"});
    process.start();
    ASSERT_TRUE(third->WaitReached());
    ASSERT_TRUE(first->Reached());
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    third->Open();
    first->Open();
    ASSERT_TRUE(process.waitForFinished(30'000));
    EXPECT_EQ(process.exitCode(), 1);
    out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(out.split('\n', Qt::SkipEmptyParts),
              (QStringList{"1\tdownloaded\t" + Dir() + "1.mp4\thttp://media.example.com/1.mp4",
                           "2\tfailed\tcan not extract URL - page: server error 404\thttp://media.example.com/2.mp4",
                           "3\tdownloaded\t" + Dir() + "3.mp4\thttp://media.example.com/3.mp4"}))
        << out.toStdString();
}

// --json: one object a line with what a script asks of each address.
TEST_F(KavioGetTest, JsonLinesTellEachAddressAsAnObject)
{
    const std::string body = Mp4Body(5000);
    server.Route("http://media.example.com/clip.mp4", Mp4Reply(body));
    server.Route("http://www.jibjab.com/gone", Reply::Status(404));
    ASSERT_EQ(Run({"--dir", Dir(), "--json", "http://media.example.com/clip.mp4", "http://www.jibjab.com/gone"}), 1);
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    QList<QJsonObject> objects;
    for (const QString &line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        objects << document.object();
    }
    EXPECT_EQ(objects[0], (QJsonObject{{"address", "http://media.example.com/clip.mp4"}, {"name", "clip"},
                                       {"state", "downloaded"}, {"file", Dir() + "clip.mp4"},
                                       {"size", double(body.size())}}));
    EXPECT_EQ(objects[1]["address"].toString(), QStringLiteral("http://www.jibjab.com/gone"));
    EXPECT_EQ(objects[1]["state"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(objects[1]["site"].toString(), QStringLiteral("JibJab"));
    EXPECT_EQ(objects[1]["cause"].toString(), QStringLiteral("server error 404"))
        << out.toStdString();
    EXPECT_EQ(objects[1]["httpStatus"].toInt(), 404);
    EXPECT_FALSE(objects[1].contains("file"));

    // The run again: the history skips the clip, and says where it went.
    ASSERT_EQ(Run({"--dir", Dir(), "--json", "http://media.example.com/clip.mp4"}), 0);
    ASSERT_EQ(OutLines().size(), 1);
    const QJsonObject skipped = QJsonDocument::fromJson(OutLines()[0].toUtf8()).object();
    EXPECT_EQ(skipped["state"].toString(), QStringLiteral("skipped"));
    EXPECT_EQ(skipped["file"].toString(), Dir() + "clip.mp4");
}

// Addresses also come from standard input ("-") and from files, one a
// line, after those of the command line; blank lines and comments are
// passed over.
TEST_F(KavioGetTest, AddressesComeFromStandardInputAndFiles)
{
    for (const char *name : {"a", "b", "c", "d"})
        server.Route("http://media.example.com/" + std::string(name) + ".mp4", Mp4Reply(Mp4Body(1000)));
    test::Write(home.filePath("piped"), "http://media.example.com/b.mp4\n\n   \n# a comment\r\n"
                                        "  http://media.example.com/c.mp4  \r\n");
    test::Write(home.filePath("list"), "http://media.example.com/d.mp4");
    process.setStandardInputFile(home.filePath("piped"));
    ASSERT_EQ(Run({"--dir", Dir(), "-", "--input", home.filePath("list"), "http://media.example.com/a.mp4"}), 0)
        << err.toStdString();
    EXPECT_EQ(OutLines(), (QStringList{"a\tdownloaded\t" + Dir() + "a.mp4", "b\tdownloaded\t" + Dir() + "b.mp4",
                                       "c\tdownloaded\t" + Dir() + "c.mp4", "d\tdownloaded\t" + Dir() + "d.mp4"}));

    // Inputs that hold no address leave nothing to do.
    test::Write(home.filePath("empty"), "# nothing yet\n");
    EXPECT_EQ(Run({"--dir", Dir(), "--input", home.filePath("empty")}), 0);
    EXPECT_TRUE(out.isEmpty());
}

// Stopped by Ctrl-C, a run keeps its partial file with its plan; the next
// run asks only for the rest, and the file is the server's byte for byte.
// A file in parts is taken up the same way from its own plan, and so is a
// video named after the title yt-dlp read.
TEST_F(KavioGetTest, ARunAfterAStopTakesUpThePartialItLeft)
{
    struct Case {
        const char *name;
        std::int64_t size;
        QStringList options;
        const char *address;  // the page; empty: the video's own address
        const char *video;
        const char *fileName;
    };
    const QString ytdlp = test::YtdlpStandIn(home.filePath("yt-dlp"), "t1", "My Talk", "http://media.example.com/t.mp4");
    server.Route("http://www.example.com/watch/talk", Reply::Ok("<html><body>no video here</body></html>"));
    for (const Case &c : {Case{"one answer", 3 * 1024 * 1024, {"--connections", "1"}, "", "clip.mp4", "clip.mp4"},
                          Case{"in parts", 12 * 1024 * 1024, {"--connections", "2"}, "", "big.mp4", "big.mp4"},
                          Case{"a title", 3 * 1024 * 1024, {"--connections", "1", "--yt-dlp", ytdlp},
                               "http://www.example.com/watch/talk", "t.mp4", "My Talk.mp4"}}) {
        SCOPED_TRACE(c.name);
        const std::string url = std::string("http://media.example.com/") + c.video;
        const QString file = Dir() + QLatin1String(c.fileName);
        const QString address = *c.address ? QString::fromLatin1(c.address) : QString::fromStdString(url);
        const std::string body = Mp4Body(std::size_t(c.size));
        const auto gate = std::make_shared<test::Gate>();
        Reply first = Mp4Reply(body, {{"ETag", "\"v1\""}});
        first.ranges = true;
        Reply rest = first;
        first.holds.push_back({1024 * 1024, gate});
        server.RouteSequence(url, {first, first, first, rest});

        const QStringList arguments = QStringList{"--dir", Dir()} + c.options + QStringList{address};
        process.setArguments(arguments);
        process.start();
        ASSERT_TRUE(gate->WaitReached());
        // Stopped once some of it is on disk (within a moment of its coming).
        const auto heldRanges = [&file] {
            std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
            for (const QJsonValue range :
                 QJsonDocument::fromJson(test::ReadAll(file + ".kavio-parts"))["held"].toArray())
                ranges.emplace_back(range[0].toInteger(), range[1].toInteger());
            return ranges;
        };
        QElapsedTimer wait;
        wait.start();
        while (QFileInfo::exists(file + ".kavio-parts") ? heldRanges().empty()
                                                        : QFileInfo(file).size() == 0) {
            ASSERT_LT(wait.elapsed(), 20'000);
            QThread::msleep(10);
        }
        ::kill(pid_t(process.processId()), SIGINT);
        ASSERT_TRUE(process.waitForFinished(10'000));
        EXPECT_EQ(process.exitCode(), 130);
        const QString name = QFileInfo(file).completeBaseName();
        EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardOutput()), name + "\tstopped\n")
            << process.readAllStandardError().toStdString();
        gate->Open();
        // What the plan says the file holds.
        const std::vector<std::pair<std::int64_t, std::int64_t>> held = heldRanges();
        ASSERT_FALSE(held.empty()) << QDir(Dir()).entryList().join(' ').toStdString();
        const int asked = int(server.Requests().size());

        server.Route(url, rest);
        ASSERT_EQ(Run(arguments), 0) << out.toStdString() << err.toStdString();
        EXPECT_EQ(OutLines(), QStringList{name + "\tdownloaded\t" + file}) << out.toStdString();
        EXPECT_TRUE(test::ReadAll(file) == QByteArray::fromStdString(body));
        EXPECT_FALSE(QFileInfo::exists(file + ".kavio-parts"));
        EXPECT_EQ(QDir(Dir()).entryList({name + "*"}, QDir::Files), QStringList{name + ".mp4"});
        // Only what was missing was asked for: every request of the run for
        // the video asks for a range that begins where the file holds nothing.
        std::vector<test::Request> requests = server.Requests();
        requests.erase(requests.begin(), requests.begin() + asked);
        std::erase_if(requests, [&](const test::Request &r) { return r.target != url; });
        ASSERT_FALSE(requests.empty());
        for (const test::Request &request : requests) {
            const auto range = request.headers.find("range");
            ASSERT_NE(range, request.headers.end()) << request.target;
            const std::int64_t from = std::stoll(range->second.substr(6));
            for (const auto &[first, end] : held)
                EXPECT_FALSE(from >= first && from < end) << range->second;
        }
        if (held.size() == 1 && held[0].first == 0) {
            EXPECT_EQ(requests.front().headers.at("range"), "bytes=" + std::to_string(held[0].second) + "-");
        }
    }
}

// A partial is one address's: of two addresses whose files take the same
// name, the first takes the partial up and the second gets a name of its
// own, never the same file.
TEST_F(KavioGetTest, APartialIsTakenUpByOneAddressOnly)
{
    const std::string body = Mp4Body(200'000);
    Reply ranged = Mp4Reply(body, {{"ETag", "\"v1\""}});
    ranged.ranges = true;
    server.Route("http://media.example.com/a/video.mp4", ranged);
    server.Route("http://media.example.com/b/video.mp4", Mp4Reply(Mp4Body(3000)));
    ASSERT_TRUE(QDir().mkpath(Dir()));
    QByteArray partial = QByteArray::fromStdString(body.substr(0, 50'000));
    partial.resize(qsizetype(body.size()), '\0');
    test::Write(Dir() + "video.mp4", partial);
    test::Write(Dir() + "video.mp4.kavio-parts",
                R"({"kind":"kavio-parts","version":1,"validator":"\"v1\"","total":200000,"held":[[0,50000]]})");

    ASSERT_EQ(Run({"--dir", Dir(), "http://media.example.com/a/video.mp4", "http://media.example.com/b/video.mp4"}), 0)
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(OutLines(), (QStringList{"video\tdownloaded\t" + Dir() + "video.mp4",
                                       "video (2)\tdownloaded\t" + Dir() + "video (2).mp4"}));
    EXPECT_TRUE(test::ReadAll(Dir() + "video.mp4") == QByteArray::fromStdString(body));
    EXPECT_TRUE(test::ReadAll(Dir() + "video (2).mp4") == QByteArray::fromStdString(Mp4Body(3000)));
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_EQ(server.CountRequests("http://media.example.com/a/video.mp4"), 1);
    for (const test::Request &request : requests) {
        if (request.target == "http://media.example.com/a/video.mp4")
            EXPECT_EQ(request.headers.at("range"), "bytes=50000-");
    }
}

// An address the history holds is skipped with the earlier file, also
// once that file has been moved away; --no-history fetches it again.
TEST_F(KavioGetTest, WhatTheHistoryHoldsIsSkippedUnlessToldOtherwise)
{
    const std::string body = Mp4Body(2000);
    server.Route("http://media.example.com/a.mp4", Mp4Reply(body));
    ASSERT_EQ(Run({"--dir", Dir(), "http://media.example.com/a.mp4"}), 0);
    const QString first = Dir() + "a.mp4";
    ASSERT_EQ(OutLines(), QStringList{"a\tdownloaded\t" + first});

    ASSERT_TRUE(QFile::rename(first, home.filePath("moved.mp4")));
    for (const char *address : {"http://media.example.com/a.mp4", "https://MEDIA.example.com/a.mp4#t=3"}) {
        SCOPED_TRACE(address);
        ASSERT_EQ(Run({"--dir", Dir(), address}), 0);
        EXPECT_EQ(OutLines(), QStringList{"a\tskipped\t" + first});
    }
    EXPECT_EQ(server.CountRequests("http://media.example.com/a.mp4"), 1);

    ASSERT_EQ(Run({"--dir", Dir(), "--no-history", "http://media.example.com/a.mp4"}), 0);
    EXPECT_EQ(OutLines(), QStringList{"a\tdownloaded\t" + first});
    EXPECT_EQ(server.CountRequests("http://media.example.com/a.mp4"), 2);
}

// -q: the result lines and nothing else, also on a terminal.
TEST_F(KavioGetTest, QuietPrintsOnlyTheResultLines)
{
    Reply paced = Mp4Reply(Mp4Body(300'000));
    paced.bytesPerSecond = 1'000'000;
    server.Route("http://media.example.com/a.mp4", paced);
    OnATerminal get(process.processEnvironment(),
                    {"-q", "--dir", Dir(), "http://media.example.com/a.mp4", "http://media.example.com/a.mp4"});
    EXPECT_EQ(get.Finish(), 0);
    EXPECT_EQ(get.Screen(), "a\tdownloaded\t" + Dir() + "a.mp4\r\n");
}

// --per-site: a site's third download waits while two of its own run,
// and another site's, given after it, goes on meanwhile.
TEST_F(KavioGetTest, PerSiteHoldsBackASitesDownloadsBeyondItsLimit)
{
    for (const char *name : {"1", "2", "3"})
        server.Route(std::string("http://slow.example.com/") + name + ".mp4", Reply::Stalled());
    server.Route("http://other.example.com/o.mp4", Mp4Reply(Mp4Body(1000)));
    process.setArguments({"--dir", Dir(), "--per-site", "2", "http://slow.example.com/1.mp4",
                          "http://slow.example.com/2.mp4", "http://slow.example.com/3.mp4",
                          "http://other.example.com/o.mp4"});
    process.start();
    QElapsedTimer wait;
    wait.start();
    while (server.CountRequests("http://other.example.com/o.mp4") == 0 ||
           server.CountRequests("http://slow.example.com/2.mp4") == 0 ||
           server.CountRequests("http://slow.example.com/1.mp4") == 0) {
        ASSERT_LT(wait.elapsed(), 20'000);
        QThread::msleep(10);
    }
    EXPECT_EQ(server.CountRequests("http://slow.example.com/3.mp4"), 0);
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10'000));
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_EQ(server.CountRequests("http://slow.example.com/3.mp4"), 0);
}

// --sleep: the server sees a site's requests at least the wait apart
// (measured on its own log); another site's are not held by it.
TEST_F(KavioGetTest, SleepSpacesASitesDownloads)
{
    for (const char *name : {"1", "2", "3"})
        server.Route(std::string("http://media.example.com/") + name + ".mp4", Mp4Reply(Mp4Body(1000)));
    server.Route("http://other.example.com/o.mp4", Mp4Reply(Mp4Body(1000)));
    ASSERT_EQ(Run({"--dir", Dir(), "--sleep", "0.6", "http://media.example.com/1.mp4", "http://media.example.com/2.mp4",
                   "http://media.example.com/3.mp4", "http://other.example.com/o.mp4"}),
              0)
        << out.toStdString() << err.toStdString();
    std::vector<std::int64_t> times;
    std::int64_t other = 0;
    for (const test::Request &request : server.Requests()) {
        if (request.target.find("media.example.com") != std::string::npos)
            times.push_back(request.atNs);
        else
            other = request.atNs;
    }
    ASSERT_EQ(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 600'000'000) << i;
    // The other site's download did not wait for the media site's turns.
    EXPECT_LT(other, times[1]);
}

// A page the real yt-dlp reads as a playlist: each of its videos is a
// download of its own, named after its title beside the list's names and
// the folder's files, and the page's line says where they went. The run is
// judged by the videos.
TEST_F(KavioGetTest, APlaylistPagesVideosAreEachDownloadedOnTheirOwn)
{
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(ytdlp.isEmpty()) << "yt-dlp is not installed";
    QProcessEnvironment env = process.processEnvironment();
    env.insert("no_proxy", "127.0.0.1");
    process.setProcessEnvironment(env);
    server.Route("/list", Reply::Ok(R"(<html><head><title>Three</title></head><body><div id="p"></div><script>
        jwplayer("p").setup({"playlist": [{"file": "/s/1", "title": "First"}, {"file": "/s/2", "title": "Sec/ond"},
                                          {"file": "/s/3", "title": "First"}]});</script></body></html>)"));
    const std::string flv = std::string("FLV\x01\x05\0\0\0\x09", 9) + std::string(512, '\xfe');
    for (const char *path : {"/s/1", "/s/2", "/s/3"}) {
        Reply video = Reply::Ok(flv + path);
        video.headers.emplace_back("Content-Type", "video/x-flv");
        server.Route(path, video);
    }
    QDir().mkpath(Dir());
    test::Write(Dir() + "Sec_ond.mp4", "already here");

    ASSERT_EQ(Run({"--dir", Dir(), "--yt-dlp", ytdlp, "--name", "list", QString::fromStdString(server.Url("/list"))}),
              0) << out.toStdString() << err.toStdString();
    QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 4) << out.toStdString();
    EXPECT_EQ(lines.takeFirst(),
              "list\tfailed\tcan not extract URL - the page holds 3 videos; they were added as downloads");
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"First\tdownloaded\t" + Dir() + "First.flv",
                                  "First (2)\tdownloaded\t" + Dir() + "First (2).flv",
                                  "Sec_ond (2)\tdownloaded\t" + Dir() + "Sec_ond (2).flv"}));
    EXPECT_EQ(test::ReadAll(Dir() + "First (2).flv"), QByteArray::fromStdString(flv + "/s/3"));
    EXPECT_EQ(test::ReadAll(Dir() + "Sec_ond.mp4"), QByteArray("already here"));
}

// The formats of a video yt-dlp reads, as a table; a format chosen on the
// command line is what downloads, named by the template; a playlist's
// videos only as far as --playlist-items takes them.
TEST_F(KavioGetTest, FormatsAreListedAndChosenAndPlaylistItemsTaken)
{
    const QString ytdlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(ytdlp.isEmpty()) << "yt-dlp is not installed";
    QProcessEnvironment env = process.processEnvironment();
    env.insert("no_proxy", "127.0.0.1");
    process.setProcessEnvironment(env);
    for (const int height : {120, 240}) {
        const QString clip = home.filePath(QStringLiteral("clip%1.mp4").arg(height));
        test::RunTool(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("testsrc=size=%1x%2:rate=10:duration=2")
                                                                     .arg(height * 4 / 3)
                                                                     .arg(height),
                       "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                       "-shortest", clip});
        server.Route("/v" + std::to_string(height) + ".mp4", Reply::Ok(test::ReadAll(clip).toStdString()));
    }
    server.Route("/two", Reply::Ok(R"(<html><head><title>Two sizes</title></head><body><video>
        <source src="/v240.mp4" type="video/mp4" label="240p"><source src="/v120.mp4" type="video/mp4" label="120p">
        </video></body></html>)"));
    const QString page = QString::fromStdString(server.Url("/two"));

    ASSERT_EQ(Run({"--yt-dlp", ytdlp, "--list-formats", page}), 0) << err.toStdString();
    QStringList table = OutLines();
    ASSERT_EQ(table.size(), 3) << out.toStdString();
    EXPECT_TRUE(table[0].startsWith(QStringLiteral("Format\tResolution\tFPS\tVideo\tSound\tContainer")));
    table.removeFirst();
    table.sort();
    EXPECT_TRUE(table[0].startsWith(QStringLiteral("120p\t120p\t")) && !table[0].endsWith('*')) << table[0].toStdString();
    EXPECT_TRUE(table[1].startsWith(QStringLiteral("240p\t240p\t")) && table[1].endsWith('*')) << table[1].toStdString();

    ASSERT_EQ(Run({"--dir", Dir(), "--yt-dlp", ytdlp, "--format", "120p", "-o", "{height} - {title}", page}), 0)
        << out.toStdString() << err.toStdString();
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 1);
    const QString file = lines[0].section('\t', 2);
    EXPECT_TRUE(file.startsWith(Dir() + "120 - Two sizes")) << file.toStdString();
    EXPECT_TRUE(file.endsWith(".mp4"));
    EXPECT_FALSE(test::ProbeFile(file).video.isEmpty());

    server.Route("/list", Reply::Ok(R"(<html><head><title>Three</title></head><body><div id="p"></div><script>
        jwplayer("p").setup({"playlist": [{"file": "/s/1", "title": "One"}, {"file": "/s/2", "title": "Two"},
                                          {"file": "/s/3", "title": "Three"}]});</script></body></html>)"));
    for (const char *path : {"/s/1", "/s/2", "/s/3"})
        server.Route(path, Reply::Ok(test::ReadAll(home.filePath("clip120.mp4")).toStdString()));
    ASSERT_EQ(Run({"--dir", Dir(), "--yt-dlp", ytdlp, "--playlist-items", "1,3-", "--name", "list",
                   QString::fromStdString(server.Url("/list"))}),
              0) << out.toStdString() << err.toStdString();
    QStringList videos = OutLines();
    ASSERT_EQ(videos.size(), 3) << out.toStdString();
    EXPECT_EQ(videos.takeFirst(),
              "list\tfailed\tcan not extract URL - the page holds 3 videos; 2 of them were added as downloads");
    videos.sort();
    EXPECT_EQ(videos, (QStringList{"One\tdownloaded\t" + Dir() + "One.mp4", "Three\tdownloaded\t" + Dir() + "Three.mp4"}));

    // Subtitles beside the video or in it, and its title put into it.
    server.Route("/en.vtt", Reply::Ok("WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello there\n"));
    server.Route("/subs", Reply::Ok(R"(<html><head><title>With words</title></head><body><video>
        <source src="/v120.mp4" type="video/mp4"><track kind="subtitles" srclang="en" src="/en.vtt"></video></body></html>)"));
    const auto look = [](const QString &file, const char *entries) {
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file});
        probe.waitForFinished(30'000);
        return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    struct Case {
        QStringList options;
        QString name;
        QStringList streams;
        bool beside;
        QString title;
    };
    const Case cases[] = {
        {{"--subs", "en", "--embed-metadata", "-o", "beside"}, "beside", {"video", "audio"}, true, "With words (1)"},
        // The same page again: the history would skip it.
        {{"--no-history", "--subs", "en", "--embed-subs", "-o", "inside"}, "inside", {"video", "audio", "subtitle"},
         false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ASSERT_EQ(Run(QStringList{"--dir", Dir(), "--yt-dlp", ytdlp} << c.options << QString::fromStdString(server.Url("/subs"))),
                  0) << out.toStdString() << err.toStdString();
        const QString file = Dir() + c.name + ".mp4";
        EXPECT_EQ(OutLines(), QStringList{c.name + "\tdownloaded\t" + file});
        EXPECT_EQ(look(file, "stream=codec_type"), c.streams);
        EXPECT_EQ(QFileInfo::exists(Dir() + c.name + ".en.srt"), c.beside);
        EXPECT_FALSE(QFileInfo::exists(Dir() + c.name + ".en.vtt"));
        EXPECT_EQ(look(file, "format_tags=title").value(0), c.title);
    }
}

// A yt-dlp for which every page is a playlist of two new pages: the run
// follows the tree two playlists deep, refuses the playlists below with
// their cause, and ends.
TEST_F(KavioGetTest, PlaylistsOfPlaylistsAreFollowedTwoDeepAndNoFurther)
{
    server.Route("*", Reply::Ok("<html><body>no video here</body></html>"));
    const QString reads = home.filePath("reads");
    const QString ytdlp = home.filePath("yt-dlp");
    test::Write(ytdlp, "#!/bin/sh\n"
                       "[ \"$1\" = --version ] && { echo 2025.01.01; exit 0; }\n"
                       "for a; do page=$a; done\n"
                       "echo \"$page\" >> '" + reads.toUtf8() + "'\n"
                       "printf '{\"_type\": \"playlist\", \"title\": \"L\", \"entries\": "
                       "[{\"url\": \"%s/a\", \"title\": \"a\"}, {\"url\": \"%s/b\", \"title\": \"b\"}]}\\n' "
                       "\"$page\" \"$page\"\n");
    QFile(ytdlp).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_EQ(Run({"--dir", Dir(), "--yt-dlp", ytdlp, "--name", "root", "http://videos.example/p"}), 1)
        << err.toStdString();
    EXPECT_EQ(test::ReadAll(reads).count('\n'), 1 + 2 + 4);
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 7) << out.toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("the page holds 2 videos; they were added as downloads")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("failed\tcan not extract URL - the page is a playlist in a playlist of a "
                                          "playlist, which is not read further"))
                  .size(),
              4)
        << out.toStdString();
}

TEST_F(KavioGetTest, OnATerminalATransferThatBrokeOffShowsThatItIsResuming)
{
    Reply cut = Reply::Generated(300'000);
    cut.headers.emplace_back("ETag", "\"v1\"");
    cut.ranges = true;
    // The answer to the resume is held until the line has told of it.
    const auto resume = std::make_shared<test::Gate>();
    Reply rest = Reply(cut).HeldAt(-1, resume);
    cut.dropAfter = 100'000;
    server.RouteSequence("http://www.jibjab.com/clip.flv", {cut, rest});

    OnATerminal get(process.processEnvironment(), {"--dir", Dir(), "--name", "clip", "http://www.jibjab.com/clip.flv"});
    EXPECT_TRUE(get.ReadUntil([](const QString &screen) {
        return screen.contains(QStringLiteral("clip: resuming, 33% of 292 KB"));
    })) << get.Screen().toStdString();
    resume->Open();
    EXPECT_EQ(get.Finish(), 0) << get.Screen().toStdString();
    const QString screen = get.Screen();
    EXPECT_TRUE(screen.contains(QStringLiteral("clip\tdownloaded\t") + Dir() + QStringLiteral("clip.flv")))
        << screen.toStdString();
    QFile file(Dir() + "clip.flv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == QByteArray::fromStdString(test::GeneratedBody(300'000)));
}

// Where a failing download is sent.
enum class Where {
    Site,        // http://www.example.com/watch through the server as the proxy, answered by `reply`
    ClosedPort,  // a port of 127.0.0.1 where nothing listens
    Silent,      // a port of 127.0.0.1 that takes the connection and never answers
};

struct CauseCase {
    const char *name;
    Where where;
    Reply reply;
    QStringList options;  // "%home" stands for the test's home folder
    const char *line;     // what follows "failed" on the item's line
};

void PrintTo(const CauseCase &c, std::ostream *os) { *os << c.name; }

class FailureCauseTest : public KavioGetTest, public testing::WithParamInterface<CauseCase> {};

// A failed line keeps the code's own text and names the first cause met.
TEST_P(FailureCauseTest, TheFailedLineNamesTheCause)
{
    const CauseCase &c = GetParam();
    test::SilentServer silent;
    QString url = QStringLiteral("http://www.example.com/watch");
    if (c.where == Where::Site) {
        server.Route(url.toStdString(), c.reply);
    } else {
        const int port = c.where == Where::ClosedPort ? test::ClosedPort() : silent.Port();
        url = QStringLiteral("http://127.0.0.1:%1/watch").arg(port);
        QProcessEnvironment env = process.processEnvironment();
        env.insert("no_proxy", "127.0.0.1");
        process.setProcessEnvironment(env);
    }
    QFile plain(home.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QStringList arguments{"--dir", Dir()};
    for (const QString &option : c.options)
        arguments << QString(option).replace(QStringLiteral("%home"), home.path());
    if (!arguments.contains(QStringLiteral("--name")))
        arguments << "--name" << "clip";

    ASSERT_EQ(Run(arguments << url), 1) << err.toStdString();
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 1) << out.toStdString();
    EXPECT_EQ(lines.front().section(QLatin1Char('\t'), 1), QStringLiteral("failed\t") + QString::fromLatin1(c.line));
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureCauseTest, testing::Values(
    CauseCase{"DownloadsFolderCannotBeWritten", Where::Site, Reply::Ok("<video src='v.mp4'></video>"),
              {"--dir", "%home/plain/videos/"},
              "cannot write file - cannot write to the downloads folder: not a directory"},
    CauseCase{"PageNotFound", Where::Site, Reply::Status(404), {}, "can not extract URL - page: server error 404"},
    CauseCase{"ClosedPort", Where::ClosedPort, {}, {},
              "can not extract URL - page: cannot connect to the server: connection refused"},
    CauseCase{"ServerNeverAnswers", Where::Silent, {}, {"--timeout", "1"},
              "can not extract URL - page: the server did not answer: timed out"},
    CauseCase{"PageOver16MiB", Where::Site, Reply::Generated(16 * 1024 * 1024 + 1), {},
              "can not extract URL - page: the page is larger than 16 MiB"},
    CauseCase{"NameTooLongForTheFileSystem", Where::Site, Reply::Ok("<video src='v.mp4'></video>"),
              {"--name", QString(300, 'n')}, "cannot write file - cannot write to the downloads folder: file name too long"},
    CauseCase{"RedirectLoop", Where::Site, Reply::Redirect("http://www.example.com/watch"), {},
              "can not extract URL - page: too many redirects"},
    CauseCase{"RedirectToAFile", Where::Site, Reply::Redirect("file:///etc/passwd"), {},
              "can not extract URL - page: redirect refused: not http or https"}),
    [](const auto &info) { return std::string(info.param.name); });

// A downloads folder kavio-get may not write is what its line names, also
// when it runs as the system's administrator. Then it runs as nobody here,
// from a copy in a folder nobody reaches: the clone may lie in a private
// folder, where nobody could not start the program.
TEST_F(KavioGetTest, AFolderItMayNotWriteIsTheCause)
{
    const bool root = ::geteuid() == 0;
    QTemporaryDir shared(QStringLiteral("/tmp/kavio-get-test-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    const QString base = root ? shared.path() : home.path();
    const QFileDevice::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(base, everyone));
    if (root) {
        const QString program = base + QStringLiteral("/kavio-get");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KAVIO_GET_PATH), program));
        ASSERT_TRUE(QFile::setPermissions(program, everyone));
        process.setProgram(program);
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    }
    // Seen and entered by everyone, written by no one but root.
    const QString locked = base + QStringLiteral("/locked/");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, everyone & ~QFile::WriteOwner));
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("video bytes"));
    ASSERT_EQ(Run({"--dir", locked, "--name", "clip", "http://www.jibjab.com/clip.flv"}), 1) << err.toStdString();
    EXPECT_EQ(OutLines(), QStringList{"clip\tfailed\tcannot write file - cannot write to the downloads folder: "
                                      "permission denied"});
    EXPECT_TRUE(QDir(locked).isEmpty());
    EXPECT_TRUE(server.Requests().empty());
}

// kavio-get asks no one and never writes over a file: its video takes the
// first free name beside the file in the way, and its line names that one.
TEST_F(KavioGetTest, NeverWritesOverAFileButTakesTheFirstFreeName)
{
    ASSERT_TRUE(QDir().mkpath(Dir()));
    test::Write(Dir() + "clip.flv", "the user's clip");
    test::Write(Dir() + "clip (2).flv", "another clip");
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("video bytes"));

    ASSERT_EQ(Run({"--dir", Dir(), "--name", "clip", "http://www.jibjab.com/clip.flv"}), 0) << out.toStdString();

    EXPECT_EQ(OutLines(), QStringList{"clip\tdownloaded\t" + Dir() + "clip (3).flv"});
    EXPECT_EQ(test::ReadAll(Dir() + "clip (3).flv"), QByteArray("video bytes"));
    EXPECT_EQ(test::ReadAll(Dir() + "clip.flv"), QByteArray("the user's clip"));
    EXPECT_EQ(test::ReadAll(Dir() + "clip (2).flv"), QByteArray("another clip"));
}

// What arrives is on disk within a moment, though nothing follows it:
// killed without a warning while its answer is held midway, kavio-get
// leaves all that had come.
TEST_F(KavioGetTest, KilledMidDownloadItLeavesWhatHadCome)
{
    constexpr std::int64_t kCame = 300'007;
    const auto held = std::make_shared<test::Gate>();
    server.Route("http://www.jibjab.com/clip.flv", Reply::Generated(64 * 1024 * 1024).HeldAt(kCame, held));
    process.setArguments({"--dir", Dir(), "--name", "clip", "http://www.jibjab.com/clip.flv"});
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(held->WaitReached());
    const auto written = [&] { return QFileInfo(Dir() + "clip.flv").size(); };
    QElapsedTimer wait;
    wait.start();
    while (written() < kCame && wait.elapsed() < 60'000)
        QThread::msleep(10);
    ::kill(pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(60'000));

    QFile file(Dir() + "clip.flv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray kept = file.readAll();
    EXPECT_EQ(kept.size(), kCame);
    EXPECT_TRUE(kept == QByteArray::fromStdString(test::GeneratedBody(kept.size())));
}

// Thirty downloads at once, each of a fifth of a second, with the open-file
// limits the child starts with.
class ManyAtOnceTest : public KavioGetTest {
protected:
    int RunThirty(rlim_t soft, rlim_t hard)
    {
        QStringList arguments{"--dir", Dir()};
        for (int i = 0; i < 30; ++i) {
            const std::string url = "http://www.jibjab.com/c" + std::to_string(i) + ".flv";
            Reply reply = Reply::Generated(100'000);
            reply.bytesPerSecond = 500'000;
            server.Route(url, reply);
            arguments << QString::fromStdString(url);
        }
        process.setChildProcessModifier([soft, hard] {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = soft;
            if (hard)
                limit.rlim_max = hard;
            setrlimit(RLIMIT_NOFILE, &limit);
        });
        return Run(arguments);
    }
};

TEST_F(ManyAtOnceTest, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne)
{
    ASSERT_EQ(RunThirty(16, 0), 0) << out.toStdString();
    EXPECT_EQ(OutLines().filter(QRegularExpression("^c\\d+\tdownloaded\t")).size(), 30);
}

TEST_F(ManyAtOnceTest, WithoutDescriptorsToSpareTheFailureSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime needs descriptors of its own";
#endif
    ASSERT_EQ(RunThirty(16, 16), 1) << out.toStdString();
    const QStringList lines = OutLines();
    EXPECT_EQ(lines.size(), 30);
    const QStringList failed = lines.filter(QStringLiteral("\tfailed\t"));
    EXPECT_FALSE(failed.isEmpty());
    for (const QString &line : failed)
        EXPECT_TRUE(line.endsWith(QStringLiteral("\tfailed\ttoo many open files"))) << line.toStdString();
}

// With room for few threads (each takes a large stack, the address space
// is small) every download is fetched all the same: downloads need no
// thread of their own.
TEST_F(ManyAtOnceTest, WithRoomForFewThreadsEveryDownloadIsFetched)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live in a small address space";
#endif
    process.setChildProcessModifier([] {
        const rlimit stack{512 * 1024 * 1024, 512 * 1024 * 1024};
        const rlimit space{3ull * 1024 * 1024 * 1024, 3ull * 1024 * 1024 * 1024};
        setrlimit(RLIMIT_STACK, &stack);
        setrlimit(RLIMIT_AS, &space);
    });
    QStringList arguments{"--dir", Dir(), "--jobs", "30"};
    for (int i = 0; i < 30; ++i) {
        const std::string url = "http://www.jibjab.com/c" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Ok("video"));
        arguments << QString::fromStdString(url);
    }
    ASSERT_EQ(Run(arguments), 0) << err.toStdString();
    const QStringList lines = OutLines();
    EXPECT_EQ(lines.size(), 30);
    EXPECT_TRUE(lines.filter(QStringLiteral("\tfailed\t")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
}

// The downloads of a run share the connections of one engine: ten files
// from one server, one after another, go over one connection.
TEST_F(KavioGetTest, FilesFromOneServerGoOverOneConnection)
{
    QStringList arguments{"--dir", Dir(), "--jobs", "1"};
    for (int i = 0; i < 10; ++i) {
        const std::string url = "http://www.jibjab.com/r" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Generated(100'000));
        arguments << QString::fromStdString(url);
    }
    ASSERT_EQ(Run(arguments), 0) << err.toStdString();
    EXPECT_EQ(OutLines().filter(QStringLiteral("\tdownloaded\t")).size(), 10);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(KavioGetTest, StoredDownloadsFolderIsTheDefault)
{
    const QString stored = home.filePath("stored") + QLatin1Char('/');
    QDir().mkpath(home.filePath("config/Quillmere"));
    QFile conf(home.filePath("config/Quillmere/Kavio.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nDownloadsFolder=" + stored.toUtf8() + "\n");
    conf.close();
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("v"));

    ASSERT_EQ(Run({"--name", "clip", "http://www.jibjab.com/clip.flv"}), 0);
    EXPECT_TRUE(QFile::exists(stored + "clip.flv")) << out.toStdString();
}

class StopSignalTest : public KavioGetTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, StopsEveryWorkerAtOnceAndKeepsThePartialFile)
{
    server.Route("http://www.jibjab.com/slow.flv", Reply::Stalled());
    server.Route("http://www.jibjab.com/quick.flv", Reply::Ok("quick"));

    // The stall timeout is far beyond the bound below: an end within it is the stop's.
    process.setArguments({"--dir", Dir(), "--timeout", "600", "http://www.jibjab.com/quick.flv",
                          "http://www.jibjab.com/slow.flv"});
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    // Both files hold what came: "quick", and the slow one's "first bytes".
    const auto sizes = [&] {
        QList<qint64> sizes;
        for (const QFileInfo &file : QDir(Dir()).entryInfoList({"*.flv"}, QDir::Files))
            sizes << file.size();
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    };
    QElapsedTimer wait;
    wait.start();
    while (sizes() != QList<qint64>{5, 11}) {
        ASSERT_LT(wait.elapsed(), 60'000);
        process.waitForReadyRead(20);
    }

    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(60'000));
    EXPECT_LT(timer.elapsed(), 30'000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // 130 for Ctrl-C, as a shell tells a program its signal ended.
    EXPECT_EQ(process.exitCode(), 128 + GetParam());
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{"quick\tdownloaded\t" + Dir() + "quick.flv", "slow\tstopped"}));
    EXPECT_TRUE(QFile::exists(Dir() + "slow.flv"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// The pace in bytes a second of a progress line's "512.0 KB/s".
double PaceOf(const QRegularExpressionMatch &match)
{
    static const QStringList units{"B", "KB", "MB", "GB"};
    double pace = match.captured(1).toDouble();
    for (int i = 0; i < units.indexOf(match.captured(2)); ++i)
        pace *= 1024;
    return pace;
}

TEST_F(KavioGetTest, OnATerminalTheProgressLineTellsThePaceAndTheTimeLeft)
{
    constexpr std::int64_t pace = 512 * 1024;
    struct Case {
        const char *name;
        Reply::Kind kind;
        const char *line;  // what a line with a pace looks like
    };
    const Case cases[] = {
        {"known length", Reply::Kind::Normal,
         R"(: \d+% of 2048 KB, (\d+\.\d|\d+) (B|KB|MB|GB)/s, \d+:\d\d left\x1b\[K$)"},
        {"no length", Reply::Kind::Close, R"(: \d+ KB, (\d+\.\d|\d+) (B|KB|MB|GB)/s\x1b\[K$)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reply paced = Reply::Generated(2 * 1024 * 1024);
        paced.kind = c.kind;
        paced.bytesPerSecond = pace;
        server.Route("http://www.jibjab.com/paced.flv", paced);

        // Standard error on a terminal of its own; the test reads the other end.
        int terminal = -1, childSide = -1;
        if (::openpty(&terminal, &childSide, nullptr, nullptr, nullptr) != 0)
            GTEST_SKIP() << "no terminal can be opened here";
        QProcess get;
        get.setProcessEnvironment(process.processEnvironment());
        get.setChildProcessModifier([childSide] { ::dup2(childSide, STDERR_FILENO); });
        QByteArray shown;
        get.start(QStringLiteral(KAVIO_GET_PATH),
                  {"--dir", Dir(), "--no-history", "--name", "paced", "http://www.jibjab.com/paced.flv"});
        ASSERT_TRUE(get.waitForStarted());
        ::close(childSide);
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, n);
        });
        const bool finished = get.waitForFinished(60'000);
        reader.join();
        ::close(terminal);
        ASSERT_TRUE(finished);
        EXPECT_EQ(get.exitCode(), 0);

        // Each line may follow the codes that take the previous lines away.
        const QRegularExpression line(QStringLiteral("(?:^|\x1b\\[J)paced") + QString::fromLatin1(c.line));
        QList<double> paces;
        for (QByteArray text : shown.split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(text.replace("\r", "")));
            if (match.hasMatch())
                paces << PaceOf(match);
        }
        ASSERT_FALSE(paces.isEmpty()) << shown.toStdString();
        // The last one averages the most of the transfer, against the pace
        // its body truly went out at: a busy machine serves it slower. (At
        // this pace the client takes each piece as it comes.)
        const test::Request served = server.Requests().back();
        const double seconds = double(served.lastBodyByteNs - served.firstBodyByteNs) / 1e9;
        const double actual = double(2 * 1024 * 1024) / seconds;
        EXPECT_NEAR(paces.last(), actual, 0.2 * actual) << shown.toStdString() << "\nin " << seconds << " s";
    }
}

}  // namespace
}  // namespace kavio
