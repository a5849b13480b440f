#include "support/http_test_server.h"
#include "support/event_wait.h"
#include "support/loopback_ports.h"
#include "support/worker_recorder.h"
#include "session/download_job.h"
#include "transfer/fetch.h"
#include "transfer/http_transfer.h"
#include "session/rule_pool.h"
#include "support/test_files.h"
#include "transfer/range_plan.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::ReadAll;
using test::Write;

using test::ClosedPort;
using test::HttpTestServer;
using test::Reply;
using test::SilentServer;
using test::WorkerRecorder;

// A worker whose thread runs one fetch of its PageUrl into its FileName,
// so that transfers can be stopped and terminated from outside.
class FetchingWorker : public TDownloadJob {
public:
    // Written on the worker's thread and read on the test's. It is a plain bool, so read it only
    // after WaitForEnd() has returned true.
    bool result = false;

protected:
    // Replaces the dispatch by site, so PageUrl is taken as the address of the video itself and no
    // page is fetched first.
    void Execute() override { result = FetchToFile(FileName, PageUrl); }
};

using test::HoldsWithoutEvents;

class WorkerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        // The environment belongs to the whole process, and some tests here point http_proxy at
        // their own server. Clearing both variables first keeps such a setting from leaking into
        // the next test. A derived fixture that wants a proxy must therefore set it after calling
        // this SetUp.
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
    }

    template <typename Worker = TDownloadJob>
    std::unique_ptr<Worker> MakeWorker(const std::string &url, const QString &fileName)
    {
        auto worker = std::make_unique<Worker>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(url);
        worker->FileName = fileName;
        // How long a cut transfer waits before it is taken up again is not
        // what these tests look at.
        worker->ResumeDelayMs = 1;
        // Attached before anything runs, so that the first "start" cannot be missed. All workers
        // made here share the one recorder. A test that makes a second worker has to check the
        // first one's signature beforehand, or give each worker a recorder of its own.
        recorder.Attach(*worker);
        return worker;
    }

    QString Path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    HttpTestServer server;
    WorkerRecorder recorder;
};

struct FetchCase {
    // Becomes the last part of the test's name through the lambda at the end of the table.
    // GoogleTest accepts only letters, digits and underscores there, and no two rows of a table
    // may share a name.
    const char *name;
    Reply reply;
    const char *fileName;
    bool returns;
    // The expected signature: the kinds of event in order, with an error followed by its code and,
    // for a refusal by the server, the HTTP status, as in "error 2/404". However many progress
    // reports come, "progress" stands once.
    const char *events;
    // What the file holds afterwards: the reply's body, its first `kept` bytes,
    // or (kept < 0) the file's earlier contents, untouched.
    std::int64_t kept;
    bool downloaded;
    // The first cause the run names; "" when none is looked at.
    const char *cause = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FetchCase &c, std::ostream *os) { *os << c.name; }

// The announced length matters where a reply promises more than it sends: the Truncated case
// announces 10,000 bytes and gives 4,000. For Kind::Raw the body is the complete answer, status
// line and headers included.
Reply Kind(Reply::Kind kind, std::string body, std::int64_t announced = -1)
{
    Reply r;
    r.kind = kind;
    r.body = std::move(body);
    r.announcedLength = announced;
    return r;
}

// One byte per position from the generator, 100,000 in all. kWhole repeats the length as a
// constant for the `kept` column, so the two must change together.
const std::string kBody = test::GeneratedBody(100'000);
constexpr std::int64_t kWhole = 100'000;
// What servers send instead of a video, and what a video looks like to them.
const std::string kDeniedPage = "\n<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Access denied</body></html>";
// An answer that is text but not markup. Its entry is a local path, and the test expects the file
// to hold the playlist's own bytes, not those of the path it names.
const std::string kPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n/etc/passwd\n#EXT-X-ENDLIST\n";
// The explicit length of 13 is needed because the literal holds zero bytes: built from the pointer
// alone, the string would end after its fifth byte. The markup appended behind it shows that
// finding "<html>" somewhere in the data must not be enough to reject a video.
const std::string kFlvStart = std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + "<html> in the data";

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
    if (c.kept < 0)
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
    EXPECT_EQ(requests.front().headers.at("user-agent"), "MSIE6.0");
    EXPECT_EQ(requests.front().headers.at("cache-control"), "no-cache");
    EXPECT_EQ(requests.front().headers.at("accept-encoding"), "identity");
}

// Failures met before the file is opened (a 404 or 500, an answer that is not HTTP, a length of
// -7) give a lone error and leave the old file. Those met later come after "end" and leave the new
// bytes: 4,000 of the announced 10,000 with error 6, or a whole page of markup with error 9. An
// empty body of known length still reports progress; one of unknown length does not.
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
    FetchCase{"APlaylistForAVideo", Reply::Ok(kPlaylist), "a.flv", false, "start progress end error 9",
              std::int64_t(kPlaylist.size()), false, "video: the server sent a web page, not a video"},
    FetchCase{"AVideoHoldingMarkup", Reply::Ok(kFlvStart), "a.flv", true, "start progress end",
              std::int64_t(kFlvStart.size()), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkerTest, ChunkedCutOffKeepsWhatArrived)
{
    // Chunk sizes are hexadecimal. The first chunk is complete with 5 bytes; the second promises
    // 0x100, which is 256, and brings 3 before the connection ends. What arrived is 5 + 3 = 8
    // bytes, "abcdeabc", and the framing lines must not end up in the file.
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
    // An optional, so that a page which could not be read is distinct from one that is empty. The
    // ASSERT below must come before the dereference.
    const std::optional<QByteArray> page = worker->FetchPage(worker->PageUrl);
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, QByteArray("<html>the page</html>"));
    // The phase outlasts the page fetch and is cleared by the file fetch further down. Both are
    // checked because the same worker passes from one to the other in a run.
    EXPECT_TRUE(worker->Item->PagePhase);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    worker->FetchToFile(Path("a.flv"), QString::fromStdString(server.Url("/v")));
    EXPECT_FALSE(worker->Item->PagePhase);
}

TEST_F(WorkerTest, RedirectChainIsFollowed)
{
    // The chain mixes relative and absolute locations and different redirect codes. The hops must
    // not show in the events: one "start" is expected, for /video. FinalUrl() has to name the last
    // address, not the one first asked for.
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
    // The address given to the worker as it stands. The word "closed" is a marker that the test
    // replaces by a port where nothing listens, and an empty string selects the redirect through
    // /v instead.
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
    // Resolved while the test runs, since the port number is not known when the table is written.
    if (url == "closed")
        url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v.flv";
    // This test for emptiness is why the row named Empty passes a single blank: a truly empty
    // address would be taken for a redirect case.
    if (url.empty()) {
        server.Route("/v", Reply::Redirect(c.location));
        url = server.Url("/v");
    }
    auto worker = MakeWorker(url, Path("a.flv"));
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    // A lone error means that nothing was opened, and the missing file confirms it. An address
    // rejected after a redirect must look the same as one rejected outright.
    EXPECT_EQ(recorder.Signature(), "error 5");
    EXPECT_FALSE(QFile::exists(Path("a.flv")));
}

