/*
 * Takes copies of the list on the owner's thread and has them written by a thread of its own.
 * Changed sets a due time, the timer leads to TakeNow, and the copy waits in m_pending until
 * WriterLoop picks it up; SaveNow writes directly instead. Both ways meet in WriteJob, where job
 * numbers keep an older list from replacing a newer one.
 */
#include "downloads/list_saver.h"

#include "core/kavio_error.h"

#include <algorithm>

namespace kavio {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

}  // namespace

ListSaver::ListSaver(ListStore store, std::function<StoredList()> take, QByteArray onDisk, const Clock &clock,
                     QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_take(std::move(take)), m_clock(clock),
      m_lastBytes(std::move(onDisk))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ListSaver::TakeWhenDue);
    m_writer = std::jthread([this](std::stop_token stop) { WriterLoop(stop); });
}

ListSaver::~ListSaver() = default;

void ListSaver::Changed()
{
    if (m_dueNs)
        return;
    // With the default delays, a change at 0 ms is taken at 100; one at 150 is then due at 600,
    // the later of 250 and 100 + 500.
    std::int64_t due = m_clock.NowNs() + DelayMs * kNsPerMs;
    if (m_lastTakeNs)
        due = std::max(due, *m_lastTakeNs + MinimumGapMs * kNsPerMs);
    m_dueNs = due;
    WakeWhenDue();
}

void ListSaver::TakeWhenDue()
{
    if (!m_dueNs)
        return;
    if (m_clock.NowNs() < *m_dueNs) {
        WakeWhenDue();
        return;
    }
    TakeNow();
}

void ListSaver::WakeWhenDue()
{
    const std::int64_t left = *m_dueNs - m_clock.NowNs();
    // Rounded up, so that 0.2 ms left waits 1 ms instead of firing at once again and again.
    m_timer.start(int(std::clamp<std::int64_t>((left + kNsPerMs - 1) / kNsPerMs, 0, MinimumGapMs + DelayMs)));
}

void ListSaver::TakeNow()
{
    m_timer.stop();
    m_dueNs.reset();
    m_lastTakeNs = m_clock.NowNs();
    ++m_takes;
    Job job{m_nextNumber++, m_take()};
    {
        std::lock_guard lock(m_mutex);
        // A list not yet written is simply replaced by the newer one.
        m_pending = std::move(job);
    }
    m_wake.notify_all();
}

void ListSaver::SaveNow()
{
    m_timer.stop();
    m_dueNs.reset();
    m_lastTakeNs = m_clock.NowNs();
    ++m_takes;
    const Job job{m_nextNumber++, m_take()};
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset();
    }
    const QString reason = WriteJob(job);
    Report(reason);
    if (!reason.isEmpty())
        throw KavioError(reason);
}

void ListSaver::WaitWritten()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_pending && !m_busy; });
}

void ListSaver::WriterLoop(std::stop_token stop)
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        // A stop ends the loop only when nothing is pending; a list already taken is still
        // written.
        if (!m_wake.wait(lock, stop, [this] { return m_pending.has_value(); }))
            return;
        const Job job = std::move(*m_pending);
        m_pending.reset();
        // Set under the same lock that empties m_pending, so WaitWritten cannot see a moment with
        // neither.
        m_busy = true;
        lock.unlock();

        const QString reason = WriteJob(job);

        lock.lock();
        m_busy = false;
        lock.unlock();
        m_wake.notify_all();
        // Queued, so that m_failing and the signals are handled on this object's thread.
        QMetaObject::invokeMethod(this, [this, reason] { Report(reason); }, Qt::QueuedConnection);
    }
}

QString ListSaver::WriteJob(const Job &job)
{
    std::lock_guard file(m_fileMutex);
    {
        std::lock_guard lock(m_mutex);
        // If SaveNow wrote list 8 while the writer held list 7, list 7 is dropped here and counts
        // as a success.
        if (job.number < m_written)
            return {};  // a later list is on disk already
    }
    const QByteArray bytes = ListStore::Encode(job.list);
    if (bytes != m_lastBytes) {
        try {
            m_store.WriteBytes(bytes);
        } catch (const KavioError &e) {
            // After a failure the file's content is no longer taken as known, so the next list is
            // written even if it equals the last.
            m_lastBytes.clear();
            return QString::fromStdString(e.what());
        }
        m_lastBytes = bytes;
    }
    std::lock_guard lock(m_mutex);
    m_written = std::max(m_written, job.number);
    return {};
}

void ListSaver::Report(const QString &reason)
{
    if (reason.isEmpty()) {
        m_failing = false;
        emit SaveSucceeded();
    } else if (!m_failing) {
        m_failing = true;
        emit SaveFailed(reason);
    }
}

}  // namespace kavio
