#pragma once

#include "core/download_item.h"
#include "core/download_result.h"

#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

#include <pthread.h>

namespace kavio {

class HttpTransfer;

// One download run of one item, on a thread of its own. Execute resolves the
// item's page address by its site's rule and fetches the video; every network
// access goes through FetchToFile. The worker reports through four events,
// raised on its own thread, and through the atomic fields of its item. It
// never touches the list or a widget.
//
// The worker is created suspended and started by Resume. Stop ends the
// transfer under way; Terminate also keeps later fetches from running and
// silences the end-of-run report. Both take effect at once, also while the
// server sends nothing. The destructor terminates and joins.
class TDownloadThread {
public:
    using TransferEvent = std::function<void(TDownloadThread *sender)>;
    using ProgressEvent = std::function<void(TDownloadThread *sender, const QString &url,
                                             std::int64_t total, std::int64_t received)>;
    using ErrorEvent = std::function<void(TDownloadThread *sender, DownloadResult code, int httpStatus)>;

    TDownloadThread();
    virtual ~TDownloadThread();
    TDownloadThread(const TDownloadThread &) = delete;
    TDownloadThread &operator=(const TDownloadThread &) = delete;

    // Set by the owner before the thread starts; the rules may change them.
    QString PageUrl;
    QString FileName;
    DownloadItemPtr Item;

    TransferEvent OnTransferStart;
    ProgressEvent OnProgress;
    TransferEvent OnTransferEnd;
    ErrorEvent OnError;
    // Raised last, on the worker's thread, when the run is over: nothing of
    // this run is raised after it.
    TransferEvent OnRunEnded;

    // Starts the thread; once.
    void Resume();

    // Clears and sets the stop request; callable from any thread.
    void Start();
    void Stop();
    bool StopFlag() const { return m_stopFlag.load(); }

    // Asks the thread to end: the fetch under way stops and no later fetch
    // runs. Callable from any thread; does not wait.
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }

    // Fetches url into fileName, replacing the file. Returns true when the
    // transfer ran (to the end, or until a stop); false, after raising
    // OnError, when the address could not be opened, the server answered
    // with an error, the file could not be written or the transfer was cut
    // short. Only http and https are fetched, also after a redirect.
    bool FetchToFile(const QString &fileName, const QString &url);

    // Copies the HLS or DASH stream of a playlist address into the MP4 file
    // fileName, with the same events and the same result as FetchToFile. A
    // live stream is refused (drCannotExtract, with its cause).
    bool FetchStreamToFile(const QString &fileName, const QString &url);

    // Raises OnError and remembers that this run has reported. cause is a
    // text beside the code (what exactly failed), for the message; it can
    // be read with ErrorCause while OnError runs.
    void RaiseError(DownloadResult code, int httpStatus = 0, const QString &cause = {});
    // The cause of the failure being raised; valid inside OnError only.
    const QString &ErrorCause() const { return m_errorCause; }

    // Seconds without a single byte after which a transfer counts as cut short.
    int StallTimeoutSeconds = 60;

    // True once the run is over. Everything the worker wrote is visible to a
    // thread that has seen this (or WaitForEnd) return true.
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }
    // Joins the thread, waiting up to ms milliseconds for it to end (0: only
    // if it has ended). True when it is joined, and for a worker that was
    // never started. Owner's thread only.
    bool WaitForEnd(unsigned long ms = ULONG_MAX);

    // How much nicer than the window thread a worker runs.
    static constexpr int WorkerNiceness = 10;

    // The largest page copy a rule reads; a longer page is cut off and fails.
    static constexpr std::int64_t MaxPageBytes = 16 * 1024 * 1024;

protected:
    // The work of one run: the site dispatch, once.
    virtual void Execute();

private:
    friend class HttpTransfer;
    friend class StreamTransfer;

    // The thread's body: Execute, then the end-of-run report when the run
    // neither completed a video nor reported anything.
    void Run();
    void RaiseProgress(const QString &url, std::int64_t total, std::int64_t received);

    std::atomic<bool> m_stopFlag{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_ended{false};
    // A plain thread handle: unlike std::thread it can be joined with a
    // time limit, so the window never waits on a worker that is still
    // leaving at a lower priority.
    pthread_t m_thread{};
    bool m_started = false;
    bool m_joined = false;
    bool m_reported = false;
    bool m_videoCompleted = false;
    QString m_errorCause;
    std::unique_ptr<HttpTransfer> m_http;
};

}  // namespace kavio