// libcurl rejects string options longer than 8,000,000 bytes, so an address of 9,000,000 fails
// while the transfer is being set up, before any connection. In RedirectLoop, /v redirects to
// itself. The local file is tried directly, in capitals and behind a redirect, because each of
// these takes a different way to the scheme check.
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
    // A plain file where a folder is needed makes the open fail for any user. Permission bits
    // would not do, as they do not hold back root.
    QFile notAFolder(Path("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();

    auto worker = MakeWorker(server.Url("/v"), Path("plain/a.flv"));
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_FALSE(worker->Item->Downloaded);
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

// --- the video's file: made only where Kavio may write ---

enum class InTheWay { Nothing, File, NumberedFiles, Link, HardLink };

struct ExistingCase {
    const char *name;
    ExistingFileRule policy;
    InTheWay inTheWay;
    // Serves twice: as the name to look at afterwards and, by being empty or not, as the result
    // FetchToFile() must return.
    const char *written;  // the file that gets the video; "" when none does
    const char *events;
    const char *cause = "";
};

void PrintTo(const ExistingCase &c, std::ostream *os) { *os << c.name; }

class ExistingFileTest : public WorkerTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingFileTest, WritesOnlyWhereTheOwnerAllows)
{
    const ExistingCase &c = GetParam();
    server.Route("/v", Reply::Ok(kBody));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
    // The file that both kinds of link lead to. Whatever the policy, its contents must be the same
    // at the end.
    const QString outside = Path(QStringLiteral("elsewhere/important.conf"));
    Write(outside, "the user's settings");
    const QString name = Path(QStringLiteral("a.flv"));
    switch (c.inTheWay) {
    case InTheWay::Nothing: break;
    // Falls through on purpose so that a.flv exists as well. With "a.flv" and "a (2).flv" both
    // taken, the first free name is "a (3).flv".
    case InTheWay::NumberedFiles: Write(Path(QStringLiteral("a (2).flv")), "another clip"); [[fallthrough]];
    case InTheWay::File: Write(name, "the user's clip"); break;
    case InTheWay::Link: ASSERT_TRUE(QFile::link(outside, name)); break;
    // A hard link is a second name for the same data. Truncating a.flv and writing into it would
    // change important.conf too, so replacing has to put a new file under the name.
    case InTheWay::HardLink: ASSERT_EQ(::link(QFile::encodeName(outside), QFile::encodeName(name)), 0); break;
    }
    auto worker = MakeWorker(server.Url("/v"), name);
    worker->ExistingFile = c.policy;

    EXPECT_EQ(worker->FetchToFile(worker->FileName, worker->PageUrl), *c.written != 0);

    EXPECT_EQ(recorder.Signature(), c.events);
    if (*c.cause) {
        EXPECT_EQ(worker->ErrorCause().toStdString(), c.cause);
    }
    EXPECT_EQ(ReadAll(outside), QByteArray("the user's settings"));
    // For a refused case this is the folder's own path and not a video. It then differs from
    // `name`, which is what makes the check of the user's clip below apply to refusals as well.
    const QString written = Path(QString::fromLatin1(c.written));
    if (*c.written) {
        // The worker's FileName has to follow the name really used: a caller that asked for a.flv
        // finds "a (3).flv" here when numbers were taken.
        EXPECT_EQ(worker->FileName, written);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 100,000 bytes from each
        // side.
        EXPECT_TRUE(ReadAll(written) == QByteArray::fromStdString(kBody));
        EXPECT_FALSE(QFileInfo(written).isSymLink());
    }
    if ((c.inTheWay == InTheWay::File || c.inTheWay == InTheWay::NumberedFiles) && written != name) {
        EXPECT_EQ(ReadAll(name), QByteArray("the user's clip"));
    }
    if (c.inTheWay == InTheWay::NumberedFiles) {
        EXPECT_EQ(ReadAll(Path(QStringLiteral("a (2).flv"))), QByteArray("another clip"));
    }
    // A refusal must leave the link itself in place, not only the file it leads to.
    if (c.inTheWay == InTheWay::Link && !*c.written) {
        EXPECT_TRUE(QFileInfo(name).isSymLink());
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, ExistingFileTest, testing::Values(
    ExistingCase{"RefusedBesideAFile", ExistingFileRule::Refuse, InTheWay::File, "", "error 3", "a.flv already exists"},
    ExistingCase{"RefusedBesideALink", ExistingFileRule::Refuse, InTheWay::Link, "", "error 3", "a.flv already exists"},
    ExistingCase{"ReplacesAFile", ExistingFileRule::Replace, InTheWay::File, "a.flv", "start progress end"},
    ExistingCase{"ReplacesALinkNotWhatItLeadsTo", ExistingFileRule::Replace, InTheWay::Link, "a.flv",
                 "start progress end"},
    ExistingCase{"ReplacesAFileWithASecondNameByANewFile", ExistingFileRule::Replace, InTheWay::HardLink, "a.flv",
                 "start progress end"},
    ExistingCase{"TakesItsNameWhenFree", ExistingFileRule::TakeFreeName, InTheWay::Nothing, "a.flv",
                 "start progress end"},
    ExistingCase{"TakesTheFirstFreeNumber", ExistingFileRule::TakeFreeName, InTheWay::NumberedFiles, "a (3).flv",
                 "start progress end"}),
    [](const auto &info) { return std::string(info.param.name); });

// A stream's file is made the same way, before its copier runs; one made for
// a copy that never began does not stay behind.
TEST_F(WorkerTest, AStreamsFileIsMadeAsAnyVideoFileIs)
{
    // The existing clip makes the first run fail on its file alone. That no request reaches the
    // server shows the name is settled before the network is used.
    Write(Path(QStringLiteral("a.mp4")), "the user's clip");
    server.Route("/s.m3u8", Reply::Status(404));
    auto refused = MakeWorker(server.Url("/s.m3u8"), Path(QStringLiteral("a.mp4")));
    EXPECT_FALSE(refused->FetchStreamToFile(refused->FileName, refused->PageUrl));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_EQ(ReadAll(Path(QStringLiteral("a.mp4"))), QByteArray("the user's clip"));
    EXPECT_TRUE(server.Requests().empty());

    // The second worker has a free name, so its file can be made and the 404 is what fails. The
    // recorder now holds events of both workers, so from here on the files and requests are
    // checked, not the signature.
    auto failing = MakeWorker(server.Url("/s.m3u8"), Path(QStringLiteral("b.mp4")));
    EXPECT_FALSE(failing->FetchStreamToFile(failing->FileName, failing->PageUrl));
    EXPECT_EQ(server.CountRequests("/s.m3u8"), 1);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.mp4"))));
}

struct FolderCase {
    const char *name;
    std::string file;  // in the test's folder, where "plain" is a file
    const char *cause;
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class DownloadsFolderTest : public WorkerTest, public testing::WithParamInterface<FolderCase> {};

// A video that can never be written says so, before any page is fetched,
// whatever a later step would have met first.
TEST_P(DownloadsFolderTest, AFolderThatCannotTakeTheVideoIsTheCause)
{
    const FolderCase &c = GetParam();
    Write(Path(QStringLiteral("plain")), "a file, not a folder");
    server.Route("http://www.jibjab.com/view/clip", Reply::Ok("<html>the page</html>"));
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    auto worker = MakeWorker("http://www.jibjab.com/view/clip", Path(QString::fromStdString(c.file)));
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(10'000));
    EXPECT_EQ(recorder.Signature(), "error 3");
    EXPECT_EQ(worker->ErrorCause().toStdString(), c.cause);
    EXPECT_TRUE(server.Requests().empty());
}

// The third row fails on the name and not on the folder: 300 letters and ".flv" make 304 bytes,
// over the 255 that common Linux file systems allow for one name.
INSTANTIATE_TEST_SUITE_P(Folders, DownloadsFolderTest, testing::Values(
    FolderCase{"FolderIsAFile", "plain/clip.flv", "cannot write to the downloads folder: not a directory"},
    FolderCase{"FolderIsMissing", "gone/clip.flv", "cannot write to the downloads folder: no such file or directory"},
    FolderCase{"NameTooLong", std::string(300, 'n') + ".flv", "cannot write to the downloads folder: file name too long"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkerTest, OversizedPageIsCutOffWithoutReport)
{
    server.Route("/page", Reply::Generated(TDownloadJob::MaxPageBytes + 1));
    auto worker = MakeWorker(server.Url("/page"), Path("a.flv"));
    EXPECT_FALSE(worker->FetchPage(worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(WorkerTest, StopEndsAStalledTransferAtOnce)
{
    server.Route("/v", Reply::Stalled(kBody.substr(0, 1000), 10'000));
    auto worker = MakeWorker<FetchingWorker>(server.Url("/v"), Path("a.flv"));
    worker->Start();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Received == 1000; }));

    QElapsedTimer timer;
    timer.start();
    worker->Stop();
    ASSERT_TRUE(worker->WaitForEnd(1000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(worker->result);  // a stopped transfer still ran
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

TEST_F(WorkerTest, StalledServerIsACutTransferOnceTheResumesAreSpent)
{
    server.Route("/v", Reply::Stalled(kBody.substr(0, 1000), 10'000));
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));
    worker->StallTimeoutSeconds = 1;
    EXPECT_FALSE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    EXPECT_EQ(recorder.Signature(), "start progress end error 6");
    EXPECT_EQ(server.CountRequests("/v"), 1 + TDownloadJob::MaxResumes);
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

// --- taking a cut transfer up again ---

const std::string kLong = test::GeneratedBody(300'000);
// The reversed body has the same length as kLong, so a size check cannot tell the two apart. It is
// built from kLong during static initialisation and has to stay below it in this file.
const std::string kChanged(kLong.rbegin(), kLong.rend());

// dropAfter counts the bytes of the answer, not positions in the file. An answer that starts at
// 100,000 and drops after 100,000 leaves the file at 200,000. With `ranges` false the server sends
// the whole body whatever Range it is asked for.
Reply Answer(const std::string &body, const char *header, const char *value, std::int64_t dropAfter = -1,
             bool ranges = true)
{
    Reply r = Reply::Ok(body);
    if (*header)
        r.headers.emplace_back(header, value);
    r.dropAfter = dropAfter;
    r.ranges = ranges;
    return r;
}

// A part answered, but not the one a resume asks for.
Reply AnotherPart(const std::string &body)
{
    Reply r;
    r.kind = Reply::Kind::Raw;
    // The last position in Content-Range is inclusive, hence size - 1: for 300,000 bytes it reads
    // "bytes 0-299999/300000". The answer is consistent in itself but starts at 0, while the
    // resume asked for 100,000 onwards.
    r.body = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(body.size() - 1) + "/" +
             std::to_string(body.size()) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body;
    return r;
}

// For the servers that lie: a file of 1,000,000 bytes named "v1", and other
// content named "v2", of the same length and longer.
const std::string kMillion = test::GeneratedBody(1'000'000);
const std::string kOther(kMillion.rbegin(), kMillion.rend());
// 1,000,000 reversed bytes plus 200,000 more make 1,200,000. The answer that uses it gives itself
// away by both its total and its ETag.
const std::string kLonger = kOther + kMillion.substr(0, 200'000);

// A partial answer as the server pleases: its Content-Range says
// first-last/total, its ETag etag, and it sends `sent` bytes of body from
// `first` (the whole range unless told) under a Content-Length of as many.
Reply Part(const std::string &body, std::int64_t first, std::int64_t last, std::int64_t total, const char *etag,
           std::int64_t sent = -1)
{
    // Both ends of the range count, so 500,000 to 500,999 is 1,000 bytes. Passing `sent` breaks
    // the match between Content-Range and body: a smaller number makes a range cut short, a larger
    // one a range that overruns its claim.
    if (sent < 0)
        sent = last - first + 1;
    Reply r;
    r.kind = Reply::Kind::Raw;
    r.body = "HTTP/1.1 206 Partial Content\r\nETag: " + std::string(etag) + "\r\nContent-Range: bytes " +
             std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total) +
             "\r\nContent-Length: " + std::to_string(sent) + "\r\n\r\n" +
             body.substr(std::size_t(first), std::size_t(sent));
    return r;
}

Reply Gzipped(Reply reply)
{
    reply.contentEncoding = "gzip";
    return reply;
}

struct ResumeCase {
    const char *name;
    std::vector<Reply> replies;       // the answers to /v in turn, the last one repeating
    std::string file;                 // what the file holds afterwards
    // One entry per request, so the list also fixes how many requests are made. An empty string
    // after the first entry means the transfer gave up its bytes and began again.
    std::vector<std::string> ranges;  // the Range header of each request made, "" for none
    std::string ifRange;              // the If-Range each range request carries
    const char *events;
};

void PrintTo(const ResumeCase &c, std::ostream *os) { *os << c.name; }

class ResumeTest : public WorkerTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTest, TakesTheTransferUpWhereTheAnswerAllows)
{
    const ResumeCase &c = GetParam();
    // Answers go out in the order of the requests, so a row's replies and ranges line up one to
    // one until the last reply starts to repeat.
    server.RouteSequence("/v", c.replies);
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));

    const bool whole = worker->FetchToFile(worker->FileName, worker->PageUrl);

    EXPECT_EQ(recorder.Signature(), c.events);
    // None of these runs is stopped from outside, so the return value and Downloaded have to
    // agree.
    EXPECT_EQ(whole, worker->Item->Downloaded.load());
    // The flag must be down on every way out, including the run that fails after its last resume.
    EXPECT_FALSE(worker->Item->Resuming);
    EXPECT_TRUE(ReadAll(Path("a.flv")) == QByteArray::fromStdString(c.file));
    // Received is the length of the file, not the traffic. When a changed file starts again after
    // 100,000 bytes, 400,000 have crossed the network but the count has to be 300,000.
    EXPECT_EQ(worker->Item->Received, std::int64_t(c.file.size()));
    std::vector<std::string> ranges;
    for (const test::Request &request : server.Requests()) {
        const auto range = request.headers.find("range");
        const auto ifRange = request.headers.find("if-range");
        ranges.push_back(range == request.headers.end() ? "" : range->second);
        // If-Range makes the server send the part only if the file is still the one named, and the
        // whole file otherwise. It must accompany each Range and must not appear without one.
        if (range != request.headers.end())
            EXPECT_EQ(ifRange == request.headers.end() ? "<none>" : ifRange->second, c.ifRange);
        else
            EXPECT_EQ(ifRange, request.headers.end());
    }
    EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(Cuts, ResumeTest, testing::Values(
    ResumeCase{"DroppedTwiceThenServedToTheEnd",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Answer(kLong, "ETag", "\"v1\"", 100'000),
                Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", "bytes=200000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"LastModifiedStandsInForAnETag",
               {Answer(kLong, "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT", 120'000),
                Answer(kLong, "Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT")},
               kLong, {"", "bytes=120000-"}, "Wed, 21 Oct 2015 07:28:00 GMT", "start progress end"},
    ResumeCase{"AChangedFileStartsAgainFromItsFirstByte",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Answer(kChanged, "ETag", "\"v2\"")},
               kChanged, {"", "bytes=100000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"AServerWithoutRangesStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000, false), Answer(kLong, "ETag", "\"v1\"", -1, false)},
               kLong, {"", "bytes=100000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"AnotherPartStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), AnotherPart(kLong), Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeNotSatisfiableStartsAgain",
               {Answer(kLong, "ETag", "\"v1\"", 100'000), Reply::Status(416), Answer(kLong, "ETag", "\"v1\"")},
               kLong, {"", "bytes=100000-", ""}, "\"v1\"", "start progress end"},
    // A weak ETag may name a file that changed; with nothing else to go by,
    // the transfer starts again without asking for a range.
    ResumeCase{"AWeakETagIsNoCondition",
               {Answer(kLong, "ETag", "W/\"v1\"", 100'000), Answer(kLong, "ETag", "W/\"v1\"")},
               kLong, {"", ""}, "", "start progress end"},
    // An answer that brings the file further earns the resumes back; five
    // that bring nothing more end it cut short.
    ResumeCase{"DroppedAnswersThatEachBringMoreGoOnToTheEnd",
               {Answer(kLong, "ETag", "\"v1\"", 40'000)},
               kLong,
               {"", "bytes=40000-", "bytes=80000-", "bytes=120000-", "bytes=160000-", "bytes=200000-",
                "bytes=240000-", "bytes=280000-"},
               "\"v1\"", "start progress end"},
    ResumeCase{"ResumesThatBringNothingAreCutShortAfterFive",
               {Answer(kLong, "ETag", "\"v1\"", 40'000), Answer(kLong, "ETag", "\"v1\"", 0)},
               kLong.substr(0, 40'000),
               {"", "bytes=40000-", "bytes=40000-", "bytes=40000-", "bytes=40000-", "bytes=40000-"}, "\"v1\"",
               "start progress end error 6"},
    // Partial answers are taken only as far as they prove themselves: the
    // file is "downloaded" only once it is as long as the first answer said.
    ResumeCase{"ACappedRangeIsTakenAndTheRestAskedFor",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kMillion, 500'000, 500'999, 1'000'000, "\"v1\""),
                Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=500000-", "bytes=501000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeShorterThanItClaimsIsACut",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000),
                Part(kMillion, 500'000, 999'999, 1'000'000, "\"v1\"", 1'000), Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=500000-", "bytes=501000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"APartForAPlainRequestIsOnlyTheBeginning",
               {Part(kMillion, 0, 999, 1'000'000, "\"v1\""), Answer(kMillion, "ETag", "\"v1\"")},
               kMillion, {"", "bytes=1000-"}, "\"v1\"", "start progress end"},
    ResumeCase{"APartOfAnotherFileStartsAgain",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kOther, 500'000, 999'999, 1'000'000, "\"v2\""),
                Answer(kOther, "ETag", "\"v2\"")},
               kOther, {"", "bytes=500000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"APartOfALongerFileStartsAgain",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000), Part(kLonger, 500'000, 1'199'999, 1'200'000, "\"v2\""),
                Answer(kLonger, "ETag", "\"v2\"")},
               kLonger, {"", "bytes=500000-", ""}, "\"v1\"", "start progress end"},
    ResumeCase{"ARangeLongerThanItsPartFails",
               {Answer(kMillion, "ETag", "\"v1\"", 500'000),
                Part(kMillion, 500'000, 500'999, 1'000'000, "\"v1\"", 2'000)},
               kMillion.substr(0, 501'000), {"", "bytes=500000-"}, "\"v1\"", "start progress end error 9"},
    // What comes encoded unasked is decoded; it cannot be taken up by range.
    ResumeCase{"AnUnaskedEncodingIsDecoded", {Gzipped(Answer(kMillion, "ETag", "\"v1\""))}, kMillion, {""}, "",
               "start progress end"},
    ResumeCase{"ACutEncodedAnswerStartsAgain",
               {Gzipped(Answer(kMillion, "ETag", "\"v1\"", 2'000)), Gzipped(Answer(kMillion, "ETag", "\"v1\""))},
               kMillion, {"", ""}, "", "start progress end"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a long file in parts ---

constexpr std::int64_t kPartedSize = 12 * 1024 * 1024;
// One byte below the threshold from which a file is split, so the single-connection case tests the
// exact boundary. kPartedSize has to stay at or above that threshold for the other cases to mean
// anything.
constexpr std::int64_t kUnderPartedSize = MinPartedFileBytes - 1;

// The file as a server that offers ranges names it; shift makes another
// file of the same length.
Reply Ranged(std::int64_t size = kPartedSize, const char *etag = "\"v1\"", std::int64_t shift = 0)
{
    Reply r = Reply::Generated(size);
    // The shift changes the content and leaves the length alone, so a file mixed from two versions
    // can be found by comparing bytes but not by size.
    r.generatedShift = shift;
    r.ranges = true;
    r.headers.emplace_back("ETag", etag);
    return r;
}

// Says it offers ranges, then sends the whole file for every one.
Reply RangesIgnored()
{
    Reply r = Reply::Generated(kPartedSize);
    r.headers = {{"ETag", "\"v1\""}, {"Accept-Ranges", "bytes"}};
    return r;
}

// Takes its reply by value and returns the changed copy, as DroppedAfter() does, so the calls can
// be nested in a table row without altering a shared reply.
Reply Paced(Reply r, std::int64_t bytesPerSecond)
{
    r.bytesPerSecond = bytesPerSecond;
    return r;
}

Reply DroppedAfter(Reply r, std::int64_t bytes)
{
    r.dropAfter = bytes;
    return r;
}

// Uses the same generator as the server's replies, so size and shift are enough to know every
// expected byte.
QByteArray GeneratedFile(std::int64_t size, std::int64_t shift = 0)
{
    return QByteArray::fromStdString(test::GeneratedBody(size, shift));
}

struct PartsCase {
    const char *name;
    std::vector<Reply> replies;  // the answers to /v in turn, the last one repeating
    std::int64_t size;           // the file afterwards: that many generated bytes,
    std::int64_t shift;          // shifted so
    // Bounds instead of an exact number, because the restart after a changed file can come before
    // or after some of its parts have been asked for. Where timing has no say, both bounds are
    // equal.
    int leastRanges;             // range requests made at least
    int mostRanges;              // and at most
};

void PrintTo(const PartsCase &c, std::ostream *os) { *os << c.name; }

class PartsTest : public WorkerTest, public testing::WithParamInterface<PartsCase> {};

TEST_P(PartsTest, TheFileIsWholeAndTheSameWhateverThePartsMeet)
{
    const PartsCase &c = GetParam();
    server.RouteSequence("/v", c.replies);
    auto worker = MakeWorker(server.Url("/v"), Path("a.flv"));
    worker->ConnectionsPerDownload = 4;

    ASSERT_TRUE(worker->FetchToFile(worker->FileName, worker->PageUrl)) << worker->ErrorCause().toStdString();

    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(worker->Item->Received, c.size);
    EXPECT_TRUE(ReadAll(Path("a.flv")) == GeneratedFile(c.size, c.shift));
    int ranges = 0;
    for (const test::Request &request : server.Requests()) {
        if (request.headers.count("range")) {
            ++ranges;
            // Every part is asked for on condition that it is of the file the
            // first answer named.
            EXPECT_TRUE(request.headers.count("if-range"));
        }
    }
    EXPECT_GE(ranges, c.leastRanges);
    EXPECT_LE(ranges, c.mostRanges);
}

// Every answer comes at a pace that lets all parts start before one ends
// (on loopback a part might otherwise bring the whole rest first).
Reply First()
{
    // At 16 MiB/s the whole 12 MiB would take three quarters of a second, which leaves time for
    // the other requests to go out while the first is still running.
    return Paced(Ranged(), 16 * 1024 * 1024);
}

Reply PacedPart()
{
    return Paced(Ranged(), 16 * 1024 * 1024);
}

// Three ranges are asked for even when the server answers them with the whole file or with 503:
// those parts are given up without another try and the first connection brings their bytes. A part
// dropped after 1 MiB costs one more request, making four. In the changed file the first
// connection is slowed to 2 MiB/s, so it is still at work when the parts meet the other ETag.
INSTANTIATE_TEST_SUITE_P(Servers, PartsTest, testing::Values(
    PartsCase{"RangesHonouredBringFourParts", {First(), PacedPart()}, kPartedSize, 0, 3, 3},
    PartsCase{"ASmallerFileTakesOneConnection", {Ranged(kUnderPartedSize)}, kUnderPartedSize, 0, 0, 0},
    PartsCase{"AWholeAnswerToARangeLeavesItToTheFirst", {First(), RangesIgnored()}, kPartedSize, 0, 3, 3},
    PartsCase{"RefusedPartsLeaveTheirRangesToTheFirst", {First(), Reply::Status(503)}, kPartedSize, 0, 3, 3},
    PartsCase{"ACutPartGoesOnWhereItBrokeOff",
              {First(), DroppedAfter(PacedPart(), 1024 * 1024), PacedPart()}, kPartedSize, 0, 4, 4},
    PartsCase{"PartsThatEndFirstWaitForTheFirst", {Paced(Ranged(), 4 * 1024 * 1024), PacedPart()}, kPartedSize, 0, 3, 3},
    // The parts find another file: the run starts again from the first
    // byte, and the new file comes in parts of its own.
    PartsCase{"AFileChangedMidwayStartsAgain",
              {Paced(Ranged(), 2 * 1024 * 1024), Ranged(kPartedSize, "\"v2\"", 1)}, kPartedSize, 1, 4, 8}),
    [](const auto &info) { return std::string(info.param.name); });

// A server that honours ranges but sends each in pieces of 256 KiB (a
// truthful 206 for each piece): every answer brings the file further, so
// no number of connections gives up on it.
TEST_F(WorkerTest, AServerThatSendsRangesInPiecesIsFetchedWholeWithAnyConnections)
{
    Reply capped = Ranged();
    capped.rangeCap = 256 * 1024;
    const struct {
        int connections;
        std::vector<Reply> replies;
    } cases[] = {
        {1, {capped}},
        // Cut early, so that one connection takes it up by range.
        {1, {DroppedAfter(capped, 1024 * 1024), capped}},
        {2, {capped}},
        {4, {capped}},
        {16, {capped}},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connections);
        const std::string target = "/v" + std::to_string(++run);
        server.RouteSequence(target, c.replies);
        const QString file = Path(QStringLiteral("capped%1.flv").arg(run));
        auto worker = MakeWorker(server.Url(target), file);
        worker->ConnectionsPerDownload = c.connections;
        EXPECT_TRUE(worker->FetchToFile(worker->FileName, worker->PageUrl)) << worker->ErrorCause().toStdString();
        EXPECT_TRUE(ReadAll(file) == GeneratedFile(kPartedSize));
    }
}

// A file of four parts under way at 2 MiB/s each, and the run after it,
// given what the first left on disk as an earlier part of its file.
class PartsLeftTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        server.Route("/slow", Paced(Ranged(), 2 * 1024 * 1024));
        server.Route("/v", Ranged());
        first = MakeWorker<FetchingWorker>(server.Url("/slow"), Path("a.flv"));
        first->ConnectionsPerDownload = 4;
        first->Start();
        // Every part has brought something, none all of its range.
        ASSERT_TRUE(test::Settles([&] { return first->Item->Received >= 5 * 1024 * 1024; }));
    }

    // Runs the next download into fileName to its end; the Range header of
    // its first request ("" without one).
    std::string RunNext(const QString &fileName)
    {
        auto next = MakeWorker<FetchingWorker>(server.Url("/v"), fileName);
        next->ExistingFile = ExistingFileRule::Replace;
        next->ResumeValidator = "\"v1\"";
        next->ResumeTotal = kPartedSize;
        next->Start();
        EXPECT_TRUE(next->WaitForEnd(30000));
        EXPECT_TRUE(next->result);
        EXPECT_TRUE(ReadAll(fileName) == GeneratedFile(kPartedSize));
        for (const test::Request &request : server.Requests()) {
            if (request.target == "/v")
                return request.headers.count("range") ? request.headers.at("range") : "";
        }
        ADD_FAILURE() << "the next run asked for nothing";
        return {};
    }

    std::unique_ptr<FetchingWorker> first;
};

// What the disk holds should Kavio end while parts run (killed, a crash,
// no time to cut the file back): a later run must not go on from its end.
TEST_F(PartsLeftTest, AFileLeftWhilePartsRunStartsAgainFromItsFirstByte)
{
    // The file already has its full 12 MiB though not all of it has arrived, because parts write
    // at their own offsets. Its length therefore says nothing about how much of it is good.
    EXPECT_EQ(QFileInfo(Path("a.flv")).size(), kPartedSize);
    // Copied while the parts still run, since ending the worker would let it cut its file back.
    // The copy is what a killed process leaves behind.
    ASSERT_TRUE(QFile::copy(Path("a.flv"), Path("left.flv")));
    first->Terminate();
    ASSERT_TRUE(first->WaitForEnd(2000));

    // No Range header, although the validator and total handed over match: bytes missing in the
    // middle would otherwise stay missing.
    EXPECT_EQ(RunNext(Path("left.flv")), "");
}

// A stop keeps every byte that arrived and was proved, listed in the plan
// beside the file; the next run asks only for what is missing.
TEST_F(PartsLeftTest, AFileInPartsStoppedKeepsEveryProvedByteForTheNextRun)
{
    first->Stop();
    ASSERT_TRUE(first->WaitForEnd(2000));

    const std::optional<RangePlan> plan = ReadPlan(Path("a.flv"));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->Validator, QByteArray("\"v1\""));
    EXPECT_EQ(plan->Total, kPartedSize);
    EXPECT_GT(plan->Held.Ranges().size(), 1u);
    const QByteArray kept = ReadAll(Path("a.flv"));
    const QByteArray whole = GeneratedFile(kPartedSize);
    for (const auto &[from, to] : plan->Held.Ranges())
        EXPECT_TRUE(kept.mid(from, to - from) == whole.mid(from, to - from)) << from << "-" << to;
    EXPECT_EQ(first->Item->Received, plan->Held.Bytes());
    EXPECT_GE(plan->Held.Bytes(), 5 * 1024 * 1024);
    EXPECT_FALSE(first->Item->Downloaded);

    const std::size_t asked = server.Requests().size();
    EXPECT_EQ(RunNext(Path("a.flv")), "bytes=" + std::to_string(plan->Held.Missing(kPartedSize).front().first) + "-");
    EXPECT_FALSE(ReadPlan(Path("a.flv")).has_value());
    // Nothing the file held is asked for again: every request of the next
    // run begins where a byte was missing.
    const std::vector<test::Request> requests = server.Requests();
    for (std::size_t i = asked; i < requests.size(); ++i) {
        if (requests[i].target != "/v")
            continue;
        ASSERT_TRUE(requests[i].headers.count("range"));
        const std::int64_t from = std::stoll(requests[i].headers.at("range").substr(6));
        const auto missing = plan->Held.Missing(kPartedSize);
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(),
                                [from](const auto &gap) { return from >= gap.first && from < gap.second; }))
            << from;
    }
}

struct StopCase {
    const char *name;
    void (TDownloadJob::*stop)();
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StopWhileWaitingTest : public WorkerTest, public testing::WithParamInterface<StopCase> {};

// A stop by the user ends the run, also while a cut transfer waits to go on:
// the file keeps what arrived, and nothing more is asked for.
TEST_P(StopWhileWaitingTest, EndsTheRunAtOnceWithWhatArrived)
{
    server.Route("/v", Answer(kLong, "ETag", "\"v1\"", 100'000));
    auto worker = MakeWorker<FetchingWorker>(server.Url("/v"), Path("a.flv"));
    worker->ResumeDelayMs = 600'000;
    worker->Start();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Resuming.load(); }, 10'000));

    ((*worker).*GetParam().stop)();
    ASSERT_TRUE(worker->WaitForEnd(10'000));
    EXPECT_TRUE(worker->result);
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_FALSE(worker->Item->Downloaded);
    EXPECT_FALSE(worker->Item->Resuming);
    EXPECT_TRUE(ReadAll(Path("a.flv")) == QByteArray::fromStdString(kLong.substr(0, 100'000)));
    EXPECT_EQ(server.CountRequests("/v"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopWhileWaitingTest,
                         testing::Values(StopCase{"Stop", &TDownloadJob::Stop},
                                         StopCase{"Terminate", &TDownloadJob::Terminate}),
                         [](const auto &info) { return std::string(info.param.name); });

// A whole run through the dispatch, stalled after its first 1000 bytes: a
// JibJab address without "view/" is fetched as the video itself, here
// through the test server as the proxy.
class StalledRunTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        server.Route("http://www.jibjab.com/clip.flv", Reply::Stalled(kBody.substr(0, 1000), 10'000));
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        worker = MakeWorker("http://www.jibjab.com/clip.flv", Path("a.flv"));
        worker->Start();
        ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Received == 1000; }));
        timer.start();
    }

    std::unique_ptr<TDownloadJob> worker;
    QElapsedTimer timer;
};

TEST_F(StalledRunTest, TerminateKeepsThePartialFileAndReportsNothingMore)
{
    worker->Terminate();
    ASSERT_TRUE(worker->WaitForEnd(1000));
    EXPECT_LT(timer.elapsed(), 1000);
    // The early end is not an error, so nothing may follow "end", and the 1,000 bytes that arrived
    // stay on disk.
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_EQ(ReadAll(Path("a.flv")).size(), 1000);
    EXPECT_FALSE(worker->Item->Downloaded);
}

TEST_F(StalledRunTest, DestroyingTheWorkerJoinsItWithinASecond)
{
    // Neither Stop() nor Terminate() is called first. The destructor alone has to break off the
    // stalled transfer and join the run, or this line would hang for as long as the server holds
    // the connection.
    worker.reset();
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(WorkerTest, ProgressIsCoalescedInOrderAndEndsWithTheLastCounts)
{
    constexpr std::int64_t size = 64 * 1024 * 1024;
    server.Route("/big", Reply::Generated(size));
    auto worker = MakeWorker(server.Url("/big"), Path("big.flv"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(worker->FetchToFile(worker->FileName, worker->PageUrl));
    const auto elapsedMs = timer.elapsed();

    const auto progress = recorder.Progress();
    ASSERT_FALSE(progress.empty());
    // Allows one report per 50 ms and three more for the start, the end and rounding: a transfer
    // of 400 ms may give at most 400 / 50 + 3 = 11. One report per block received would go far
    // beyond that.
    EXPECT_LE(std::int64_t(progress.size()), elapsedMs / 50 + 3);
    // Equal neighbours are allowed, a step back is not: a listener may show each value as it
    // comes.
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].received, progress[i].received);
    // Coalescing may drop reports in between but not the last one, or the display would stop below
    // 100 percent.
    EXPECT_EQ(progress.back().received, size);
    EXPECT_EQ(progress.back().total, size);
    EXPECT_EQ(QFile(Path("big.flv")).size(), size);
}

TEST_F(WorkerTest, EightDownloadsRunInParallel)
{
    constexpr int count = 8;
    constexpr std::int64_t size = 4 * 1024 * 1024 + 17;
    server.Route("/same", Reply::Generated(size));
    std::vector<std::unique_ptr<FetchingWorker>> workers;
    std::vector<std::unique_ptr<WorkerRecorder>> recorders;
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<FetchingWorker>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(server.Url("/same"));
        worker->FileName = Path(QStringLiteral("v%1.flv").arg(i));
        recorders.push_back(std::make_unique<WorkerRecorder>());
        recorders.back()->Attach(*worker);
        workers.push_back(std::move(worker));
    }
    for (auto &worker : workers)
        worker->Start();
    for (auto &worker : workers)
        ASSERT_TRUE(worker->WaitForEnd(30'000));

    const QByteArray expected = QByteArray::fromStdString(test::GeneratedBody(size));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(workers[i]->result);
        EXPECT_TRUE(workers[i]->Item->Downloaded);
        EXPECT_EQ(recorders[i]->Signature(), "start progress end");
        EXPECT_EQ(ReadAll(workers[i]->FileName), expected);
    }
}

// Each download has a worker of its own; their transfers share the
// connections, so that a list of files from one server opens one.
TEST_F(WorkerTest, DownloadsFromOneServerGoOverTheConnectionTheFirstOpened)
{
    constexpr int count = 20;
    for (int i = 0; i < count; ++i) {
        server.Route("/f" + std::to_string(i), Reply::Ok(kBody));
        auto worker = MakeWorker<FetchingWorker>(server.Url("/f" + std::to_string(i)),
                                                 Path(QStringLiteral("f%1.flv").arg(i)));
        worker->Start();
        ASSERT_TRUE(worker->WaitForEnd(10'000));
        ASSERT_TRUE(worker->result);
        EXPECT_TRUE(ReadAll(worker->FileName) == QByteArray::fromStdString(kBody));
    }
    EXPECT_EQ(server.CountRequests("/f19"), 1);
    EXPECT_EQ(server.Connections(), 1);
}

// --- the rule pool: few threads for any number of downloads ---

// Three times as many videos as the pool has threads are under way at once:
// a video's transfer is the engine's, and its rule's thread is free for the
// next download's rule.
TEST_F(WorkerTest, VideosUnderWayHoldNoThreadOfThePool)
{
    constexpr int kCount = 3 * RulePool::Threads;
    qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    std::vector<std::unique_ptr<TDownloadJob>> workers;
    for (int i = 0; i < kCount; ++i) {
        const std::string url = "http://www.jibjab.com/v" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Stalled(kBody.substr(0, 1000), 10'000));
        auto worker = std::make_unique<TDownloadJob>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(url);
        worker->FileName = Path(QStringLiteral("v%1.flv").arg(i));
        worker->Start();
        workers.push_back(std::move(worker));
    }
    EXPECT_TRUE(HoldsWithoutEvents([&] {
        return std::all_of(workers.begin(), workers.end(), [](const auto &w) { return w->Item->Received == 1000; });
    }));
    for (const auto &worker : workers)
        worker->Terminate();
    for (const auto &worker : workers)
        EXPECT_TRUE(worker->WaitForEnd(1000));
}

// A task that waits on a long copy steps aside: the other tasks still have
// every thread of the pool.
TEST(RulePoolTest, TasksThatStepAsideLeaveThePoolItsThreads)
{
    // The pool is shared by the whole process. The test therefore lets its tasks finish and checks
    // that the pool is back at its normal size.
    RulePool &pool = RulePool::Instance();
    ASSERT_TRUE(pool.Failure().isEmpty());
    std::promise<void> letGo;
    // A shared_future can be copied, so each task captures its own and all of them are released by
    // the one set_value() call.
    const std::shared_future<void> leave = letGo.get_future().share();
    std::atomic<int> aside{0};
    std::atomic<int> back{0};
    for (int i = 0; i < RulePool::Threads; ++i) {
        pool.Post([&aside, &back, leave] {
            {
                // The pool is left for as long as this object lives. The inner braces end that
                // before `back` is counted, so `back` tells how many tasks have returned to the
                // pool and not merely woken up.
                const RulePool::StepAside stepAside;
                ++aside;
                leave.wait();
            }
            ++back;
        });
    }
    std::atomic<int> ran{0};
    // Twice as many tasks as there are threads, posted while the first group still waits. They can
    // finish only if the pool has replaced the threads that stepped aside.
    for (int i = 0; i < 2 * RulePool::Threads; ++i)
        pool.Post([&ran] { ++ran; });
    EXPECT_TRUE(HoldsWithoutEvents([&] { return aside == RulePool::Threads && ran == 2 * RulePool::Threads; }));
    letGo.set_value();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return back == RulePool::Threads; }));
    // Back to its size: as many tasks that wait block it whole again.
    std::promise<void> blockAll;
    const std::shared_future<void> unblock = blockAll.get_future().share();
    std::atomic<int> blocked{0};
    // These tasks wait without stepping aside, so as many of them as there are threads must fill
    // the pool completely.
    for (int i = 0; i < RulePool::Threads; ++i) {
        pool.Post([&blocked, unblock] {
            ++blocked;
            unblock.wait();
        });
    }
    std::atomic<bool> after{false};
    pool.Post([&after] { after = true; });
    EXPECT_TRUE(HoldsWithoutEvents([&] { return blocked == RulePool::Threads; }));
    // Checked once all threads are known to be held. A pool that had kept extra threads from the
    // first half would have run the additional task by now.
    EXPECT_FALSE(after);
    blockAll.set_value();
    // Also keeps `after` alive until the last task, which refers to it, has written it.
    EXPECT_TRUE(HoldsWithoutEvents([&] { return after.load(); }));
}

// A worker whose run is inside its last report has ended but not let go of
// it; deleting it then waits for the report to return.
TEST_F(WorkerTest, AWorkerIsReleasedOnceItsLastReportHasReturned)
{
    class Idle : public TDownloadJob {
    protected:
        void Execute() override {}
    };
    std::promise<void> letGo;
    const std::shared_future<void> leave = letGo.get_future().share();
    std::atomic<bool> inRunEnded{false};
    std::atomic<bool> returned{false};
    auto worker = std::make_unique<Idle>();
    worker->Item = std::make_shared<TDownloadItem>();
    worker->OnRunEnded = [&inRunEnded, &returned, leave](TDownloadJob *) {
        inRunEnded = true;
        leave.wait();
        returned = true;
    };
    worker->Start();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return inRunEnded.load(); }));
    EXPECT_TRUE(worker->Ended());
    EXPECT_FALSE(worker->Released());
    EXPECT_FALSE(worker->WaitForEnd(50));
    std::thread later([&letGo] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        letGo.set_value();
    });
    worker.reset();  // waits for the report
    EXPECT_TRUE(returned);
    later.join();
}

// --- the transfer on its own: what its result says ---

// Records what a fetch tells its sink; stops when told to.
class RecordingSink : public FetchSink {
public:
    void Started(std::int64_t total, std::int64_t) override
    {
        ++starts;
        startTotal = total;
    }
    // Stored and not added up: the argument is the count so far, which is why it can be compared
    // with the result's Received at the end.
    void Received(std::int64_t bytes) override { received = bytes; }
    void Progress(std::int64_t total, std::int64_t bytes) override
    {
        ++progressReports;
        lastProgress = {total, bytes};
    }
    // Asked by the transfer, not pushed to it, so a test that wants a stop sets the field before
    // the fetch begins.
    StopRequest Stop() const override { return stop; }

    int starts = 0;
    // The values of -1 mean that nothing has been told yet, which keeps them distinct from a
    // reported length of 0.
    std::int64_t startTotal = -1;
    std::int64_t received = 0;
    int progressReports = 0;
    std::pair<std::int64_t, std::int64_t> lastProgress{-1, -1};
    StopRequest stop = StopRequest::None;
};

struct ResultCase {
    const char *name;
    Reply reply;        // served at /v
    // Two words are markers and not addresses: "closed" and "silent" are replaced by the test with
    // the address of a port of that kind.
    std::string url;    // empty: /v; "closed": a port where nothing listens; else as given
    const char *file;   // in the test's folder, or an absolute path; "" keeps the answer in memory
    FetchOutcome outcome;
    // Tells whether the transfer got far enough to take the body. It can be false with status 200,
    // as when the file cannot be created.
    bool opened;
    int status;
    const char *cause;  // what the result says first; "" for none
    bool clientWords;   // libcurl's own text comes along
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class TransferResultTest : public WorkerTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(TransferResultTest, SaysWhatHappenedAndWhy)
{
    const ResultCase &c = GetParam();
    server.Route("/v", c.reply);
    QFile notAFolder(Path("plain"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    std::string url = c.url.empty() ? server.Url("/v") : c.url;
    // Lives to the end of the test body, so its port stays occupied throughout the fetch.
    SilentServer silent;
    if (url == "closed")
        url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/v";
    else if (url == "silent")
        url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/v";
    FetchOptions options;
    options.Url = QString::fromStdString(url);
    if (*c.file)
        options.FileName = c.file[0] == '/' ? QString::fromLatin1(c.file) : Path(QString::fromLatin1(c.file));
    // Half the length of kBody. PageTooLarge, which keeps its answer in memory, exceeds it, while
    // the row Whole writes the same 100,000 bytes to a file and shows that the page limit does not
    // apply there.
    options.MaxPageBytes = 50'000;
    // Bounds the rows in which the server says nothing or stops sending, which would otherwise
    // wait for the default time.
    options.StallTimeoutSeconds = 1;
    RecordingSink sink;

    const FetchResult result = HttpTransfer().Fetch(options, sink);

    // Compared as integers so that a failure prints the numbers; the enumeration has no printer
    // here.
    EXPECT_EQ(int(result.Outcome), int(c.outcome));
    EXPECT_EQ(result.Opened, c.opened);
    // Started() comes exactly once when the answer is opened and not at all otherwise. A sink may
    // rely on that pairing.
    EXPECT_EQ(sink.starts, c.opened ? 1 : 0);
    EXPECT_EQ(result.HttpStatus, c.status);
    EXPECT_EQ(result.Cause.toStdString(), c.cause);
    EXPECT_EQ(!result.ClientError.isEmpty(), c.clientWords) << result.ClientError.toStdString();
    EXPECT_EQ(result.Received, sink.received);
    // Paths outside the test's folder are left out, because /dev/full exists whatever the transfer
    // does.
    if (!c.opened && *c.file && c.file[0] != '/') {
        EXPECT_FALSE(QFile::exists(options.FileName));
    }
    if (c.outcome == FetchOutcome::Completed) {
        EXPECT_EQ(result.Received, result.Total);
        EXPECT_EQ(sink.lastProgress, std::make_pair(result.Total, result.Received));
    }
}

// Status is that of the last answer read: 0 if there was none, 302 when a redirect was refused.
// clientWords is true where libcurl itself gave up and false where the transfer decided, as for a
// 404, a full disk or a page over its limit. The two encoding rows show the difference: "compress"
// is turned down from its header, before opening, while the false gzip body is found out by
// decoding. The part starting at 500 is refused because nobody asked for it.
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
    // Set before the fetch starts, so the first time the transfer asks it is told to stop. A stop
    // carries no cause, since it is the caller's own wish and not a failure.
    sink.stop = FetchSink::StopRequest::Now;

    const FetchResult result = HttpTransfer().Fetch(options, sink);

    EXPECT_EQ(int(result.Outcome), int(FetchOutcome::Stopped));
    EXPECT_FALSE(result.Opened);
    EXPECT_TRUE(result.Cause.isEmpty());
    EXPECT_EQ(sink.starts, 0);
}

// One transfer serves every fetch of a run: each result speaks of its own fetch only.
TEST_F(WorkerTest, EachFetchOfAReusedTransferReportsItsOwnResult)
{
    server.Route("/ok", Reply::Ok("page"));
    server.Route("/gone", Reply::Status(410));
    HttpTransfer transfer;
    // The result is returned after the options and the sink of the fetch are gone, so it can be
    // used only if it keeps nothing of theirs.
    const auto fetch = [&](const std::string &url) {
        FetchOptions options;
        options.Url = QString::fromStdString(url);
        // The same name each time. The later fetch of /ok completes though a.flv exists, so with
        // default options this layer does not refuse an existing file; the policies tested above
        // are set on the worker.
        options.FileName = Path("a.flv");
        RecordingSink sink;
        return transfer.Fetch(options, sink);
    };

    const FetchResult first = fetch(server.Url("/ok"));
    EXPECT_EQ(int(first.Outcome), int(FetchOutcome::Completed));
    EXPECT_EQ(first.HttpStatus, 200);

    // Follows a fetch that ended with 200 and fails before any answer. A status of 0 shows that
    // the earlier value was cleared and not left standing.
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
    // The mirror case: after the 410 has set a cause, a successful fetch must come back without
    // one.
    EXPECT_TRUE(again.Cause.isEmpty());

    // A file bounded in size ends where the bound is passed.
    server.Route("/big", Reply::Generated(50'000));
    FetchOptions bounded;
    bounded.Url = QString::fromStdString(server.Url("/big"));
    bounded.FileName = Path("b.flv");
    bounded.MaxFileBytes = 20'000;
    RecordingSink sink;
    const FetchResult large = transfer.Fetch(bounded, sink);
    EXPECT_EQ(int(large.Outcome), int(FetchOutcome::TooLarge));
    // Of 50,000 bytes offered at most 20,000 may reach the disk, so the limit is applied before
    // writing and not after.
    EXPECT_LE(QFileInfo(Path("b.flv")).size(), 20'000);
    EXPECT_EQ(ReadAll(Path("a.flv")), QByteArray("page"));
}

// Binary data of no known kind: what follows a container's header.
std::string Noise(std::size_t size)
{
    // The same size gives the same bytes on every run. i * 131 alone would repeat every 256 bytes;
    // adding i / 251 moves the pattern on by one every 251. The first values are 0, 131 and 262 &
    // 0xff = 6.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

// The largest the process has been, in KiB.
std::int64_t PeakMemoryKiB()
{
    // Linux keeps the highest resident size in the line "VmHWM:". Skipping those 6 characters and
    // trimming leaves a text such as "51234 kB", whose first word is the number. The value never
    // falls during a process's life, so the difference of two readings is the growth of the peak.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct DirectCase {
    const char *name;
    const char *path;
    const char *contentType;
    std::string body;
    const char *fileName;  // "" when no file may be made
    VideoFormat format;
};

void PrintTo(const DirectCase &c, std::ostream *os) { *os << c.name; }

class DirectLinkTest : public WorkerTest, public testing::WithParamInterface<DirectCase> {};

// An address that answers with the video itself goes through the whole run
// (the site rule's page fetch) and ends as a video of its container's kind.
TEST_P(DirectLinkTest, TheAnswerIsTheVideoOfItsContainersKind)
{
    const DirectCase &c = GetParam();
    Reply reply = Reply::Ok(c.body);
    if (*c.contentType)
        reply.headers.emplace_back("Content-Type", c.contentType);
    server.Route(c.path, reply);
    auto worker = MakeWorker(server.Url(c.path), Path("a.flv"));
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(10'000));
    if (!*c.fileName) {
        // Read as a page, as it always was: no rule finds a video on it.
        EXPECT_EQ(recorder.Signature(), "start progress end error " + std::to_string(int(drCannotExtract)));
        EXPECT_TRUE(QDir(dir.path()).isEmpty());
        return;
    }
    EXPECT_EQ(recorder.Signature(), "start end start progress end");
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(worker->Item->Format, c.format);
    EXPECT_EQ(worker->FileName, Path(c.fileName));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{c.fileName});
    EXPECT_EQ(ReadAll(Path(c.fileName)), QByteArray::fromStdString(c.body));
}

// The length is given as for kFlvStart; here it counts the 12 escaped bytes and the 4 letters.
const std::string kWebmStart = std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16);
// The literal is split because an escape takes in every hexadecimal digit that follows, and the
// "f" of "ftypisom" is one. The length of 12 is required as well: the data begins with a zero
// byte, so without it the string would be empty.
const std::string kMp4Start = std::string("\x00\x00\x00\x18" "ftypisom", 12);

// The content decides, not the label. FLV data declared as text/html is still a video, and markup
// declared as video/x-flv is not. Where the container is unknown, the extension of the address is
// kept. The format in the last row is not looked at, since the test returns before that check.
INSTANTIATE_TEST_SUITE_P(Kinds, DirectLinkTest, testing::Values(
    DirectCase{"FlvNamedAPageByItsServer", "/clip.flv", "text/html", kFlvStart + Noise(50'000), "a.flv", FormatFlv},
    DirectCase{"Mp4WithoutAnExtension", "/get?id=7", "application/octet-stream", kMp4Start + Noise(50'000), "a.mp4",
               FormatMp4},
    DirectCase{"WebmOfAScriptedPlayer", "/stream/abc", "video/webm", kWebmStart + Noise(50'000), "a.webm",
               FormatWebm},
    DirectCase{"AnotherContainerKeepsItsExtension", "/film.ogv", "application/octet-stream", Noise(50'000), "a.ogv",
               FormatOther},
    DirectCase{"AWebPageThatSaysItIsAVideo", "/clip.flv", "video/x-flv", kDeniedPage, "", FormatFlv}),
    [](const auto &info) { return std::string(info.param.name); });

// A direct link far larger than any page is streamed to its file, not held
// in memory, and a cut is taken up again from where the file ends.
TEST_F(WorkerTest, ALargeDirectLinkIsStreamedAndResumed)
{
    constexpr std::int64_t kSize = TDownloadJob::MaxPageBytes * 5 / 2;
    const std::string head = kFlvStart + Noise(4096);
    QFile big(Path("served.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    std::int64_t written = big.write(head.data(), qint64(head.size()));
    const std::string block = Noise(1 << 20);
    while (written < kSize)
        written += big.write(block.data(), std::min<qint64>(qint64(block.size()), kSize - written));
    big.close();
    QTemporaryDir downloads;
    server.RouteFile("/big.flv", Path("served.bin").toStdString());

    auto worker = MakeWorker(server.Url("/big.flv"), downloads.filePath(QStringLiteral("big.flv")));
    const std::int64_t peakBefore = PeakMemoryKiB();
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(recorder.Signature().rfind("start end start progress", 0), 0u) << recorder.Signature();
    // Held as a page, it would have grown the process by at least a page's cap.
    EXPECT_LT(PeakMemoryKiB() - peakBefore, TDownloadJob::MaxPageBytes / 1024 / 2);
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(QFileInfo(downloads.filePath(QStringLiteral("big.flv"))).size(), kSize);
    EXPECT_EQ(ReadAll(downloads.filePath(QStringLiteral("big.flv"))), ReadAll(Path("served.bin")));

    // Dropped half-way, the same address is taken up by range where it broke
    // off: the answer that showed the video is the video's first.
    const std::string body = kMp4Start + Noise(300'000);
    Reply whole = Answer(body, "ETag", "\"d1\"");
    whole.headers.emplace_back("Content-Type", "video/mp4");
    Reply dropped = whole;
    dropped.dropAfter = 120'000;
    server.RouteSequence("/v.mp4", {dropped, whole});
    auto resumed = MakeWorker(server.Url("/v.mp4"), Path("v.flv"));
    resumed->Start();
    ASSERT_TRUE(resumed->WaitForEnd(10'000));
    EXPECT_TRUE(resumed->Item->Downloaded);
    EXPECT_EQ(ReadAll(Path("v.mp4")), QByteArray::fromStdString(body));
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_EQ(server.CountRequests("/v.mp4"), 2);
    EXPECT_EQ(requests.back().headers.count("range"), 1u);
}

TEST(EncodeUrlForTransfer, EncodesWhatAnAddressCannotHoldAsItStands)
{
    // A blank becomes %20 and a tab %09, since neither may stand in a request line.
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/a b\tc")), QByteArray("http://h/a%20b%09c"));
    // A character outside ASCII is written as its UTF-8 bytes, here two, each escaped on its own.
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/\u00e9")), QByteArray("http://h/%C3%A9"));
    // What is already valid passes unchanged. In particular %2F must not become %252F, which the
    // server would read as a different address.
    EXPECT_EQ(EncodeUrlForTransfer(QStringLiteral("http://h/p?a=1&b=%2F")), QByteArray("http://h/p?a=1&b=%2F"));
}

}  // namespace
}  // namespace kavio
