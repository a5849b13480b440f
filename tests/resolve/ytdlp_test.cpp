// yt-dlp as Kavio runs it: reading its answers and messages, the real
// program on pages served from this machine (its generic extractor reads
// them without any network), and small stand-ins for a yt-dlp that floods,
// hangs, fails or is missing.
#include "support/process_state.h"
#include "support/converter_media.h"
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/worker_recorder.h"
#include "session/download_job.h"
#include "resolve/ytdlp.h"
#include "session/ytdlp_transfer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

// A file that is missing and one that is empty both give an empty array. The tests that poll for a
// process id rely on this: until the script has written the file they simply see no text yet.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns nothing so that the fatal ASSERT can be used inside it. Such a failure ends this
// function and not the calling test, which goes on with the failure recorded.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// What a row says of a page yt-dlp does not know either.
const QString kUnsupported = QStringLiteral("neither Kavio's rules nor yt-dlp can read this page: check the address, "
                                            "or update yt-dlp in Options (yt-dlp: Unsupported URL)");

// A stand-in for yt-dlp: a shell script with this body.
QString FakeYtdlp(const QTemporaryDir &dir, const QByteArray &body)
{
    // The name is fixed, so a second call with the same directory replaces the first script. A
    // test can thus run several scripts in turn, but not two at a time from one directory.
    const QString path = dir.filePath(QStringLiteral("yt-dlp"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body + "\n");
    // Closed before it is run: Linux refuses to execute a file that is still open for writing, and
    // buffered text would be missing from the script.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The process has ended (a zombie waiting for its parent counts as ended).
bool ProcessGone(pid_t pid)
{
    // A process id read from a missing or empty file comes out as 0, which names no single
    // process. It is refused first, so that a script that never wrote its id fails the test. A
    // real process gets up to five seconds to go.
    return pid > 0 && test::HoldsWithoutEvents([pid] { return !test::Alive(pid); }, 5000);
}

// What a fetch tells, for a look afterwards; stops when asked to.
class Sink final : public FetchSink {
public:
    // The fields are atomic because a test may watch them and ask for a stop from one thread while
    // Fetch calls the sink on another.
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    // The latest running count and not a sum of calls: both Received and Progress overwrite it.
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{0};

    // Counts the calls and ignores their numbers, so that a test can demand exactly one start for
    // a fetch.
    void Started(std::int64_t, std::int64_t) override { ++started; }
    void Received(std::int64_t bytes) override { received = bytes; }
    void Progress(std::int64_t t, std::int64_t r) override
    {
        total = t;
        received = r;
    }
    // The fetch asks, it is not told: setting stop takes effect the next time the fetch calls
    // this.
    StopRequest Stop() const override { return stop ? StopRequest::AfterThisRead : StopRequest::None; }
};

// --- What yt-dlp says -------------------------------------------------------

TEST(YtdlpAnswer, TakesTheVideoItsFormatsAndTheirHeadersOrAPlaylistsEntries)
{
    // One file over HTTP, with headers: those that could split a request or
    // change what Kavio asks for stay out.
    const QByteArray single = R"({"title": "Clip", "id": "v42", "extractor": "generic", "extractor_key": "Generic",
        "webpage_url": "http://videos.example:8080/page", "format_id": "0", "ext": "mp4",
        "url": "http://videos.example/v.mp4", "protocol": "https", "filesize_approx": 1234,
        "http_headers": {"User-Agent": "UA", "Referer": "http://videos.example/page",
                         "Accept-Encoding": "gzip", "X-Evil": "a\r\nHost: other", "Bad Name": "x"}})";
    QString problem;
    std::optional<YtdlpAnswer> answer = ReadYtdlpAnswer(single, &problem);
    // The reader gives either an answer or a problem text. The fatal check comes before the first
    // use of the answer, and prints the problem when there is none.
    ASSERT_TRUE(answer) << problem.toStdString();
    EXPECT_FALSE(answer->Playlist);
    EXPECT_EQ(answer->Title, QStringLiteral("Clip"));
    EXPECT_EQ(answer->Id, QStringLiteral("v42"));
    // The extractor "generic" names no site, so the host of webpage_url is used, without its port.
    // Further down "youtube:tab" does name one and is cut at the colon.
    EXPECT_EQ(answer->SiteName, QStringLiteral("videos.example"));
    ASSERT_EQ(answer->Formats.size(), 1);
    EXPECT_EQ(answer->Formats[0].Url, QStringLiteral("http://videos.example/v.mp4"));
    // The answer has no exact filesize, so the approximate one is taken.
    EXPECT_EQ(answer->Formats[0].Size, 1234);
    // Two of the five headers remain, sorted by name. Accept-Encoding would change the form of the
    // bytes sent, the line break in X-Evil would start a header of its own, and "Bad Name" has a
    // space where a header name allows none.
    EXPECT_EQ(answer->Formats[0].Headers,
              (QByteArrayList{"Referer: http://videos.example/page", "User-Agent: UA"}));
    EXPECT_TRUE(answer->IsPlainFile());

    // Video and sound apart: not a file Kavio's transfer can fetch.
    const QByteArray split = R"({"title": "Both", "extractor": "youtube:tab", "format_id": "137+140", "ext": "mp4",
        "requested_formats": [
            {"format_id": "137", "url": "https://v.example/137", "protocol": "https", "ext": "mp4", "filesize": 10},
            {"format_id": "140", "url": "https://v.example/140", "protocol": "https", "ext": "m4a"}]})";
    answer = ReadYtdlpAnswer(split);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->SiteName, QStringLiteral("youtube"));
    // The pieces come from requested_formats, one format for each, and the outer 137+140 is the
    // name of the pair.
    EXPECT_EQ(answer->Formats.size(), 2);
    EXPECT_FALSE(answer->IsPlainFile());
    // With the sound removed one format is left, but it is an HLS stream. Being a plain file
    // therefore takes both a single format and a protocol that delivers the file in one piece.
    answer->Formats.removeLast();
    answer->Formats[0].Protocol = QStringLiteral("m3u8_native");
    EXPECT_FALSE(answer->IsPlainFile());

    // A playlist: its entries by their own addresses; what is not on the web goes.
    const QByteArray playlist = R"({"_type": "playlist", "title": "List", "extractor": "vimeo:album",
        "entries": [{"_type": "url", "url": "https://vimeo.example/1", "title": "One"},
                    {"url": "file:///etc/passwd", "title": "Local"},
                    {"url": "not an address", "webpage_url": "https://vimeo.example/3", "title": "Three"},
                    {"title": "Nothing"}]})";
    answer = ReadYtdlpAnswer(playlist);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->Playlist);
    // Two of the four entries stay. The file: address and the entry without an address are
    // dropped, and the third is kept through its webpage_url because its url is no address. That
    // is why "Three" stands at index 1.
    ASSERT_EQ(answer->Entries.size(), 2);
    EXPECT_EQ(answer->Entries[0].Url, QStringLiteral("https://vimeo.example/1"));
    EXPECT_EQ(answer->Entries[1].Title, QStringLiteral("Three"));

    struct Refused {
        const char *json;
        const char *problem;
    };
    // Unreadable text, answers without a video and addresses off the web each have their own
    // wording. The address rows place the bad one at different depths: in a format, a fragment, a
    // subtitle track, a thumbnail list. One such address refuses the whole answer, whereas a
    // playlist merely loses the entry.
    for (const Refused &c : {Refused{"null", "its answer cannot be read"},
                             Refused{"{\"title\": \"x\", \"formats\": [", "its answer cannot be read"},
                             Refused{"\x89PNG garbage", "its answer cannot be read"},
                             Refused{R"({"title": "x", "format_id": "0"})", "it found no format of the video"},
                             Refused{R"({"_type": "playlist", "entries": []})", "the playlist holds no video"},
                             // Every address of a video's answer, however deep, is of the web.
                             Refused{R"({"format_id": "0", "protocol": "m3u8", "url": "file:///home/u/secret.mp4"})",
                                     "its answer names an address that is not on the web"},
                             Refused{R"({"format_id": "0", "url": "https://v.example/v", "requested_formats": [
                                         {"format_id": "1", "url": "https://v.example/1",
                                          "manifest_url": "file:///etc/passwd"}]})",
                                     "its answer names an address that is not on the web"},
                             Refused{R"({"format_id": "0", "url": "https://v.example/v", "protocol": "http_dash_segments",
                                         "fragment_base_url": "https://v.example/",
                                         "fragments": [{"path": "a.m4s"}, {"path": "file:///etc/shadow"}]})",
                                     "its answer names an address that is not on the web"},
                             Refused{R"({"format_id": "0", "url": "https://v.example/v",
                                         "subtitles": {"en": [{"ext": "vtt", "url": "ftp://files.example/en.vtt"}]}})",
                                     "its answer names an address that is not on the web"},
                             Refused{R"({"format_id": "0", "url": "https://v.example/v",
                                         "thumbnails": [{"url": "https://v.example/t.jpg"}, {"url": "/etc/passwd"}]})",
                                     "its answer names an address that is not on the web"},
                             Refused{R"({"format_id": "0", "url": "https://v.example/v", "thumbnail": "data:,x"})",
                                     "its answer names an address that is not on the web"}}) {
        SCOPED_TRACE(c.json);
        EXPECT_FALSE(ReadYtdlpAnswer(c.json, &problem));
        EXPECT_EQ(problem, QString::fromLatin1(c.problem));
    }
}

