#include "core/kavio_error.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/list_store.h"
#include "history/download_history.h"
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/no_room_for_threads.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

constexpr std::int64_t kMiB = 1024 * 1024;

Reply Stall(std::int64_t sent, std::int64_t announced)
{
    return Reply::Stalled(test::GeneratedBody(sent), announced);
}

// The list and its download control, with the test server as every
// worker's proxy so that page addresses can be the sites' own.
class DownloadControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        control->ResumeDelayMs = 1;
        QObject::connect(control.get(), &DownloadControl::DownloadCaptionChanged,
                         [this](const QString &caption) { captions << caption; });
        QObject::connect(control.get(), &DownloadControl::DownloadFinished,
                         [this](const QString &name) { ends << name + QStringLiteral(" finished"); });
        QObject::connect(control.get(), &DownloadControl::DownloadFailed,
                         [this](const QString &name, DownloadResult code) {
                             ends << name + QStringLiteral(" failed %1").arg(int(code));
                         });
    }

    void TearDown() override
    {
        control.reset();
        qunsetenv("http_proxy");
    }

    DownloadItemPtr Add(const QString &name, const QString &url)
    {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = name;
        item->Url = url;
        item->FilePath = dir.filePath("videos/" + name + ".flv");
        list.AddItem(item);
        return item;
    }

    static bool Settles(const std::function<bool()> &condition, int ms = 60'000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    // Waits until every worker has ended and been released.
    bool AllReleased()
    {
        return Settles([&] { return control->LiveJobCount() == 0; });
    }

    QString Cell(const DownloadItemPtr &item, int column) const { return list.Cell(list.IndexOf(item.get()), column); }
    QStringList Row(const DownloadItemPtr &item) const
    {
        QStringList cells;
        for (int column = 0; column < ColumnCount; ++column)
            cells << Cell(item, column);
        return cells;
    }

    QTemporaryDir dir;
    HttpTestServer server;
    DownloadListModel list;
    std::unique_ptr<DownloadControl> control = std::make_unique<DownloadControl>(list);
    QStringList captions;
    // The downloads that came to their end, as told.
    QStringList ends;
};

TEST_F(DownloadControlTest, DownloadRunsToTheEndInItsNewFolder)
{
    server.Route("http://www.jibjab.com/clip.flv", Reply::Generated(2 * kMiB));
    auto item = Add("clip", "http://www.jibjab.com/clip.flv");
    EXPECT_FALSE(control->IsAnyDownloading());

    control->StartDownload(item);
    EXPECT_TRUE(item->Downloading);
    EXPECT_TRUE(control->IsAnyDownloading());
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));

    EXPECT_TRUE(item->Downloaded);
    EXPECT_EQ(item->ResultCode, drNone);
    EXPECT_EQ(captions, (QStringList{"Stop", "Downloaded"}));
    EXPECT_EQ(ends, QStringList{"clip finished"});
    EXPECT_EQ(Cell(item, ColType), QStringLiteral("FLV"));
    EXPECT_EQ(Cell(item, ColStatus), QStringLiteral("100"));
    EXPECT_EQ(Cell(item, ColSize), QStringLiteral("2048"));
    EXPECT_EQ(QFile(item->FilePath).size(), 2 * kMiB);
    EXPECT_TRUE(item->MayReplaceFile);  // its own file now
    EXPECT_TRUE(AllReleased());
}

