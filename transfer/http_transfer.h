#pragma once

#include "transfer/fetch.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <functional>

namespace kavio {

// Fetches over HTTP with libcurl. Each fetch has an easy handle of its own,
// run by the process's transfer engine (worker/transfer_engine.h), whose
// connections every fetch shares; the calling thread waits while it runs
// or is told of the end (Start), and Wake makes a fetch that waits for data
// look at its sink's Stop at once, even while the server sends nothing. A fetch's buffers live as long
// as it does, sized by how many transfers run at once. What arrives is
// written through within a quarter of a second. Only http and https are
// fetched, also after a redirect; redirects are followed, and an error
// status is refused before any file is touched. A file from a server that
// offers ranges may come in parts (FetchOptions::FileParts).
class HttpTransfer final : public Fetcher {
public:
    HttpTransfer();
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    void Wake() override;

    // Starts the fetch and returns: done gets its result on the engine's
    // thread (or here, when it could not start). options and sink must
    // live until then; the sink is told from the engine's thread.
    using Done = std::function<void(FetchResult)>;
    static void Start(const FetchOptions &options, FetchSink &sink, Done done);

private:
    class Run;
};

// Makes a text address into the bytes libcurl takes: spaces, control
// characters and anything outside ASCII are percent-encoded (as UTF-8).
QByteArray EncodeUrlForTransfer(const QString &url);

}  // namespace kavio
