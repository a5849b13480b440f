// The libcurl transfer on its own: what its result says of each answer and
// why, a stop before the answer, a transfer reused for several fetches, and
// addresses encoded for the client.
#include "support/loopback_ports.h"
#include "support/worker_fixture.h"
#include "transfer/fetch.h"
#include "transfer/http_answer.h"
#include "transfer/http_transfer.h"

#include <QScopeGuard>

#include <optional>

namespace kavio {
namespace {

using test::Answer;
using test::ClosedPort;
using test::Kind;
using test::kBody;
using test::Part;
using test::SilentServer;

// Records what a fetch tells its sink; stops when told to.
class RecordingSink : public FetchSink {
public:
    void Started(std::int64_t total, std::int64_t) override
    {
        ++starts;
        startTotal = total;
    }
    // The count is stored as given rather than added up, so it is a running total; the tests then
    // hold the last one reported against the result's own Received.
    void Received(std::int64_t bytes) override { received = bytes; }
    void Progress(std::int64_t total, std::int64_t bytes) override
    {
        ++progressReports;
        lastProgress = {total, bytes};
    }
    // The answer is whatever the test put in stop before calling Fetch, and it does not change
    // while the fetch runs.
    StopRequest Stop() const override { return stop; }

    int starts = 0;
    std::int64_t startTotal = -1;
    std::int64_t received = 0;
    int progressReports = 0;
    // Begins as a pair that a completed fetch cannot match, since its Received is at least 0; a
    // completed fetch that reports no progress therefore fails the comparison.
    std::pair<std::int64_t, std::int64_t> lastProgress{-1, -1};
    StopRequest stop = StopRequest::None;
};

struct ResultCase {
    const char *name;
    Reply reply;        // served at /v
    // The words "silent" and "tunnel" are replaced too: the test body turns them into a
    // SilentServer's port and an https address behind a refusing proxy.
    std::string url;    // empty: /v; "closed": a port where nothing listens; else as given
    const char *file;   // in the test's folder, or an absolute path; "" keeps the answer in memory
    FetchOutcome outcome;
    // Decides three checks: whether Started is expected once or not at all, the result's Opened,
    // and whether the file must be absent afterwards. It is independent of status: FolderIsAFile
    // has a 200 answer yet opens nothing.
    bool opened;
    int status;
    const char *cause;  // what the result says first; "" for none
    bool clientWords;   // libcurl's own text comes along
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResultCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class TransferResultTest : public WorkerTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(TransferResultTest, SaysWhatHappenedAndWhy)
{
    const ResultCase &c = GetParam();
    server.Route("/v", c.reply);
    // An empty regular file named "plain" makes "plain/a.flv" a path that runs through a file,
    // which is what gives FolderIsAFile its "not a directory".
    QFile notAFolder(Path("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    std::string url = c.url.empty() ? server.Url("/v") : c.url;
    // Declared at test scope so that its port stays taken until the fetch is over.
    SilentServer silent;
    if (url == "closed")
        url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v";
    else if (url == "silent")
        url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/v";
    // An https address through a proxy that will not make the tunnel.
    const bool tunnel = url == "tunnel";
    // For https through a proxy, libcurl first sends CONNECT with host and port, so the route is
    // keyed "secure.test:443" and not by a path. The 403 refuses the tunnel; as it comes from the
    // proxy and not from the site, the case expects HttpStatus 0. The variable has to be set
    // before Fetch, which is when libcurl looks for it.
    if (tunnel) {
        url = "https://secure.test/v";
        server.Route("secure.test:443", Reply::Status(403));
        qputenv("https_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    }
    // The environment belongs to the whole process: left set, the variable would send https
    // fetches of later tests to this server's address.
    const auto unset = qScopeGuard([tunnel] {
        if (tunnel)
            qunsetenv("https_proxy");
    });
    FetchOptions options;
    options.Url = QString::fromStdString(url);
    if (*c.file)
        options.FileName = c.file[0] == '/' ? QString::fromLatin1(c.file) : Path(QString::fromLatin1(c.file));
    // Applies to answers kept in memory. PageTooLarge goes over it with kBody, while Whole writes
    // the same body to a file and completes.
    options.MaxPageBytes = 50'000;
    // NeverAnswers and Stalled have to wait this timeout out, so it is kept at one second.
    options.StallTimeoutSeconds = 1;
    RecordingSink sink;

    const FetchResult result = HttpTransfer().Fetch(options, sink);

    // Compared as int so that a failure prints readable numbers.
    EXPECT_EQ(int(result.Outcome), int(c.outcome));
    EXPECT_EQ(result.Opened, c.opened);
    EXPECT_EQ(sink.starts, c.opened ? 1 : 0);
    EXPECT_EQ(result.HttpStatus, c.status);
    EXPECT_EQ(result.Cause.toStdString(), c.cause);
    // Checks just that there is some text or none, because the wording is libcurl's own and can
    // differ between its versions.
    EXPECT_EQ(!result.ClientError.isEmpty(), c.clientWords) << result.ClientError.toStdString();
    EXPECT_EQ(result.Received, sink.received);
    // A fetch that opened nothing must leave no file behind. Absolute paths such as /dev/full are
    // exempt, as they exist apart from the test.
    if (!c.opened && *c.file && c.file[0] != '/') {
        EXPECT_FALSE(QFile::exists(options.FileName));
    }
    // Holds for completed fetches alone: Truncated announces 10,000 bytes and sends 4,000, so its
    // counts cannot agree.
    if (c.outcome == FetchOutcome::Completed) {
        EXPECT_EQ(result.Received, result.Total);
        EXPECT_EQ(sink.lastProgress, std::make_pair(result.Total, result.Received));
    }
}

// The rows differ in how far a fetch gets. "compress" is refused from the header, before opening;
// the gzip row opens and fails on its body, whose 24 bytes match its Content-Length, so decoding
// is at fault and not a cut. /dev/full opens normally, but writing to it fails for lack of space.
// The address of 9,000,000 letters exceeds the 8,000,000 bytes libcurl accepts in a string option,
// so nothing is sent. The lambda makes the row names part of the test names, so they must be
// unique and hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(Transfers, TransferResultTest, testing::Values(
    ResultCase{"Whole", Reply::Ok(kBody), "", "a.flv", FetchOutcome::Completed, true, 200, "", false},
    ResultCase{"NotFound", Reply::Status(404), "", "a.flv", FetchOutcome::ServerError, false, 404,
               "server error 404", false},
    ResultCase{"NeverAnswers", {}, "silent", "a.flv", FetchOutcome::CannotOpen, false, 0,
               "the server did not answer: timed out", true},
    ResultCase{"NoSuchHost", {}, "http://no-such-host.invalid/v", "a.flv", FetchOutcome::CannotOpen, false, 0,
               "cannot connect to the server: no such host", true},
    ResultCase{"NothingListening", {}, "closed", "a.flv", FetchOutcome::CannotOpen, false, 0,
               "cannot connect to the server: connection refused", true},
    ResultCase{"TheProxyRefuses", {}, "tunnel", "a.flv", FetchOutcome::CannotOpen, false, 0,
               "the proxy refused the connection (403)", true},
    ResultCase{"RedirectLoop", Reply::Redirect("/v"), "", "a.flv", FetchOutcome::CannotOpen, false, 302,
               "too many redirects", true},
    ResultCase{"RedirectToFile", Reply::Redirect("file:///etc/passwd"), "", "a.flv", FetchOutcome::CannotOpen, false, 302,
               "redirect refused: not http or https", true},
    ResultCase{"FileAddress", {}, "file:///etc/passwd", "a.flv", FetchOutcome::CannotOpen, false, 0,
               "address refused: not http or https", true},
    ResultCase{"NotHttp", Kind(Reply::Kind::Raw, "garbage and more garbage\r\n\r\n"), "", "a.flv",
               FetchOutcome::CannotOpen, false, 0, "the server's answer is not HTTP", true},
    ResultCase{"Truncated", Kind(Reply::Kind::Truncated, kBody.substr(0, 4000), 10'000), "", "a.flv",
               FetchOutcome::Cut, true, 200, "the answer ended before its announced length", true},
    ResultCase{"Stalled", Reply::Stalled(kBody.substr(0, 1000), 10'000), "", "a.flv", FetchOutcome::Cut,
               true, 200, "the server stopped sending: timed out", true},
    ResultCase{"FolderIsAFile", Reply::Ok(kBody), "", "plain/a.flv", FetchOutcome::FileError, false, 200,
               "cannot create the file: not a directory", false},
    ResultCase{"DiskFull", Reply::Generated(3 * 1024 * 1024), "", "/dev/full", FetchOutcome::FileError, true, 200,
               "cannot write the file: no space left on device", false},
    ResultCase{"PageTooLarge", Reply::Ok(kBody), "", "", FetchOutcome::TooLarge, true, 200,
               "the page is larger than 50000 bytes", false},
    ResultCase{"AnEncodingThatCannotBeUndone", Answer(kBody, "Content-Encoding", "compress"), "", "a.flv",
               FetchOutcome::BadAnswer, false, 200, "the server sent it encoded as compress, which cannot be decoded",
               false},
    ResultCase{"AnEncodingThatDoesNotDecode",
               Kind(Reply::Kind::Raw, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 24\r\n\r\n"
                                      "these are not gzip bytes"),
               "", "a.flv", FetchOutcome::BadAnswer, true, 200, "the server's encoded answer cannot be decoded", true},
    ResultCase{"APartNotAskedFor", Part(kBody, 500, 999, 100'000, "\"v1\""), "", "a.flv", FetchOutcome::BadAnswer,
               false, 206, "the server sent a part of the file that was not asked for", false},
    ResultCase{"AddressLongerThanTheClientTakes", {}, "http://127.0.0.1/" + std::string(9'000'000, 'a'), "a.flv",
               FetchOutcome::CannotOpen, false, 0, "the HTTP client refused its setting URL", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkerTest, ATransferStoppedBeforeItsAnswerOpensNothing)
{
    server.Route("/v", Reply::Ok(kBody));
    FetchOptions options;
    options.Url = QString::fromStdString(server.Url("/v"));
    options.FileName = Path("a.flv");
    RecordingSink sink;
    // Set before Fetch, so the request to stop is already there when the transfer first asks.
    sink.stop = FetchSink::StopRequest::Now;

    const FetchResult result = HttpTransfer().Fetch(options, sink);

    EXPECT_EQ(int(result.Outcome), int(FetchOutcome::Stopped));
    EXPECT_FALSE(result.Opened);
    // A stop that was asked for is no failure, so there is nothing to explain.
    EXPECT_TRUE(result.Cause.isEmpty());
    EXPECT_EQ(sink.starts, 0);
}

// One transfer serves every fetch of a run: each result speaks of its own fetch only.
TEST_F(WorkerTest, EachFetchOfAReusedTransferReportsItsOwnResult)
{
    server.Route("/ok", Reply::Ok("page"));
    server.Route("/gone", Reply::Status(410));
    HttpTransfer transfer;
    // Options and sink are new for each call, which leaves the transfer as the one thing that
    // could carry something over from an earlier fetch.
    const auto fetch = [&](const std::string &url) {
        FetchOptions options;
        options.Url = QString::fromStdString(url);
        options.FileName = Path("a.flv");
        RecordingSink sink;
        return transfer.Fetch(options, sink);
    };

    const FetchResult first = fetch(server.Url("/ok"));
    EXPECT_EQ(int(first.Outcome), int(FetchOutcome::Completed));
    EXPECT_EQ(first.HttpStatus, 200);

    // Refused while the request is being set up. The status must be 0 here, not the 200 of the
    // fetch before.
    const FetchResult refused = fetch("http://127.0.0.1/" + std::string(9'000'000, 'a'));
    EXPECT_EQ(int(refused.Outcome), int(FetchOutcome::CannotOpen));
    EXPECT_EQ(refused.HttpStatus, 0);
    EXPECT_EQ(refused.Received, 0);

    const FetchResult gone = fetch(server.Url("/gone"));
    EXPECT_EQ(int(gone.Outcome), int(FetchOutcome::ServerError));
    EXPECT_EQ(gone.HttpStatus, 410);
    EXPECT_EQ(gone.Cause, QStringLiteral("server error 410"));

    const FetchResult again = fetch(server.Url("/ok"));
    EXPECT_EQ(int(again.Outcome), int(FetchOutcome::Completed));
    // The cause "server error 410" of the fetch before must not show up in a success.
    EXPECT_TRUE(again.Cause.isEmpty());

    // A file bounded in size ends where the bound is passed.
    server.Route("/big", Reply::Generated(50'000));
    FetchOptions bounded;
    bounded.Url = QString::fromStdString(server.Url("/big"));
    bounded.FileName = Path("b.flv");
    // The served body is 50,000 bytes, so the bound is passed midway and the outcome is TooLarge,
    // not Completed.
    bounded.MaxFileBytes = 20'000;
    RecordingSink sink;
    const FetchResult large = transfer.Fetch(bounded, sink);
    EXPECT_EQ(int(large.Outcome), int(FetchOutcome::TooLarge));
    // At most the bound: the test leaves open how much of the last block read is written.
    EXPECT_LE(QFileInfo(Path("b.flv")).size(), 20'000);
    // The bounded fetch wrote to b.flv, so a.flv must still hold what the last fetch of /ok put
    // there.
    EXPECT_EQ(ReadAll(Path("a.flv")), QByteArray("page"));
}


TEST(EncodeUrlForTransfer, EncodesWhatAnAddressCannotHoldAsItStands)
{
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/a b\tc")), QByteArray("http://h/a%20b%09c"));
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/\u00e9")), QByteArray("http://h/%C3%A9"));
    // Delimiters and existing escapes pass unchanged; encoding the percent sign again would turn
    // %2F into %252F, a different address.
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/p?a=1&b=%2F")), QByteArray("http://h/p?a=1&b=%2F"));
}

// The server's file name: only the last part of any path it names, never
// dots alone nor a control character; the extended form first.
TEST(DispositionFileName, TakesTheLastPartOfWhatTheServerNames)
{
    // Both orders of filename and filename* are listed, because the extended form wins wherever it
    // stands. In the raw strings a backslash is a real character of the header: the doubled ones
    // in the Windows path are quoted pairs that stand for one backslash each, after which the part
    // behind the last one is taken. An empty name means that the header offers nothing usable.
    const std::pair<const char *, const char *> cases[] = {
        {R"(attachment; filename="Holiday Trip.mp4")", "Holiday Trip.mp4"},
        {"attachment; filename=clip.webm", "clip.webm"},
        {R"(attachment; filename="a \"quoted\" name.mp4")", "a \"quoted\" name.mp4"},
        {R"(attachment; filename*=UTF-8''%C3%A9t%C3%A9.mp4; filename="ete.mp4")", "\u00e9t\u00e9.mp4"},
        {R"(attachment; filename="plain.mp4"; filename*=utf-8''ext.mp4)", "ext.mp4"},
        {R"(attachment; FILENAME="upper.mp4")", "upper.mp4"},
        {R"(attachment; filename="../../etc/passwd")", "passwd"},
        {R"(attachment; filename="C:\\Users\\x\\evil.mp4")", "evil.mp4"},
        {R"(attachment; filename="..")", ""},
        {R"(attachment; filename="/")", ""},
        {"attachment; filename=\"bad\x01name.mp4\"", ""},
        {"attachment", ""},
        {"inline; name=\"x.mp4\"", ""},
    };
    for (const auto &[header, name] : cases) {
        SCOPED_TRACE(header);
        // The expected names are UTF-8 literals, hence fromUtf8. QString treats null and empty as
        // equal, so either satisfies the rows that expect no name.
        EXPECT_EQ(DispositionFileName(QByteArray(header)), QString::fromUtf8(name));
    }
}

}  // namespace
}  // namespace kavio
