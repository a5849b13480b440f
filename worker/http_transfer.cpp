#include "worker/http_transfer.h"

#include "worker/download_thread.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr std::size_t kWriteBufferBytes = 1024 * 1024;
constexpr long kReceiveBufferBytes = 512 * 1024;  // libcurl's largest read
constexpr std::int64_t kProgressIntervalNs = 50'000'000;  // at most 20 reports a second
constexpr int kPollMs = 1000;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EnsureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasExtension(const QString &fileName, QLatin1StringView extension)
{
    return fileName.endsWith(extension, Qt::CaseInsensitive);
}

}  // namespace

QByteArray EncodeUrlForTransfer(const QString &url)
{
    const QByteArray utf8 = url.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            out.append('%');
            out.append(QByteArray::number(byte, 16).rightJustified(2, '0').toUpper());
        } else {
            out.append(c);
        }
    }
    return out;
}

HttpTransfer::HttpTransfer(TDownloadThread &owner)
    : m_owner(owner), m_buffer(std::make_unique<char[]>(kWriteBufferBytes))
{
    EnsureCurlInitialised();
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    m_headers = curl_slist_append(m_headers, "Cache-Control: no-cache");
    m_headers = curl_slist_append(m_headers, "Pragma: no-cache");
}

HttpTransfer::~HttpTransfer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    curl_multi_cleanup(m_multi);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headers);
}

void HttpTransfer::Wake()
{
    curl_multi_wakeup(m_multi);
}

void HttpTransfer::ConfigureHandle(const QByteArray &url)
{
    CURL *h = m_easy;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "MSIE6.0");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers);
    // Addresses come out of web pages: nothing but the web may be fetched,
    // and a redirect must not lead anywhere else either.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_owner.StallTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransfer::HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransfer::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Proxies come from http_proxy, https_proxy and no_proxy, which libcurl
    // reads by itself when no proxy is set here.
}

bool HttpTransfer::ShouldStop() const
{
    return m_owner.StopFlag() || m_owner.Terminated();
}

bool HttpTransfer::Fetch(const QString &fileName, const QString &url)
{
    TDownloadItem &item = *m_owner.Item;
    m_isPage = HasExtension(fileName, QLatin1StringView(".html"));
    item.PagePhase = m_isPage;
    if (ShouldStop())
        return false;

    m_url = url;
    m_fileName = QFile::encodeName(fileName);
    m_opened = m_stopped = m_responseHasLocation = false;
    m_failure = Failure::None;
    m_httpStatus = 0;
    m_total = m_received = 0;
    m_lengthKnown = false;
    m_reportedReceived = 0;
    m_lastReportNs = 0;
    m_buffered = 0;

    ConfigureHandle(EncodeUrlForTransfer(url));
    CURLcode result = CURLE_OK;
    const bool finished = RunTransfer(result);

    // A response that ended without any header callback (or with an empty
    // body) is opened here, so that the file exists and the start is told.
    if (finished && result == CURLE_OK && !m_opened && m_failure == Failure::None)
        OpenResponse();

    if (m_failure == Failure::ServerError) {
        m_owner.RaiseError(drServerError, m_httpStatus);
        return false;
    }
    if (!m_opened) {
        if (m_failure == Failure::FileError) {
            m_owner.RaiseError(drFileError);
        } else if (!m_stopped) {
            m_owner.RaiseError(drNoConnection);
        }
        return false;
    }

    const bool endOfData = !m_stopped && m_failure == Failure::None && result == CURLE_OK;
    const bool written = Flush() && CloseFile();
    if (!written)
        m_failure = Failure::FileError;
    if (m_failure != Failure::FileError)
        ReportProgress(endOfData ? Moment::EndOfData : Moment::Closing);

    if (endOfData && written && !m_isPage) {
        item.Downloaded = true;
        m_owner.m_videoCompleted = true;
    }
    if (m_owner.OnTransferEnd)
        m_owner.OnTransferEnd(&m_owner);

    if (m_failure == Failure::FileError) {
        m_owner.RaiseError(drFileError);
        return false;
    }
    if (m_failure == Failure::PageTooLarge)
        return false;  // the rule reports that it could not read the page
    if (!m_stopped && result != CURLE_OK) {
        m_owner.RaiseError(drTransferCut);
        return false;
    }
    return true;
}

