#pragma once

#include "worker/fetch.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <memory>

namespace kavio {

// Fetches over HTTP with libcurl. One easy handle serves every fetch of a
// worker's run, so that a page and its video can share a connection; it is
// driven through a multi handle so that Wake interrupts a wait for data at
// once, even while the server sends nothing. Bytes reach the file through
// one write buffer allocated once. Only http and https are fetched, also
// after a redirect; redirects are followed, and an error status is refused
// before any file is touched.
class HttpTransfer final : public Fetcher {
public:
    HttpTransfer();
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    void Wake() override;

private:
    class Run;

    CURL *m_easy = nullptr;
    CURLM *m_multi = nullptr;
    std::unique_ptr<char[]> m_buffer;
    // Why the handles above could not be made; every fetch then fails with it.
    QString m_setupFailure;
};

// Makes a text address into the bytes libcurl takes: spaces, control
// characters and anything outside ASCII are percent-encoded (as UTF-8).
QByteArray EncodeUrlForTransfer(const QString &url);

}  // namespace kavio
