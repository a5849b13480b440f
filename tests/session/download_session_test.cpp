// The download session driven as a front end without a window would drive
// it (a remote page, a headless run): rows added, started, stopped, retried
// and deleted through its interface, and followed through its signals alone;
// every downloaded file compared byte for byte.
#include "history/download_history.h"
#include "session/download_session.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

namespace kavio {
namespace {

using test::Gate;
using test::HttpTestServer;
using test::Reply;

// Above each byte count at which a gate holds a reply here (1000, 100 KiB, 200 KiB), so a held
// download has more to come. Whole compares against a generated body of this same size.
constexpr std::int64_t kSize = 600 * 1024;

// What the signals told, in their order, by row name.
class Observer {
public:
    // The slots capture this observer by address and no context object ends the connections, so
    // the session must not signal once the observer is destroyed.
    explicit Observer(DownloadSession &session)
    {
        QObject::connect(&session, &DownloadSession::RowsAdded, [this](int first, int last) {
            told << QStringLiteral("rows %1-%2 added").arg(first).arg(last);
        });
        // The row number is looked up while the signal runs, which relies on the row still being
        // in place at that moment.
        QObject::connect(&session, &DownloadSession::RowAboutToBeRemoved,
                         [this, &session](int row) { told << session.Item(row)->Name + QStringLiteral(" removed"); });
        QObject::connect(&session, &DownloadSession::Started, [this] { told << QStringLiteral("started"); });
        QObject::connect(&session, &DownloadSession::Stopped,
                         [this](const DownloadItemPtr &item) { told << item->Name + QStringLiteral(" stopped"); });
        QObject::connect(&session, &DownloadSession::Downloaded,
                         [this](const DownloadItemPtr &item) { told << item->Name + QStringLiteral(" downloaded"); });
        QObject::connect(&session, &DownloadSession::DownloadFailed, [this](const DownloadItemPtr &item, DownloadResult) {
            told << item->Name + QStringLiteral(" failed");
        });
        QObject::connect(&session, &DownloadSession::Ended,
                         [this](const DownloadItemPtr &item, const DownloadEnd &) { told << item->Name + QStringLiteral(" ended"); });
        // Kept apart from `told`, so that tests can compare `told` exactly, or count its lines,
        // without depending on when a job goes.
        QObject::connect(&session, &DownloadSession::JobGone, [this](const TDownloadItem *item) { gone << item->Name; });
        // Holds the latest count per name, each report replacing the one before; a row that has
        // not reported reads as 0 through value().
        QObject::connect(&session, &DownloadSession::Progressed,
                         [this](const TDownloadItem *item, std::int64_t received, bool) { progress[item->Name] = received; });
    }

    QStringList told;
    QStringList gone;
    QHash<QString, std::int64_t> progress;
};

class DownloadSessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The server stands in for every site: addresses are the sites' own.
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        session->OptionsInPlace().ResumeDelayMs = 1;
    }
    // The session goes first, while the observer and the server still live. Left to the members'
    // own destruction, the observer, declared last, would go before the session whose signals call
    // into it.
    void TearDown() override
    {
        session.reset();
        qunsetenv("http_proxy");
    }

    // The file lies in a folder `videos` that is not made here, so a run that writes it needs the
    // folder made on the way.
    DownloadItemPtr Item(const QString &name)
    {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = name;
        item->Url = QStringLiteral("http://www.jibjab.com/%1.flv").arg(name);
        item->FilePath = dir.filePath(QStringLiteral("videos/%1.flv").arg(name));
        return item;
    }
    // The key the server is given for a row's reply. It must stay equal to the Url that Item
    // builds, and is a whole address because the request comes through the proxy.
    std::string Route(const QString &name) const { return QStringLiteral("http://www.jibjab.com/%1.flv").arg(name).toStdString(); }

