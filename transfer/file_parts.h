#pragma once

#include "transfer/fetch.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kavio {

// What the parts of one file are asked with: the answer that brought the
// file's start names them all.
struct PartsSetup {
    QByteArray Url;          // where that answer came from, as libcurl takes it
    QByteArray UserAgent;
    QByteArrayList Headers;  // the site's further request lines
    QByteArray Validator;    // every part must be of the answer this names
    std::int64_t Total = 0;  // the file's length
    int Fd = -1;             // the file; each part is written at its own offsets
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;
    long ReceiveBufferBytes = 0;
    // What every handle of the parts carries, as the first answer's does:
    // its owner for the engine, and the engine's share.
    void *Owner = nullptr;
    CURLSH *Share = nullptr;
};

// The rest of a file fetched in ranges on further connections, while the
// answer that brought its start (the first part) goes on on its own. The
// file from a byte on is cut into ranges; the first stays with that answer,
// which its owner ends at FirstBound; every other is asked for from where it
// begins on. A part's range is its own only once an answer proves it is of
// the same file (its range, the file's length, the validator); until then
// the part before goes on into it, and the part, when proven, skips what is
// in already. A part the server will not give (a whole answer for a range,
// an error) is forgotten, its range left to the part before: a server that
// offers no parallel parts ends up with one connection. A proven part cut
// short goes on from where it broke off. A file that changed on the server
// ends the parts at once, as does a part whose attempts are spent.
//
// Everything runs on the thread that drives the multi handle the parts are
// added to: their owner hands over the handle's messages (Finished) and
// looks in (Tick) between its waits.
class FileParts {
public:
    // How many attempts a part has before the parts fail.
    static constexpr int MaxAttempts = 5;
    // The least a part holds: a smaller file is not worth cutting.
    static constexpr std::int64_t LeastPartBytes = 1024 * 1024;

    // onBytes is told after every write of a part.
    FileParts(CURLM *multi, FetchSink &sink, PartsSetup setup, std::function<void()> onBytes);
    ~FileParts();
    FileParts(const FileParts &) = delete;
    FileParts &operator=(const FileParts &) = delete;

    // How many parts the file from byte from on is cut into, at most count;
    // fewer than two when it is not worth it.
    static int PartCount(std::int64_t from, std::int64_t total, int count);

    // Cuts the file from byte from on into count ranges; all but the first
    // are asked for at the next Tick.
    void Start(std::int64_t from, int count);

    // Where the first answer must end: the start of the range after it.
    std::int64_t FirstBound() const;
    // The first answer has brought the file up to pos.
    void FirstAt(std::int64_t pos);
    // The first answer ended at pos: at its bound, or cut short before it,
    // when the rest of its range is asked for like any other part's.
    void FirstEnded(std::int64_t pos);

    // A message of the multi handle; false when the handle is none of the parts'.
    bool Finished(CURL *easy, CURLcode result);
    // Looks at the parts between waits (silence, the speed limit, attempts
    // that wait their turn); the milliseconds until it wants to look again.
    int Tick(std::int64_t nowNs);
    // Takes every part's connection off the multi handle.
    void Halt();

    // Some part is still under way or waits for its next attempt.
    bool Running() const;
    // Every range, the first's included, is in the file.
    bool Complete() const;
    // The bytes of the file in place, from its first byte.
    std::int64_t Present() const;
    // Where the file's first gap begins: what a later run may go on from.
    std::int64_t ContiguousEnd() const;

    // The parts ended without the whole file; Cause tells why.
    bool Failed() const { return m_failed; }
    // The file itself could not be written.
    bool FileFailed() const { return m_fileFailed; }
    const QString &Cause() const { return m_cause; }
    const QString &ClientError() const { return m_clientError; }

private:
    struct Part;

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *part);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *part);

    void Ask(Part &part);
    bool Configure(Part &part);
    bool Take(Part &part);
    std::size_t Write(Part &part, const char *data, std::size_t size);
    void TakeOver(Part &part);
    void Drop(Part &part);
    void Forget(Part &part);
    void Retry(Part &part, const QString &cause, const QString &clientError = {});
    void Fail(const QString &cause, const QString &clientError = {});
    const Part *ProvenBefore(const Part &part) const;
    // Where a part's range ends: where the next proven part begins.
    std::int64_t EndOf(const Part &part) const;
    QString Where(const Part &part) const;

    CURLM *m_multi;
    FetchSink &m_sink;
    PartsSetup m_setup;
    std::function<void()> m_onBytes;
    std::int64_t m_from = 0;
    // In the file's order; each ends where the next begins.
    std::vector<std::unique_ptr<Part>> m_parts;
    bool m_failed = false;
    bool m_fileFailed = false;
    QString m_cause;
    QString m_clientError;
};

}  // namespace kavio
