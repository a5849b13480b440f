#pragma once

#include "transfer/fetch.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace kavio {

// One answer over HTTP with libcurl, as a job of the process's transfer
// engine (transfer/transfer_engine.h), whose connections every fetch
// shares; the calling thread waits while it runs (Fetch) or is told of the
// end (Start), and Wake makes a fetch that waits for data look at its
// sink's Stop at once, even while the server sends nothing. What arrives is
// handed to the disk writer (transfer/disk_writer.h) in blocks, and written
// through within a quarter of a second; the engine's thread never waits
// for the disk. Only http and https are fetched, also after a redirect;
// redirects are followed, and an error status is refused before any file
// is touched. A file from a server that offers ranges may come in parts
// (FetchOptions::InParts, transfer/file_parts.h); a file in parts keeps its
// plan beside it while it is incomplete. An answer read as a page that
// shows itself a video goes on into a file (FetchOptions::AsVideoFile).
// A cut answer is the end of the fetch: taking it up again is Transfer's
// (transfer/transfer.h).
class HttpTransfer final : public Fetcher {
public:
    HttpTransfer();
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    void Wake() override;

    // Starts the fetch and returns: done gets its result on the engine's
    // thread (or here, when it could not start). The sink must live until
    // then; it is told from the engine's thread.
    using Done = std::function<void(FetchResult)>;
    static void Start(const FetchOptions &options, FetchSink &sink, Done done);

private:
    class Run;
};

// Makes a text address into the bytes libcurl takes: spaces, control
// characters and anything outside ASCII are percent-encoded (as UTF-8).
QByteArray EncodeUrlForTransfer(const QString &url);

}  // namespace kavio
