#pragma once

#include "core/connections.h"
#include "core/monotonic_clock.h"
#include "transfer/range_plan.h"
#include "transfer/retry_policy.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kavio {

// One fetch of one address into one file, the shape every way of fetching
// shares: options in, the counts through a sink while it runs, a result at
// the end. A fetcher knows nothing of items, rules or reports; the download
// that calls it decides what a result means for it.

// What a download does where its file's name is taken when the file is
// made (a file the download made itself is always taken up again or started
// anew). Whatever the choice, a link is never written through.
enum class ExistingFileRule {
    Refuse,        // made only where nothing is under the name; else the fetch fails (FileError)
    Replace,       // a regular file of that name is replaced; a link in its place is removed first
    TakeFreeName,  // made where nothing is yet: the name, else NAME (2).EXT, NAME (3).EXT, ...
};

// The limits every transfer starts from: the largest page or playlist read
// into memory, and the silence after which an answer counts as cut.
inline constexpr std::int64_t DefaultMaxPageBytes = 16 * 1024 * 1024;
inline constexpr int DefaultStallTimeoutSeconds = 60;
// The least length of a file fetched in parts.
inline constexpr std::int64_t MinPartedFileBytes = 8 * 1024 * 1024;

// How today's browsers ask, for addresses of no site of the table (whose
// rules expect the agent they were written for, FetchOptions' default):
// their agent and the header lines that go with it.
inline constexpr const char *BrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
inline constexpr const char *BrowserAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char *BrowserAcceptLanguage = "Accept-Language: en-US,en;q=0.9";

class FetchSink;

// Where an answer read as a page goes once its first bytes show that it
// is a file (a video): the file made for it, as a video's is, and the sink
// told of it from then on.
struct FileTarget {
    QString FileName;
    ExistingFileRule ExistingFile = ExistingFileRule::Refuse;
    bool InParts = false;
    FetchSink *Sink = nullptr;
};

struct FetchOptions {
    QString Url;
    // The file to write; it is made (as ExistingFile says) only once an answer
    // is taken. Left empty, the answer is kept in FetchResult::Text instead,
    // capped at MaxPageBytes (the fetch then ends as TooLarge): a page or a
    // playlist, which is read, not kept.
    QString FileName;
    ExistingFileRule ExistingFile = ExistingFileRule::Replace;
    std::int64_t MaxPageBytes = DefaultMaxPageBytes;
    // A file that would grow past this many bytes ends the fetch as TooLarge
    // (0: no bound), what lies within kept.
    std::int64_t MaxFileBytes = 0;
    // Seconds without a single byte after which the answer counts as cut.
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;
    QByteArray UserAgent = "MSIE6.0";
    // Taking up a cut transfer: the file already holds this many bytes of the
    // answer, and only the rest is asked for, on condition (If-Range) that
    // the answer is still the one IfRange names (its ETag or Last-Modified),
    // as long as ResumeTotal says. A partial answer that does not prove it
    // goes on from exactly there (its range, its total, its validator) is
    // refused (NotResumable) before the file is touched; an answer with the
    // whole body instead starts the file again from its first byte.
    std::int64_t ResumeFrom = 0;
    QByteArray IfRange;
    std::int64_t ResumeTotal = 0;
    // Taking up a file whose answer may not be this address's at all (a
    // partial left by an earlier run): only the rest, proved as above, is
    // taken; any other answer ends the fetch as NotResumable, the file
    // untouched, and nothing whole is asked for instead.
    bool OnlyTheRest = false;
    // Taking up a file in parts: beyond ResumeFrom, the ranges the file
    // holds already (its plan, transfer/range_plan.h), which are not asked
    // for again; the file has its whole length. Empty: the file ends at
    // ResumeFrom.
    RangeSet Held;
    // A piece of the address only (a stream's segment that is a range of a
    // larger file): the PieceLength bytes from PieceFirst, asked for by
    // range and taken only from a partial answer of exactly those bytes,
    // into the file from its start. 0: the whole answer.
    std::int64_t PieceFirst = 0;
    std::int64_t PieceLength = 0;
    // For an answer kept in memory: told the answer's Content-Type, its
    // address after redirects, its first bytes once they are in and the
    // file name its Content-Disposition gives (empty for none). Where
    // it finds a video it names the file the answer goes to instead, and
    // the same answer goes on into it as the video's transfer (BecameFile):
    // a direct link costs one request. Empty: every answer is read.
    std::function<std::optional<FileTarget>(const QByteArray &contentType, const QString &url,
                                            const QByteArray &leading, const QString &serverName)>
        AsVideoFile;
    // Further request header lines ("Name: value") a site asks for.
    QByteArrayList Headers;
    // How many answers a download may take at once from its server: a
    // stream's segments, and the parts of a file that may come in parts.
    int ConnectionsPerDownload = DefaultConnectionsPerDownload;
    // A file of at least MinPartedFileBytes may be fetched in parts, on up
    // to ConnectionsPerDownload connections at once, where the first answer
    // offers ranges and names itself. Only for a file that is read once it
    // is whole: the parts fill it out of order.
    bool InParts = false;
    // The time the stall rule, the waits and the reports go by.
    const Clock *Time = &SteadyClock();
    // The tallest video a stream's choice may take (0: any): the quality asked for.
    int MaxVideoHeight = 0;
    // How often, and after what waits, what broke off is asked for again:
    // a cut transfer (Transfer), a part of a file.
    RetryPolicy Retry;
};

