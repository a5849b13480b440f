#include "worker/download_thread.h"

#include "worker/fetch.h"
#include "worker/http_transfer.h"
#include "worker/site_rules.h"
#include "worker/stream_transfer.h"

#include <chrono>

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

// What a fetch tells the worker while it runs, put into the item and the
// events as they always were.
class TDownloadThread::ItemSink final : public FetchSink {
public:
    ItemSink(TDownloadThread &worker, const QString &url) : m_worker(worker), m_url(url) {}

    void Started(std::int64_t total) override
    {
        m_worker.Item->TotalSize = total;
        m_worker.Item->Received = 0;
        if (m_worker.OnTransferStart)
            m_worker.OnTransferStart(&m_worker);
    }

    void Received(std::int64_t received) override { m_worker.Item->Received = received; }

    void Progress(std::int64_t total, std::int64_t received) override
    {
        // A stream's total is an estimate that moves as the copy goes on.
        m_worker.Item->TotalSize = total;
        if (m_worker.OnProgress)
            m_worker.OnProgress(&m_worker, m_url, total, received);
    }

    StopRequest Stop() const override
    {
        if (m_worker.Terminated())
            return StopRequest::Now;
        return m_worker.StopFlag() ? StopRequest::AfterThisRead : StopRequest::None;
    }

private:
    TDownloadThread &m_worker;
    const QString &m_url;
};

TDownloadThread::TDownloadThread()
    : m_http(std::make_unique<HttpTransfer>()), m_stream(std::make_unique<StreamTransfer>(*m_http))
{
}

TDownloadThread::~TDownloadThread()
{
    // No thread may outlive its worker: end the transfer and join.
    Terminate();
    Join();
}

void TDownloadThread::Resume()
{
    if (m_started)
        return;
    m_thread = std::jthread([this] { Run(); });
    m_started = true;
}

bool TDownloadThread::WaitForEnd(int ms)
{
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock lock(m_endMutex);
        if (!m_endSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Ended(); }))
            return false;
    }
    m_thread.join();
    return true;
}

void TDownloadThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TDownloadThread::ClearStop()
{
    m_stopFlag = false;
}

void TDownloadThread::Stop()
{
    m_stopFlag = true;
    m_http->Wake();
    m_stream->Wake();
}

void TDownloadThread::Terminate()
{
    m_terminated = true;
    m_http->Wake();
    m_stream->Wake();
}

bool TDownloadThread::FetchToFile(const QString &fileName, const QString &url)
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.PageCopy = fileName.endsWith(QLatin1StringView(".html"), Qt::CaseInsensitive);
    options.MaxPageBytes = MaxPageBytes;
    options.StallTimeoutSeconds = StallTimeoutSeconds;

    Item->PagePhase = options.PageCopy;
    if (StopFlag() || Terminated())
        return false;
    ItemSink sink(*this, url);
    const FetchResult result = m_http->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    return TakeResult(result, options.PageCopy);
}

bool TDownloadThread::FetchStreamToFile(const QString &fileName, const QString &url)
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.MaxPageBytes = MaxPageBytes;
    options.StallTimeoutSeconds = StallTimeoutSeconds;

    Item->PagePhase = false;
    if (StopFlag() || Terminated())
        return false;
    ItemSink sink(*this, url);
    const FetchResult result = m_stream->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    return TakeResult(result, false);
}

bool TDownloadThread::TakeResult(const FetchResult &result, bool pageCopy)
{
    if (!result.Opened) {
        if (result.Outcome != FetchOutcome::Stopped)
            RaiseFailure(result);
        return false;
    }

    if (result.Outcome == FetchOutcome::Completed && !pageCopy) {
        Item->Downloaded = true;
        m_videoCompleted = true;
    }
    if (OnTransferEnd)
        OnTransferEnd(this);

    switch (result.Outcome) {
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped: return true;
    // The rule that wanted the page reports that it could not read it.
    case FetchOutcome::TooLarge: return false;
    default: RaiseFailure(result); return false;
    }
}

void TDownloadThread::RaiseFailure(const FetchResult &result)
{
    switch (result.Outcome) {
    case FetchOutcome::ServerError: RaiseError(drServerError, result.HttpStatus, result.Cause); break;
    case FetchOutcome::FileError: RaiseError(drFileError, 0, result.Cause); break;
    case FetchOutcome::Cut: RaiseError(drTransferCut, 0, result.Cause); break;
    case FetchOutcome::Unusable: RaiseError(drCannotExtract, 0, result.Cause); break;
    case FetchOutcome::CannotOpen:
    case FetchOutcome::TooLarge: RaiseError(drNoConnection, 0, result.Cause); break;
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped: break;
    }
}

void TDownloadThread::RaiseError(DownloadResult code, int httpStatus, const QString &cause)
{
    m_reported = true;
    m_errorCause = cause;
    if (OnError)
        OnError(this, code, httpStatus);
    m_errorCause.clear();
}

void TDownloadThread::Run()
{
    // Downloads wait on the network, and what little processor time they
    // need must never be taken from the window: the worker runs a few
    // notches nicer than the window thread (Linux gives each thread its own
    // nice value).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WorkerNiceness);
    m_reported = false;
    m_videoCompleted = false;
    try {
        Execute();
    } catch (...) {
        // A worker never throws across threads; the end-of-run report below
        // tells the window that this run came to nothing.
    }
    // No item may stay "downloading" after its worker has ended.
    if (!m_reported && !m_videoCompleted && !Terminated() && !StopFlag())
        RaiseError(drCannotExtract);
    {
        const std::lock_guard lock(m_endMutex);
        m_ended.store(true, std::memory_order_release);
    }
    m_endSignal.notify_all();
    if (OnRunEnded)
        OnRunEnded(this);
}

void TDownloadThread::Execute()
{
    if (Item)
        RunSiteRule(*this);
}

std::unique_ptr<TDownloadThread> MakeWorker(const DownloadItemPtr &item)
{
    auto worker = std::make_unique<TDownloadThread>();
    worker->PageUrl = item->Url;
    worker->FileName = item->FilePath;
    worker->Item = item;
    return worker;
}

}  // namespace kavio
