/*
 * Runs the kavio-get program as a child process and checks what a caller sees of it: its output,
 * its exit code, the files it leaves and the requests that reach the test server. The fixture
 * prepares an environment with a temporary home and the server as proxy; a test then sets up
 * replies, starts the program and reads the results. Tests that just need the outcome go through
 * Run(), which waits for the end, while those that send signals, need more time or give the
 * program a terminal handle a QProcess themselves. Results come as tab-separated lines on standard
 * output; the exit code is 0 for success, 1 when a download failed or was stopped, and 2 for wrong
 * usage.
 */
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <QSet>

#include <csignal>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

// Runs the real kavio-get in a temporary home, with the test server as its
// proxy, so that page addresses can be the sites' own.
class KavioGetTest : public testing::Test {
protected:
    // Starts from the system's environment and replaces what would tie the run to this machine.
    // The home and XDG folders keep the user's own settings and documents out of it, and an
    // inherited https_proxy or no_proxy could lead requests past the test server.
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

    // Runs the program to its end and replaces out and err with this run's output, so one test may
    // call it repeatedly. A crash gives -1, which matches none of the expected codes. The wait
    // uses EXPECT because an ASSERT can not be used in a function that returns a value.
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
    // Ends in a slash, so a file name can be appended to it directly.
    QString Dir() const { return home.filePath("videos") + QLatin1Char('/'); }

    // Members are destroyed in reverse order: when a test ends early, the QProcess goes first and
    // kills a child still running, and only then do the server and the home folder go.
    QTemporaryDir home;
    HttpTestServer server;
    QProcess process;
    QString out, err;
};

TEST_F(KavioGetTest, ListsTheSiteTable)
{
    ASSERT_EQ(Run({"--list-sites"}), 0);
    const QStringList lines = OutLines();
    ASSERT_EQ(lines.size(), 70);
    EXPECT_EQ(lines.front(), QStringLiteral("0\tyoutube.com\tYouTube\tYoutube"));
    // The number in the first column is not the position of the line: the line at index 53 carries
    // 54.
    EXPECT_EQ(lines[53], QStringLiteral("54\tgodtube.com\tGodTube\tGod Tube"));
}

TEST_F(KavioGetTest, UsageErrorsExitWithTwo)
{
    // The groups are: an option without its value, one name for two addresses, names that are
    // blank or hold a colon or control characters, an unknown option, the site list combined with
    // anything else, blank addresses, and job counts that are no positive int. The last count,
    // 99999999999, is beyond a 32-bit int. One good address does not save a call that has a blank
    // one beside it.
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
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(Run(arguments), 2);
        EXPECT_TRUE(err.contains(QStringLiteral("usage: kavio-get"))) << err.toStdString();
        EXPECT_TRUE(out.isEmpty());
    }
    EXPECT_FALSE(QDir(Dir()).exists());
}

TEST_F(KavioGetTest, HelpPrintsTheUsage)
{
    // Help wins over everything else on the line: the third call has an address before it and an
    // unknown option after it, and still exits with 0 and sends no request. Unlike after an error,
    // the usage goes to standard output.
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"-h"},
                                         QStringList{"http://www.jibjab.com/1.flv", "--help", "--frobnicate"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(Run(arguments), 0);
        EXPECT_TRUE(out.startsWith(QStringLiteral("usage: kavio-get"))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("--jobs N"))) << out.toStdString();
        EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
    EXPECT_TRUE(server.Requests().empty());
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

TEST_F(KavioGetTest, EachAddressEndsWithItsOwnLineAndAnyFailureExitsWithOne)
{
    server.Route("http://www.jibjab.com/good.flv", Reply::Ok("good"));
    server.Route("http://www.jibjab.com/gone.flv", Reply::Status(404));
    // One at a time, the waiting ones take their turns.
    for (const QStringList &jobs : {QStringList{}, QStringList{"--jobs", "1"}}) {
        SCOPED_TRACE(jobs.join(' ').toStdString());
        ASSERT_EQ(Run(QStringList{"--dir", Dir()} + jobs +
                      QStringList{"http://www.jibjab.com/good.flv", "http://www.jibjab.com/gone.flv", "file:///etc/passwd"}),
                  1);
        QStringList lines = OutLines();
        // Downloads run side by side and their lines come as they end, so the order is not fixed.
        // Each pattern is therefore counted over all lines and has to match exactly one.
        lines.sort();
        ASSERT_EQ(lines.size(), 3) << out.toStdString();
        const QRegularExpression good("^JibJab1000\\d{1,4}\tdownloaded\t.*/videos/JibJab1000\\d{1,4}\\.flv$");
        const QRegularExpression gone("^JibJab1000\\d{1,4}\tfailed\tserver error 404$");
        // A local file is not downloaded. As the address belongs to no known site, its name starts
        // with Video, and either of the two reasons is accepted.
        const QRegularExpression file("^Video1000\\d{1,4}\tfailed\t(no Internet connection|can not extract URL)$");
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return good.match(l).hasMatch(); }), 1)
            << out.toStdString();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return gone.match(l).hasMatch(); }), 1)
            << out.toStdString();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString &l) { return file.match(l).hasMatch(); }), 1)
            << out.toStdString();
    }
}