// Drives the transfer until it is done (true) or stopped (false).
bool HttpTransfer::RunTransfer(CURLcode &result)
{
    curl_multi_add_handle(m_multi, m_easy);
    bool done = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            done = true;
            break;
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(m_multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (!done && running == 0) {
            result = CURLE_RECV_ERROR;  // gone without a result: not a whole transfer
            done = true;
        }
        if (done)
            break;
        if (ShouldStop()) {
            m_stopped = true;
            break;
        }
        curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(m_multi, m_easy);
    // A write callback that refused data on a stop ends the transfer with a
    // write error; that is a stop, not a failure.
    return done && !m_stopped;
}

std::size_t HttpTransfer::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<HttpTransfer *>(self);
    const std::size_t n = size * count;
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->m_responseHasLocation = false;
    } else if (line.toLower().startsWith("location:")) {
        t->m_responseHasLocation = true;
    } else if (line.isEmpty()) {
        // The end of one response's headers: informational answers and
        // redirects that libcurl follows are not the response we keep.
        long code = 0;
        curl_easy_getinfo(t->m_easy, CURLINFO_RESPONSE_CODE, &code);
        const bool informational = code >= 100 && code < 200;
        if (!informational && !t->IsFollowedRedirect() && !t->m_opened && !t->OpenResponse())
            return 0;
    }
    return n;
}

bool HttpTransfer::IsFollowedRedirect() const
{
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    return code >= 300 && code < 400 && m_responseHasLocation;
}

// The response is open: refuse error answers, create the file, tell the start.
bool HttpTransfer::OpenResponse()
{
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400) {
        m_failure = Failure::ServerError;
        m_httpStatus = int(code);
        return false;
    }
    m_fd = ::open(m_fileName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_failure = Failure::FileError;
        return false;
    }
    m_opened = true;

    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    m_lengthKnown = length >= 0;
    m_total = length > 0 ? std::int64_t(length) : 0;
    TDownloadItem &item = *m_owner.Item;
    item.TotalSize = m_total;
    item.Received = 0;
    if (m_owner.OnTransferStart)
        m_owner.OnTransferStart(&m_owner);
    return true;
}

std::size_t HttpTransfer::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<HttpTransfer *>(self);
    const std::size_t n = size * count;
    if (!t->m_opened) {
        if (t->m_failure != Failure::None)
            return CURL_WRITEFUNC_ERROR;
        if (t->IsFollowedRedirect())
            return n;  // the body of a redirect is not the video
        if (!t->OpenResponse())
            return CURL_WRITEFUNC_ERROR;
    }
    if (t->m_owner.Terminated()) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t->Accept(data, n))
        return CURL_WRITEFUNC_ERROR;
    if (t->m_owner.StopFlag()) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

bool HttpTransfer::Accept(const char *data, std::size_t size)
{
    if (m_isPage && m_received + std::int64_t(size) > TDownloadThread::MaxPageBytes) {
        m_failure = Failure::PageTooLarge;
        return false;
    }
    if (m_buffered + size > kWriteBufferBytes && !Flush())
        return false;
    if (size >= kWriteBufferBytes) {
        // A read larger than the buffer goes straight to the file.
        for (std::size_t done = 0; done < size;) {
            const ssize_t w = ::write(m_fd, data + done, size - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_failure = Failure::FileError;
                return false;
            }
            done += std::size_t(w);
        }
    } else {
        std::memcpy(m_buffer.get() + m_buffered, data, size);
        m_buffered += size;
    }
    m_received += std::int64_t(size);
    m_owner.Item->Received = m_received;
    ReportProgress(Moment::Read);
    return true;
}

bool HttpTransfer::Flush()
{
    std::size_t done = 0;
    while (done < m_buffered) {
        const ssize_t w = ::write(m_fd, m_buffer.get() + done, m_buffered - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            m_failure = Failure::FileError;
            m_buffered = 0;
            return false;
        }
        done += std::size_t(w);
    }
    m_buffered = 0;
    return true;
}

bool HttpTransfer::CloseFile()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

// Hands the counts to the worker's OnProgress, coalesced: after a read only
// when 50 ms have passed since the last report; the last counts always go
// out when the transfer ends, and at the end of the data a known length is
// reported once more even when the counts did not change.
void HttpTransfer::ReportProgress(Moment moment)
{
    const bool changed = m_received != m_reportedReceived;
    switch (moment) {
    case Moment::Read: {
        if (!changed)
            return;
        const std::int64_t now = NowNs();
        if (now - m_lastReportNs < kProgressIntervalNs)
            return;
        m_lastReportNs = now;
        break;
    }
    case Moment::EndOfData:
        if (!changed && !m_lengthKnown)
            return;
        break;
    case Moment::Closing:
        if (!changed)
            return;
        break;
    }
    m_reportedReceived = m_received;
    m_owner.RaiseProgress(m_url, m_total, m_received);
}

}  // namespace kavio