enum class FetchOutcome {
    Completed,    // the whole answer is in the file
    Stopped,      // a stop request ended it; the file keeps what had arrived
    CannotOpen,   // no answer could be taken (address, connection, client); no file touched
    ServerError,  // the server answered with an error status; no file touched
    FileError,    // the file could not be created or written
    TooLarge,     // an answer kept in memory went beyond its cap
    Cut,          // the answer broke off or stalled; the file keeps what arrived
    Unusable,     // the answer is not what the fetch can take (not a playlist, a live stream)
    NoResources,  // the system had no descriptor left for a socket, a file or a pipe
    NotResumable, // the answer to a range request does not continue the file; no file touched
    BadAnswer,    // the answer cannot be the file: a part not asked for, more than announced,
                  // an encoding that cannot be undone, a web page for a video
};

struct FetchResult {
    FetchOutcome Outcome = FetchOutcome::CannotOpen;
    // An answer was taken: the file was created and the sink told of the start.
    bool Opened = false;
    int HttpStatus = 0;
    std::int64_t Received = 0;
    // The announced length; 0 when the answer announced none.
    std::int64_t Total = 0;
    // The first thing that went wrong, in plain words; empty when nothing did.
    QString Cause;
    // The client library's own words for it, when it had any.
    QString ClientError;
    // Where the answer came from, after redirects; empty when none was taken.
    QString FinalUrl;
    // The answer itself, for a fetch without a file.
    QByteArray Text;
    // What names this answer for a later If-Range: its strong ETag, else its
    // Last-Modified; empty when it has neither, and for an answer that came
    // content-encoded, whose bytes cannot be asked for by range.
    QByteArray Validator;
    // The file written: FetchOptions::FileName, or the free name taken.
    QString FileName;
    // errno when the file could not be made (EEXIST: something is already
    // under the name); 0 otherwise.
    int CreateError = 0;
    // The file's first bytes (up to 4 KiB) as it stands at the end, to tell
    // what it holds.
    QByteArray Leading;
    // The Content-Type of an answer read as a page that was looked at for
    // a video (FetchOptions::AsVideoFile).
    QByteArray ContentType;
    // The answer read as a page went on into FileName as the video
    // (FetchOptions::AsVideoFile).
    bool BecameFile = false;
    // A file in parts that did not come whole: the ranges it holds (Received
    // bytes in all), listed in its plan beside it, with its whole length.
    // Empty for a file that holds its first Received bytes and ends there.
    RangeSet Held;
};

// Where a fetch tells how it goes, on the fetching thread.
class FetchSink {
public:
    enum class StopRequest {
        None,
        AfterThisRead,  // the data under way is kept, then the fetch ends
        Now,            // the data under way is dropped
    };

    virtual ~FetchSink() = default;

    // An answer is taken and the file made ready: total is the length of
    // the whole file (0 when unknown), received what the file already holds
    // (0 unless a cut transfer is taken up again).
    virtual void Started(std::int64_t total, std::int64_t received) = 0;
    // Just before Started: what names the answer (FetchResult::Validator),
    // for a later run to ask for the rest of it, and the file it goes to
    // (a free name taken, for ExistingFileRule::TakeFreeName).
    virtual void Named(const QByteArray &validator) { (void)validator; }
    virtual void Opened(const QString &fileName) { (void)fileName; }
    // A transfer that broke off waits to be taken up again (true), or goes
    // on or has ended (false).
    virtual void Resuming(bool waiting) { (void)waiting; }
    // After every read that delivered data, with the bytes so far: must be cheap.
    virtual void Received(std::int64_t received) = 0;
    // The counts, at most 20 times a second; the last counts always come
    // before the fetch returns (unless the file could not be written).
    virtual void Progress(std::int64_t total, std::int64_t received) = 0;
    // Asked between reads, and at once after a Wake.
    virtual StopRequest Stop() const = 0;
};

// A way of fetching. One fetch at a time; Wake may come from any thread.
class Fetcher {
public:
    virtual ~Fetcher() = default;
    virtual FetchResult Fetch(const FetchOptions &options, FetchSink &sink) = 0;
    // Makes a fetch that waits for data look at its sink's Stop at once.
    virtual void Wake() = 0;
};

}  // namespace kavio
