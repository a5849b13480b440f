// Downloads as runs of the worker: progress coalesced to the end, several
// at once over the engine's shared connections, and a worker let go only
// once its last report has returned.
#include "support/process_state.h"
#include "support/worker_fixture.h"

#include <QElapsedTimer>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kavio {
namespace {

using test::kBody;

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
    EXPECT_LE(std::int64_t(progress.size()), elapsedMs / 50 + 3);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].received, progress[i].received);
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
    ASSERT_TRUE(HoldsWithoutEvents([&] { return inRunEnded.load(); }, 60'000));
    EXPECT_TRUE(worker->Ended());
    EXPECT_FALSE(worker->Released());
    // Held in its report by the test: it cannot be released meanwhile.
    EXPECT_FALSE(worker->WaitForEnd(50));
    // The report is let go once this thread waits in the deletion.
    const pid_t deleting = ::gettid();
    std::atomic<bool> deletingNow{false};
    std::thread later([&] {
        EXPECT_TRUE(HoldsWithoutEvents([&] { return deletingNow && test::Sleeping(deleting); }, 60'000));
        letGo.set_value();
    });
    deletingNow = true;
    worker.reset();  // waits for the report
    EXPECT_TRUE(returned);
    later.join();
}

}  // namespace
}  // namespace kavio
