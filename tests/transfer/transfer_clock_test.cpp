// The waits of a transfer go by the clock it is given: the silence after
// which an answer counts as cut, and the wait before a cut transfer is
// taken up again. A test clock that moves only when told holds them for as
// long as the test wants, and ends them at once when it moves.
#include "support/event_wait.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "transfer/http_transfer.h"
#include "transfer/transfer.h"
#include "transfer/transfer_engine.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

const std::string kBody = test::GeneratedBody(300'000);

class ClockSink final : public FetchSink {
public:
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t received) override { m_received = received; }
    void Progress(std::int64_t, std::int64_t) override {}
    void Resuming(bool waiting) override
    {
        if (waiting)
            m_waits.fetch_add(1);
    }
    StopRequest Stop() const override { return StopRequest::None; }

    std::atomic<std::int64_t> m_received{0};
    std::atomic<int> m_waits{0};
};

// Where a result lands from the engine's thread.
class Landing {
public:
    void Take(FetchResult result)
    {
        const std::lock_guard lock(m_mutex);
        m_result = std::move(result);
        m_over.notify_all();
    }
    bool Came() const
    {
        const std::lock_guard lock(m_mutex);
        return m_result.has_value();
    }
    // Only a bound that ends a hung test: with its clock moved, the
    // transfer is over at once.
    std::optional<FetchResult> Wait()
    {
        std::unique_lock lock(m_mutex);
        m_over.wait_for(lock, std::chrono::seconds(30), [this] { return m_result.has_value(); });
        return m_result;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_over;
    std::optional<FetchResult> m_result;
};

class TransferClockTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qunsetenv("http_proxy");
    }

    FetchOptions Options()
    {
        FetchOptions options;
        options.Url = QString::fromStdString(server.Url("/v"));
        options.FileName = dir.filePath(QStringLiteral("a.flv"));
        options.Time = &clock;
        return options;
    }

    void Move(std::chrono::nanoseconds by)
    {
        clock.Advance(by);
        TransferEngine::Instance().Wake();
    }

    QTemporaryDir dir;
    HttpTestServer server;
    ManualClock clock;
    ClockSink sink;
    Landing landing;
};

TEST_F(TransferClockTest, TheSilenceThatCutsAnAnswerIsTimedOnItsClock)
{
    server.Route("/v", Reply::Stalled(kBody.substr(0, 1000), 10'000));
    FetchOptions options = Options();
    options.StallTimeoutSeconds = 3600;
    HttpTransfer::Start(options, sink, [this](FetchResult result) { landing.Take(std::move(result)); });
    ASSERT_TRUE(test::HoldsWithoutEvents([&] { return sink.m_received == 1000; }));
    // An hour short of a second on the clock: still an answer that waits.
    Move(std::chrono::seconds(3599));
    EXPECT_FALSE(landing.Came());

    Move(std::chrono::seconds(1));
    const std::optional<FetchResult> result = landing.Wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(int(result->Outcome), int(FetchOutcome::Cut));
    EXPECT_EQ(result->Cause, QStringLiteral("the server stopped sending: timed out"));
}

TEST_F(TransferClockTest, TheWaitBeforeACutTransferGoesOnIsTimedOnItsClock)
{
    Reply whole = Reply::Ok(kBody);
    whole.ranges = true;
    whole.headers.emplace_back("ETag", "\"v1\"");
    Reply dropped = whole;
    dropped.dropAfter = 100'000;
    server.RouteSequence("/v", {dropped, whole});
    FetchOptions options = Options();
    options.Retry = RetryPolicy{5, 3'600'000};
    Transfer::Start(options, sink, [this](FetchResult result) { landing.Take(std::move(result)); });
    ASSERT_TRUE(test::HoldsWithoutEvents([&] { return sink.m_waits == 1; }));
    Move(std::chrono::minutes(59));
    EXPECT_FALSE(landing.Came());
    EXPECT_EQ(server.CountRequests("/v"), 1);

    Move(std::chrono::minutes(1));
    const std::optional<FetchResult> result = landing.Wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(int(result->Outcome), int(FetchOutcome::Completed));
    EXPECT_EQ(server.CountRequests("/v"), 2);
    EXPECT_EQ(server.Requests().back().headers.at("range"), "bytes=100000-");
    EXPECT_TRUE(test::ReadAll(options.FileName) == QByteArray::fromStdString(kBody));
}

}  // namespace
}  // namespace kavio
