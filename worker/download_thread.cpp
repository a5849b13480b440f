#include "worker/download_thread.h"

#include "core/kavio_error.h"
#include "core/os_services.h"
#include "worker/fetch.h"
#include "worker/http_transfer.h"
#include "worker/site_rules.h"
#include "worker/stream_transfer.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <utility>

#include <unistd.h>

namespace kavio {

// What a fetch tells the worker while it runs, put into the item and the
// events as they always were.
class TDownloadThread::ItemSink final : public FetchSink {
public:
    ItemSink(TDownloadThread &worker, const QString &url) : m_worker(worker), m_url(url) {}

    // A transfer taken up again after a cut goes on as the same transfer:
    // its start was told once.
    void Started(std::int64_t total, std::int64_t received) override
    {
        m_worker.Item->TotalSize = total;
        m_worker.Item->Received = received;
        m_worker.Item->Resuming = false;
        if (std::exchange(m_started, true))
            return;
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
    bool m_started = false;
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
    try {
        m_thread = std::jthread([this] { Run(); });
    } catch (const std::system_error &e) {
        throw KavioError(QStringLiteral("cannot start another download thread: ") + ErrorWords(e.code().value()));
    }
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
    Wake();
}

void TDownloadThread::Terminate()
{
    m_terminated = true;
    Wake();
}

void TDownloadThread::Wake()
{
    {
        // Taken so that a wait about to begin sees the flag, or this signal.
        const std::lock_guard lock(m_waitMutex);
    }
    m_waitSignal.notify_all();
    m_http->Wake();
    m_stream->Wake();
}

bool TDownloadThread::WaitBeforeResuming(int ms)
{
    std::unique_lock lock(m_waitMutex);
    return !m_waitSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StopFlag() || Terminated(); });
}

bool TDownloadThread::FetchToFile(const QString &fileName, const QString &url)
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.PageCopy = fileName.endsWith(QLatin1StringView(".html"), Qt::CaseInsensitive);
    options.MaxPageBytes = MaxPageBytes;
    options.StallTimeoutSeconds = StallTimeoutSeconds;

    if (StopFlag() || Terminated())
        return false;
    EnterPhase(options.PageCopy);
    ItemSink sink(*this, url);
    FetchResult result = m_http->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    if (result.Outcome == FetchOutcome::Cut && result.Opened)
        result = ResumeCutTransfer(options, sink, result);
    return TakeResult(result, options.PageCopy);
}

namespace {

// What ends the attempts to take a cut transfer up again: a whole file, a
// stop, or a failure that another attempt would only meet again.
bool EndsResuming(FetchOutcome outcome)
{
    switch (outcome) {
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped:
    case FetchOutcome::FileError:
    case FetchOutcome::NoResources:
    case FetchOutcome::TooLarge: return true;
    default: return false;
    }
}

}  // namespace

FetchResult TDownloadThread::ResumeCutTransfer(FetchOptions options, FetchSink &sink, const FetchResult &cut)
{
    FetchResult last = cut;
    std::int64_t onDisk = cut.Received;
    QByteArray validator = cut.Validator;
    for (int resume = 0; resume < MaxResumes && !EndsResuming(last.Outcome); ++resume) {
        Item->Resuming = true;
        if (!WaitBeforeResuming(ResumeDelayMs << resume)) {
            last.Outcome = FetchOutcome::Stopped;
            break;
        }
        // Only an answer that can be told apart from a changed one is taken
        // up where it broke off; any other starts again from its first byte.
        onDisk = std::min(onDisk, std::int64_t(QFileInfo(options.FileName).size()));
        options.ResumeFrom = validator.isEmpty() ? 0 : onDisk;
        options.IfRange = validator;
        last = m_http->Fetch(options, sink);
        if (last.Opened) {
            onDisk = last.Received;
            validator = last.Validator;
            m_finalUrl = last.FinalUrl;
        } else if (last.HttpStatus == 416 || last.HttpStatus == 206) {
            // The server cannot go on from there, or answered another part
            // than the one asked for: start again.
            validator.clear();
        }
    }
    Item->Resuming = false;
    // The transfer has started and its file holds what arrived; unless it
    // ended whole, by a stop or a failure of its own, it stays cut short,
    // for the reason it was cut first.
    if (!EndsResuming(last.Outcome)) {
        last.Outcome = FetchOutcome::Cut;
        last.Cause = cut.Cause;
        last.ClientError = cut.ClientError;
    }
    last.Opened = true;
    last.Received = onDisk;
    return last;
}

bool TDownloadThread::FetchStreamToFile(const QString &fileName, const QString &url)
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.MaxPageBytes = MaxPageBytes;
    options.StallTimeoutSeconds = StallTimeoutSeconds;

    if (StopFlag() || Terminated())
        return false;
    EnterPhase(false);
    ItemSink sink(*this, url);
    const FetchResult result = m_stream->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    return TakeResult(result, false);
}

void TDownloadThread::EnterPhase(bool pageCopy)
{
    // The counts of a page must not pass for the video's: they are cleared
    // before the page phase ends, so that a reader who sees it ended sees
    // the video's counts or none.
    if (!pageCopy) {
        Item->TotalSize = 0;
        Item->Received = 0;
    }
    Item->PagePhase = pageCopy;
}

bool TDownloadThread::TakeResult(const FetchResult &result, bool pageCopy)
{
    if (!result.Cause.isEmpty())
        NoteCause((pageCopy ? QStringLiteral("page: ") : QStringLiteral("video: ")) + result.Cause);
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
    case FetchOutcome::ServerError: RaiseError(drServerError, result.HttpStatus); break;
    case FetchOutcome::FileError: RaiseError(drFileError); break;
    case FetchOutcome::Cut: RaiseError(drTransferCut); break;
    case FetchOutcome::Unusable: RaiseError(drCannotExtract); break;
    case FetchOutcome::NoResources: RaiseError(drTooManyFiles); break;
    case FetchOutcome::CannotOpen: RaiseError(drNoConnection); break;
    // An answer too large was opened: the rule that wanted it reports.
    case FetchOutcome::TooLarge:
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped: break;
    }
}

void TDownloadThread::RaiseError(DownloadResult code, int httpStatus, const QString &cause)
{
    // Out of descriptors, the run's later steps fail for the same reason:
    // what they would report ("can not extract URL") must not stand.
    if (m_outOfDescriptors)
        return;
    m_outOfDescriptors = code == drTooManyFiles;
    m_reported = true;
    NoteCause(cause);
    if (OnError)
        OnError(this, code, httpStatus);
}

void TDownloadThread::NoteCause(const QString &cause)
{
    if (m_firstCause.isEmpty())
        m_firstCause = cause;
}

void TDownloadThread::Run()
{
    // Downloads wait on the network, and what little processor time they
    // need must never be taken from the window: the worker runs a few
    // notches nicer than the window thread (Linux gives each thread its own
    // nice value).
    MakeThisThreadNicer(WorkerNiceness);
    m_reported = false;
    m_videoCompleted = false;
    m_outOfDescriptors = false;
    m_firstCause.clear();
    try {
        Execute();
    } catch (...) {
        // A worker never throws across threads; the end-of-run report below
        // tells the window that this run came to nothing.
    }
    // No item may stay "downloading" after its worker has ended.
    if (!m_reported && !m_videoCompleted && !Terminated() && !StopFlag())
        RaiseError(drCannotExtract);
    // An ended worker may wait a while to be deleted: it holds no connection.
    m_http->Release();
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
