// The rule pool: few threads for any number of downloads, and tasks that
// step aside while they wait on a long copy.
#include "support/worker_fixture.h"
#include "session/rule_pool.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

namespace kavio {
namespace {

using test::kBody;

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
        EXPECT_TRUE(worker->WaitForEnd(60'000));
}

// A task that waits on a long copy steps aside: the other tasks still have
// every thread of the pool.
TEST(RulePoolTest, TasksThatStepAsideLeaveThePoolItsThreads)
{
    RulePool &pool = RulePool::Instance();
    ASSERT_TRUE(pool.Failure().isEmpty());
    std::promise<void> letGo;
    const std::shared_future<void> leave = letGo.get_future().share();
    std::atomic<int> aside{0};
    std::atomic<int> back{0};
    for (int i = 0; i < RulePool::Threads; ++i) {
        pool.Post([&aside, &back, leave] {
            {
                const RulePool::StepAside stepAside;
                ++aside;
                leave.wait();
            }
            ++back;
        });
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < 2 * RulePool::Threads; ++i)
        pool.Post([&ran] { ++ran; });
    EXPECT_TRUE(HoldsWithoutEvents([&] { return aside == RulePool::Threads && ran == 2 * RulePool::Threads; }));
    letGo.set_value();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return back == RulePool::Threads; }));
    // Back to its size: as many tasks that wait block it whole again.
    std::promise<void> blockAll;
    const std::shared_future<void> unblock = blockAll.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < RulePool::Threads; ++i) {
        pool.Post([&blocked, unblock] {
            ++blocked;
            unblock.wait();
        });
    }
    std::atomic<bool> after{false};
    pool.Post([&after] { after = true; });
    EXPECT_TRUE(HoldsWithoutEvents([&] { return blocked == RulePool::Threads; }));
    EXPECT_FALSE(after);
    blockAll.set_value();
    EXPECT_TRUE(HoldsWithoutEvents([&] { return after.load(); }));
}

}  // namespace
}  // namespace kavio
