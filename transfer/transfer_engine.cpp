#include "transfer/transfer_engine.h"

#include "core/os_services.h"
#include "transfer/http_answer.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr int kIdleWaitMs = 1000;

}  // namespace

TransferEngine &TransferEngine::Instance()
{
    // Never destroyed: a download may still hand it a stop while the process
    // ends, and the thread ends with the process.
    static TransferEngine *engine = new TransferEngine;
    return *engine;
}

TransferEngine::TransferEngine()
{
    if (const CURLcode code = InitialiseCurl(); code != CURLE_OK) {
        m_failure = QStringLiteral("cannot start the HTTP client: ") + QString::fromUtf8(curl_easy_strerror(code));
        return;
    }
    errno = 0;
    m_multi = curl_multi_init();
    const int error = errno;
    m_share = curl_share_init();
    // Without the pair of sockets a wake-up takes, a stop would wait for the
    // next look at the transfers.
    if (!m_multi || !m_share || curl_multi_wakeup(m_multi) != CURLM_OK) {
        m_failure = IsOutOfDescriptors(error) ? ErrorWords(error)
                                              : QStringLiteral("cannot start the HTTP client: out of memory");
        return;
    }
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &TransferEngine::Lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &TransferEngine::Unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, static_cast<void *>(this));
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Enough idle connections kept for every server a list of downloads
    // goes back to.
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, 256L);
    try {
        std::thread(&TransferEngine::Loop, this).detach();
    } catch (const std::system_error &error) {
        m_failure = QStringLiteral("cannot start the HTTP client: ") + ErrorWords(error.code().value());
    }
}

// Handles are given the share on the threads that make them, while the
// engine uses it: each kind of data has a lock of its own.
void TransferEngine::Lock(CURL *, curl_lock_data data, curl_lock_access, void *self)
{
    static_cast<TransferEngine *>(self)->m_shareMutex[data].lock();
}

void TransferEngine::Unlock(CURL *, curl_lock_data data, void *self)
{
    static_cast<TransferEngine *>(self)->m_shareMutex[data].unlock();
}

void TransferEngine::Run(EngineJob &job)
{
    std::mutex mutex;
    std::condition_variable over;
    bool done = false;
    Start(job, [&] {
        // Told under the lock: the waiting thread may go (and these go
        // with it) as soon as it is let go.
        const std::lock_guard lock(mutex);
        done = true;
        over.notify_all();
    });
    std::unique_lock lock(mutex);
    over.wait(lock, [&done] { return done; });
}

void TransferEngine::Start(EngineJob &job, std::function<void()> ended)
{
    if (!m_failure.isEmpty()) {
        job.Broke(m_failure, {});
        ended();
        return;
    }
    auto *waiting = new Waiting{&job, std::move(ended)};
    {
        const std::lock_guard lock(m_mutex);
        m_new.push_back(waiting);
    }
    curl_multi_wakeup(m_multi);
}

// A wait that holds no thread: a job without handles, over when its time
// has come or its stop is asked for.
class TransferEngine::Timer final : public EngineJob {
public:
    Timer(int ms, const Clock &clock, std::function<bool()> stopped, std::function<void(bool)> done)
        : m_clock(clock), m_dueNs(clock.NowNs() + std::int64_t(std::max(ms, 0)) * 1'000'000),
          m_stopped(std::move(stopped)), m_done(std::move(done))
    {
    }

    bool Begin(CURLM *) override { return true; }
    void Finished(CURL *, CURLcode, int) override {}
    bool Look(std::int64_t, int &waitMs) override
    {
        const std::int64_t nowNs = m_clock.NowNs();
        if (nowNs >= m_dueNs) {
            m_elapsed = true;
            return false;
        }
        if (m_stopped())
            return false;
        waitMs = int(std::min<std::int64_t>(waitMs, (m_dueNs - nowNs + 999'999) / 1'000'000));
        return true;
    }
    void Broke(const QString &, const QString &) override {}
    void End() override {}

    void Tell() { m_done(m_elapsed); }

private:
    const Clock &m_clock;
    const std::int64_t m_dueNs;
    std::function<bool()> m_stopped;
    std::function<void(bool)> m_done;
    bool m_elapsed = false;
};

void TransferEngine::After(int ms, const Clock &clock, std::function<bool()> stopped,
                           std::function<void(bool elapsed)> done)
{
    auto *timer = new Timer(ms, clock, std::move(stopped), std::move(done));
    Start(*timer, [timer] {
        timer->Tell();
        delete timer;
    });
}

void TransferEngine::Wake()
{
    if (m_multi && !m_wakeAsked.exchange(true, std::memory_order_acq_rel))
        curl_multi_wakeup(m_multi);
}

void TransferEngine::TakeNewJobs(std::vector<Waiting *> &running)
{
    std::vector<Waiting *> fresh;
    {
        const std::lock_guard lock(m_mutex);
        fresh.swap(m_new);
    }
    for (Waiting *waiting : fresh) {
        if (waiting->job->Begin(m_multi))
            running.push_back(waiting);
        else
            EndJob(waiting);
    }
}

// The job's owner may go on (and the job be gone) as soon as it is told.
void TransferEngine::EndJob(Waiting *waiting)
{
    waiting->job->End();
    const std::unique_ptr<Waiting> over(waiting);
    over->ended();
}

void TransferEngine::Loop()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), Niceness);
    std::vector<Waiting *> running;
    for (;;) {
        // Whatever is asked from here on is seen now or wakes the next wait.
        m_wakeAsked.store(false, std::memory_order_release);
        TakeNewJobs(running);
        int active = 0;
        errno = 0;
        const CURLMcode performed = curl_multi_perform(m_multi, &active);
        const int error = errno;
        if (performed != CURLM_OK) {
            const QString cause = QStringLiteral("the HTTP client failed");
            for (Waiting *waiting : running) {
                waiting->job->Broke(cause, QString::fromUtf8(curl_multi_strerror(performed)));
                EndJob(waiting);
            }
            running.clear();
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(m_multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            void *owner = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
            const auto job = std::find_if(running.begin(), running.end(),
                                          [owner](const Waiting *w) { return w->job == owner; });
            if (job != running.end())
                (*job)->job->Finished(msg->easy_handle, msg->data.result, error);
        }
        int waitMs = kIdleWaitMs;
        const std::int64_t now = MonotonicNs();
        std::erase_if(running, [&](Waiting *waiting) {
            if (waiting->job->Look(now, waitMs))
                return false;
            EndJob(waiting);
            return true;
        });
        curl_multi_poll(m_multi, nullptr, 0, std::max(waitMs, 0), nullptr);
    }
}

}  // namespace kavio
