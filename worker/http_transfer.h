#pragma once

#include "worker/fetch.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <mutex>

namespace kavio {

// Fetches over HTTP with libcurl. Each fetch has an easy handle of its own,
// driven through a multi handle that the fetches of a worker's run share, so
// that a page and its video can share a connection, and so that Wake
// interrupts a wait for data at once, even while the server sends nothing.
// Nothing is held between runs (Release) and nothing is allocated before
// the first fetch; a fetch's buffers live as long as it does, sized by how
// many transfers run at once. What arrives is written through within a
// quarter of a second. Only http and https are fetched, also after a
// redirect; redirects are followed, and an error status is refused before
// any file is touched.
class HttpTransfer final : public Fetcher {
public:
    HttpTransfer();
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    void Wake() override;
    void Release() override;

private:
    class Run;

    // The multi handle, made at the first fetch; nullptr, with the failure
    // told in failure, when it cannot be made.
    CURLM *Multi(FetchResult &failure);

    // Wake comes from other threads while the handle may be made or let go.
    std::mutex m_multiMutex;
    CURLM *m_multi = nullptr;
};

// Makes a text address into the bytes libcurl takes: spaces, control
// characters and anything outside ASCII are percent-encoded (as UTF-8).
QByteArray EncodeUrlForTransfer(const QString &url);

}  // namespace kavio