// Progress raised while the window is busy waits as one report per worker;
// the row still ends as the worker left it, after its page and its video.
// The same video comes twice while the window handles nothing: at once, and
// held at three points, long enough at each for a progress report of its
// own. The window handles as many reports of either run.
TEST_F(DownloadControlTest, AWindowThatFallsBehindGetsTheLastProgressInItsPlace)
{
    server.Route("http://www.example.com/clip", Reply::Ok("<a href=\"http://www.example.com/v/clip.flv\">clip</a>"));
    const auto handledReports = [&](const std::vector<std::int64_t> &holds) {
        std::vector<std::shared_ptr<test::Gate>> gates;
        Reply video = Reply::Generated(3 * kMiB);
        for (const std::int64_t at : holds)
            video = std::move(video).HeldAt(at, gates.emplace_back(std::make_shared<test::Gate>()));
        server.Route("http://www.example.com/v/clip.flv", video);
        auto item = Add(QStringLiteral("clip%1").arg(holds.size()), "http://www.example.com/clip");
        int handled = 0;
        const QMetaObject::Connection counting = QObject::connect(
            &control->Session(), &DownloadSession::Progressed, [&handled] { ++handled; });
        control->StartDownload(item);
        // The window handles nothing meanwhile.
        for (std::size_t i = 0; i < holds.size(); ++i) {
            EXPECT_TRUE(test::HoldsWithoutEvents([&] { return item->Received == holds[i]; }, 60'000));
            // A transfer reports at most every 50 ms: at least that long
            // passes before the answer goes on, so the next read reports.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            gates[i]->Open();
        }
        EXPECT_TRUE(test::HoldsWithoutEvents([&] { return item->Downloaded.load(); }, 60'000));
        EXPECT_TRUE(Settles([&] { return !item->Downloading; }));
        EXPECT_TRUE(AllReleased());
        QObject::disconnect(counting);
        EXPECT_EQ(Cell(item, ColStatus), QStringLiteral("100"));
        EXPECT_EQ(Cell(item, ColSize), QStringLiteral("3072"));
        EXPECT_EQ(Cell(item, ColType), QStringLiteral("FLV"));
        return handled;
    };
    const int atOnce = handledReports({});
    const int held = handledReports({kMiB / 2, kMiB, 2 * kMiB});
    EXPECT_GT(atOnce, 0);
    EXPECT_EQ(held, atOnce);
    EXPECT_EQ(captions, (QStringList{"Stop", "Downloaded", "Stop", "Downloaded"}));
}

TEST_F(DownloadControlTest, CellsFollowTheDisplayModes)
{
    server.Route("http://www.jibjab.com/clip.flv", Stall(3 * kMiB / 2, 2 * kMiB));
    auto item = Add("clip", "http://www.jibjab.com/clip.flv");
    list.SetDisplayModes({1, 1, 0});
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return Cell(item, ColStatus) == QStringLiteral("1536"); }));
    EXPECT_EQ(Cell(item, ColSize), QLocale().toString(2.0, 'f', 3));
    control->StopDownload(item);
    EXPECT_EQ(Cell(item, ColSize), QLocale().toString(2.0, 'f', 2));
}

// The video's address answers 404 after its page was read: nothing of the
// page passes for the video, whatever the choices, and after a restart.
TEST_F(DownloadControlTest, AVideoThatFailsAfterItsPageShowsTheFailureAndNoBytes)
{
    server.Route("http://www.example.com/clip", Reply::Ok("<a href=\"http://www.example.com/v/clip.flv\">clip</a>"));
    server.Route("http://www.example.com/v/clip.flv", Reply::Status(404));
    auto item = Add("clip", "http://www.example.com/clip");
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));
    ASSERT_TRUE(AllReleased());

    const QStringList failed{"clip", "FLV", "server error 404", "error", "0"};
    EXPECT_EQ(Row(item), failed);
    const GaugeShare gauge = GaugeOf(*item);
    EXPECT_EQ(gauge.Done, 0);
    list.SetDisplayModes({2, 0, 2});
    EXPECT_EQ(Row(item), failed);

    list.SetDisplayModes({});
    DownloadListModel restarted;
    restarted.AddItems({ListStore::MakeItem(ListStore::Decode(ListStore::Encode(ListStore::Take({item}))).front())});
    QStringList after;
    for (int column = 0; column < ColumnCount; ++column)
        after << restarted.Cell(0, column);
    EXPECT_EQ(after, failed);
    EXPECT_EQ(GaugeOf(*restarted.Item(0)).Done, 0);
    EXPECT_FALSE(item->MayReplaceFile);  // no file of its own was begun
}

