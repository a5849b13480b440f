// A video fetched into its file by the worker, and a page into memory: what
// each kind of answer leaves on disk and reports, redirects, addresses that
// cannot be opened, and files that cannot be written.
#include "support/loopback_ports.h"
#include "support/worker_fixture.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::ClosedPort;
using test::Kind;
using test::kBody;
using test::kDeniedPage;
using test::kFlvStart;
using test::kWhole;
using test::Write;

struct FetchCase {
    const char *name;
    Reply reply;
    const char *fileName;
    bool returns;
    const char *events;
    // What the file holds afterwards: the reply's body, its first `kept` bytes,
    // the file's earlier contents, untouched (kept < 0), or no file (kGone).
    std::int64_t kept;
    bool downloaded;
    // The first cause the run names; "" when none is looked at.
    const char *cause = "";
};

void PrintTo(const FetchCase &c, std::ostream *os) { *os << c.name; }

const std::string kPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n/etc/passwd\n#EXT-X-ENDLIST\n";
// What a case keeps of its file: nothing, not even the file.
constexpr std::int64_t kGone = -2;

class FetchTest : public WorkerTest, public testing::WithParamInterface<FetchCase> {};

TEST_P(FetchTest, FetchesIntoTheFileAndReports)
{
    const FetchCase &c = GetParam();
    server.Route("/v", c.reply);
    const QString file = Path(QString::fromLatin1(c.fileName));
    {
        QFile earlier(file);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("a good file from an earlier run");
    }
    auto worker = MakeWorker(server.Url("/v"), file);
    worker->ExistingFile = ExistingFileRule::Replace;

    EXPECT_EQ(worker->FetchToFile(file, worker->PageUrl), c.returns);

    EXPECT_EQ(recorder.Signature(), c.events);
    if (*c.cause) {
        EXPECT_EQ(worker->ErrorCause().toStdString(), c.cause);
    }
    if (c.kept == kGone)
        EXPECT_FALSE(QFileInfo::exists(file));
    else if (c.kept < 0)
        EXPECT_EQ(ReadAll(file), QByteArray("a good file from an earlier run"));
    else
        EXPECT_EQ(ReadAll(file), QByteArray::fromStdString(c.reply.body.substr(0, std::size_t(c.kept))));
    EXPECT_EQ(worker->Item->Downloaded.load(), c.downloaded);
    const auto progress = recorder.Progress();
    if (!progress.empty()) {
        EXPECT_EQ(progress.back().received, worker->Item->Received.load());
        EXPECT_EQ(progress.back().total, worker->Item->TotalSize.load());
    }
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // An address of no site of the table is asked for as a browser asks.
    EXPECT_EQ(requests.front().headers.at("user-agent"), BrowserUserAgent);
    EXPECT_EQ("Accept-Language: " + requests.front().headers.at("accept-language"), BrowserAcceptLanguage);
    EXPECT_EQ(requests.front().headers.at("cache-control"), "no-cache");
    EXPECT_EQ(requests.front().headers.at("accept-encoding"), "identity");
}

