#include "transfer/disk_writer.h"

#include "core/os_services.h"
#include "transfer/transfer_engine.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

DiskWriter &DiskWriter::Instance()
{
    // Never destroyed: transfers may hand it their last blocks while the
    // process ends, and the threads end with the process.
    static DiskWriter *writer = new DiskWriter;
    return *writer;
}

DiskWriter::DiskWriter()
{
    const int threads = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, MostThreads);
    for (int i = 0; i < threads; ++i) {
        try {
            std::thread([this] { Serve(); }).detach();
            ++m_threads;
        } catch (const std::system_error &) {
            break;
        }
    }
}

void DiskWriter::Post(const std::shared_ptr<Line> &line, std::function<void()> task)
{
    if (m_threads == 0) {
        task();
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        line->m_tasks.push_back(std::move(task));
        if (line->m_queued)
            return;
        line->m_queued = true;
        m_ready.push_back(line);
    }
    m_wake.notify_one();
}

void DiskWriter::Serve()
{
    // As nice as the engine it writes for.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), TransferEngine::Niceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_ready.empty(); });
        // The line stays queued while it is served: no other thread takes
        // it up meanwhile.
        const std::shared_ptr<Line> line = std::move(m_ready.front());
        m_ready.pop_front();
        for (int done = 0; !line->m_tasks.empty() && (done < kTasksInTurn || m_ready.empty()); ++done) {
            std::function<void()> task = std::move(line->m_tasks.front());
            line->m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
        if (line->m_tasks.empty())
            line->m_queued = false;
        else
            m_ready.push_back(line);
    }
}

namespace {

// The memory of blocks written, kept for the next ones, by size, up to a
// budget: a long download takes the same few blocks over and over.
class BlockPool {
public:
    static BlockPool &Instance()
    {
        static BlockPool *pool = new BlockPool;
        return *pool;
    }

    char *Take(std::size_t bytes)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_free.find(bytes); it != m_free.end() && !it->second.empty()) {
                char *memory = it->second.back();
                it->second.pop_back();
                m_kept -= bytes;
                return memory;
            }
        }
        char *memory = static_cast<char *>(std::aligned_alloc(Block::Page, bytes));
        if (!memory)
            throw std::bad_alloc();
        return memory;
    }

    void Give(char *memory, std::size_t bytes)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_kept + bytes <= kBudget) {
                m_free[bytes].push_back(memory);
                m_kept += bytes;
                return;
            }
        }
        std::free(memory);
    }

private:
    // Enough for a file in parts, each part with a block filling and those
    // at the writer.
    static constexpr std::size_t kBudget = 8 * 1024 * 1024;
    std::mutex m_mutex;
    std::unordered_map<std::size_t, std::vector<char *>> m_free;
    std::size_t m_kept = 0;
};

}  // namespace

void Block::Free::operator()(char *memory) const
{
    BlockPool::Instance().Give(memory, bytes);
}

Block::Block(std::int64_t offset, std::size_t size) : m_lead(std::size_t(offset % std::int64_t(Page)))
{
    // Sizes of a few kinds (16 KiB, 32 KiB, ... whole pages each), so that
    // a block given back fits the next one asked for, and the heap is not
    // cut into pieces of every size.
    const std::size_t pages = (m_lead + size + Page - 1) / Page * Page;
    std::size_t bytes = 4 * Page;
    while (bytes < pages)
        bytes *= 2;
    m_memory = std::unique_ptr<char, Free>(BlockPool::Instance().Take(bytes), Free{bytes});
}

std::shared_ptr<FileOutput> FileOutput::Of(int fd)
{
    return std::shared_ptr<FileOutput>(new FileOutput(fd));
}

FileOutput::~FileOutput()
{
    // Finish closes it; a file given up without a Finish closes here.
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_direct >= 0)
        ::close(m_direct);
}

bool FileOutput::WriteCached(const char *data, std::size_t size, std::int64_t offset)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::pwrite(m_fd, data + done, size - done, off_t(offset + std::int64_t(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            Fail(w < 0 ? errno : ENOSPC);
            return false;
        }
        done += std::size_t(w);
    }
    return true;
}

bool FileOutput::WriteDirect(const char *data, std::size_t size, std::int64_t offset)
{
    if (m_direct == -1) {
        // A description of its own, of the very file this one holds: no
        // name is looked up again.
        struct stat st {};
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        m_direct = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)
                       ? ::open(self.constData(), O_WRONLY | O_CLOEXEC | O_DIRECT)
                       : -1;
        if (m_direct < 0)
            m_direct = -2;
    }
    if (m_direct < 0)
        return false;
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::pwrite(m_direct, data + done, size - done, off_t(offset + std::int64_t(done)));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EINVAL && done == 0) {
            // Pages the device takes otherwise: through the cache from now on.
            ::close(m_direct);
            m_direct = -2;
            return false;
        }
        if (w <= 0) {
            Fail(w < 0 ? errno : ENOSPC);
            return true;
        }
        done += std::size_t(w);
    }
    return true;
}

void FileOutput::Fail(int error)
{
    int none = 0;
    m_error.compare_exchange_strong(none, error, std::memory_order_acq_rel);
}

void FileOutput::Write(std::int64_t offset, Block block, std::size_t size, std::function<void()> written)
{
    DiskWriter::Instance().Post(m_line, [self = shared_from_this(), offset, block = std::make_shared<Block>(std::move(block)),
                                 size, written = std::move(written)] {
        self->WriteBlock(block->Data(), size, offset);
        if (written)
            written();
    });
}