struct FailureCase {
    const char *name;
    std::string pageUrl;
    Reply reply;
    DownloadResult code;
    const char *getFrom;
    const char *toolTip;  // the row's: the text and the cause beside it
    bool mayReplaceFile;  // the video's transfer had begun its file
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class FailureTest : public DownloadControlTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailedItemShowsItsTextAndStopsDownloading)
{
    const FailureCase &c = GetParam();
    server.Route(c.pageUrl, c.reply);
    auto item = Add("clip", QString::fromStdString(c.pageUrl));
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));
    ASSERT_TRUE(AllReleased());  // every report handled: the last one stands

    EXPECT_FALSE(item->Downloaded);
    EXPECT_EQ(item->ResultCode, c.code);
    EXPECT_EQ(Cell(item, ColGetFrom), QString::fromLatin1(c.getFrom));
    EXPECT_EQ(Cell(item, ColStatus), QStringLiteral("error"));
    EXPECT_EQ(captions.last(), QStringLiteral("Download"));
    for (int column = 0; column < ColumnCount; ++column)
        EXPECT_EQ(list.data(list.index(list.IndexOf(item.get()), column), Qt::ToolTipRole).toString(),
                  QString::fromLatin1(c.toolTip));
    EXPECT_EQ(ends, QStringList{QStringLiteral("clip failed %1").arg(int(c.code))});
    EXPECT_EQ(item->MayReplaceFile, c.mayReplaceFile);
}

Reply NotHttp()
{
    Reply r;
    r.kind = Reply::Kind::Raw;
    r.body = "not http\r\n\r\n";
    return r;
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureTest, testing::Values(
    // The cause, "video: server error 404", only repeats the text.
    FailureCase{"ServerError", "http://www.jibjab.com/clip.flv", Reply::Status(404), drServerError, "server error 404",
                "", false},
    FailureCase{"CutShort", "http://www.jibjab.com/clip.flv",
                [] { Reply r = Stall(1000, 5000); r.kind = Reply::Kind::Truncated; return r; }(),
                drTransferCut, "download cut short",
                "download cut short - video: the answer ended before its announced length", true},
    // The page cannot be opened: "no connection" first, then the rule's
    // "cannot extract", which stands; the first cause stays.
    FailureCase{"PageUnreachable", "http://www.youtube.com/watch?v=abc", NotHttp(), drCannotExtract,
                "can not extract URL", "can not extract URL - page: the server's answer is not HTTP", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A failure's cause travels beside its code and stays with the item; the
// row keeps the code's own text.
TEST_F(DownloadControlTest, ALiveStreamFailsWithItsCause)
{
    server.Route("http://www.example.com/live", Reply::Ok("<video src=\"http://media.test/live.m3u8\"></video>"));
    server.Route("http://media.test/live.m3u8", Reply::Ok("#EXTM3U\n#EXTINF:4,\na.ts\n"));
    auto item = Add("live", "http://www.example.com/live");
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));
    ASSERT_TRUE(AllReleased());
    EXPECT_EQ(item->ResultCode, drCannotExtract);
    EXPECT_EQ(item->Cause, QStringLiteral("video: a live stream; only recorded videos can be downloaded"));
    EXPECT_EQ(Cell(item, ColGetFrom), QStringLiteral("can not extract URL"));
    EXPECT_EQ(server.CountRequests("http://media.test/a.ts"), 0);
}

struct KindCase {
    const char *name;
    std::string page;     // the page at http://www.example.com/clip
    std::string video;    // the address it leads to
    const char *type;     // the Type cell
    const char *fileName; // the item's file afterwards
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.name; }

class KindTest : public DownloadControlTest, public testing::WithParamInterface<KindCase> {};

// A rule that finds a video of another kind renames its file: the item
// follows, so that what later looks for the file (Convert, Play, the saved
// list) finds it, and no ".flv" is left to look for.
TEST_P(KindTest, TheItemFollowsTheFileTheRuleChose)
{
    const KindCase &c = GetParam();
    server.Route("http://www.example.com/clip", Reply::Ok(c.page));
    server.Route(c.video, Reply::Ok("video bytes"));
    auto item = Add("clip", "http://www.example.com/clip");
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return item->Downloaded && !item->Downloading; }));

    EXPECT_EQ(Cell(item, ColType), QString::fromLatin1(c.type));
    EXPECT_EQ(captions.last(), QStringLiteral("Downloaded"));
    EXPECT_EQ(item->FilePath, dir.filePath(QStringLiteral("videos/") + QString::fromLatin1(c.fileName)));
    QFile file(item->FilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("video bytes"));
    EXPECT_EQ(QDir(dir.filePath("videos")).entryList(QDir::Files), QStringList{QString::fromLatin1(c.fileName)});
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindTest, testing::Values(
    KindCase{"Wmv", "<a href=\"http://cdn.test/v/clip.wmv\">", "http://cdn.test/v/clip.wmv", "WMV", "clip.wmv"},
    KindCase{"Mov", "<embed src='http://cdn.test/v/clip.mov'>", "http://cdn.test/v/clip.mov", "MOV", "clip.mov"},
    KindCase{"Webm", "<video src=\"/v/clip.webm\"></video>", "http://www.example.com/v/clip.webm", "WEBM",
             "clip.webm"},
    KindCase{"Flv", "<a href=\"http://cdn.test/v/clip.flv\">", "http://cdn.test/v/clip.flv", "FLV", "clip.flv"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadControlTest, StopMakesTheItemIdleAndARestartFetchesFromTheFirstByte)
{
    server.Route("http://www.jibjab.com/clip.flv", Stall(3000, 100'000));
    auto item = Add("clip", "http://www.jibjab.com/clip.flv");
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return item->Received == 3000; }));
    ASSERT_TRUE(Settles([&] { return Cell(item, ColSize) == QStringLiteral("97"); }));

    control->StopDownload(item);
    EXPECT_FALSE(item->Downloading);
    EXPECT_EQ(captions.last(), QStringLiteral("Download"));
    const QString statusAtStop = Cell(item, ColStatus);
    ASSERT_TRUE(AllReleased());
    // Whatever the stopped worker reported afterwards changed nothing.
    EXPECT_EQ(item->ResultCode, drNone);
    EXPECT_FALSE(item->Downloading);
    EXPECT_EQ(Cell(item, ColStatus), statusAtStop);
    EXPECT_EQ(QFile(item->FilePath).size(), 3000);
    EXPECT_TRUE(ends.isEmpty());  // a stop is no end to tell of

    server.Route("http://www.jibjab.com/clip.flv", Reply::Ok("whole video"));
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));
    EXPECT_TRUE(item->Downloaded);
    EXPECT_EQ(server.Requests().back().headers.count("range"), 0u);
    QFile file(item->FilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("whole video"));
    EXPECT_EQ(ends, QStringList{"clip finished"});
}