INSTANTIATE_TEST_SUITE_P(Replies, FetchTest, testing::Values(
    FetchCase{"KnownLength", Reply::Ok(kBody), "a.flv", true, "start progress end", kWhole, true},
    FetchCase{"Chunked", Kind(Reply::Kind::Chunked, kBody), "a.flv", true, "start progress end", kWhole, true},
    FetchCase{"CloseDelimited", Kind(Reply::Kind::Close, kBody), "a.flv", true, "start progress end", kWhole, true},
    FetchCase{"EmptyKnownLength", Reply::Ok(""), "a.flv", true, "start progress end", 0, true},
    FetchCase{"EmptyUnknownLength", Kind(Reply::Kind::Chunked, ""), "a.flv", true, "start end", 0, true},
    FetchCase{"NotFound", Reply::Status(404), "a.flv", false, "error 2/404", -1, false},
    FetchCase{"InternalError", Reply::Status(500), "a.flv", false, "error 2/500", -1, false},
    FetchCase{"Truncated", Kind(Reply::Kind::Truncated, kBody.substr(0, 4000), 10'000), "a.flv", false,
              "start progress end error 6", 4000, false},
    FetchCase{"NotHttp", Kind(Reply::Kind::Raw, "garbage and more garbage\r\n\r\n"), "a.flv", false,
              "error 5", -1, false},
    FetchCase{"BadLength", Kind(Reply::Kind::Raw, "HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\nxyz"), "a.flv",
              false, "error 5", -1, false},
    FetchCase{"CapitalFlv", Reply::Ok(kBody), "a.FLV", true, "start progress end", kWhole, true},
    FetchCase{"OtherVideoKind", Reply::Ok(kBody), "a.wmv", true, "start progress end", kWhole, true},
    // An answer that is not a video is not "downloaded", however it is
    // named; its bytes stay for whoever wants to look.
    FetchCase{"ADeniedPageForAVideo", Reply::Ok(kDeniedPage), "a.flv", false, "start progress end error 9",
              std::int64_t(kDeniedPage.size()), false, "video: the server sent a web page, not a video"},
    // A playlist for a video is the stream it names, read as one: its
    // segment is asked of the server (never the local file), which has none.
    FetchCase{"APlaylistForAVideo", Reply::Ok(kPlaylist), "a.flv", false,
              "start progress end start progress end error 2/404", kGone, false,
              "video: segment 1 of 1: server error 404"},
    FetchCase{"AVideoHoldingMarkup", Reply::Ok(kFlvStart), "a.flv", true, "start progress end",
              std::int64_t(kFlvStart.size()), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkerTest, ChunkedCutOffKeepsWhatArrived)
{
    server.Route("/v", Kind(Reply::Kind::Raw,
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n100\r\nabc"));
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end error 6");
    EXPECT_EQ(ReadAll(Path("a.flv")), QByteArray("abcdeabc"));
    EXPECT_FALSE(worker->Item->Downloaded);
}

// A page is read in memory, in the page phase: nothing of it reaches the disk.
TEST_F(WorkerTest, APageIsReadInMemoryInThePagePhase)
{
    server.Route("/page", Reply::Ok("<html>the page</html>"));
    server.Route("/v", Reply::Ok("x"));
    auto worker = MakeWorker(server.Url("/page"), Path("a.flv"));
    const std::optional<QByteArray> page = worker->FetchPage(worker->PageUrl);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, QByteArray("<html>the page</html>"));
    EXPECT_TRUE(worker->Item->PagePhase);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    worker->FetchToFile(Path("a.flv"), QString::fromStdString(server.Url("/v")));
    EXPECT_FALSE(worker->Item->PagePhase);
}

TEST_F(WorkerTest, RedirectChainIsFollowed)
{
    server.Route("/r1", Reply::Redirect("/r2", 301));
    server.Route("/r2", Reply::Redirect(server.Url("/r3")));
    server.Route("/r3", Reply::Redirect("/video", 307));
    server.Route("/video", Reply::Ok(kBody));
    auto worker = MakeWorker(server.Url("/r1"), Path("a.flv"));
    EXPECT_TRUE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_EQ(ReadAll(Path("a.flv")), QByteArray::fromStdString(kBody));
    EXPECT_EQ(worker->FinalUrl().toStdString(), server.Url("/video"));
}

struct RefusedCase {
    const char *name;
    std::string location;  // where /v redirects; empty for a direct address
    std::string direct;
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedTest : public WorkerTest, public testing::WithParamInterface<RefusedCase> {};

// Addresses that cannot be opened: nothing is written and the item fails
// with "no connection". Local files are never read, however the address
// reaches the worker.
TEST_P(RefusedTest, ReportsNoConnectionAndTouchesNoFile)
{
    const RefusedCase &c = GetParam();
    std::string url = c.direct;
    if (url == "closed")
        url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v.flv";
    if (url.empty()) {
        server.Route("/v", Reply::Redirect(c.location));
        url = server.Url("/v");
    }
    auto worker = MakeWorker(url, Path("a.flv"));
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "error 5");
    EXPECT_FALSE(QFile::exists(Path("a.flv")));
}

INSTANTIATE_TEST_SUITE_P(Addresses, RefusedTest, testing::Values(
    RefusedCase{"AddressLongerThanTheClientTakes", "", "http://127.0.0.1/" + std::string(9'000'000, 'a')},
    RefusedCase{"RedirectLoop", "/v", ""},
    RefusedCase{"RedirectToFile", "file:///etc/passwd", ""},
    RefusedCase{"RedirectToOtherProtocol", "ftp://127.0.0.1/x.flv", ""},
    RefusedCase{"FileAddress", "", "file:///etc/passwd"},
    RefusedCase{"CapitalFileAddress", "", "FILE:///etc/passwd"},
    RefusedCase{"NothingListening", "", "closed"},
    RefusedCase{"Empty", "", " "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkerTest, UnwritableFileIsAFileError)
{
    server.Route("/v", Reply::Ok(kBody));
    QFile notAFolder(Path("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();

    auto worker = MakeWorker(server.Url("/v"), Path("plain/a.flv"));
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_FALSE(worker->Item->Downloaded);
}

// The sites of the table keep the agent their rules were written for.
TEST_F(WorkerTest, ATableSiteIsAskedAsItsRuleExpects)
{
    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok(kBody));
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    const auto unset = qScopeGuard([] { qunsetenv("http_proxy"); });
    auto worker = MakeWorker("http://www.jibjab.com/clip.flv", Path("a.flv"));
    EXPECT_TRUE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().headers.at("user-agent"), "MSIE6.0");
    EXPECT_EQ(requests.front().headers.count("accept-language"), 0u);
}

TEST_F(WorkerTest, FullDiskIsAFileError)
{
    server.Route("/v", Reply::Generated(3 * 1024 * 1024));
    auto worker = MakeWorker(server.Url("/v"), QStringLiteral("/dev/full"));
    worker->ExistingFile = ExistingFileRule::Replace;
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature().substr(0, 6), "start ");
    EXPECT_EQ(recorder.Events().back().code, drFileError);
    EXPECT_FALSE(worker->Item->Downloaded);
}

// What comes is written through: a full disk is known at the first write,
// long before a buffer of a megabyte would have filled.
TEST_F(WorkerTest, AFullDiskIsReportedAtTheFirstWriteNotWhenABufferFills)
{
    Reply slow = Reply::Generated(8 * 1024 * 1024);
    slow.bytesPerSecond = 256 * 1024;
    server.Route("/v", slow);
    auto worker = MakeWorker(server.Url("/v"), QStringLiteral("/dev/full"));
    worker->ExistingFile = ExistingFileRule::Replace;
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    ASSERT_FALSE(recorder.Events().empty());
    EXPECT_EQ(recorder.Events().back().code, drFileError);
    EXPECT_EQ(recorder.Events().back().cause, "video: cannot write the file: no space left on device");
    EXPECT_LT(worker->Item->Received, 512 * 1024);
}

TEST_F(WorkerTest, OversizedPageIsCutOffWithoutReport)
{
    server.Route("/page", Reply::Generated(TDownloadJob::MaxPageBytes + 1));
    auto worker = MakeWorker(server.Url("/page"), Path("a.flv"));
    EXPECT_FALSE(worker->FetchPage(worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

}  // namespace
}  // namespace kavio
