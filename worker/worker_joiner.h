#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kavio {

class TDownloadThread;

// Joins and deletes ended workers on a thread of its own. A worker whose
// last report has been handled may still be on its way out of its thread,
// at its lower priority; joining it there would keep the window waiting, so
// the window hands it over here and goes on. The destructor joins and
// deletes every worker handed over, then ends its own thread.
class WorkerJoiner {
public:
    WorkerJoiner();
    ~WorkerJoiner();
    WorkerJoiner(const WorkerJoiner &) = delete;
    WorkerJoiner &operator=(const WorkerJoiner &) = delete;

    void Release(std::unique_ptr<TDownloadThread> worker);

    // Workers handed over and not yet deleted.
    int Pending() const;

private:
    void JoinHandedOver(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_handedOver;
    std::vector<std::unique_ptr<TDownloadThread>> m_ended;
    int m_pending = 0;
    // Last: its thread ends before the rest goes.
    std::jthread m_thread;
};

}  // namespace kavio
