#include "worker/download_thread.h"

#include "worker/http_transfer.h"
#include "worker/site_rules.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kavio {

TDownloadThread::TDownloadThread() : m_http(std::make_unique<HttpTransfer>(*this)) {}

TDownloadThread::~TDownloadThread()
{
    // No thread may outlive its worker: end the transfer and join.
    Terminate();
    WaitForEnd();
}

void TDownloadThread::Resume()
{
    if (!m_thread.joinable() && !Ended())
        m_thread = std::thread([this] { Run(); });
}

bool TDownloadThread::WaitForEnd(unsigned long ms)
{
    if (!m_thread.joinable())
        return true;
    {
        std::unique_lock lock(m_endMutex);
        const auto ended = [this] { return Ended(); };
        if (ms == ULONG_MAX)
            m_endChanged.wait(lock, ended);
        else if (!m_endChanged.wait_for(lock, std::chrono::milliseconds(ms), ended))
            return false;
    }
    m_thread.join();
    return true;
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
    m_terminated = true;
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
    if (OnRunEnded)
        OnRunEnded(this);
    {
        std::lock_guard lock(m_endMutex);
        m_ended.store(true, std::memory_order_release);
    }
    m_endChanged.notify_all();
}

void TDownloadThread::Execute()
{
    if (Item)
        RunSiteRule(*this);
}

}  // namespace kavio
