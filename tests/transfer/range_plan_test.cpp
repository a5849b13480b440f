// The range plan of a file in parts: the ranges a file holds, its plan
// beside it as a file from disk that is read only when it can be trusted,
// and a file in parts through the real engine against a local server,
// stopped, killed, restarted with and without its plan, cut, changed on
// the server; every finished file compared byte for byte.
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "transfer/range_plan.h"
#include "transfer/transfer.h"
#include "transfer/transfer_engine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace kavio {
namespace {

using test::Gate;
using test::HttpTestServer;
using test::ReadAll;
using test::Reply;

constexpr std::int64_t kMiB = 1024 * 1024;

// --- the ranges a file holds ----------------------------------------------------

TEST(RangeSet, MergesWhatTouchesAndTellsWhatIsMissing)
{
    RangeSet held;
    held.Add(10, 20);
    held.Add(30, 40);
    held.Add(20, 25);  // touches the first
    held.Add(38, 50);  // overlaps the second
    held.Add(5, 5);    // empty: nothing
    EXPECT_EQ(held.Ranges(), (std::vector<RangeSet::Range>{{10, 25}, {30, 50}}));
    EXPECT_EQ(held.Bytes(), 35);
    EXPECT_EQ(held.ContiguousEnd(), 0);
    EXPECT_EQ(held.Missing(60), (std::vector<RangeSet::Range>{{0, 10}, {25, 30}, {50, 60}}));
    EXPECT_EQ(held.NextHeldAfter(12, 60), 30);
    EXPECT_EQ(held.NextHeldAfter(40, 60), 60);
    held.Add(0, 10);
    held.Add(25, 30);
    held.Add(50, 60);
    EXPECT_EQ(held.Ranges(), (std::vector<RangeSet::Range>{{0, 60}}));
    EXPECT_TRUE(held.Covers(60));
    EXPECT_TRUE(held.Missing(60).empty());
}

// --- the plan beside a file, as data from disk --------------------------------

class PlanFileTest : public testing::Test {
protected:
    QString File() const { return dir.filePath(QStringLiteral("clip.flv")); }
    void MakeFile(std::int64_t length)
    {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(length));
    }

    QTemporaryDir dir;
};

TEST_F(PlanFileTest, APlanWrittenIsReadBackAndGoesWithItsFile)
{
    MakeFile(1000);
    RangePlan plan{"\"v1\"", 1000, {}};
    plan.Held.Add(0, 100);
    plan.Held.Add(500, 700);
    ASSERT_EQ(WritePlan(File(), plan), 0);
    const std::optional<RangePlan> read = ReadPlan(File());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->Validator, plan.Validator);
    EXPECT_EQ(read->Total, 1000);
    EXPECT_EQ(read->Held.Ranges(), plan.Held.Ranges());
    RemovePlan(File());
    EXPECT_FALSE(QFileInfo::exists(PlanFileOf(File())));
}

struct BadPlan {
    const char *name;
    QByteArray text;
};

void PrintTo(const BadPlan &c, std::ostream *os) { *os << c.name; }

class BadPlanTest : public PlanFileTest, public testing::WithParamInterface<BadPlan> {};

// Whatever the file beside holds, a plan is taken only when every part of
// it can be: anything else is no plan, and the file is taken up as one
// without.
TEST_P(BadPlanTest, IsNoPlan)
{
    MakeFile(1000);
    test::Write(PlanFileOf(File()), GetParam().text);
    EXPECT_FALSE(ReadPlan(File()).has_value());
}

QByteArray Plan(const char *validator, const char *total, const char *held)
{
    return QByteArray(R"({"kind":"kavio-parts","version":1,"validator":)") + validator + R"(,"total":)" + total +
           R"(,"held":)" + held + "}";
}

