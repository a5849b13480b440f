#include "worker/download_thread.h"

#include "worker/http_transfer.h"
#include "worker/site_rules.h"
#include "worker/stream_transfer.h"

#include <cerrno>
#include <ctime>
#include <system_error>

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
    if (m_started)
        return;
    const auto body = [](void *self) -> void * {
        static_cast<TDownloadThread *>(self)->Run();
        return nullptr;
    };
    m_started = pthread_create(&m_thread, nullptr, body, this) == 0;
    if (!m_started)
        throw std::system_error(errno, std::generic_category(), "cannot start a download worker");
}

bool TDownloadThread::WaitForEnd(unsigned long ms)
{
    if (!m_started || m_joined)
        return true;
    int result;
    if (ms == ULONG_MAX) {
        result = pthread_join(m_thread, nullptr);
    } else if (ms == 0) {
        result = pthread_tryjoin_np(m_thread, nullptr);
    } else {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += time_t(ms / 1000);
        until.tv_nsec += long(ms % 1000) * 1'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        result = pthread_timedjoin_np(m_thread, nullptr, &until);
    }
    m_joined = result == 0;
    return m_joined;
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

bool TDownloadThread::FetchStreamToFile(const QString &fileName, const QString &url)
{
    return StreamTransfer(*this).Fetch(fileName, url);
}

void TDownloadThread::RaiseError(DownloadResult code, int httpStatus, const QString &cause)
{
    m_reported = true;
    m_errorCause = cause;
    if (OnError)
        OnError(this, code, httpStatus);
    m_errorCause.clear();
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
    m_ended.store(true, std::memory_order_release);
    if (OnRunEnded)
        OnRunEnded(this);
}

void TDownloadThread::Execute()
{
    if (Item)
        RunSiteRule(*this);
}

}  // namespace kavio
