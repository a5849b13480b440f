#pragma once

#include "core/monotonic_clock.h"
#include "transfer/disk_writer.h"
#include "transfer/easy_handle.h"
#include "transfer/fetch.h"
#include "transfer/range_plan.h"
#include "transfer/retry_policy.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kavio {

class EngineJob;

// What the parts of one file are asked with: the answer that brought the
// file's start names them all.
struct PartsSetup {
    QByteArray Url;          // where that answer came from, as libcurl takes it
    QByteArray UserAgent;
    QByteArrayList Headers;  // the site's further request lines
    QByteArray Validator;    // every part must be of the answer this names
    std::int64_t Total = 0;  // the file's length
    // The file, which every part writes at its own offsets, and its name,
    // beside which its plan is kept.
    std::shared_ptr<FileOutput> Output;
    QString FileName;
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;
    const Clock *Time = &SteadyClock();
    RetryPolicy Retry;
    // The job every handle of the parts belongs to, and the engine's share.
    EngineJob *Owner = nullptr;
    CURLSH *Share = nullptr;
};

// The missing ranges of a file fetched on several connections at once, K at
// a time, while the answer that brought its start (the first part) goes on
// on its own. What the file lacks is cut into ranges; the first stays with
// that answer, which its owner ends at FirstBound; every other is asked for
// from where it begins on. A part's range is its own only once an answer
// proves it is of the same file (its range, the file's length, the
// validator); until then the part before goes on into it, and the part,
// when proven, skips what is in already. A part the server will not give (a
// whole answer for a range, an error) is forgotten, its range left to the
// part before; one with no part before it (after a range the file held)
// waits and is asked again. So a server that offers no parallel parts ends
// up with one connection. A proven part cut short goes on from where it
// broke off, after the retry policy's wait. A file that changed on the
// server ends the parts at once, as does a part whose attempts are spent.
//
// The file's plan (transfer/range_plan.h) is kept beside it while the parts
// run: every quarter of a second, after the bytes it lists, so that what
// arrived and was proved stays usable whatever ends the run.
//
// Everything runs on the engine's thread: the owner hands over the messages
// of the multi handle (Finished) and looks in (Tick) between its waits.
class FileParts {
public:
    // The least a part holds: a smaller range is not worth a connection.
    static constexpr std::int64_t LeastPartBytes = 1024 * 1024;

    // onBytes is told after every take of a part.
    FileParts(CURLM *multi, FetchSink &sink, PartsSetup setup, std::function<void()> onBytes);
    ~FileParts();
    FileParts(const FileParts &) = delete;
    FileParts &operator=(const FileParts &) = delete;

    // How many parts missing bytes come in, at most count; fewer than two
    // when it is not worth it.
    static int PartCount(std::int64_t missing, int count);

    // The file holds held already (none of it in the first answer's range);
    // the first answer brings it from firstStart on and has come up to
    // firstPos, gathered by firstFiller. What is missing is cut into at most
    // count parts, the first answer's among them; the others are asked for
    // at the next Tick, count at a time.
    void Start(const RangeSet &held, std::int64_t firstStart, std::int64_t firstPos, BlockFiller &firstFiller,
               int count);

    // Where the first answer must end: the start of the range after it.
    std::int64_t FirstBound() const;
    // The first answer has brought the file up to pos.
    void FirstAt(std::int64_t pos);
    // The first answer ended at pos: at its bound, or cut short before it,
    // when the rest of its range is asked for like any other part's.
    void FirstEnded(std::int64_t pos);

    // A message of the multi handle; false when the handle is none of the parts'.
    bool Finished(CURL *easy, CURLcode result);
    // Looks at the parts between waits (silence, the speed limit, the
    // writer, attempts that wait their turn, the plan); the milliseconds
    // until it wants to look again.
    int Tick(std::int64_t nowNs);
    // Takes every part's connection off the multi handle and hands what
    // they gathered to the writer.
    void Halt();

    // Some part is still under way or waits for its next attempt.
    bool Running() const;
    // Every byte of the file is in it.
    bool Complete() const;
    // The bytes of the file in place.
    std::int64_t Present() const;
    // The ranges handed to the writer: what a plan may list once they are written.
    RangeSet Handed() const;
    // The plan of the file could not be written: it cannot be taken up
    // from its ranges, only from its unbroken beginning.
    bool PlanFailed() const { return m_planFailed->load(std::memory_order_acquire); }
    // Writes the plan of what is handed over, after it.
    void WritePlan();

    // The parts ended without the whole file; Cause tells why.
    bool Failed() const { return m_failed; }
    const QString &Cause() const { return m_cause; }
    const QString &ClientError() const { return m_clientError; }

private:
    struct Part;

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *part);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *part);

    void Ask(Part &part);
    bool Take(Part &part);
    std::size_t Write(Part &part, const char *data, std::size_t size);
    void TakeOver(Part &part);
    void Drop(Part &part);
    void Forget(Part &part);
    void Retry(Part &part, const QString &cause, const QString &clientError = {});
    void AskAgainAtOnce(Part &part);
    void Fail(const QString &cause, const QString &clientError = {});
    const Part *ProvenBefore(const Part &part) const;
    // Where a part's range ends: where the next proven part begins, or a
    // range the file holds.
    std::int64_t EndOf(const Part &part) const;
    // Parts asked for or taking: at most the count Start was given.
    int Active() const;
    QString Where(const Part &part) const;
    void WritePlanIfDue(std::int64_t nowNs);

    CURLM *m_multi;
    FetchSink &m_sink;
    PartsSetup m_setup;
    std::function<void()> m_onBytes;
    RangeSet m_held;
    int m_count = 1;
    // In the file's order; each ends where the next proven one begins.
    std::vector<std::unique_ptr<Part>> m_parts;
    bool m_failed = false;
    // Halt was called: nothing runs any more.
    bool m_halted = false;
    QString m_cause;
    QString m_clientError;
    // The plan written last, and when.
    RangeSet m_planned;
    std::int64_t m_plannedNs = 0;
    std::shared_ptr<std::atomic<bool>> m_planFailed = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kavio