// What an answer holds within its bounds is taken; counts past them are
// unknown, and a header no request could carry refuses the answer.
TEST(YtdlpAnswer, RelativeFragmentsAreTakenAndCountsAndHeadersOutOfBoundsAreNot)
{
    // The problem text is kept for the whole test: the first reading prints it if it fails, and
    // the header check at the end compares it.
    QString problem;
    const QByteArray fragments = R"({"format_id": "0", "url": "https://v.example/v", "protocol": "http_dash_segments",
        "fragment_base_url": "https://v.example/", "fragments": [{"path": "a.m4s"}, {"path": "b/c.m4s?x=1"},
        {"url": "https://cdn.example/d.m4s"}], "filesize": 1e300})";
    std::optional<YtdlpAnswer> answer = ReadYtdlpAnswer(fragments, &problem);
    ASSERT_TRUE(answer) << problem.toStdString();
    // 1e300 fits no 64-bit count, and no approximate size is given to fall back on, so the size is
    // 0, meaning unknown. The answer with its relative fragment paths is still accepted.
    EXPECT_EQ(answer->Formats[0].Size, 0);
    // Three ways out of range: below zero, above the largest signed 64-bit number (about 9.22e18),
    // and just above 2 to the 53rd (about 9.007e15), past which a double no longer holds every
    // whole number. In each case the approximate 77 is used.
    for (const char *size : {"-5", "1e19", "9.1e15"}) {
        answer = ReadYtdlpAnswer(QByteArray(R"({"format_id": "0", "url": "https://v.example/v", "filesize": )") + size +
                                 R"(, "filesize_approx": 77})");
        ASSERT_TRUE(answer) << size;
        EXPECT_EQ(answer->Formats[0].Size, 77) << size;
    }
    // The cookie is 20 KiB long, over the 16 KiB bound. Unlike the malformed headers above, which
    // are left out one by one, a header that is too long refuses the answer.
    const QByteArray header = QByteArray(R"({"format_id": "0", "url": "https://v.example/v", "http_headers": {"Cookie": ")")
                              + QByteArray(20 * 1024, 'a') + R"("}})";
    EXPECT_FALSE(ReadYtdlpAnswer(header, &problem));
    EXPECT_EQ(problem, QStringLiteral("its answer names a request header longer than 16 KiB"));
}

