#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <curl/curl.h>

#include <cstdint>

namespace kavio {

class EngineJob;

// What one request of the engine asks for and who takes its answer.
struct EasyRequest {
    QByteArray Url;  // as libcurl takes it (EncodeUrlForTransfer)
    QByteArray UserAgent;
    // The site's further header lines ("Name: value").
    QByteArrayList Headers;
    // "Range: bytes=FROM-" when not negative, on condition (If-Range) that
    // the answer is still the one IfRange names.
    std::int64_t RangeFrom = -1;
    // With RangeFrom, the last byte asked for ("bytes=FROM-TO"); -1: to the end.
    std::int64_t RangeTo = -1;
    QByteArray IfRange;
    // An answer read in memory may come compressed; a file is asked for as
    // it is.
    bool Text = false;
    // Redirects are followed (to http and https only); a part of a file
    // answers for itself and follows none.
    bool FollowRedirects = true;
    curl_write_callback OnHeader = nullptr;
    curl_write_callback OnBody = nullptr;
    void *Data = nullptr;
    // The engine's job the handle belongs to, and the share of its handles.
    EngineJob *Owner = nullptr;
    CURLSH *Share = nullptr;
    // libcurl's own words of a failure go here (CURL_ERROR_SIZE bytes).
    char *ErrorText = nullptr;
};

// An easy handle of the engine and its header lines: the one place where a
// libcurl handle is set up. Every setting is checked, and one libcurl
// refuses fails the request with its name; only http and https are fetched,
// also after a redirect; proxies come from http_proxy, https_proxy and
// no_proxy. Freed with the object.
class EasyHandle {
public:
    EasyHandle() = default;
    ~EasyHandle() { Free(); }
    EasyHandle(const EasyHandle &) = delete;
    EasyHandle &operator=(const EasyHandle &) = delete;

    // Makes the handle for the request; false, with the cause in plain
    // words and libcurl's own, when it cannot.
    bool Make(const EasyRequest &request, QString &cause, QString &clientError);
    void Free();
    CURL *Get() const { return m_easy; }

private:
    bool MakeLines(const EasyRequest &request);

    CURL *m_easy = nullptr;
    curl_slist *m_lines = nullptr;
};

}  // namespace kavio
