#pragma once

#include "core/monotonic_clock.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kavio {

// The one thread that writes what the transfers bring to their files: the
// engine's thread hands it blocks and never waits for a disk, so that
// receiving and writing go on side by side, and several connections of a
// file cost no more than one. Its tasks run in the order they were handed
// over; after each write it wakes the engine, whose transfers may wait for
// room. Made at the first use and kept as long as the process; without a
// thread of its own it writes in place.
class DiskWriter {
public:
    static DiskWriter &Instance();

    // Runs task on the writer's thread after every task handed over before.
    void Post(std::function<void()> task);

private:
    DiskWriter();
    void Serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_inPlace = false;
};

// A file the transfers write through the disk writer: its descriptor, the
// writes under way and the first failure. The first answer and the parts of
// a file share one; whatever is asked of it happens in the order asked, and
// the descriptor is closed by Finish, after the last write.
class FileOutput : public std::enable_shared_from_this<FileOutput> {
public:
    // Takes the descriptor over.
    static std::shared_ptr<FileOutput> Of(int fd);
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Writes size bytes of block at offset.
    void Write(std::int64_t offset, std::unique_ptr<char[]> block, std::size_t size);
    // Makes the file this long.
    void Resize(std::int64_t length);
    // Runs task after everything asked before it.
    void Then(std::function<void()> task);
    // Reads what the file starts with (up to leadingBytes) and closes it;
    // done is told on the writer's thread with the first failure of the
    // file (errno, 0 for none) and those bytes.
    void Finish(qsizetype leadingBytes, std::function<void(int error, const QByteArray &leading)> done);

    // errno of the first write that failed; 0 while none has.
    int Error() const { return m_error.load(std::memory_order_acquire); }

private:
    explicit FileOutput(int fd) : m_fd(fd) {}
    void Fail(int error);

    int m_fd;
    std::atomic<int> m_error{0};
};

// The bytes of one answer, gathered into blocks for its file from a
// position on: a block goes to the writer when it is full, or when its first
// byte has waited WriteThroughNs (so that what arrived is on disk soon
// should Kavio be killed, and a full disk is known at once). While the block
// it handed over last is still being written a full block waits, and the
// answer with it (Take is false: the caller pauses its answer and offers the
// bytes again).
class BlockFiller {
public:
    static constexpr std::int64_t WriteThroughNs = 250'000'000;

    BlockFiller(std::shared_ptr<FileOutput> output, std::size_t blockBytes, const Clock &clock);
    ~BlockFiller();
    BlockFiller(const BlockFiller &) = delete;
    BlockFiller &operator=(const BlockFiller &) = delete;

    // Where the next byte goes; what is gathered goes first.
    void MoveTo(std::int64_t position);
    std::int64_t Position() const { return m_position + std::int64_t(m_filled); }
    // Where the bytes handed to the writer end: those before are written
    // once the writer has done what was asked before now.
    std::int64_t HandedEnd() const { return m_position; }

    // Takes all the bytes, or none while the writer has not taken the last
    // block yet.
    bool Take(const char *data, std::size_t size);
    // Hands what is gathered over when its time has come and there is room;
    // true while nothing waits for room.
    bool WriteThroughIfDue();
    // Hands what is gathered over now, room or not (the answer's end).
    void Flush();
    // The writer has taken every block handed over: a paused answer may go on.
    bool HasRoom() const { return m_writing->load(std::memory_order_acquire) == 0; }
    // Nanoseconds until what is gathered is due; -1 when nothing is.
    std::int64_t NsUntilDue() const;

private:
    void Hand();

    std::shared_ptr<FileOutput> m_output;
    std::size_t m_blockBytes;
    const Clock &m_clock;
    std::unique_ptr<char[]> m_block;
    std::size_t m_filled = 0;
    std::int64_t m_position = 0;
    std::int64_t m_firstNs = 0;
    // Blocks of this filler at the writer.
    std::shared_ptr<std::atomic<int>> m_writing = std::make_shared<std::atomic<int>>(0);
};

}  // namespace kavio
