#pragma once

#include "core/monotonic_clock.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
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

// A block of a file's bytes, laid out in memory as on disk: the byte at a
// file offset that is a multiple of the page lies at an address that is one
// too, so that whole pages of it can be written past the page cache.
class Block {
public:
    static constexpr std::size_t Page = 4096;

    Block() = default;
    // Room for size bytes from the file's offset on.
    Block(std::int64_t offset, std::size_t size);
    char *Data() const { return m_memory.get() + m_lead; }
    explicit operator bool() const { return bool(m_memory); }

private:
    // Blocks go back to a pool when written: the next one's memory is
    // ready, not mapped and cleared by the kernel afresh.
    struct Free {
        Free() noexcept : bytes(0) {}
        explicit Free(std::size_t size) noexcept : bytes(size) {}
        void operator()(char *memory) const;
        std::size_t bytes;
    };
    std::unique_ptr<char, Free> m_memory;
    std::size_t m_lead = 0;
};

// A file the transfers write through the disk writer: its descriptor, the
// writes under way and the first failure. The first answer and the parts of
// a file share one; whatever is asked of it happens in the order asked, and
// the descriptor is closed by Finish, after the last write. Whole pages are
// written past the page cache where the file system allows it (O_DIRECT, on
// a descriptor of its own): a mebibyte then costs the processor next to
// nothing, where the kernel would otherwise find and clear a page for every
// four kilobytes; the pages at a block's ends go through the cache.
class FileOutput : public std::enable_shared_from_this<FileOutput> {
public:
    // Takes the descriptor over.
    static std::shared_ptr<FileOutput> Of(int fd);
    ~FileOutput();
    FileOutput(const FileOutput &) = delete;
    FileOutput &operator=(const FileOutput &) = delete;

    // Writes size bytes of the block, made for offset, at offset; then
    // tells written, on the writer's thread.
    void Write(std::int64_t offset, Block block, std::size_t size, std::function<void()> written = {});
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
    void WriteBlock(const char *data, std::size_t size, std::int64_t offset);
    // Writes through the cache; false after a failure.
    bool WriteCached(const char *data, std::size_t size, std::int64_t offset);
    // Whole pages past the cache, where that can be; false when they must
    // go through it.
    bool WriteDirect(const char *data, std::size_t size, std::int64_t offset);

    int m_fd;
    // The same file opened past the cache, on the writer's thread; -1 while
    // not tried, -2 where the file system does not take it.
    int m_direct = -1;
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
    // The answer waits for the writer to take the last block: the engine
    // is woken once it has.
    void WaitForRoom();

    std::shared_ptr<FileOutput> m_output;
    std::size_t m_blockBytes;
    const Clock &m_clock;
    Block m_block;
    // The block ends where the next page begins, so that the next one
    // starts on a page: its room.
    std::size_t m_room = 0;
    std::size_t m_filled = 0;
    std::int64_t m_position = 0;
    std::int64_t m_firstNs = 0;
    // Blocks of this filler at the writer, and whether its answer waits
    // for one to be written.
    std::shared_ptr<std::atomic<int>> m_writing = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> m_waits = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kavio
