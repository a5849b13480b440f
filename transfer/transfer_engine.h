#pragma once

#include "core/monotonic_clock.h"

#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kavio {

// One transfer's part in the engine: its handles, what happens to them and
// when it is over. Every call comes on the engine's thread.
class EngineJob {
public:
    virtual ~EngineJob() = default;
    // Adds the job's first handle to the engine's multi handle; false when
    // it could not, and the job is over.
    virtual bool Begin(CURLM *multi) = 0;
    // One of the job's handles is done; error is errno as that round of
    // the engine left it.
    virtual void Finished(CURL *easy, CURLcode result, int error) = 0;
    // Looks at the job between waits: false once it is over. waitMs may be
    // lowered to when it wants to be looked at again.
    virtual bool Look(std::int64_t nowNs, int &waitMs) = 0;
    // The engine itself failed: the job is over, for this cause.
    virtual void Broke(const QString &cause, const QString &clientError) = 0;
    // Takes the job's handles off the multi handle; the last call.
    virtual void End() = 0;
};

// Every HTTP transfer of the process runs here: one thread drives one
// libcurl multi handle, so that the transfers of all downloads share its
// connections (files of one server go over the connections the ones before
// them opened), its addresses and its TLS sessions. A transfer is either
// waited for (Run) or started and told of its end (Start), so that a
// download's long video transfer holds no thread of its own; what the
// transfer reads is written and told from the engine's thread. The engine is
// made at the first transfer and lasts as long as the process.
class TransferEngine {
public:
    // Made at the first call: a program calls it before it starts threads
    // of its own, so that the engine's thread finds room.
    static TransferEngine &Instance();

    // Runs the job until it is over; any thread but the engine's.
    void Run(EngineJob &job);
    // Starts the job and returns; any thread. ended runs on the engine's
    // thread once the job is over (its End done), or here and now when the
    // engine could not start. The job must live until then.
    void Start(EngineJob &job, std::function<void()> ended);
    // Calls done on the engine's thread once ms milliseconds have passed on
    // the clock, with true, or sooner with false once stopped() says so (it
    // is asked whenever the engine is woken, as is the clock).
    void After(int ms, const Clock &clock, std::function<bool()> stopped, std::function<void(bool elapsed)> done);
    // Makes every job be looked at at once (a stop); any thread.
    void Wake();
    // What the engine's handles share beside the multi handle's own cache:
    // names looked up and TLS sessions. Set on every handle of a job.
    CURLSH *Share() const { return m_share; }
    // The engine could not start; every job is refused with this cause.
    const QString &Failure() const { return m_failure; }

    // How much nicer than the window thread the engine runs.
    static constexpr int Niceness = 10;

private:
    struct Waiting {
        EngineJob *job;
        // Told on the engine's thread once the job is over.
        std::function<void()> ended;
    };
    class Timer;

    TransferEngine();
    void Loop();
    void TakeNewJobs(std::vector<Waiting *> &running);
    void EndJob(Waiting *waiting);
    static void Lock(CURL *, curl_lock_data data, curl_lock_access, void *self);
    static void Unlock(CURL *, curl_lock_data data, void *self);

    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    QString m_failure;
    std::mutex m_shareMutex[CURL_LOCK_DATA_LAST];

    std::mutex m_mutex;
    std::vector<Waiting *> m_new;
    // A wake asked since the engine last looked: the wakes of many blocks
    // written meanwhile cost one.
    std::atomic<bool> m_wakeAsked{false};
};

}  // namespace kavio