    // qWaitFor processes events while it waits, so signals queued for this thread are delivered
    // meanwhile. False after 30 seconds without the condition.
    static bool Settles(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, 30'000); }
    // A file that cannot be opened counts as not whole, and so does one that is shorter, longer or
    // different in a byte.
    static bool Whole(const DownloadItemPtr &item)
    {
        QFile file(item->FilePath);
        return file.open(QIODevice::ReadOnly) && file.readAll().toStdString() == test::GeneratedBody(kSize);
    }

    QTemporaryDir dir;
    HttpTestServer server;
    std::unique_ptr<DownloadSession> session = std::make_unique<DownloadSession>();
    // Initialised from *session, so it has to be declared after it.
    Observer observer{*session};
};

TEST_F(DownloadSessionTest, AFrontEndAddsRowsStartsThemAndFollowsThemToTheirEnds)
{
    server.Route(Route("one"), Reply::Generated(kSize));
    server.Route(Route("two"), Reply::Generated(kSize));
    const DownloadItemPtr one = Item("one");
    const DownloadItemPtr two = Item("two");
    session->Add({one, two});
    ASSERT_EQ(session->Count(), 2);
    EXPECT_EQ(session->IndexOf(two.get()), 1);

    session->StartRows({0, 1});
    // Read before events are processed again: StartRows itself marks both rows.
    EXPECT_TRUE(one->Downloading && two->Downloading);
    // Six lines: one for the rows added, one for the start of both together, then downloaded and
    // ended for each of the two.
    ASSERT_TRUE(Settles([&] { return observer.told.count() == 6; })) << observer.told.join('\n').toStdString();

    // Just the first two lines have a fixed place. Two downloads at once may finish in either
    // order, so below each row is checked against itself.
    EXPECT_EQ(observer.told.mid(0, 2), (QStringList{"rows 0-1 added", "started"}));
    for (const QString &name : {QStringLiteral("one"), QStringLiteral("two")}) {
        // Each row's end after its video is on disk.
        EXPECT_LT(observer.told.indexOf(name + " downloaded"), observer.told.indexOf(name + " ended"));
    }
    EXPECT_TRUE(one->Downloaded && two->Downloaded);
    EXPECT_TRUE(Whole(one));
    EXPECT_TRUE(Whole(two));
    // The jobs are waited for separately, since a row's end does not show that its job has gone;
    // the job counts below are checked after that.
    ASSERT_TRUE(Settles([&] { return observer.gone.count() == 2; }));
    EXPECT_FALSE(session->HasJobOf(one.get()));
    EXPECT_EQ(session->LiveJobCount(), 0);
    EXPECT_FALSE(session->IsAnyDownloading());
}

TEST_F(DownloadSessionTest, AStoppedRowIsIdleWithItsFileAndItsJobGoneWithoutAnEnd)
{
    const auto gate = std::make_shared<Gate>();
    // The reply stops at 200 of its 600 KiB, so the download cannot finish before it is stopped.
    server.Route(Route("held"), Reply::Generated(kSize).HeldAt(200 * 1024, gate));
    const DownloadItemPtr held = Item("held");
    session->Add({held});
    session->Start(held);
    ASSERT_TRUE(gate->WaitReached());
    // Reaching the gate tells what the server sent; a count above 0 tells that the row received
    // some of it before Stop.
    ASSERT_TRUE(Settles([&] { return observer.progress.value("held") > 0; }));

    session->Stop(held);
    EXPECT_FALSE(held->Downloading);
    // Waited for with the gate still shut: the job must go without the rest of the reply.
    ASSERT_TRUE(Settles([&] { return observer.gone.contains("held"); }));
    gate->Open();
    // The whole list is compared, so a late "held ended" or "held downloaded" would fail it.
    EXPECT_EQ(observer.told, (QStringList{"rows 0-0 added", "started", "held stopped"}));
    EXPECT_FALSE(held->Downloaded);
    EXPECT_TRUE(QFile::exists(held->FilePath)) << "the partial file stays";
}

TEST_F(DownloadSessionTest, AFailedRowRunsAgainOnRetryAndOnlyAFailedOne)
{
    // The first request gets the 404 and the second the video, so the first run fails and the
    // retry succeeds.
    server.RouteSequence(Route("flaky"), {Reply::Status(404), Reply::Generated(kSize)});
    server.Route(Route("fine"), Reply::Generated(kSize));
    const DownloadItemPtr flaky = Item("flaky");
    const DownloadItemPtr fine = Item("fine");
    session->Add({flaky, fine});
    session->StartRows({0, 1});
    ASSERT_TRUE(Settles([&] { return observer.told.contains("flaky ended") && observer.told.contains("fine ended"); }));
    EXPECT_TRUE(observer.told.contains("flaky failed"));
    EXPECT_NE(flaky->ResultCode, drNone);

    session->Retry({0, 1});
    // The line from the first run is still in the list, so the second run's end is the second of
    // its kind.
    ASSERT_TRUE(Settles([&] { return observer.told.count("flaky ended") == 2; }));
    EXPECT_TRUE(flaky->Downloaded);
    EXPECT_EQ(flaky->ResultCode, drNone);
    EXPECT_TRUE(Whole(flaky));
    EXPECT_EQ(server.CountRequests(Route("fine")), 1) << "a downloaded row is not started again";
}

TEST_F(DownloadSessionTest, BeyondTheLimitStartsWaitAndGoInRowOrder)
{
    SessionOptions options = session->Options();
    options.MaxRunning = 1;
    session->SetOptions(options);
    const auto gate = std::make_shared<Gate>();
    server.Route(Route("first"), Reply::Generated(kSize).HeldAt(1000, gate));
    server.Route(Route("second"), Reply::Generated(kSize));
    server.Route(Route("third"), Reply::Generated(kSize));
    const QList<DownloadItemPtr> items{Item("first"), Item("second"), Item("third")};
    session->Add(items);
    // Given out of order on purpose: if the order of the call counted, row 2 would run first and
    // the gate, which is on row 0, would not be reached.
    session->StartRows({2, 0, 1});
    ASSERT_TRUE(gate->WaitReached());
    EXPECT_EQ(session->RunningCount(), 1);
    EXPECT_TRUE(items[1]->Queued && items[2]->Queued);

    gate->Open();
    // Two lines for the adding and the start, then downloaded and ended for each of three rows.
    ASSERT_TRUE(Settles([&] { return observer.told.count() == 2 + 6; })) << observer.told.join('\n').toStdString();
    // With one running at a time, a row's video can be complete only after the row before it has
    // ended.
    EXPECT_LT(observer.told.indexOf("first ended"), observer.told.indexOf("second downloaded"));
    EXPECT_LT(observer.told.indexOf("second ended"), observer.told.indexOf("third downloaded"));
    for (const DownloadItemPtr &item : items)
        EXPECT_TRUE(Whole(item)) << item->Name.toStdString();
}

TEST_F(DownloadSessionTest, DeletedRowsGoHighestFirstTheirDownloadsStopped)
{
    const auto gate = std::make_shared<Gate>();
    server.Route(Route("a"), Reply::Generated(kSize).HeldAt(1000, gate));
    const QList<DownloadItemPtr> items{Item("a"), Item("b"), Item("c")};
    session->Add(items);
    session->Start(items[0]);
    ASSERT_TRUE(gate->WaitReached());

    // Highest first keeps the numbers valid: were row 0 removed first, "c" would move from row 2
    // to row 1.
    session->Delete({0, 2});
    // The line for the added rows is skipped. The running row's download is stopped without an "a
    // stopped" line.
    EXPECT_EQ(observer.told.mid(1), (QStringList{"started", "c removed", "a removed"}));
    ASSERT_EQ(session->Count(), 1);
    EXPECT_EQ(session->Item(0), items[1]);
    ASSERT_TRUE(Settles([&] { return observer.gone.contains("a"); }));
    gate->Open();
}

// The schedule, by the session's time of day: outside its window (here
// across midnight) a start waits queued and a running download stops as
// Stop does; back inside, both go on to their ends, and the tip of when
// they resume is gone.
TEST_F(DownloadSessionTest, TheScheduleHoldsDownloadsOutsideItsWindowAndLetsThemGoInsideIt)
{
    // Half a minute before the window opens. The session reads this variable as its clock, so the
    // test moves time by assigning to it.
    QDateTime now(QDate(2027, 1, 4), QTime(21, 59, 30));
    session->Now = [&now] { return now; };
    SessionOptions options = session->Options();
    options.Scheduled = true;
    // The window runs from minute 1320 to minute 360; a start later than the end means that it
    // spans midnight.
    options.WindowStartMinute = 22 * 60;
    options.WindowEndMinute = 6 * 60;
    session->SetOptions(options);
    EXPECT_EQ(session->ResumesAt(), QTime(22, 0));

    const auto held = std::make_shared<Gate>();
    server.Route(Route("late"), Reply::Generated(kSize));
    server.Route(Route("night"), Reply::Generated(kSize).HeldAt(100 * 1024, held));
    const DownloadItemPtr late = Item("late");
    const DownloadItemPtr night = Item("night");
    session->Add({late, night});
    session->StartRows({0});
    // A start that waits has both flags set while nothing runs, so Downloading alone does not mean
    // that a transfer is under way.
    EXPECT_TRUE(late->Downloading && late->Queued);
    EXPECT_EQ(session->RunningCount(), 0);

    // Exactly 22:00 is already inside the window.
    now = QDateTime(QDate(2027, 1, 4), QTime(22, 0));
    session->FollowSchedule();
    EXPECT_EQ(session->ResumesAt(), std::nullopt);
    ASSERT_TRUE(Settles([&] { return late->Downloaded && !late->Downloading; }));
    EXPECT_TRUE(Whole(late));

    session->StartRows({1});
    ASSERT_TRUE(held->WaitReached());
    // Exactly 6:00 is already outside: the end minute does not belong to the window, and the next
    // opening is 22:00 the same day.
    now = QDateTime(QDate(2027, 1, 5), QTime(6, 0));
    session->FollowSchedule();
    EXPECT_TRUE(night->Stopped && !night->Downloading);
    EXPECT_EQ(session->ResumesAt(), QTime(22, 0));
    held->Open();
    EXPECT_EQ(server.CountRequests(Route("night")), 1);
    // Hours go by: the stopped run is long over.
    ASSERT_TRUE(Settles([&] { return observer.gone.contains(QStringLiteral("night")); }));

    // Replaces the gated reply before the window opens again; the generated body has the same
    // size, so Whole can check the finished file.
    server.Route(Route("night"), Reply::Generated(kSize));
    now = QDateTime(QDate(2027, 1, 5), QTime(22, 30));
    session->FollowSchedule();
    // FollowSchedule clears the mark itself, before events are processed again.
    EXPECT_FALSE(night->Stopped);
    ASSERT_TRUE(Settles([&] { return night->Downloaded && !night->Downloading; }))
        << int(night->ResultCode) << " " << night->Cause.toStdString() << " " << observer.told.join('|').toStdString();
    EXPECT_TRUE(Whole(night));
    // The row that finished the night before is not asked for again when the window reopens.
    EXPECT_EQ(server.CountRequests(Route("late")), 1);
}

TEST_F(DownloadSessionTest, EveryDownloadedRowIsRecordedInTheHistoryTheFrontEndGives)
{
    DownloadHistory history(dir.filePath("download-history.jsonl"));
    session->OptionsInPlace().History = &history;
    server.Route(Route("kept"), Reply::Generated(kSize));
    const DownloadItemPtr kept = Item("kept");
    session->Add({kept});
    session->Start(kept);
    // The entry is looked up as soon as the end is told, so it has to be recorded by then. Find
    // takes the row's own address.
    ASSERT_TRUE(Settles([&] { return observer.told.contains("kept ended"); }));
    EXPECT_TRUE(history.Find(kept->Url).has_value());
}

}  // namespace
}  // namespace kavio