TEST(YtdlpAnswer, ItsFirstErrorLineIsTheCauseWithoutTheAddressTagOrAdvice)
{
    // Passed to YtdlpCause so that it can be cut from the message: a row already shows its
    // address, and "Unsupported URL" says enough without it.
    const QString url = QStringLiteral("http://127.0.0.1:8080/page.html");
    struct Case {
        QList<QByteArray> messages;
        // A raw wait status as the system reports it, not an exit code: 1 << 8 is an exit with
        // code 1, and a plain SIGKILL in the low bits is an end by signal 9. It is used when there
        // is no message to quote.
        std::optional<int> status;
        const char *cause;
    };
    // An ERROR line wins over warnings, and the first over later ones. The second row loses its
    // "[generic] None:" tag, the "caused by" part and the advice. With no ERROR line the last line
    // speaks, which for a Python traceback is the one naming the exception.
    const Case cases[] = {
        {{"WARNING: [generic] Falling back on generic information extractor",
          "ERROR: Unsupported URL: http://127.0.0.1:8080/page.html"},
         std::nullopt,
         "yt-dlp: Unsupported URL"},
        {{"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
          "<HTTPError 404: 'Not Found'>); please report this issue on  https://example/issues"},
         std::nullopt,
         "yt-dlp: Unable to download webpage: HTTP Error 404: Not Found"},
        {{"ERROR: first", "ERROR: second"}, std::nullopt, "yt-dlp: first"},
        {{"Traceback (most recent call last):", "KeyError: 'formats'"}, std::nullopt, "yt-dlp: KeyError: 'formats'"},
        {{}, 1 << 8, "yt-dlp: ended with status 1"},
        {{}, SIGKILL, "yt-dlp: ended by signal 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cause);
        EXPECT_EQ(YtdlpCause(c.messages, url, c.status), QString::fromLatin1(c.cause));
    }
}

// --- A yt-dlp that misbehaves ------------------------------------------------

class FakeYtdlpTest : public testing::Test {
protected:
    QTemporaryDir dir;
    // Kept between calls of Read within one test, so a limit or a quality set once holds for the
    // scripts that follow. Program is the part that Read replaces.
    YtdlpSetup setup;
    const QString url = QStringLiteral("http://127.0.0.1:9/page");

    // Writes the script and reads the page with it on the calling thread, returning when the
    // program has ended, failed or been stopped. The stop function is asked while the reading
    // runs; the default one lets the script go on to its end or its limit.
    YtdlpReading Read(const QByteArray &script, std::function<bool()> stop = [] { return false; })
    {
        setup.Program = FakeYtdlp(dir, script);
        return ReadWithYtdlp(url, setup, stop);
    }
};

TEST_F(FakeYtdlpTest, RunsWithoutConfigurationOrCommandsAndWithTheEnvironmentsProxy)
{
    ::setenv("https_proxy", "http://proxy.example:3128", 1);
    // The number stands for a browser in the options; the argument checked below shows that 1
    // becomes "firefox".
    setup.CookieBrowser = 1;
    setup.Quality = QualityUpTo720;
    // The script records what it was given, one argument a line and the proxy in a file of its
    // own, and then prints the smallest answer that can be read, so that the run counts as a
    // success.
    const QByteArray script = "printf '%s\\n' \"$@\" > \"" + QFile::encodeName(dir.filePath("args")) +
                              "\"; echo \"$https_proxy\" > \"" + QFile::encodeName(dir.filePath("proxy")) +
                              "\"; echo '{\"title\": \"T\", \"format_id\": \"0\", \"url\": \"http://x.example/v\"}'";
    // The proxy variable is removed right after this and before the first assertion, because a
    // failed ASSERT leaves the test at once and would leave the variable set for the tests that
    // follow.
    const YtdlpReading reading = Read(script);
    ::unsetenv("https_proxy");
    ASSERT_EQ(reading.Result, YtdlpReading::Outcome::Read) << reading.Cause.toStdString();
    const QList<QByteArray> args = ReadFile(dir.filePath("args")).trimmed().split('\n');
    EXPECT_TRUE(args.contains("--ignore-config"));
    EXPECT_FALSE(args.contains("--exec"));
    // The double dash ends the options, so an address that begins with a dash is still taken as an
    // address. It must come directly before the address, with nothing after the two.
    EXPECT_EQ(args.mid(args.size() - 2), (QList<QByteArray>{"--", url.toUtf8()}));
    const qsizetype format = args.indexOf("--format");
    // indexOf gives -1 for a missing option, and the next line would then read the first argument
    // as its value. The check stops the test with a clear reason instead.
    ASSERT_GE(format, 0);
    // In yt-dlp's syntax: the best video up to 720 lines joined with the best sound, or else the
    // best single file up to 720. The question mark lets formats through whose height is not
    // known.
    EXPECT_EQ(args.value(format + 1), "bv*[height<=?720]+ba/b[height<=?720]");
    EXPECT_EQ(args.value(args.indexOf("--cookies-from-browser") + 1), "firefox");
    EXPECT_EQ(ReadFile(dir.filePath("proxy")).trimmed(), "http://proxy.example:3128");
}

TEST_F(FakeYtdlpTest, AnAnswerThatCannotBeUsedFailsWithItsCause)
{
    // One MiB in place of the usual bound, so that the endless script reaches it quickly. The
    // cause quotes the bound, so the two must change together.
    setup.MaxAnswerBytes = 1 << 20;
    struct Case {
        const char *name;
        QByteArray script;
        const char *cause;
    };
    // The scripts cover an answer of random bytes, one without end, an ERROR with exit status 1, a
    // shell that kills itself ($$ is its own process id), and two answers that name a local file.
    // For a removed video the cause puts plain words first and yt-dlp's own message in brackets.
    const Case cases[] = {
        {"garbage", "head -c 3000 /dev/urandom", "yt-dlp: its answer cannot be read"},
        // Far more than the cap, and no end to it: the reading stops at the cap.
        {"huge", "yes '{\"title\": \"x\"}'", "yt-dlp: its answer is larger than 1 MiB"},
        {"error exit", "echo null; echo 'ERROR: [site] abc: Video unavailable' >&2; exit 1",
         "the video was removed or is not there any more (yt-dlp: Video unavailable)"},
        {"killed", "kill -9 $$", "yt-dlp: ended by signal 9"},
        {"hostile json", "echo '{\"_type\": \"url\", \"url\": \"file:///etc/passwd\"}'",
         "yt-dlp: it named another address instead of the video"},
        {"a local file as a stream",
         "echo '{\"title\": \"x\", \"format_id\": \"0\", \"protocol\": \"m3u8\", \"url\": \"file:///etc/passwd\"}'",
         "yt-dlp: its answer names an address that is not on the web"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The script is written anew for each case, and the setup with its lowered bound stays the
        // same.
        const YtdlpReading reading = Read(c.script);
        EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Failed);
        EXPECT_EQ(reading.Cause, QString::fromLatin1(c.cause));
    }
}

// The bounds end a hung test: the hang would last five minutes, and the stop
// comes with ten minutes of the limit left.
TEST_F(FakeYtdlpTest, AHangEndsAtTheLimitAndAStopAtOnceWithEveryProcessOfItsGroup)
{
    // The hang leaves a process of its own behind, which must go too.
    const QByteArray script = "sleep 300 & echo $! > \"" + QFile::encodeName(dir.filePath("pid")) + "\"; wait";
    // One second is the smallest whole limit. The script itself would wait for its sleeping child
    // for five minutes, so an end before that comes from the limit.
    setup.TimeoutSeconds = 1;
    QElapsedTimer clock;
    clock.start();
    YtdlpReading reading = Read(script);
    // The lower bound shows that the limit was not cut short. The upper one is wide, so that a
    // busy machine does not fail the test, and still far below the length of the hang.
    EXPECT_GE(clock.elapsed(), 1000);
    EXPECT_LT(clock.elapsed(), 60'000);
    EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Failed);
    EXPECT_EQ(reading.Cause, QStringLiteral("yt-dlp: no answer within 1 seconds"));
    // The id is that of the sleep, a child of the shell and not of Kavio. Ending the shell alone
    // would leave it running, so its end shows that the whole process group was ended.
    EXPECT_TRUE(ProcessGone(pid_t(ReadFile(dir.filePath("pid")).trimmed().toInt())));

    // Now the limit is far away, so a quick end can come from nothing but the stop.
    setup.TimeoutSeconds = 600;
    // The id of the first run has to go: the stop function below waits for this file to end in a
    // line break, and an old file would stop the second run before its own process exists.
    QFile::remove(dir.filePath("pid"));
    clock.restart();
    // Stopped once the hang's own process runs and is named.
    reading = Read(script, [&] { return ReadFile(dir.filePath("pid")).endsWith('\n'); });
    EXPECT_LT(clock.elapsed(), 60'000);
    // Stopped and not Failed: an end the user asked for has to be told apart from an error.
    EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Stopped);
    EXPECT_TRUE(ProcessGone(pid_t(ReadFile(dir.filePath("pid")).trimmed().toInt())));
}

TEST_F(FakeYtdlpTest, WithoutAProgramTheCauseSaysToInstallIt)
{
    // An empty path means that no program is known, the other that a chosen one is not there. Both
    // give the same outcome and the same advice.
    for (const QString &program : {QString(), dir.filePath(QStringLiteral("no-such-yt-dlp"))}) {
        setup.Program = program;
        const YtdlpReading reading = ReadWithYtdlp(url, setup, [] { return false; });
        EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Missing);
        EXPECT_EQ(reading.Cause, QStringLiteral("no rule found the video; install yt-dlp to read this site"));
    }
    // An address that is not on the web never reaches it: yt-dlp would search for it.
    setup.Program = FakeYtdlp(dir, "touch \"" + QFile::encodeName(dir.filePath("ran")) + "\"");
    // The program exists now, so the outcome is Failed and not Missing. The script would create a
    // file when run, and the check that follows shows that it was not started.
    EXPECT_EQ(ReadWithYtdlp(QStringLiteral("ytsearch:cats"), setup, [] { return false; }).Result,
              YtdlpReading::Outcome::Failed);
    EXPECT_FALSE(QFile::exists(dir.filePath("ran")));
}