INSTANTIATE_TEST_SUITE_P(Plans, BadPlanTest, testing::Values(
    BadPlan{"NotJson", "{\"kind\":\"kavio-parts\","},
    BadPlan{"AnotherKind", R"({"kind":"kavio-download-list","version":1,"validator":"\"v1\"","total":1000,"held":[]})"},
    BadPlan{"AnotherVersion", R"({"kind":"kavio-parts","version":2,"validator":"\"v1\"","total":1000,"held":[]})"},
    BadPlan{"NoValidator", Plan("\"\"", "1000", "[[0,10]]")},
    BadPlan{"AValidatorNoHeaderCarries", Plan("\"\\\"v1\\\"\\r\\nX: y\"", "1000", "[[0,10]]")},
    BadPlan{"ALengthOtherThanTheFiles", Plan("\"\\\"v1\\\"\"", "999", "[[0,10]]")},
    BadPlan{"ANegativeLength", Plan("\"\\\"v1\\\"\"", "-1000", "[[0,10]]")},
    BadPlan{"AFractionalByte", Plan("\"\\\"v1\\\"\"", "1000", "[[0,10.5]]")},
    BadPlan{"ARangePastTheEnd", Plan("\"\\\"v1\\\"\"", "1000", "[[900,1001]]")},
    BadPlan{"RangesOutOfOrder", Plan("\"\\\"v1\\\"\"", "1000", "[[500,600],[0,10]]")},
    BadPlan{"RangesThatOverlap", Plan("\"\\\"v1\\\"\"", "1000", "[[0,100],[50,200]]")},
    BadPlan{"AnEmptyRange", Plan("\"\\\"v1\\\"\"", "1000", "[[10,10]]")},
    BadPlan{"ARangeOfThreeNumbers", Plan("\"\\\"v1\\\"\"", "1000", "[[0,10,20]]")},
    BadPlan{"TooManyRanges", [] {
        QByteArray held = "[";
        for (int i = 0; i <= MaxPlanRanges; ++i)
            held += (i ? "," : "") + QByteArray::number(i * 2) + "," + QByteArray::number(i * 2 + 1);
        held.replace(",", "],[");
        return Plan("\"\\\"v1\\\"\"", "1000000", "[" + held + "]]");
    }()},
    BadPlan{"LargerThanAPlanCanBe", QByteArray(MaxPlanBytes + 1, ' ')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlanFileTest, APlanIsNeverReadNorWrittenThroughALink)
{
    MakeFile(1000);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    RangePlan plan{"\"v1\"", 1000, {}};
    plan.Held.Add(0, 10);
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    ASSERT_TRUE(QFile::copy(File(), other));
    ASSERT_EQ(WritePlan(other, plan), 0);
    ASSERT_TRUE(QFile::rename(PlanFileOf(other), elsewhere));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(PlanFileOf(File())).constData()),
              0);
    EXPECT_FALSE(ReadPlan(File()).has_value());

    // Written, the link itself is replaced; what it leads to stays as it was.
    const QByteArray before = ReadAll(elsewhere);
    plan.Held.Add(20, 30);
    ASSERT_EQ(WritePlan(File(), plan), 0);
    EXPECT_FALSE(QFileInfo(PlanFileOf(File())).isSymLink());
    EXPECT_EQ(ReadAll(elsewhere), before);
    ASSERT_TRUE(ReadPlan(File()).has_value());
}

// --- a file in parts through the engine --------------------------------------------

constexpr std::int64_t kSize = 12 * kMiB;
constexpr const char *kValidator = "\"v1\"";

// The file as a server that offers ranges names it; shift makes another
// file of the same length.
Reply Ranged(const char *etag = kValidator, std::int64_t shift = 0)
{
    Reply r = Reply::Generated(kSize);
    r.generatedShift = shift;
    r.ranges = true;
    r.headers.emplace_back("ETag", etag);
    return r;
}

Reply DroppedAfter(Reply r, std::int64_t bytes)
{
    r.dropAfter = bytes;
    return r;
}

QByteArray Served(std::int64_t shift = 0)
{
    return QByteArray::fromStdString(test::GeneratedBody(kSize, shift));
}

// What a transfer tells: its counts, and a stop the test asks for.
class Sink final : public FetchSink {
public:
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t received) override { m_received = received; }
    void Progress(std::int64_t, std::int64_t) override {}
    StopRequest Stop() const override { return m_stop.load(); }

    std::int64_t Got() const { return m_received.load(); }
    void Ask(StopRequest stop)
    {
        m_stop = stop;
        TransferEngine::Instance().Wake();
    }

private:
    std::atomic<std::int64_t> m_received{0};
    std::atomic<StopRequest> m_stop{StopRequest::None};
};

// A transfer started on the engine, whose result the test waits for.
class Under {
public:
    Under(const FetchOptions &options, Sink &sink)
    {
        Transfer::Start(options, sink, [this](FetchResult result) {
            const std::lock_guard lock(m_mutex);
            m_result = std::move(result);
            m_over.notify_all();
        });
    }
    FetchResult Wait()
    {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_over.wait_for(lock, std::chrono::seconds(60), [this] { return m_result.has_value(); }));
        return m_result.value_or(FetchResult{});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    std::optional<FetchResult> m_result;
};

// What is on disk before the run the case looks at.
enum class Before {
    Nothing,
    StoppedWithPlan,     // a stop while every part was midway, the plan beside
    StoppedWithoutPlan,  // the same, its plan lost
    Killed,              // the file and its plan as they were on disk midway
};