// Every name of a site ends in one of 9000 numbers: past them an address is
// reported and left, and the others still run.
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
    // The port is still 0 here, which lets the system pick a free one; getsockname() then reads
    // back which one it was.
    ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr *>(&address), &length), 0);
    QProcessEnvironment env = process.processEnvironment();
    env.insert("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(ntohs(address.sin_port)));
    process.setProcessEnvironment(env);

    QStringList arguments{"--dir", Dir(), "--jobs", "32"};
    // The bound is included, which makes 9001 addresses: one more than there are names.
    for (int i = 0; i <= 9000; ++i)
        arguments << QStringLiteral("http://www.jibjab.com/v%1.flv").arg(i);
    process.setArguments(arguments);
    process.start();
    // Run() would give up after 30 seconds, so this test starts the program itself and allows 100.
    ASSERT_TRUE(process.waitForFinished(100'000));
    ::close(refusing);
    out = QString::fromLocal8Bit(process.readAllStandardOutput());
    err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 1);

    const QStringList lines = OutLines();
    EXPECT_EQ(lines.size(), 9000);
    QSet<QString> names;
    // Names are compared in lower case, so two that differ only in case would count as one and the
    // total would fall below 9000.
    for (const QString &line : lines)
        names.insert(line.section(QLatin1Char('\t'), 0, 0).toLower());
    EXPECT_EQ(names.size(), 9000);
    EXPECT_EQ(lines.filter(QRegularExpression("^JibJab1000\\d{1,4}\tfailed\t")).size(), 9000) << lines.front().toStdString();
    const QStringList errors = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 1) << err.toStdString();
    // The check leaves open which of the addresses went without a name, as only the part up to the
    // number is compared.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("kavio-get: http://www.jibjab.com/v")) &&
                errors[0].contains(QStringLiteral("cannot be named")))
        << errors[0].toStdString();
}

