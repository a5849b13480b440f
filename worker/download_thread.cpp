#include "worker/download_thread.h"

#include "worker/http_transfer.h"
#include "worker/site_rules.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

TDownloadThread::TDownloadThread(QObject *parent)
    : QThread(parent), m_http(std::make_unique<HttpTransfer>(*this))
{
}

TDownloadThread::~TDownloadThread()
{
    // No thread may outlive its worker: end the transfer and join.
    Terminate();
    WaitForEnd();
}

bool TDownloadThread::WaitForEnd(unsigned long ms)
{
    const bool done = wait(ms);  // also true for a thread that never started
    // The thread library's join is not visible to every checker; reading the
    // flag the body released makes the hand-over of its writes explicit.
    if (done)
        static_cast<void>(Ended());
    return done;
}

void TDownloadThread::Start()
{
    m_stopFlag = false;
}

void TDownloadThread::Stop()
{
    m_stopFlag = true;
    m_http->Wake();
}

void TDownloadThread::Terminate()
{
    requestInterruption();
    m_http->Wake();
}

bool TDownloadThread::FetchToFile(const QString &fileName, const QString &url)
{
    return m_http->Fetch(fileName, url);
}

void TDownloadThread::RaiseError(DownloadResult code, int httpStatus)
{
    m_reported = true;
    if (OnError)
        OnError(this, code, httpStatus);
}

void TDownloadThread::RaiseProgress(const QString &url, std::int64_t total, std::int64_t received)
{
    if (OnProgress)
        OnProgress(this, url, total, received);
}

void TDownloadThread::run()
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
    m_ended.store(true, std::memory_order_release);
}

void TDownloadThread::Execute()
{
    if (Item)
        RunSiteRule(*this);
}

}  // namespace kavio