struct PlanCase {
    const char *name;
    Before before;
    std::vector<Reply> replies;  // the answers of the run looked at, the last repeating
    std::int64_t shift;          // what the file holds at its end: the served file, shifted so
    bool asksFirstGap;           // its first request asks for the first byte the file lacked, else for the whole
    bool onlyWhatIsMissing;      // no request begins within what the file held
};

void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }

class PlanRunTest : public testing::TestWithParam<PlanCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qunsetenv("http_proxy");
    }

    QString File() const { return dir.filePath(QStringLiteral("clip.flv")); }

    FetchOptions Options() const
    {
        FetchOptions options;
        options.Url = QString::fromStdString(server.Url("/v"));
        options.FileName = File();
        options.ExistingFile = ExistingFileRule::Replace;
        options.InParts = true;
        options.ConnectionsPerDownload = 4;
        options.Retry = RetryPolicy{5, 1};
        return options;
    }

    // A file in four parts held midway at the server: the first answer
    // after 2 MiB, each other part after 1 MiB. Returns once the client
    // has taken all of it and the plan beside the file lists it (written
    // through a quarter of a second after the last byte).
    std::unique_ptr<Under> HoldMidway(Sink &sink)
    {
        std::vector<Reply> replies{Reply(Ranged()).HeldAt(2 * kMiB, std::make_shared<Gate>())};
        for (int i = 0; i < 3; ++i)
            replies.push_back(Reply(Ranged()).HeldAt(kMiB, std::make_shared<Gate>()));
        replies.push_back(Ranged());
        server.RouteSequence("/v", replies);
        auto under = std::make_unique<Under>(Options(), sink);
        EXPECT_TRUE(test::HoldsWithoutEvents([&] { return sink.Got() == 5 * kMiB; }, 60'000)) << sink.Got();
        EXPECT_TRUE(test::HoldsWithoutEvents([&] {
            const std::optional<RangePlan> plan = ReadPlan(File());
            return plan && plan->Held.Bytes() == 5 * kMiB;
        }, 60'000));
        return under;
    }

    // The plan of a file stopped or left midway: what it lists is in the
    // file, as served; the file has its whole length.
    void CheckHeld(const RangePlan &plan)
    {
        EXPECT_EQ(plan.Validator, QByteArray(kValidator));
        EXPECT_EQ(plan.Total, kSize);
        EXPECT_EQ(plan.Held.Ranges().size(), 4u);
        EXPECT_EQ(plan.Held.Bytes(), 5 * kMiB);
        EXPECT_EQ(QFileInfo(File()).size(), kSize);
        const QByteArray file = ReadAll(File());
        const QByteArray served = Served();
        for (const auto &[from, to] : plan.Held.Ranges())
            EXPECT_TRUE(file.mid(from, to - from) == served.mid(from, to - from)) << from << "-" << to;
    }

    // Puts what the case needs on disk; the plan it leaves, if any.
    std::optional<RangePlan> Prepare(Before before)
    {
        if (before == Before::Nothing)
            return std::nullopt;
        Sink sink;
        std::unique_ptr<Under> under = HoldMidway(sink);
        const QString kept = dir.filePath(QStringLiteral("kept"));
        if (before == Before::Killed) {
            // What the disk holds at this moment is what a kill leaves.
            EXPECT_TRUE(QFile::copy(File(), kept));
            EXPECT_TRUE(QFile::copy(PlanFileOf(File()), kept + QStringLiteral(".kavio-parts")));
        }
        sink.Ask(before == Before::Killed ? FetchSink::StopRequest::Now : FetchSink::StopRequest::AfterThisRead);
        const FetchResult stopped = under->Wait();
        EXPECT_EQ(int(stopped.Outcome), int(FetchOutcome::Stopped));
        // A stop keeps every byte that arrived and was proved.
        EXPECT_EQ(stopped.Received, 5 * kMiB);
        EXPECT_EQ(stopped.Held.Bytes(), 5 * kMiB);
        if (before == Before::Killed) {
            QFile::remove(File());
            QFile::remove(PlanFileOf(File()));
            EXPECT_TRUE(QFile::rename(kept, File()));
            EXPECT_TRUE(QFile::rename(kept + QStringLiteral(".kavio-parts"), PlanFileOf(File())));
        }
        const std::optional<RangePlan> plan = ReadPlan(File());
        EXPECT_TRUE(plan.has_value());
        if (plan)
            CheckHeld(*plan);
        if (before == Before::StoppedWithoutPlan)
            RemovePlan(File());
        return plan;
    }

    QTemporaryDir dir;
    HttpTestServer server;
};

TEST_P(PlanRunTest, FetchesWhatTheFileLacksAndEndsWithTheServersFile)
{
    const PlanCase &c = GetParam();
    const std::optional<RangePlan> before = Prepare(c.before);
    const std::size_t asked = server.Requests().size();
    server.RouteSequence("/v", c.replies);

    FetchOptions options = Options();
    const bool takenUp = Transfer::TakeUp(options, kValidator, kSize);
    EXPECT_EQ(takenUp, c.before == Before::StoppedWithPlan || c.before == Before::Killed);
    Sink sink;
    const FetchResult result = Under(options, sink).Wait();

    ASSERT_EQ(int(result.Outcome), int(FetchOutcome::Completed)) << result.Cause.toStdString();
    EXPECT_EQ(result.Received, kSize);
    EXPECT_TRUE(ReadAll(File()) == Served(c.shift));
    EXPECT_FALSE(QFileInfo::exists(PlanFileOf(File())));
    const std::vector<test::Request> requests = server.Requests();
    ASSERT_GT(requests.size(), asked);
    const auto range = requests[asked].headers.find("range");
    if (c.asksFirstGap) {
        ASSERT_NE(range, requests[asked].headers.end());
        EXPECT_EQ(range->second, "bytes=" + std::to_string(before->Held.Missing(kSize).front().first) + "-");
        EXPECT_EQ(requests[asked].headers.at("if-range"), kValidator);
    } else {
        EXPECT_EQ(range, requests[asked].headers.end());
    }
    if (!c.onlyWhatIsMissing)
        return;
    const std::vector<RangeSet::Range> missing = before->Held.Missing(kSize);
    for (std::size_t i = asked; i < requests.size(); ++i) {
        ASSERT_TRUE(requests[i].headers.count("range"));
        const std::int64_t from = std::stoll(requests[i].headers.at("range").substr(6));
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(),
                                [from](const auto &gap) { return from >= gap.first && from < gap.second; }))
            << "asked again from byte " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PlanRunTest, testing::Values(
    PlanCase{"AFreshFileComesInParts", Before::Nothing, {Ranged()}, 0, false, false},
    PlanCase{"ACutPartIsTakenUpWhereItBrokeOff", Before::Nothing, {Ranged(), DroppedAfter(Ranged(), kMiB), Ranged()}, 0,
             false, false},
    PlanCase{"AStoppedFileAsksOnlyForWhatItLacks", Before::StoppedWithPlan, {Ranged()}, 0, true, true},
    PlanCase{"AKilledFileAsksOnlyForWhatItsPlanLacks", Before::Killed, {Ranged()}, 0, true, true},
    PlanCase{"WithoutItsPlanAFileStartsAgainFromItsFirstByte", Before::StoppedWithoutPlan, {Ranged()}, 0, false,
             false},
    PlanCase{"AFileChangedOnTheServerStartsAgainFromItsFirstByte", Before::StoppedWithPlan, {Ranged("\"v2\"", 1)}, 1,
             true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A part cut short goes on from where it broke off, on a connection of its
// own: the range it asks for begins at the cut.
TEST_F(PlanRunTest, ACutPartAsksForTheRestOfItsRange)
{
    // The first answer waits at 2 MiB until the cut part has been asked for
    // again, so that no answer brings that part's range meanwhile.
    const auto first = std::make_shared<Gate>();
    server.RouteSequence("/v", {Reply(Ranged()).HeldAt(2 * kMiB, first), DroppedAfter(Ranged(), kMiB), Ranged()});
    const auto starts = [&] {
        std::vector<std::int64_t> from;
        for (const test::Request &request : server.Requests()) {
            if (request.headers.count("range"))
                from.push_back(std::stoll(request.headers.at("range").substr(6)));
        }
        return from;
    };
    Sink sink;
    Under under(Options(), sink);
    // One of the parts is dropped after a mebibyte; it goes on from its cut,
    // where no part began.
    const auto cutOneAsked = [&] {
        const std::vector<std::int64_t> from = starts();
        return std::any_of(from.begin(), from.end(), [&](std::int64_t a) {
            return std::find(from.begin(), from.end(), a + kMiB) != from.end();
        });
    };
    EXPECT_TRUE(test::HoldsWithoutEvents(cutOneAsked, 60'000)) << [&] {
        std::string all;
        for (const std::int64_t from : starts())
            all += " " + std::to_string(from);
        return "asked from" + all;
    }();
    first->Open();
    const FetchResult result = under.Wait();
    ASSERT_EQ(int(result.Outcome), int(FetchOutcome::Completed)) << result.Cause.toStdString();
    EXPECT_TRUE(ReadAll(File()) == Served());
}

}  // namespace
}  // namespace kavio