// With --jobs N the server never sees more than N requests at once: N
// stalled transfers hold every turn, and a stop ends them and the waiting ones.
TEST_F(KavioGetTest, JobsBoundHowManyTransferAtOnce)
{
    QStringList arguments{"--dir", Dir(), "--jobs", "2"};
    for (int i = 0; i < 5; ++i) {
        const std::string url = "http://www.jibjab.com/s" + std::to_string(i) + ".flv";
        // The reply announces 100,000 bytes but has a body of 11, so the transfer can not complete
        // and keeps its turn.
        Reply stall;
        stall.kind = Reply::Kind::Stall;
        stall.body = "first bytes";
        stall.announcedLength = 100'000;
        server.Route(url, stall);
        arguments << QString::fromStdString(url);
    }
    process.setArguments(arguments);
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer wait;
    wait.start();
    // Both turns have to be taken before the count means anything. If that takes over ten seconds
    // the ASSERT ends the test, and the fixture's QProcess kills the child.
    while (server.Requests().size() < 2) {
        ASSERT_LT(wait.elapsed(), 10'000);
        QThread::msleep(20);
    }
    QThread::msleep(500);  // time enough for any third to show
    EXPECT_EQ(server.Requests().size(), 2u);

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    // A normal exit shows that the program handled the signal; a process killed by it would be
    // reported as a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // All five addresses get their line, the two in transfer and the three still waiting. The
    // request count below stays at 2, so the turns set free by the stop were not passed on.
    EXPECT_EQ(lines.filter(QRegularExpression("^JibJab1000\\d+\tstopped$")).size(), 5) << lines.join('|').toStdString();
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(KavioGetTest, AFailureWithACauseNamesIt)
{
    server.Route("http://www.example.com/live", Reply::Ok("<video src=\"http://media.test/live.m3u8\"></video>"));
    // The playlist has no end marker (#EXT-X-ENDLIST), which is how HLS tells a stream still
    // running from a finished recording.
    server.Route("http://media.test/live.m3u8", Reply::Ok("#EXTM3U\n#EXTINF:4,\na.ts\n"));
    ASSERT_EQ(Run({"--dir", Dir(), "--name", "live", "http://www.example.com/live"}), 1);
    EXPECT_EQ(OutLines(), QStringList{"live\tfailed\tcan not extract URL: This is a live stream; only recorded "
                                      "videos can be downloaded."});
}

TEST_F(KavioGetTest, StoredDownloadsFolderIsTheDefault)
{
    const QString stored = home.filePath("stored") + QLatin1Char('/');
    // This is the folder SetUp() names in XDG_CONFIG_HOME, so the program started below reads this
    // file as its settings. That run passes no --dir.
    QDir().mkpath(home.filePath("config/Quillmere"));
    QFile conf(home.filePath("config/Quillmere/Kavio.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nDownloadsFolder=" + stored.toUtf8() + "\n");
    // Closing writes out what QFile still holds in its buffer; the program has to find the whole
    // file when it starts.
    conf.close();
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("v"));

    ASSERT_EQ(Run({"--name", "clip", "http://www.jibjab.com/clip.flv"}), 0);
    EXPECT_TRUE(QFile::exists(stored + "clip.flv")) << out.toStdString();
}

// Runs the same test once for each signal; GetParam() is the signal's number.
class StopSignalTest : public KavioGetTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, StopsEveryWorkerAtOnceAndKeepsThePartialFile)
{
    Reply stall;
    stall.kind = Reply::Kind::Stall;
    stall.body = "first bytes";
    stall.announcedLength = 100'000;
    server.Route("http://www.jibjab.com/slow.flv", stall);
    server.Route("http://www.jibjab.com/quick.flv", Reply::Ok("quick"));

    process.setArguments({"--dir", Dir(), "http://www.jibjab.com/quick.flv", "http://www.jibjab.com/slow.flv"});
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer wait;
    wait.start();
    // The folder does not exist until the program makes it. Two .flv files mean that both
    // downloads have begun, since an unfinished one already has its final name. Waiting for output
    // serves as the pause between looks.
    while (!QFile::exists(Dir()) || QDir(Dir()).entryList({"*.flv"}, QDir::Files).size() < 2) {
        ASSERT_LT(wait.elapsed(), 10'000);
        process.waitForReadyRead(20);
    }
    QThread::msleep(200);  // let the slow one receive its first bytes

    QElapsedTimer timer;
    timer.start();
    ::kill(pid_t(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(5000));
    // The stop must not wait for the stalled transfer. The limit above is longer than this one, so
    // a slow stop is still reported with its time.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.filter(QRegularExpression("^JibJab1000\\d+\tdownloaded\t.*\\.flv$")).size(), 1) << lines.join('|').toStdString();
    const QStringList stopped = lines.filter(QRegularExpression("^JibJab1000\\d+\tstopped$"));
    ASSERT_EQ(stopped.size(), 1) << lines.join('|').toStdString();
    // A stopped line has no path, so the file is found from the name in its first column.
    EXPECT_TRUE(QFile::exists(Dir() + stopped[0].section('\t', 0, 0) + ".flv"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) {
                             // Names each case after its signal without the SIG, such as INT or
                             // TERM, so a failing one can be told by name.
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
    // Without an announced length there is no total to measure against, so the second pattern has
    // neither a percentage nor a time left. Both end with the terminal code that erases the rest
    // of the line.
    const Case cases[] = {
        {"known length", Reply::Kind::Normal,
         R"(: \d+% of 2048 KB, (\d+\.\d|\d+) (B|KB|MB|GB)/s, \d+:\d\d left\x1b\[K$)"},
        {"no length", Reply::Kind::Close, R"(: \d+ KB, (\d+\.\d|\d+) (B|KB|MB|GB)/s\x1b\[K$)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two megabytes at 512 KB a second take about four seconds, time enough for several
        // progress lines.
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
        // Runs in the child between fork and exec and puts the terminal in place of standard
        // error; standard output stays a pipe.
        get.setChildProcessModifier([childSide] { ::dup2(childSide, STDERR_FILENO); });
        QByteArray shown;
        get.start(QStringLiteral(KAVIO_GET_PATH), {"--dir", Dir(), "--name", "paced", "http://www.jibjab.com/paced.flv"});
        ASSERT_TRUE(get.waitForStarted());
        ::close(childSide);
        // The terminal has to be read while the program runs, as its buffer is small and a full
        // one would block the writer. This process has closed its own copy of the child's side, so
        // read() stops giving data once the program exits, and the loop ends.
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, n);
        });
        // The result is kept and checked only after the join: an ASSERT that left the scope with
        // the thread still joinable would end the whole test program. The join also makes it safe
        // to read shown.
        const bool finished = get.waitForFinished(60'000);
        reader.join();
        ::close(terminal);
        ASSERT_TRUE(finished);
        EXPECT_EQ(get.exitCode(), 0);

        // Each line may follow the codes that take the previous lines away.
        const QRegularExpression line(QStringLiteral("(?:^|\x1b\\[J)paced") + QString::fromLatin1(c.line));
        QList<double> paces;
        // The terminal turns each line feed into a carriage return and a line feed, so the returns
        // are taken out before matching. Lines that show no pace yet do not match and are passed
        // over.
        for (QByteArray text : shown.split('\n')) {
            const QRegularExpressionMatch match = line.match(QString::fromLocal8Bit(text.replace("\r", "")));
            if (match.hasMatch())
                paces << PaceOf(match);
        }
        // The check below takes the last pace, so there must be at least one. Its tolerance of a
        // fifth accepts about 410 to 614 KB a second.
        ASSERT_FALSE(paces.isEmpty()) << shown.toStdString();
        // The last one averages the most of the transfer.
        EXPECT_NEAR(paces.last(), double(pace), 0.2 * pace) << shown.toStdString();
    }
}

}  // namespace
}  // namespace kavio
