#include "worker/worker_joiner.h"

#include "core/os_services.h"
#include "worker/download_thread.h"

#include <utility>

#include <unistd.h>

namespace kavio {

WorkerJoiner::WorkerJoiner() : m_thread([this](std::stop_token stop) { JoinHandedOver(stop); }) {}

// The jthread asks its loop to stop and joins it; the loop deletes what is
// left before it returns.
WorkerJoiner::~WorkerJoiner() = default;

void WorkerJoiner::Release(std::unique_ptr<TDownloadThread> worker)
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended.push_back(std::move(worker));
        ++m_pending;
    }
    m_handedOver.notify_one();
}

int WorkerJoiner::Pending() const
{
    const std::lock_guard lock(m_mutex);
    return m_pending;
}

void WorkerJoiner::JoinHandedOver(std::stop_token stop)
{
    // Deleting a worker is no more urgent than the worker was.
    MakeThisThreadNicer(TDownloadThread::WorkerNiceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_handedOver.wait(lock, stop, [this] { return !m_ended.empty(); });
        if (m_ended.empty())
            return;  // asked to stop, and nothing is left
        auto ended = std::exchange(m_ended, {});
        lock.unlock();
        const int count = int(ended.size());
        ended.clear();  // each worker's destructor joins its thread
        lock.lock();
        m_pending -= count;
    }
}

}  // namespace kavio
