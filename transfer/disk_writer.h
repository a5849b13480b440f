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

// The threads that write what the transfers bring to their files: the
// engine's thread hands them blocks and never waits for a disk, so that
// receiving and writing go on side by side, and several connections of a
// file cost no more than one. What is asked for one file is a line of its
// own: its tasks run one after the other, in the order they were handed
// over, while the lines of other files run beside it on the other threads
// (a thousand small files at once keep two threads writing, where one would
// fall behind). After each write the engine is woken, whose transfers may
// wait for room. Made at the first use and kept as long as the process;
// without a thread of its own it writes in place.
class DiskWriter {
public:
    // The tasks of one file.
    class Line {
    private:
        friend class DiskWriter;
        std::deque<std::function<void()>> m_tasks;
        // In the ready queue, or being served.
        bool m_queued = false;
    };

    static constexpr int MostThreads = 2;

    static DiskWriter &Instance();

    // Runs task on a writer's thread after every task handed over before on
    // the same line.
    void Post(const std::shared_ptr<Line> &line, std::function<void()> task);

private:
    // Tasks a line runs before the next line that waits has its turn.
    static constexpr int kTasksInTurn = 4;

    DiskWriter();
    void Serve();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Line>> m_ready;
    int m_threads = 0;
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
    // The tasks asked for this file, run one after the other.
    const std::shared_ptr<DiskWriter::Line> m_line = std::make_shared<DiskWriter::Line>();
    // The same file opened past the cache, by the file's line; -1 while
    // not tried, -2 where the file system does not take it.
    int m_direct = -1;
    std::atomic<int> m_error{0};
};

// The bytes of one answer, gathered into blocks for its file from a
// position on: a block goes to the writer when it is full, or when its first
// byte has waited WriteThroughNs (so that what arrived is on disk soon
// should Kavio be killed, and a full disk is known at once). The blocks
// being gathered by all the answers hold GatherBudget at most: beyond it
// what comes goes to the writer as it comes, so that a thousand answers at
// once do not each hold a block. While MostAtWriter blocks of the answer are
// still being written, or the writer has AtWriterBudget bytes of all the
// answers to write, the answer waits (Take is false: the caller pauses its
// answer, and the engine is woken once a block is written): what the disk
// cannot take yet waits in the network's buffers, not in Kavio's memory.
class BlockFiller {
public:
    static constexpr std::int64_t WriteThroughNs = 250'000'000;

    // blockBytes tells the size of each block as it is begun.
    BlockFiller(std::shared_ptr<FileOutput> output, std::function<std::size_t()> blockBytes, const Clock &clock);
    ~BlockFiller();
    BlockFiller(const BlockFiller &) = delete;
    BlockFiller &operator=(const BlockFiller &) = delete;

    // Where the next byte goes; what is gathered goes first.
    void MoveTo(std::int64_t position);
    std::int64_t Position() const { return m_position + std::int64_t(m_filled); }
    // Where the bytes handed to the writer end: those before are written
    // once the writer has done what was asked before now.
    std::int64_t HandedEnd() const { return m_position; }

    // Takes all the bytes; false when the writer has no room for more,
    // until it has.
    bool Take(const char *data, std::size_t size);
    // Hands what is gathered over when its time has come and there is room;
    // true while nothing waits for room.
    bool WriteThroughIfDue();
    // Hands what is gathered over now, room or not (the answer's end).
    void Flush();
    // Blocks of one answer at the writer at once: while one is written the
    // next is on its way, and the answer goes on filling a third.
    static constexpr int MostAtWriter = 2;
    // The bytes of all the answers at the writer from which on they wait.
    static constexpr std::size_t AtWriterBudget = 8 * 1024 * 1024;
    // The room of the blocks being gathered by all the answers.
    static constexpr std::size_t GatherBudget = 8 * 1024 * 1024;
    // The writer may take another block: a paused answer may go on.
    bool HasRoom() const;
    // Nanoseconds until what is gathered is due; -1 when nothing is.
    std::int64_t NsUntilDue() const;

private:
    void Hand();
    // The answer waits for the writer to have room: the engine is woken
    // once a block is written.
    void WaitForRoom();

    std::shared_ptr<FileOutput> m_output;
    std::function<std::size_t()> m_blockBytes;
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
    // The room of the blocks being gathered.
    static inline std::atomic<std::size_t> s_gathering{0};
    // The bytes of all the answers handed over and not written yet.
    static inline std::atomic<std::size_t> s_atWriter{0};
    // Some answer waits for room: the next block written wakes the engine.
    static inline std::atomic<bool> s_someWait{false};
};

}  // namespace kavio
