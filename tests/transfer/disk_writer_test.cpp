// The disk writer and the blocks an answer's bytes are gathered in: every
// byte taken ends up in its file, an answer waits (and keeps what it was
// given) while two of its blocks are still at the writer, and the tasks
// asked for one file run in their order while other files' run beside them.
#include "support/http_test_server.h"
#include "transfer/disk_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>

namespace kavio {
namespace {

// A gate a writer's task waits at until the test opens it.
class Gate {
public:
    void Open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What Finish tells, waited for.
class Finished {
public:
    std::function<void(int, const QByteArray &)> Callback()
    {
        return [this](int error, const QByteArray &) {
            const std::lock_guard lock(m_mutex);
            m_error = error;
            m_done = true;
            m_changed.notify_all();
        };
    }
    int Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        return m_error;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_error = -1;
};

std::shared_ptr<FileOutput> OpenOutput(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    return FileOutput::Of(fd);
}

std::string ReadAll(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll().toStdString();
}

TEST(DiskWriterTest, AnAnswerWaitsWhileTwoOfItsBlocksAreAtTheWriterAndKeepsEveryByteItWasGiven)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("video.flv");
    const std::shared_ptr<FileOutput> output = OpenOutput(path);
    constexpr std::size_t kBlock = 64 * 1024;
    const std::string body = test::GeneratedBody(3 * kBlock + 1000);

    // The file's line waits at the gate: what is handed over stays at the writer.
    Gate gate;
    output->Then([&gate] { gate.Pass(); });
    ManualClock clock;
    BlockFiller filler(output, [] { return kBlock; }, clock);
    filler.MoveTo(0);

    EXPECT_TRUE(filler.Take(body.data(), kBlock)) << "one block at the writer leaves room";
    EXPECT_FALSE(filler.Take(body.data() + kBlock, kBlock)) << "two blocks at the writer: the answer waits";
    EXPECT_FALSE(filler.HasRoom());
    // What libcurl still held comes in all the same, and is kept.
    EXPECT_FALSE(filler.Take(body.data() + 2 * kBlock, kBlock + 1000));
    EXPECT_EQ(filler.Position(), std::int64_t(body.size()));

    gate.Open();
    filler.Flush();
    Finished finished;
    output->Finish(0, finished.Callback());
    EXPECT_EQ(finished.Wait(), 0);
    EXPECT_TRUE(filler.HasRoom());
    EXPECT_EQ(ReadAll(path), body);
}

TEST(DiskWriterTest, BytesThatWaitedAQuarterOfASecondGoToTheFileBeforeTheBlockIsFull)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("video.flv");
    const std::shared_ptr<FileOutput> output = OpenOutput(path);
    const std::string body = test::GeneratedBody(5000);
    ManualClock clock;
    BlockFiller filler(output, [] { return std::size_t(1024 * 1024); }, clock);
    filler.MoveTo(0);

    EXPECT_TRUE(filler.Take(body.data(), body.size()));
    EXPECT_EQ(filler.HandedEnd(), 0);
    EXPECT_EQ(filler.NsUntilDue(), BlockFiller::WriteThroughNs);
    clock.Advance(std::chrono::nanoseconds(BlockFiller::WriteThroughNs - 1));
    filler.WriteThroughIfDue();
    EXPECT_EQ(filler.HandedEnd(), 0) << "not due yet";
    clock.Advance(std::chrono::nanoseconds(1));
    filler.WriteThroughIfDue();
    EXPECT_EQ(filler.HandedEnd(), std::int64_t(body.size()));
    EXPECT_EQ(filler.NsUntilDue(), -1);

    Finished finished;
    output->Finish(0, finished.Callback());
    EXPECT_EQ(finished.Wait(), 0);
    EXPECT_EQ(ReadAll(path), body);
}

TEST(DiskWriterTest, TheTasksOfEachFileRunInTheirOrderWhileManyFilesAreWrittenAtOnce)
{
    QTemporaryDir dir;
    constexpr int kFiles = 24;
    constexpr std::size_t kRead = 7000;
    const std::string body = test::GeneratedBody(300'000);
    ManualClock clock;
    std::vector<std::shared_ptr<FileOutput>> outputs;
    std::vector<std::unique_ptr<BlockFiller>> fillers;
    // Each file's tasks note their turn under one lock; a file's notes
    // must come out in the order its tasks were asked for.
    std::mutex notesMutex;
    std::vector<std::vector<int>> notes(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        outputs.push_back(OpenOutput(dir.filePath(QStringLiteral("v%1.flv").arg(i))));
        fillers.push_back(std::make_unique<BlockFiller>(outputs.back(), [] { return std::size_t(32 * 1024); }, clock));
        fillers.back()->MoveTo(0);
    }
    int turn = 0;
    for (std::size_t at = 0; at < body.size(); at += kRead) {
        const std::size_t size = std::min(kRead, body.size() - at);
        for (int i = 0; i < kFiles; ++i) {
            // Room or not: the test hands everything over, as libcurl's
            // leftovers would be.
            fillers[i]->Take(body.data() + at, size);
            outputs[i]->Then([&notesMutex, &notes, i, turn] {
                const std::lock_guard lock(notesMutex);
                notes[i].push_back(turn);
            });
        }
        ++turn;
    }
    std::vector<std::unique_ptr<Finished>> finished;
    for (int i = 0; i < kFiles; ++i) {
        fillers[i]->Flush();
        finished.push_back(std::make_unique<Finished>());
        outputs[i]->Finish(0, finished.back()->Callback());
    }
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(finished[i]->Wait(), 0);
        EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("v%1.flv").arg(i))), body) << "file " << i;
        const std::lock_guard lock(notesMutex);
        ASSERT_EQ(int(notes[i].size()), turn);
        for (int t = 0; t < turn; ++t)
            EXPECT_EQ(notes[i][t], t) << "file " << i;
    }
}

}  // namespace
}  // namespace kavio