// A stream yt-dlp fetches itself takes its fragments as many at a time as
// the download's connections.
TEST(YtdlpDownload, FragmentsComeAsManyAtATimeAsTheConnections)
{
    YtdlpAnswer answer;
    answer.FormatId = QStringLiteral("hls-1");
    // With one connection the option is left out altogether; with eight it is passed with that
    // number.
    for (const auto &[connections, expected] : {std::pair{1, QStringList{}},
                                                std::pair{8, QStringList{"--concurrent-fragments", "8"}}}) {
        const QStringList arguments =
            DownloadArguments(QStringLiteral("/i.json"), answer, YtdlpSetup{}, QStringLiteral("/v.mp4"), connections);
        const qsizetype at = arguments.indexOf(QStringLiteral("--concurrent-fragments"));
        // Takes the option and the argument after it together, so the number must directly follow
        // its name. When the option is absent an empty list is compared.
        EXPECT_EQ(at < 0 ? QStringList{} : arguments.mid(at, 2), expected) << connections;
    }
}

TEST_F(FakeYtdlpTest, ADownloadSumsItsFormatsAndIsJudgedByItsStatusAndItsFile)
{
    // Two formats, v and a, whose ids are the ones the progress lines of the script name. The sums
    // below rely on those ids matching.
    YtdlpAnswer answer;
    answer.FormatId = QStringLiteral("v+a");
    answer.Ext = QStringLiteral("mp4");
    answer.Json = "{}";
    answer.Formats = {YtdlpFormat{QStringLiteral("v"), QStringLiteral("http://x/v"), {}, {}, {}, 0},
                      YtdlpFormat{QStringLiteral("a"), QStringLiteral("http://x/a"), {}, {}, {}, 0}};
    // The space and the percent sign are the point. In a yt-dlp output template a percent sign has
    // a meaning, so it must be doubled, and the script below undoes that as yt-dlp would.
    const QString file = dir.filePath(QStringLiteral("clip 100%.mp4"));
    FetchOptions options;
    options.Url = url;
    options.FileName = file;

    // The file it writes is found by the name Kavio gave: the output
    // template must mean exactly it.
    const QByteArray progress =
        "printf 'kavio\\tv\\t600\\tNA\\t1000.0\\tdownloading\\n'; printf 'kavio\\tv\\t1000\\t1000\\tNA\\tfinished\\n';"
        "printf 'kavio\\ta\\t500\\t500\\tNA\\tfinished\\n';";
    // Steps through the arguments to the one after --output, turns %% back into % and fills in the
    // extension, which gives the path the real program would write to.
    const QByteArray writeFile = "while [ \"$1\" != --output ]; do shift; done; out=$(printf '%s' \"$2\" | sed "
                                 "'s/%%/%/g; s/%(ext)s/mp4/');";
    struct Case {
        const char *name;
        QByteArray script;
        FetchOutcome outcome;
        const char *cause;
    };
    // A zero exit status is not enough: the page case ends well but leaves HTML in the file, and
    // the third case ends well and leaves no file. In the last case the 403 is read from the
    // message, which makes it a server error with advice for the user.
    const Case cases[] = {
        {"whole", progress + writeFile + "printf '\\0\\0\\0\\30ftypisom' > \"$out\"", FetchOutcome::Completed, ""},
        {"a page", writeFile + "echo '<html><body>denied</body></html>' > \"$out\"", FetchOutcome::BadAnswer,
         "the server sent a web page, not a video"},
        {"no file", progress, FetchOutcome::Unusable, "yt-dlp wrote no file as clip 100%.mp4"},
        {"server error", "echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2; exit 1",
         FetchOutcome::ServerError,
         "the site refused (HTTP 403): update yt-dlp in Options, choose your browser under Options > Downloader > "
         "Cookies from browser, or try again later (yt-dlp: unable to download video data: HTTP Error 403: Forbidden)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier case's output would make the "no file" case look like a success.
        QFile::remove(file);
        YtdlpTransfer transfer;
        setup.Program = FakeYtdlp(dir, c.script);
        // Prepare hands over the answer and the setup and must come before Fetch, whose options
        // carry just the page address and the file name.
        transfer.Prepare(answer, setup);
        Sink sink;
        const FetchResult result = transfer.Fetch(options, sink);
        EXPECT_EQ(result.Outcome, c.outcome);
        EXPECT_EQ(result.Cause, QString::fromLatin1(c.cause));
        // Started is told once in failing runs too, so a listener can count on it before any
        // result.
        EXPECT_EQ(sink.started, 1);
        if (c.outcome == FetchOutcome::Completed) {
            // The size comes from the file itself and not from the progress lines, which add up to
            // 1500. The script writes four bytes as octal escapes and the eight letters ftypisom,
            // which makes 12.
            EXPECT_EQ(result.Received, 12);
        } else if (c.outcome == FetchOutcome::Unusable) {
            // The video's count goes from 600 to 1000 and replaces its former value, then the
            // sound adds 500, so the sum is 1500 and not 2100. The total starts from the estimate
            // of 1000.0 and ends as 1000 + 500.
            EXPECT_EQ(sink.received, 1500);
            EXPECT_EQ(sink.total, 1500);
        }
    }
}

TEST_F(FakeYtdlpTest, AStoppedDownloadEndsItsGroupAtOnceAndKeepsThePartial)
{
    YtdlpAnswer answer;
    answer.FormatId = QStringLiteral("0");
    answer.Ext = QStringLiteral("mp4");
    answer.Json = "{}";
    answer.Formats = {YtdlpFormat{QStringLiteral("0"), QStringLiteral("http://x/v"), {}, {}, {}, 0}};
    // The order in the script matters. The partial file and the process id are written before the
    // progress line, so once the sink has seen 8 bytes both files are there to be checked.
    setup.Program = FakeYtdlp(dir, "echo partial > \"" + QFile::encodeName(dir.filePath("clip.f0.mp4.part")) +
                                       "\"; sleep 300 & echo $! > \"" + QFile::encodeName(dir.filePath("pid")) +
                                       "\"; printf 'kavio\\t0\\t8\\tNA\\tNA\\tdownloading\\n'; wait");
    YtdlpTransfer transfer;
    transfer.Prepare(answer, setup);
    Sink sink;
    FetchOptions options;
    options.Url = url;
    options.FileName = dir.filePath(QStringLiteral("clip.mp4"));
    // Fetch blocks this thread, so the stop has to come from another one. If the 8 bytes do not
    // arrive within a minute, stop is set all the same and the test still ends.
    std::thread stopper([&] {
        test::HoldsWithoutEvents([&] { return sink.received == 8; }, 60'000);
        sink.stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    const FetchResult result = transfer.Fetch(options, sink);
    // Joined before the first check, because destroying a thread that has not been joined ends the
    // whole program.
    stopper.join();
    EXPECT_EQ(result.Outcome, FetchOutcome::Stopped);
    EXPECT_LT(clock.elapsed(), 60'000);  // the hang would last five minutes
    EXPECT_TRUE(ProcessGone(pid_t(ReadFile(dir.filePath("pid")).trimmed().toInt())));
    // The partial must still be there with its bytes unchanged: a stop ends the processes but does
    // not clean up what they had written.
    EXPECT_EQ(ReadFile(dir.filePath("clip.f0.mp4.part")), "partial\n");
}

// --- The real yt-dlp on local pages -------------------------------------------

// A short clip and its DASH form (video and sound apart), made once by ffmpeg.
class Clips {
public:
    // Built at the first call and then shared, so ffmpeg runs once for the test program and not at
    // all when no test asks for the clips.
    static Clips &Get()
    {
        static Clips clips;
        return clips;
    }
    // Stays false until both ffmpeg runs are done, so half a set of clips is never taken for a
    // whole one.
    bool ok = false;
    QTemporaryDir dir;
    QStringList dashFiles;

private:
    Clips()
    {
        // A constructor that throws would be tried again at the next call of Get. The exception is
        // caught here instead, ok stays false, and SetUp gives the reason in each test that needs
        // the clips.
        try {
            const QString d = dir.path();
            // A test pattern of 3 seconds at 10 frames a second with a 440 Hz tone. With -g 10
            // there is a key frame every 10 frames, that is every second, which the one-second
            // segments of the next step need.
            test::RunTool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-f",
                           "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                           "-g", "10", "-c:a", "aac", "-shortest", d + "/clip.mp4"});
            // ffmpeg does not create the directory it writes to.
            QDir(d).mkpath(QStringLiteral("dash"));
            // The streams are copied and not encoded again, so they can be cut at existing key
            // frames only. Two adaptation sets keep picture and sound apart, which is what makes
            // yt-dlp see two formats.
            test::RunTool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-i", d + "/clip.mp4", "-map", "0:v", "-map", "0:a", "-c", "copy",
                           "-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "0",
                           "-adaptation_sets", "id=0,streams=v id=1,streams=a", d + "/dash/manifest.mpd"});
            // Taken after ffmpeg has ended, so that the list holds the manifest together with all
            // of its segments.
            dashFiles = QDir(d + "/dash").entryList(QDir::Files);
            ok = true;
        } catch (const std::exception &) {
        }
    }
};

class RealYtdlpTest : public testing::Test {
protected:
    // A missing ffmpeg or yt-dlp fails these tests, it does not skip them. The local address is
    // also put into no_proxy, so that a proxy set on the machine is not asked for pages it could
    // not reach.
    void SetUp() override
    {
        ASSERT_TRUE(Clips::Get().ok) << "ffmpeg could not make the clips";
        setup.Program = FindYtdlpOnPath();
        ASSERT_FALSE(setup.Program.isEmpty()) << "yt-dlp is not installed";
        ::setenv("no_proxy", "127.0.0.1", 1);
    }

    // The file is read into memory at this moment, so a later change on disk does not alter what
    // the server sends.
    void ServeFile(const std::string &target, const QString &path)
    {
        server.Route(target, Reply::Ok(ReadFile(path).toStdString()));
    }
    QString Url(const std::string &path) const { return QString::fromStdString(server.Url(path)); }
    YtdlpReading Read(const std::string &path) { return ReadWithYtdlp(Url(path), setup, [] { return false; }); }

    HttpTestServer server;
    YtdlpSetup setup;
    QTemporaryDir out;
};

TEST_F(RealYtdlpTest, ReadsAPagesScriptedPlayerAsOneFileKavioCanFetch)
{
    // The video address has no extension and exists only inside a script, so the page offers no
    // video tag and no file name to go by. It is relative too, and must come back as a full
    // address.
    server.Route("/watch", Reply::Ok(R"(<!DOCTYPE html><html><head><title>Page title</title></head><body>
        <div id="player"></div><script>
        jwplayer("player").setup({"file": "/stream/abc", "title": "Clip of the day"});
        </script></body></html>)"));
    ServeFile("/stream/abc", Clips::Get().dir.filePath(QStringLiteral("clip.mp4")));
    const YtdlpReading reading = Read("/watch");
    ASSERT_EQ(reading.Result, YtdlpReading::Outcome::Read) << reading.Cause.toStdString();
    // The player's own title is taken over the "Page title" in the head of the page.
    EXPECT_EQ(reading.Answer.Title, QStringLiteral("Clip of the day"));
    EXPECT_EQ(reading.Answer.SiteName, QStringLiteral("127.0.0.1"));
    // Fatal, because the next line uses the first format, which a failed reading would not have.
    ASSERT_TRUE(reading.Answer.IsPlainFile());
    EXPECT_EQ(reading.Answer.Formats[0].Url, Url("/stream/abc"));
}

TEST_F(RealYtdlpTest, MergesADashManifestsSeparateVideoAndSoundIntoOnePlayableFile)
{
    server.Route("/show", Reply::Ok(R"(<html><head><title>Dash show</title></head><body><div id="p"></div>
        <script>jwplayer("p").setup({"file": "/dash/manifest.mpd", "title": "Dash show"});</script></body></html>)"));
    // The manifest names its segments relative to itself, so they are served beside it under
    // /dash/ with the names they have on disk.
    for (const QString &name : Clips::Get().dashFiles)
        ServeFile("/dash/" + name.toStdString(), Clips::Get().dir.filePath(QStringLiteral("dash/") + name));
    const YtdlpReading reading = Read("/show");
    ASSERT_EQ(reading.Result, YtdlpReading::Outcome::Read) << reading.Cause.toStdString();
    EXPECT_EQ(reading.Answer.Formats.size(), 2);
    EXPECT_FALSE(reading.Answer.IsPlainFile());

    // The file Kavio made for it, under the row's name, which yt-dlp replaces.
    const QString file = out.filePath(QStringLiteral("Dash show.") + DownloadExtension(reading.Answer, setup.Quality));
    // An empty file under the final name stands there before the download starts. The transfer has
    // to put the result in its place and not take it for a finished video.
    WriteFile(file, {});
    YtdlpTransfer transfer;
    transfer.Prepare(reading.Answer, setup);
    Sink sink;
    FetchOptions options;
    options.Url = Url("/show");
    options.FileName = file;
    const FetchResult result = transfer.Fetch(options, sink);
    ASSERT_EQ(result.Outcome, FetchOutcome::Completed) << result.Cause.toStdString();
    // The bytes reported are those of the merged file, and the sink's last number must agree with
    // them although the two streams were counted separately on the way.
    EXPECT_EQ(result.Received, QFileInfo(file).size());
    EXPECT_EQ(sink.received, result.Received);
    const test::Probe probe = test::ProbeFile(file);
    EXPECT_FALSE(probe.video.isEmpty());
    EXPECT_FALSE(probe.audio.isEmpty());
    // Half a second either way allows for sound frames and segments that do not end exactly at
    // three seconds.
    EXPECT_NEAR(probe.seconds, 3.0, 0.5);
    // Nothing of the download is left beside it.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
}

TEST_F(RealYtdlpTest, ReadsAPlaylistPageAsItsEntriesAndAnUnreadablePageAsItsCause)
{
    server.Route("/list", Reply::Ok(R"(<html><head><title>Three</title></head><body><div id="p"></div><script>
        jwplayer("p").setup({"playlist": [{"file": "/s/1", "title": "First"}, {"file": "/s/2", "title": "Sec/ond"},
                                          {"file": "/s/3", "title": "Third"}]});</script></body></html>)"));
    // One clip serves for the three entries, since just their titles and addresses are looked at.
    for (const char *path : {"/s/1", "/s/2", "/s/3"})
        ServeFile(path, Clips::Get().dir.filePath(QStringLiteral("clip.mp4")));
    YtdlpReading reading = Read("/list");
    ASSERT_EQ(reading.Result, YtdlpReading::Outcome::Read) << reading.Cause.toStdString();
    EXPECT_TRUE(reading.Answer.Playlist);
    ASSERT_EQ(reading.Answer.Entries.size(), 3);
    // The slash is kept in the answer. Making a title fit for a file name is a later step, not the
    // reader's.
    EXPECT_EQ(reading.Answer.Entries[1].Title, QStringLiteral("Sec/ond"));
    EXPECT_EQ(reading.Answer.Entries[2].Url, Url("/s/3"));

    server.Route("/plain", Reply::Ok("<html><head><title>No video</title></head><body>Hello</body></html>"));
    // The same program and setup as before, so the different outcome comes from the page.
    reading = Read("/plain");
    EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Failed);
    EXPECT_EQ(reading.Cause, kUnsupported);
}

// A whole run of a page no rule reads: yt-dlp finds the video, which is
// fetched under the title's name (Kavio's own transfer for one plain file,
// of the kind its bytes show; yt-dlp's for the sound alone), with the
// site's name.
TEST_F(RealYtdlpTest, AWorkerFetchesWhatYtdlpFindsUnderTheVideosTitle)
{
    server.Route("/watch", Reply::Ok(R"(<html><head><title>Page</title></head><body><div id="player"></div>
        <script>jwplayer("player").setup({"file": "/stream/abc", "title": "Clip: of the day"});</script></body></html>)"));
    ServeFile("/stream/abc", Clips::Get().dir.filePath(QStringLiteral("clip.mp4")));

    // One page is asked for twice with different qualities: the best one is a plain file, the
    // other asks for sound alone and so takes a separate path to an m4a.
    struct Case {
        int quality;
        const char *file;
        VideoFormat format;
        bool video;
    };
    for (const Case c : {Case{QualityBest, "Clip_ of the day.mp4", FormatMp4, true},
                         Case{QualitySoundM4a, "Clip_ of the day.m4a", FormatM4a, false}}) {
        SCOPED_TRACE(c.file);
        TDownloadJob worker;
        test::WorkerRecorder recorder;
        recorder.Attach(worker);
        worker.Item = std::make_shared<TDownloadItem>();
        // Lets the run replace the provisional name Video10001.flv with the title of the video
        // once that is known.
        worker.Item->TakesTitle = true;
        worker.PageUrl = Url("/watch");
        worker.FileName = out.filePath(QStringLiteral("Video10001.flv"));
        worker.UseYtdlp = true;
        worker.Ytdlp = setup;
        worker.Ytdlp.Quality = c.quality;
        worker.Start();
        ASSERT_TRUE(worker.WaitForEnd(60'000));
        EXPECT_TRUE(worker.Item->Downloaded) << recorder.Signature();
        // The colon of "Clip: of the day" becomes an underscore, and the extension follows what
        // was fetched. The worker's own FileName must have changed, not just the name on disk.
        EXPECT_EQ(worker.FileName, out.filePath(QString::fromUtf8(c.file)));
        EXPECT_EQ(worker.SiteName(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(worker.Item->Format, c.format);
        const test::Probe probe = test::ProbeFile(worker.FileName);
        // The sound-only case must have no picture at all; an m4a that still held the video would
        // fail here.
        EXPECT_EQ(probe.video.isEmpty(), !c.video);
        EXPECT_FALSE(probe.audio.isEmpty());
    }
    // Two runs leave two files, so neither the provisional flv nor a partial download remains.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 2);
}

// A page neither a rule nor yt-dlp reads ends in "can not extract URL" with
// yt-dlp's word as the cause; without yt-dlp the cause says to install it;
// with it turned off the run ends as it always did.
TEST_F(RealYtdlpTest, APageNoOneReadsSaysWhy)
{
    server.Route("/plain", Reply::Ok("<html><head><title>No video</title></head><body>Hello</body></html>"));
    struct Case {
        const char *name;
        bool use;
        QString program;
        QString cause;
    };
    // The first three differ in the program alone and the last turns yt-dlp off while the program
    // is there. The error code is the same in all four; what changes is the cause.
    const Case cases[] = {
        {"yt-dlp cannot read it", true, setup.Program, kUnsupported},
        {"no yt-dlp", true, QString(), NoYtdlpText()},
        {"a chosen program that is not there", true, out.filePath(QStringLiteral("gone")), NoYtdlpText()},
        {"turned off", false, setup.Program, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDownloadJob worker;
        test::WorkerRecorder recorder;
        recorder.Attach(worker);
        worker.Item = std::make_shared<TDownloadItem>();
        worker.PageUrl = Url("/plain");
        worker.FileName = out.filePath(QStringLiteral("plain.flv"));
        worker.UseYtdlp = c.use;
        worker.Ytdlp = setup;
        // Set after the whole setup is copied, which would otherwise put the working program back.
        worker.Ytdlp.Program = c.program;
        worker.Start();
        ASSERT_TRUE(worker.WaitForEnd(60'000));
        const std::vector<test::WorkerRecorder::Event> events = recorder.Events();
        // back() on an empty list is undefined, so an absent report has to end the test here.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, test::WorkerRecorder::Event::Error);
        EXPECT_EQ(events.back().code, drCannotExtract);
        EXPECT_EQ(QString::fromStdString(events.back().cause), c.cause);
        // The row's file name was plain.flv, and a page that cannot be read must leave no such
        // file, not even an empty one.
        EXPECT_TRUE(QDir(out.path()).isEmpty());
    }
}

// A stop while yt-dlp downloads ends its whole group at once and keeps the partial.
TEST_F(FakeYtdlpTest, StoppingTheRowEndsYtdlpsGroup)
{
    // Two formats make this an answer that Kavio's own transfer does not take, so the download
    // goes to yt-dlp too and there is a second process to stop.
    const QByteArray json = R"({"title": "T", "extractor": "Example", "format_id": "1+2", "ext": "mp4",
        "requested_formats": [{"format_id": "1", "url": "http://127.0.0.1:9/v"}, {"format_id": "2", "url": "http://127.0.0.1:9/a"}]})";
    // One script plays both roles, told apart by --load-info-json. Without it the script prints
    // the answer and ends; with it, it leaves a sleeping child, reports 8 of 100 bytes and waits.
    const QByteArray script =
        "case \"$*\" in *--load-info-json*) sleep 300 & echo $! > \"" + QFile::encodeName(dir.filePath("pid")) +
        "\"; printf 'kavio\\t1\\t8\\t100\\tNA\\tdownloading\\n'; wait;; *) printf '%s' '" + json + "';; esac";
    setup.Program = FakeYtdlp(dir, script);
    QTemporaryDir out;
    HttpTestServer server;
    // The page holds nothing for a site rule to find, so the run goes on to yt-dlp.
    server.Route("/page", Reply::Ok("<html><body>no video named here</body></html>"));
    TDownloadJob worker;
    worker.Item = std::make_shared<TDownloadItem>();
    worker.PageUrl = QString::fromStdString(server.Url("/page"));
    worker.FileName = out.filePath(QStringLiteral("row.flv"));
    worker.UseYtdlp = true;
    worker.Ytdlp = setup;
    worker.Start();
    // Eight bytes received means that the second call of the script is running and has written its
    // process id. Stopping earlier could end the reading instead of the download.
    ASSERT_TRUE(test::Settles([&] { return worker.Item->Received.load() == 8; }, 60'000));
    // The row began as row.flv and took the extension of the answer before the download ended.
    EXPECT_EQ(worker.FileName, out.filePath(QStringLiteral("row.mp4")));
    QElapsedTimer clock;
    clock.start();
    worker.Stop();
    ASSERT_TRUE(worker.WaitForEnd(60'000));
    EXPECT_LT(clock.elapsed(), 30'000);  // the hang would last five minutes
    EXPECT_TRUE(ProcessGone(pid_t(ReadFile(dir.filePath("pid")).trimmed().toInt())));
    EXPECT_FALSE(worker.Item->Downloaded);
    // The script writes no video, so this file was made on Kavio's side before the download. The
    // stop must leave it in place.
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("row.mp4"))));
}

TEST_F(RealYtdlpTest, TheVersionProbeTellsTheProgramsVersionOrThatThereIsNone)
{
    YtdlpVersionProbe probe;
    // The spies are connected before the first probe, so an answer that comes at once is not
    // missed.
    QSignalSpy found(&probe, &YtdlpVersionProbe::Found);
    QSignalSpy notFound(&probe, &YtdlpVersionProbe::NotFound);
    // An empty path asks the probe to look for the program itself, so it must come to the same one
    // that SetUp found.
    probe.Probe(QString());
    ASSERT_TRUE(test::Settles([&] { return found.size() + notFound.size() > 0; }, 60'000));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0][0].toString(), setup.Program);
    // yt-dlp's versions are dates, so the text has to begin with a year of this century and a dot.
    EXPECT_TRUE(found[0][1].toString().contains(QRegularExpression(QStringLiteral("^20\\d\\d\\."))));

    probe.Probe(out.filePath(QStringLiteral("missing")));
    // Checked without waiting: a path where there is no program is reported before Probe returns.
    EXPECT_EQ(notFound.size(), 1);
    // This program does exist but ends with status 3 and prints no version, so it has to be run
    // before it can be refused. That is why the next check waits.
    const QString notYtdlp = FakeYtdlp(out, "exit 3");
    probe.Probe(notYtdlp);
    ASSERT_TRUE(test::Settles([&] { return notFound.size() == 2; }, 60'000));
    EXPECT_EQ(notFound[1][0].toString(), notYtdlp + QStringLiteral(" is not yt-dlp"));
}

}  // namespace
}  // namespace kavio