// A stopped row started again asks for the rest of its partial file; it gets
// only the rest where the server still has the same answer and honours
// ranges, else the whole file again. Either way the file ends as the
// server's file is now.
struct TakeUpCase {
    const char *name;
    bool changed;  // another file under the address since, with another ETag
    bool ranges;
    bool onlyTheRest;
};

class TakeUpTest : public DownloadControlTest, public testing::WithParamInterface<TakeUpCase> {};

TEST_P(TakeUpTest, AStoppedRowStartedAgainTakesUpItsFileWhereTheServerProvesIt)
{
    const TakeUpCase &c = GetParam();
    constexpr std::int64_t size = 2 * kMiB;
    const std::string address = "http://www.jibjab.com/clip.flv";
    Reply first = Stall(size / 2, size);
    first.headers.emplace_back("ETag", "\"v1\"");
    server.Route(address, first);
    auto item = Add("clip", QString::fromStdString(address));
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return item->Received == size / 2; }));
    control->StopDownload(item);
    ASSERT_TRUE(AllReleased());
    ASSERT_EQ(QFile(item->FilePath).size(), size / 2);
    EXPECT_EQ(item->Validator, QByteArray("\"v1\""));
    EXPECT_EQ(item->ValidatorTotal, size);

    std::string body = test::GeneratedBody(size);
    if (c.changed)
        std::reverse(body.begin(), body.end());
    Reply now = Reply::Ok(body);
    now.headers.emplace_back("ETag", c.changed ? "\"v2\"" : "\"v1\"");
    now.ranges = c.ranges;
    server.Route(address, now);
    const std::int64_t sentBefore = server.BodyBytesSent();
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return !item->Downloading; }));

    EXPECT_TRUE(item->Downloaded);
    EXPECT_EQ(item->ResultCode, drNone);
    const test::Request asked = server.Requests().back();
    EXPECT_EQ(asked.headers.count("range") ? asked.headers.at("range") : "", "bytes=" + std::to_string(size / 2) + "-");
    EXPECT_EQ(asked.headers.count("if-range") ? asked.headers.at("if-range") : "", "\"v1\"");
    EXPECT_EQ(server.BodyBytesSent() - sentBefore, c.onlyTheRest ? size - size / 2 : size);
    QFile file(item->FilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == QByteArray::fromStdString(body)) << "the file is not the server's file";
    EXPECT_EQ(ends, QStringList{"clip finished"});
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeUpTest, testing::Values(
    TakeUpCase{"TheSameFile", false, true, true},
    TakeUpCase{"AChangedFile", true, true, false},
    TakeUpCase{"AServerWithoutRanges", false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadControlTest, StopDuringThePagePhaseLeavesTheItemAsTheStopLeftIt)
{
    server.Route("http://www.youtube.com/watch?v=abc", Stall(500, 100'000));
    auto item = Add("clip", "http://www.youtube.com/watch?v=abc");
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return Cell(item, ColStatus) == QStringLiteral("parsing"); }));
    EXPECT_EQ(Cell(item, ColSize), QStringLiteral("extracting"));

    control->StopDownload(item);
    const QStringList stopped = Row(item);
    EXPECT_EQ(stopped, (QStringList{"clip", "FLV", "Youtube", "0", "0"}));
    ASSERT_TRUE(AllReleased());
    EXPECT_FALSE(item->Downloading);
    EXPECT_FALSE(item->Downloaded);
    EXPECT_EQ(item->ResultCode, drNone);
    EXPECT_EQ(Row(item), stopped);
    EXPECT_FALSE(QFile::exists(item->FilePath));
}