void FileOutput::WriteBlock(const char *data, std::size_t size, std::int64_t offset)
{
    {
        // After a failure the file holds what was written before it.
        if (Error() != 0)
            return;
        const std::int64_t end = offset + std::int64_t(size);
        const auto page = std::int64_t(Block::Page);
        // The whole pages within, past the cache; the ends through it.
        const std::int64_t first = (offset + page - 1) / page * page;
        const std::int64_t last = end / page * page;
        // Only where it pays: a page written past the cache waits for the
        // device, which only long runs of pages make up for.
        if (last - first >= 128 * page &&
            WriteDirect(data + (first - offset), std::size_t(last - first), first)) {
            if (Error() == 0)
                WriteCached(data, std::size_t(first - offset), offset);
            if (Error() == 0)
                WriteCached(data + (last - offset), std::size_t(end - last), last);
            return;
        }
        WriteCached(data, size, offset);
    }
}

void FileOutput::Resize(std::int64_t length)
{
    Then([self = shared_from_this(), length] {
        if (self->Error() == 0 && ::ftruncate(self->m_fd, off_t(length)) != 0)
            self->Fail(errno);
    });
}

void FileOutput::Then(std::function<void()> task)
{
    DiskWriter::Instance().Post(m_line, std::move(task));
}

void FileOutput::Finish(qsizetype leadingBytes, std::function<void(int, const QByteArray &)> done)
{
    Then([self = shared_from_this(), leadingBytes, done = std::move(done)] {
        QByteArray leading;
        if (self->Error() == 0 && leadingBytes > 0) {
            leading.resize(leadingBytes);
            const ssize_t n = ::pread(self->m_fd, leading.data(), std::size_t(leadingBytes), 0);
            leading.resize(n > 0 ? qsizetype(n) : 0);
        }
        if (self->m_direct >= 0 && ::close(std::exchange(self->m_direct, -2)) != 0)
            self->Fail(errno);
        const int fd = std::exchange(self->m_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            self->Fail(errno);
        done(self->Error(), leading);
    });
}

BlockFiller::BlockFiller(std::shared_ptr<FileOutput> output, std::function<std::size_t()> blockBytes,
                         const Clock &clock)
    : m_output(std::move(output)), m_blockBytes(std::move(blockBytes)), m_clock(clock)
{
}

BlockFiller::~BlockFiller()
{
    if (m_block)
        s_gathering.fetch_sub(m_room, std::memory_order_relaxed);
}

void BlockFiller::MoveTo(std::int64_t position)
{
    Flush();
    m_position = position;
}

bool BlockFiller::Take(const char *data, std::size_t size)
{
    // Room or not: an answer told to wait has at most what libcurl held
    // still to give.
    if (m_filled > 0 && m_filled + size > m_room)
        Hand();
    if (!m_block) {
        // Up to the page after a block's worth, so that the next block
        // begins on a page. The bytes go alone while the blocks being
        // gathered hold GatherBudget: a thousand answers at once write
        // their reads as they come rather than hold a block each.
        const auto lead = std::size_t(m_position % std::int64_t(Block::Page));
        const std::size_t blockBytes = m_blockBytes();
        m_room = std::max(blockBytes > lead ? blockBytes - lead : blockBytes, size);
        if (m_room > size && s_gathering.load(std::memory_order_relaxed) + m_room > GatherBudget)
            m_room = size;
        s_gathering.fetch_add(m_room, std::memory_order_relaxed);
        m_block = Block(m_position, m_room);
        m_filled = 0;
    }
    if (m_filled == 0)
        m_firstNs = m_clock.NowNs();
    std::memcpy(m_block.Data() + m_filled, data, size);
    m_filled += size;
    if (m_filled >= m_room)
        Hand();
    if (HasRoom())
        return true;
    WaitForRoom();
    return false;
}

bool BlockFiller::WriteThroughIfDue()
{
    if (m_filled == 0 || m_clock.NowNs() - m_firstNs < WriteThroughNs)
        return true;
    if (!HasRoom()) {
        WaitForRoom();
        return false;
    }
    Hand();
    return true;
}

bool BlockFiller::HasRoom() const
{
    return m_writing->load(std::memory_order_acquire) < MostAtWriter &&
           s_atWriter.load(std::memory_order_acquire) < AtWriterBudget;
}

void BlockFiller::WaitForRoom()
{
    m_waits->store(true, std::memory_order_release);
    // Room may come from another answer's block being written.
    s_someWait.store(true, std::memory_order_release);
    // The block may have been written meanwhile, before it could tell.
    if (HasRoom() && m_waits->exchange(false, std::memory_order_acq_rel))
        TransferEngine::Instance().Wake();
}

void BlockFiller::Flush()
{
    if (m_filled > 0)
        Hand();
}

std::int64_t BlockFiller::NsUntilDue() const
{
    if (m_filled == 0)
        return -1;
    return std::max<std::int64_t>(0, m_firstNs + WriteThroughNs - m_clock.NowNs());
}

void BlockFiller::Hand()
{
    s_gathering.fetch_sub(m_room, std::memory_order_relaxed);
    const std::size_t size = std::exchange(m_filled, 0);
    const std::int64_t at = m_position;
    m_position += std::int64_t(size);
    m_writing->fetch_add(1, std::memory_order_acq_rel);
    s_atWriter.fetch_add(size, std::memory_order_acq_rel);
    // Told once it is written, so that an answer waiting for room goes on.
    m_output->Write(at, std::move(m_block), size, [writing = m_writing, waits = m_waits, size] {
        s_atWriter.fetch_sub(size, std::memory_order_acq_rel);
        writing->fetch_sub(1, std::memory_order_acq_rel);
        const bool own = waits->exchange(false, std::memory_order_acq_rel);
        if (s_someWait.exchange(false, std::memory_order_acq_rel) || own)
            TransferEngine::Instance().Wake();
    });
}

}  // namespace kavio
