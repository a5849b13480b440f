#include "transfer/disk_writer.h"

#include "core/os_services.h"
#include "transfer/transfer_engine.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

DiskWriter &DiskWriter::Instance()
{
    // Never destroyed: transfers may hand it their last blocks while the
    // process ends, and the thread ends with the process.
    static DiskWriter *writer = new DiskWriter;
    return *writer;
}

DiskWriter::DiskWriter()
{
    try {
        std::thread([this] { Serve(); }).detach();
    } catch (const std::system_error &) {
        m_inPlace = true;
    }
}

void DiskWriter::Post(std::function<void()> task)
{
    if (m_inPlace) {
        task();
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void DiskWriter::Serve()
{
    // As nice as the engine it writes for.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), TransferEngine::Niceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_tasks.empty(); });
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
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
}

void FileOutput::Fail(int error)
{
    int none = 0;
    m_error.compare_exchange_strong(none, error, std::memory_order_acq_rel);
}

void FileOutput::Write(std::int64_t offset, std::unique_ptr<char[]> block, std::size_t size)
{
    DiskWriter::Instance().Post([self = shared_from_this(), offset, block = std::shared_ptr<char[]>(std::move(block)),
                                 size] {
        // After a failure the file holds what was written before it.
        if (self->Error() != 0)
            return;
        for (std::size_t done = 0; done < size;) {
            const ssize_t w = ::pwrite(self->m_fd, block.get() + done, size - done, off_t(offset + std::int64_t(done)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                self->Fail(w < 0 ? errno : ENOSPC);
                return;
            }
            done += std::size_t(w);
        }
    });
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
    DiskWriter::Instance().Post(std::move(task));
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
        const int fd = std::exchange(self->m_fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            self->Fail(errno);
        done(self->Error(), leading);
    });
}

BlockFiller::BlockFiller(std::shared_ptr<FileOutput> output, std::size_t blockBytes, const Clock &clock)
    : m_output(std::move(output)), m_blockBytes(blockBytes), m_clock(clock)
{
}

BlockFiller::~BlockFiller() = default;

void BlockFiller::MoveTo(std::int64_t position)
{
    Flush();
    m_position = position;
}

bool BlockFiller::Take(const char *data, std::size_t size)
{
    if (m_filled > 0 && m_filled + size > m_blockBytes) {
        if (!HasRoom())
            return false;
        Hand();
    }
    if (!m_block) {
        m_block = std::make_unique_for_overwrite<char[]>(std::max(m_blockBytes, size));
        m_filled = 0;
    }
    if (m_filled == 0)
        m_firstNs = m_clock.NowNs();
    std::memcpy(m_block.get() + m_filled, data, size);
    m_filled += size;
    if (m_filled >= m_blockBytes && HasRoom())
        Hand();
    return true;
}

bool BlockFiller::WriteThroughIfDue()
{
    if (m_filled == 0 || m_clock.NowNs() - m_firstNs < WriteThroughNs)
        return true;
    if (!HasRoom())
        return false;
    Hand();
    return true;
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
    const std::size_t size = std::exchange(m_filled, 0);
    const std::int64_t at = m_position;
    m_position += std::int64_t(size);
    m_writing->fetch_add(1, std::memory_order_acq_rel);
    m_output->Write(at, std::move(m_block), size);
    // Told once it is written, so that an answer waiting for room goes on.
    m_output->Then([writing = m_writing] {
        writing->fetch_sub(1, std::memory_order_acq_rel);
        TransferEngine::Instance().Wake();
    });
}

}  // namespace kavio