TEST_F(DownloadControlTest, FiveDownloadsRunAtOnceEachWithItsOwnProgress)
{
    QList<DownloadItemPtr> items;
    for (int i = 0; i < 5; ++i) {
        const std::string url = "http://www.jibjab.com/v" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Generated((i + 1) * kMiB));
        items << Add(QStringLiteral("v%1").arg(i), QString::fromStdString(url));
    }
    control->StartSelected({4, 0, 2, 1, 3});
    EXPECT_EQ(control->JobCount(), 5);
    ASSERT_TRUE(Settles([&] { return !control->IsAnyDownloading(); }, 30'000));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(items[i]->Downloaded);
        EXPECT_EQ(Cell(items[i], ColStatus), QStringLiteral("100"));
        EXPECT_EQ(Cell(items[i], ColSize), QString::number((i + 1) * 1024));
    }
}

// Many items start at once: each is downloading from the command on and its
// worker starts in the command or a slice soon after.
TEST_F(DownloadControlTest, ManyStartAtOnceAndEveryOneRuns)
{
    QList<int> rows;
    QList<DownloadItemPtr> items;
    for (int i = 0; i < 300; ++i) {
        const std::string url = "http://www.jibjab.com/m" + std::to_string(i) + ".flv";
        server.Route(url, Reply::Ok("video " + std::to_string(i)));
        items << Add(QStringLiteral("m%1").arg(i), QString::fromStdString(url));
        rows << i;
    }
    control->StartSelected(rows);
    EXPECT_EQ(control->JobCount(), 300);
    EXPECT_TRUE(std::all_of(items.begin(), items.end(), [](const auto &item) { return item->Downloading; }));
    EXPECT_EQ(captions, QStringList{"Stop"});
    ASSERT_TRUE(Settles([&] { return !control->IsAnyDownloading(); }, 60'000));
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(items[i]->Downloaded);
        QFile file(items[i]->FilePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("video ") + QByteArray::number(i));
    }
    EXPECT_TRUE(AllReleased());
}

// A start still waiting for its slice that is stopped or deleted never runs.
TEST_F(DownloadControlTest, AWaitingStartStoppedOrDeletedNeverRuns)
{
    control->StartSlice = std::chrono::nanoseconds(0);  // one start a slice
    server.Route("http://www.jibjab.com/a.flv", Reply::Ok("a"));
    auto a = Add("a", "http://www.jibjab.com/a.flv");
    auto b = Add("b", "http://www.jibjab.com/b.flv");
    auto c = Add("c", "http://www.jibjab.com/c.flv");
    control->StartSelected({0, 1, 2});
    EXPECT_TRUE(b->Downloading && c->Downloading);
    EXPECT_EQ(control->JobCount(), 3);

    control->StopDownload(b);
    control->DeleteRows({2});
    EXPECT_FALSE(b->Downloading);
    EXPECT_EQ(control->JobCount(), 1);
    ASSERT_TRUE(Settles([&] { return a->Downloaded.load(); }));
    ASSERT_TRUE(AllReleased());
    EXPECT_FALSE(b->Downloading);
    EXPECT_FALSE(b->Started);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(QFile::exists(b->FilePath));
}

// With a limit the starts beyond it wait, "queued", and take the room of
// those that end, fail or are stopped in the order of their rows, whatever
// the order of the commands; a queued row stopped or deleted never runs.
TEST_F(DownloadControlTest, ALimitQueuesTheRestWhichStartInListOrderAsRoomComes)
{
    control->SetMaxRunning(2);
    server.Route("http://www.jibjab.com/held.flv", Reply::Stalled());
    server.Route("http://www.jibjab.com/gone.flv", Reply::Status(404));
    for (const char *name : {"c", "d", "e", "f"})
        server.Route("http://www.jibjab.com/" + std::string(name) + ".flv", Reply::Ok(name));
    auto held = Add("held", "http://www.jibjab.com/held.flv");
    auto gone = Add("gone", "http://www.jibjab.com/gone.flv");
    auto c = Add("c", "http://www.jibjab.com/c.flv");
    auto d = Add("d", "http://www.jibjab.com/d.flv");
    auto e = Add("e", "http://www.jibjab.com/e.flv");
    auto f = Add("f", "http://www.jibjab.com/f.flv");
    control->StallTimeoutSeconds = 60;

    // Held runs; gone runs and fails; its room goes to c, the first row
    // queued, though e and f were asked for first.
    control->StartSelected({1, 0});
    control->StartSelected({5, 4});
    control->StartSelected({3, 2});
    EXPECT_EQ(control->RunningCount(), 2);
    for (const auto &item : {f, e, d, c}) {
        EXPECT_TRUE(item->Downloading && item->Queued);
        EXPECT_EQ(Cell(item, ColStatus), QStringLiteral("queued"));
    }
    EXPECT_TRUE(control->IsAnyDownloading());
    control->DeleteRows({list.IndexOf(d.get())});
    control->StopDownload(f);
    EXPECT_FALSE(f->Queued);
    ASSERT_TRUE(Settles([&] { return c->Downloaded && e->Downloaded; }));
    EXPECT_EQ(StateOf(*gone), ItemState::Failed);
    EXPECT_TRUE(held->Downloading);

    QStringList order;
    for (const test::Request &request : server.Requests())
        order << QString::fromStdString(request.target).section('/', -1);
    ASSERT_EQ(order.size(), 4);
    EXPECT_EQ(QSet<QString>(order.begin(), order.begin() + 2), (QSet<QString>{"held.flv", "gone.flv"}));
    EXPECT_EQ(order.mid(2), (QStringList{"c.flv", "e.flv"}));
    EXPECT_EQ(control->RunningCount(), 1);

    // A higher limit, or none, starts what waits at once.
    control->SetMaxRunning(1);
    server.Route("http://www.jibjab.com/f.flv", Reply::Ok("f"));
    control->StartSelected({list.IndexOf(f.get())});
    EXPECT_TRUE(f->Queued);
    control->SetMaxRunning(0);
    ASSERT_TRUE(Settles([&] { return f->Downloaded.load(); }));
    EXPECT_FALSE(f->Queued);
    control->StopDownload(held);
    EXPECT_TRUE(AllReleased());
}

// Downloads need no thread of their own: with no room left for a new
// thread, started ones run on the threads there are, one after the other
// and several at once, and end whole.
TEST_F(DownloadControlTest, DownloadsRunWithoutRoomForANewThread)
{
    for (const char *name : {"a", "b", "c", "d", "e"})
        server.Route(std::string("http://www.jibjab.com/") + name + ".flv", Reply::Ok(std::string("video ") + name));
    // Two at once first: the test server has a thread for each of their
    // two connections, which the later downloads take up again.
    auto a = Add("a", "http://www.jibjab.com/a.flv");
    auto b = Add("b", "http://www.jibjab.com/b.flv");
    control->StartSelected({0, 1});
    ASSERT_TRUE(Settles([&] { return a->Downloaded && b->Downloaded && !control->IsAnyDownloading(); }));
    auto c = Add("c", "http://www.jibjab.com/c.flv");
    auto d = Add("d", "http://www.jibjab.com/d.flv");
    auto e = Add("e", "http://www.jibjab.com/e.flv");
    {
        test::NoRoomForThreads noThreads;
        if (!noThreads.Active())
            GTEST_SKIP() << "the address space cannot be limited here";
        control->StartDownload(c);
        ASSERT_TRUE(Settles([&] { return c->Downloaded && !c->Downloading; }));
        control->StartSelected({3, 4});
        ASSERT_TRUE(Settles([&] { return d->Downloaded && e->Downloaded && !control->IsAnyDownloading(); }));
    }
    EXPECT_EQ(test::ReadAll(dir.filePath("videos/e.flv")), "video e");
    EXPECT_TRUE(AllReleased());
}

TEST_F(DownloadControlTest, SeveralStartSkipsRunningItemsAndRestartsFailedOnes)
{
    server.Route("http://www.jibjab.com/slow.flv", Stall(100, 100'000));
    server.Route("http://www.jibjab.com/fine.flv", Reply::Ok("fine"));
    auto running = Add("slow", "http://www.jibjab.com/slow.flv");
    auto failed = Add("fine", "http://www.jibjab.com/fine.flv");
    failed->ResultCode = drNoConnection;
    control->StartDownload(running);
    control->StartSelected({0, 1});
    EXPECT_EQ(control->JobCount(), 2);
    ASSERT_TRUE(Settles([&] { return failed->Downloaded.load(); }));
    control->StopDownload(running);
}

TEST_F(DownloadControlTest, DeletingADownloadingRowStopsItsWorkerAndKeepsTheFile)
{
    server.Route("http://www.jibjab.com/a.flv", Stall(700, 100'000));
    server.Route("http://www.jibjab.com/b.flv", Reply::Ok("b"));
    auto a = Add("a", "http://www.jibjab.com/a.flv");
    auto b = Add("b", "http://www.jibjab.com/b.flv");
    auto c = Add("c", "http://www.jibjab.com/c.flv");
    std::weak_ptr<TDownloadItem> weakA = a;
    control->StartDownload(a);
    ASSERT_TRUE(Settles([&] { return a->Received == 700; }));

    control->DeleteRows({2, 0});
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0), b);
    a.reset();
    ASSERT_TRUE(AllReleased());
    EXPECT_TRUE(weakA.expired());
    EXPECT_EQ(QFile(dir.filePath("videos/a.flv")).size(), 700);
}

// The transfers are stalled and their stall timeout is ten minutes: an end
// within the bound is the exit's doing. (The bound ends a hung test; an exit
// takes well under a second.)
TEST_F(DownloadControlTest, ExitEndsAndJoinsRunningWorkersAtOnce)
{
    control->StallTimeoutSeconds = 600;
    for (int i = 0; i < 3; ++i) {
        const std::string url = "http://www.jibjab.com/s" + std::to_string(i) + ".flv";
        server.Route(url, Stall(100, 100'000));
        control->StartDownload(Add(QStringLiteral("s%1").arg(i), QString::fromStdString(url)));
    }
    ASSERT_TRUE(Settles([&] {
        return std::all_of(list.Items().begin(), list.Items().end(), [](const auto &item) { return item->Received == 100; });
    }));
    QElapsedTimer timer;
    timer.start();
    control.reset();
    EXPECT_LT(timer.elapsed(), 30'000);
}

}  // namespace
}  // namespace kavio

namespace kavio {
namespace {

// The history hears of a download once, when it ends downloaded; a failure
// or a stop is no download. A stopped worker's end is told when it lets the
// row's files go.
TEST_F(DownloadControlTest, ADownloadThatEndsDownloadedIsRecordedOnceAndNothingElseIs)
{
    server.Route("http://www.jibjab.com/done.flv", Reply::Ok("done video"));
    server.Route("http://www.jibjab.com/missing.flv", Reply::Status(404));
    server.Route("http://www.jibjab.com/held.flv", Stall(1000, 100'000));
    DownloadHistory history(dir.filePath(QStringLiteral("download-history.jsonl")));
    history.Load();
    control->History = &history;
    QList<const TDownloadItem *> gone;
    QObject::connect(control.get(), &DownloadControl::JobGone, [&](const TDownloadItem *item) { gone << item; });

    const DownloadItemPtr done = Add(QStringLiteral("done"), QStringLiteral("http://www.jibjab.com/done.flv"));
    const DownloadItemPtr missing = Add(QStringLiteral("missing"), QStringLiteral("http://www.jibjab.com/missing.flv"));
    const DownloadItemPtr held = Add(QStringLiteral("held"), QStringLiteral("http://www.jibjab.com/held.flv"));
    control->StartSelected({0, 1, 2});
    ASSERT_TRUE(Settles([&] { return done->Downloaded && missing->ResultCode != drNone && held->Received > 0; }));
    control->StopDownload(held);
    EXPECT_TRUE(control->HasJobOf(held.get()));
    ASSERT_TRUE(Settles([&] { return gone.contains(held.get()); }));
    EXPECT_FALSE(control->HasJobOf(held.get()));

    ASSERT_EQ(history.Records().size(), 1);
    EXPECT_EQ(history.Records()[0].Name, QStringLiteral("done"));
    EXPECT_EQ(history.Records()[0].File, done->FilePath);
    EXPECT_EQ(history.Records()[0].Size, qint64(QByteArray("done video").size()));
    EXPECT_TRUE(done->OwnFile && held->OwnFile);
    EXPECT_FALSE(missing->OwnFile);
}

// What yt-dlp read of the video goes into its record: the id at its site and the title.
TEST_F(DownloadControlTest, TheRecordOfAVideoYtdlpReadHoldsItsIdSiteAndTitle)
{
    const QString ytdlp = test::YtdlpStandIn(dir.filePath(QStringLiteral("yt-dlp")), QStringLiteral("abc12345"),
                                             QStringLiteral("A Title"), QStringLiteral("http://cdn.videos.example/v.mp4"));
    server.Route("http://videos.example/watch?v=abc12345", Reply::Ok("<html><body>a player</body></html>"));
    server.Route("http://cdn.videos.example/v.mp4",
                 Reply::Ok((QByteArray("\x00\x00\x00\x18" "ftypisom", 12) + QByteArray(500, 'v')).toStdString()));
    DownloadHistory history(dir.filePath(QStringLiteral("download-history.jsonl")));
    history.Load();
    control->History = &history;
    control->UseYtdlp = true;
    control->Ytdlp.Program = ytdlp;
    const DownloadItemPtr item = Add(QStringLiteral("page"), QStringLiteral("http://videos.example/watch?v=abc12345"));
    control->StartDownload(item);
    ASSERT_TRUE(Settles([&] { return item->Downloaded && !item->Downloading; })) << item->Cause.toStdString();
    ASSERT_EQ(history.Records().size(), 1);
    EXPECT_EQ(history.Records()[0].VideoId, QStringLiteral("abc12345"));
    EXPECT_EQ(history.Records()[0].Site, QStringLiteral("Videos"));
    EXPECT_EQ(history.Records()[0].Title, QStringLiteral("A Title"));
    EXPECT_TRUE(history.FindVideo(QStringLiteral("videos"), QStringLiteral("abc12345")));
}

}  // namespace
}  // namespace kavio
