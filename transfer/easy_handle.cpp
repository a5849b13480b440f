#include "transfer/easy_handle.h"

#include "transfer/buffer_share.h"

namespace kavio {

void EasyHandle::Free()
{
    // Its receive buffer goes with it; the connection stays with the multi handle.
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_lines);
    m_easy = nullptr;
    m_lines = nullptr;
}

bool EasyHandle::MakeLines(const EasyRequest &request)
{
    QByteArrayList lines{"Cache-Control: no-cache", "Pragma: no-cache"};
    if (request.RangeFrom >= 0 && !request.IfRange.isEmpty())
        lines << "If-Range: " + request.IfRange;
    lines << request.Headers;
    for (const QByteArray &line : lines) {
        curl_slist *longer = curl_slist_append(m_lines, line.constData());
        if (!longer)
            return false;
        m_lines = longer;
    }
    return true;
}

bool EasyHandle::Make(const EasyRequest &request, QString &cause, QString &clientError)
{
    Free();
    m_easy = curl_easy_init();
    if (!m_easy || !MakeLines(request)) {
        cause = QStringLiteral("cannot start the HTTP client: out of memory");
        return false;
    }
    // A refused option is a failure of its own, never a silent default.
    const auto set = [&](CURLoption option, const char *name, auto value) {
        const CURLcode code = curl_easy_setopt(m_easy, option, value);
        if (code != CURLE_OK) {
            cause = QStringLiteral("the HTTP client refused its setting %1").arg(QLatin1String(name));
            clientError = QString::fromUtf8(curl_easy_strerror(code));
        }
        return code == CURLE_OK;
    };
    if (request.ErrorText)
        request.ErrorText[0] = '\0';
    QByteArray range = request.RangeFrom >= 0 ? QByteArray::number(request.RangeFrom) + '-' : QByteArray();
    if (request.RangeFrom >= 0 && request.RangeTo >= request.RangeFrom)
        range += QByteArray::number(request.RangeTo);
    return set(CURLOPT_ERRORBUFFER, "ERRORBUFFER", request.ErrorText)
        && set(CURLOPT_URL, "URL", request.Url.constData())
        && set(CURLOPT_NOSIGNAL, "NOSIGNAL", 1L)
        && set(CURLOPT_USERAGENT, "USERAGENT", request.UserAgent.constData())
        && set(CURLOPT_HTTPHEADER, "HTTPHEADER", m_lines)
        && set(CURLOPT_RANGE, "RANGE", range.isEmpty() ? static_cast<const char *>(nullptr) : range.constData())
        // Addresses come out of web pages: nothing but the web may be
        // fetched, and a redirect must not lead anywhere else either.
        && set(CURLOPT_PROTOCOLS_STR, "PROTOCOLS_STR", "http,https")
        && set(CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS_STR", "http,https")
        && set(CURLOPT_DEFAULT_PROTOCOL, "DEFAULT_PROTOCOL", "http")
        && set(CURLOPT_FOLLOWLOCATION, "FOLLOWLOCATION", request.FollowRedirects ? 1L : 0L)
        && set(CURLOPT_MAXREDIRS, "MAXREDIRS", 10L)
        && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "SUPPRESS_CONNECT_HEADERS", 1L)
        && set(CURLOPT_CONNECTTIMEOUT, "CONNECTTIMEOUT", 30L)
        && set(CURLOPT_BUFFERSIZE, "BUFFERSIZE", BufferShare::ReceiveBufferBytes())
        // A text may come compressed. A file is asked for as it is, since
        // its bytes are counted, resumed by range and checked against its
        // length; but what comes encoded anyway is decoded (or refused), so
        // that the file never holds encoded bytes.
        && set(CURLOPT_ACCEPT_ENCODING, "ACCEPT_ENCODING", request.Text ? "" : "identity")
        && set(CURLOPT_HEADERFUNCTION, "HEADERFUNCTION", request.OnHeader)
        && set(CURLOPT_HEADERDATA, "HEADERDATA", request.Data)
        && set(CURLOPT_WRITEFUNCTION, "WRITEFUNCTION", request.OnBody)
        && set(CURLOPT_WRITEDATA, "WRITEDATA", request.Data)
        // The engine tells its jobs apart by this.
        && set(CURLOPT_PRIVATE, "PRIVATE", static_cast<void *>(request.Owner))
        && set(CURLOPT_SHARE, "SHARE", request.Share);
    // Proxies come from http_proxy, https_proxy and no_proxy, which libcurl
    // reads by itself when no proxy is set here.
}

}  // namespace kavio
