#include "transfer/http_transfer.h"

#include "core/os_services.h"
#include "transfer/file_parts.h"
#include "transfer/http_answer.h"
#include "transfer/speed_limit.h"
#include "transfer/target_file.h"
#include "transfer/transfer_engine.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr std::int64_t kProgressIntervalNs = 50'000'000;  // at most 20 reports a second
constexpr int kPollMs = 1000;
// What has arrived is on disk at most this long after it came.
constexpr std::int64_t kWriteThroughNs = 250'000'000;
constexpr int kWriteThroughPollMs = 100;

// The buffers of all the transfers that run at once share a budget: one
// transfer alone reads and writes in large blocks, which keeps it as fast as
// the disk and the network allow; a thousand at once take a thousandth each,
// never less than blocks that still keep a transfer going well.
class BufferShare {
public:
    BufferShare() { s_running.fetch_add(1, std::memory_order_relaxed); }
    ~BufferShare() { s_running.fetch_sub(1, std::memory_order_relaxed); }
    BufferShare(const BufferShare &) = delete;
    BufferShare &operator=(const BufferShare &) = delete;

    // Where the answer's bytes wait before they are written.
    static std::size_t WriteBufferBytes() { return Portion(64 * kMiB, 64 * kKiB, 1 * kMiB); }
    // libcurl's receive buffer, its largest single read: 512 KiB at most.
    static long ReceiveBufferBytes()
    {
        const std::size_t portion = Portion(32 * kMiB, 16 * kKiB, 512 * kKiB);
        // Under a speed limit, reads of a sixteenth of a second's bytes
        // keep the pace even.
        const auto rate = std::size_t(SpeedLimit::Total().BytesPerSecond());
        return long(rate > 0 ? std::min(portion, std::max(16 * kKiB, rate / 16)) : portion);
    }

private:
    static constexpr std::size_t kKiB = 1024;
    static constexpr std::size_t kMiB = 1024 * 1024;

    static std::size_t Portion(std::size_t budget, std::size_t least, std::size_t most)
    {
        const auto running = std::size_t(std::max(1, s_running.load(std::memory_order_relaxed)));
        return std::clamp(budget / running, least, most);
    }

    static inline std::atomic<int> s_running{0};
};

// EMFILE or ENFILE when no descriptor can be had now, else 0.
int DescriptorShortage()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return IsOutOfDescriptors(errno) ? errno : 0;
}

// The first bytes of a file kept for a look at what it holds.
constexpr qsizetype kLeadingBytes = 4096;

// "16 MiB" for whole mebibytes, else the bytes.
QString SizeWords(std::int64_t bytes)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? QStringLiteral("%1 MiB").arg(bytes / kMiB) : QStringLiteral("%1 bytes").arg(bytes);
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

// One fetch: the state of the answer under way, the file, the counts and the
// first cause of a failure. It lives for one Fetch call.
class HttpTransfer::Run final : public EngineJob {
public:
    Run(const FetchOptions &options, FetchSink &sink)
        : m_options(options),
          m_sink(sink),
          m_toText(options.FileName.isEmpty())
    {
    }

    ~Run() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Its receive buffer goes with it; the connection stays with the multi handle.
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headers);
    }

    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    FetchResult Perform();
    // Hands the transfer to the engine, which tells done of its result and
    // deletes it; false, with nothing started, when it could not be set up.
    bool StartOn(TransferEngine &engine, Done done);
    // What came of the transfer, once the engine is done with it.
    FetchResult Conclude();

    // As a job of the transfer engine, on its thread.
    bool Begin(CURLM *multi) override;
    void Finished(CURL *easy, CURLcode result, int error) override;
    bool Look(std::int64_t nowNs, int &waitMs) override;
    void Broke(const QString &cause, const QString &clientError) override;
    void End() override;

private:
    enum class Failure { None, ServerError, FileError, TooLarge, BadAnswer, NotResumable, NoDescriptor, Video };
    enum class Moment { Read, EndOfData, Closing };

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);

    bool Configure(const QByteArray &url);
    bool MakeHeaders();
    bool Resuming() const { return m_options.ResumeFrom > 0 && !m_toText; }
    // The strong ETag, else Last-Modified; none for an encoded answer, whose
    // bytes cannot be asked for by range.
    QByteArray Validator() const { return m_encoded ? QByteArray() : m_answer.Validator(); }
    bool TakePart(long code);
    void SplitIntoParts(long code);
    // The bytes of the file in place: the first answer's and its parts'.
    std::int64_t Held() const { return m_parts ? m_parts->Present() : m_received; }
    bool TakeFirstToBound(const char *data, std::size_t size);
    bool FirstEnded(CURLcode &result);
    void EndParts(bool whole);
    bool OpenFile(bool resumed);
    void ReadLeading();
    void Over(CURLcode result);
    bool OpenResponse();
    bool Accept(const char *data, std::size_t size);
    bool IsVideoAnswer(const char *data, std::size_t size);
    bool Store(const char *data, std::size_t size);
    bool WriteOut(const char *data, std::size_t size);
    bool Flush();
    bool FlushIfDue(std::int64_t now);
    void FitBuffer();
    bool CloseFile();
    void ReportProgress(Moment moment);
    long ResponseCode() const;
    bool RequestSent() const;
    FailureFacts Facts(CURLcode code) const;
    bool IsFollowedRedirect() const;
    bool StopRequested() const { return m_sink.Stop() != FetchSink::StopRequest::None; }
    void Fail(Failure failure, const QString &cause);
    void NoteCause(const QString &cause, const QString &clientError = {});
    FetchResult Result(FetchOutcome outcome) const;
    FetchOutcome OutcomeAfterOpening(CURLcode result) const;

    CURL *m_easy = nullptr;
    // Could not be set up: it never went to the engine.
    bool m_notStarted = false;
    // The engine's, from Begin on.
    CURLM *m_multi = nullptr;
    // How the engine left the transfer: over with m_result (m_done), or
    // ended by a stop; the first answer's handle done (m_firstDone) and
    // taken off (m_firstRemoved).
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
    bool m_firstDone = false;
    bool m_firstRemoved = false;
    curl_slist *m_headers = nullptr;
    BufferShare m_share;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::int64_t m_firstBufferedNs = 0;
    const FetchOptions &m_options;
    FetchSink &m_sink;
    const bool m_toText;

    char m_errorText[CURL_ERROR_SIZE] = {};
    std::size_t m_buffered = 0;
    bool m_driven = false;
    bool m_opened = false;
    bool m_stopped = false;
    // The answer waits for the speed limit's credit (CURL_WRITEFUNC_PAUSE).
    bool m_paused = false;
    bool m_lengthKnown = false;
    int m_fd = -1;
    Failure m_failure = Failure::None;
    int m_httpStatus = 0;
    std::int64_t m_total = 0;
    std::int64_t m_received = 0;
    std::int64_t m_reportedReceived = 0;
    std::int64_t m_lastReportNs = 0;
    std::int64_t m_lastActivityNs = 0;
    // errno as the last call into libcurl left it.
    int m_performErrno = 0;
    QString m_cause;
    QString m_clientError;
    QByteArray m_text;
    // Of the response whose headers came last.
    AnswerHeaders m_answer;
    // The answer came content-encoded: its bytes are decoded as they come,
    // so neither its length nor a range of it says anything of the file.
    bool m_encoded = false;
    // The file's length once this answer has all come: the end of its range
    // or its length; -1 when it named none.
    std::int64_t m_bodyEnd = -1;
    // The file's size the whole answer names (a range's total); 0 when unknown.
    std::int64_t m_rangeTotal = 0;
    // The file that was written, the errno of one that could not be made,
    // and what it starts with.
    QString m_usedFileName;
    int m_createError = 0;
    QByteArray m_leading;
    // A page's first bytes have been looked at for a video (FetchOptions::IsVideo).
    bool m_videoLooked = false;
    QByteArray m_contentType;
    // The rest of the file on further connections; the first answer then
    // ends at their first bound.
    std::unique_ptr<FileParts> m_parts;
};

HttpTransfer::HttpTransfer() = default;

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::Wake()
{
    TransferEngine::Instance().Wake();
}

FetchResult HttpTransfer::Fetch(const FetchOptions &options, FetchSink &sink)
{
    return Run(options, sink).Perform();
}

void HttpTransfer::Start(const FetchOptions &options, FetchSink &sink, Done done)
{
    auto run = std::make_unique<Run>(options, sink);
    Run *started = run.get();
    if (started->StartOn(TransferEngine::Instance(), done)) {
        run.release();  // the engine's until it is over
        return;
    }
    done(started->Conclude());
}

bool HttpTransfer::Run::Configure(const QByteArray &url)
{
    // A refused option is a failure of its own, never a silent default.
    const auto set = [this](CURLoption option, const char *name, auto value) {
        const CURLcode code = curl_easy_setopt(m_easy, option, value);
        if (code != CURLE_OK)
            NoteCause(QStringLiteral("the HTTP client refused its setting %1").arg(QLatin1String(name)),
                      QString::fromUtf8(curl_easy_strerror(code)));
        return code == CURLE_OK;
    };
    m_errorText[0] = '\0';
    if (!m_easy || !MakeHeaders()) {
        NoteCause(QStringLiteral("cannot start the HTTP client: out of memory"));
        return false;
    }
    const QByteArray range = Resuming() ? QByteArray::number(m_options.ResumeFrom) + '-' : QByteArray();
    return set(CURLOPT_ERRORBUFFER, "ERRORBUFFER", static_cast<char *>(m_errorText))
        && set(CURLOPT_URL, "URL", url.constData())
        && set(CURLOPT_NOSIGNAL, "NOSIGNAL", 1L)
        && set(CURLOPT_USERAGENT, "USERAGENT", m_options.UserAgent.constData())
        && set(CURLOPT_HTTPHEADER, "HTTPHEADER", m_headers)
        && set(CURLOPT_RANGE, "RANGE", range.isEmpty() ? static_cast<const char *>(nullptr) : range.constData())
        // Addresses come out of web pages: nothing but the web may be
        // fetched, and a redirect must not lead anywhere else either.
        && set(CURLOPT_PROTOCOLS_STR, "PROTOCOLS_STR", "http,https")
        && set(CURLOPT_REDIR_PROTOCOLS_STR, "REDIR_PROTOCOLS_STR", "http,https")
        && set(CURLOPT_DEFAULT_PROTOCOL, "DEFAULT_PROTOCOL", "http")
        && set(CURLOPT_FOLLOWLOCATION, "FOLLOWLOCATION", 1L)
        && set(CURLOPT_MAXREDIRS, "MAXREDIRS", 10L)
        && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "SUPPRESS_CONNECT_HEADERS", 1L)
        && set(CURLOPT_CONNECTTIMEOUT, "CONNECTTIMEOUT", 30L)
        && set(CURLOPT_BUFFERSIZE, "BUFFERSIZE", BufferShare::ReceiveBufferBytes())
        // A text may come compressed. A file is asked for as it is, since
        // its bytes are counted, resumed by range and checked against its
        // length; but what comes encoded anyway is decoded (or refused), so
        // that the file never holds encoded bytes.
        && set(CURLOPT_ACCEPT_ENCODING, "ACCEPT_ENCODING", m_toText ? "" : "identity")
        && set(CURLOPT_HEADERFUNCTION, "HEADERFUNCTION", &Run::HeaderCallback)
        && set(CURLOPT_HEADERDATA, "HEADERDATA", static_cast<void *>(this))
        && set(CURLOPT_WRITEFUNCTION, "WRITEFUNCTION", &Run::WriteCallback)
        && set(CURLOPT_WRITEDATA, "WRITEDATA", static_cast<void *>(this))
        // The engine tells its jobs apart by this.
        && set(CURLOPT_PRIVATE, "PRIVATE", static_cast<void *>(static_cast<EngineJob *>(this)))
        && set(CURLOPT_SHARE, "SHARE", TransferEngine::Instance().Share());
    // Proxies come from http_proxy, https_proxy and no_proxy, which libcurl
    // reads by itself when no proxy is set here.
}

bool HttpTransfer::Run::MakeHeaders()
{
    QList<QByteArray> headers{"Cache-Control: no-cache", "Pragma: no-cache"};
    if (Resuming() && !m_options.IfRange.isEmpty())
        headers << "If-Range: " + m_options.IfRange;
    headers << m_options.Headers;
    for (const QByteArray &header : headers) {
        curl_slist *longer = curl_slist_append(m_headers, header.constData());
        if (!longer)
            return false;
        m_headers = longer;
    }
    return true;
}

FetchResult HttpTransfer::Run::Perform()
{
    m_easy = curl_easy_init();
    if (!Configure(EncodeUrlForTransfer(m_options.Url)))
        return Result(FetchOutcome::CannotOpen);
    TransferEngine::Instance().Run(*this);
    return Conclude();
}

bool HttpTransfer::Run::StartOn(TransferEngine &engine, Done done)
{
    m_easy = curl_easy_init();
    if (!Configure(EncodeUrlForTransfer(m_options.Url))) {
        m_notStarted = true;
        return false;
    }
    engine.Start(*this, [this, done = std::move(done)] {
        const std::unique_ptr<Run> over(this);
        done(Conclude());
    });
    return true;
}

FetchResult HttpTransfer::Run::Conclude()
{
    if (m_notStarted)
        return Result(FetchOutcome::CannotOpen);
    CURLcode result = m_result;
    const bool finished = m_done && !m_stopped;

    // A response that ended without any header callback (or with an empty
    // body) is opened here, so that the file exists and the start is told.
    if (finished && result == CURLE_OK && !m_opened && m_failure == Failure::None)
        OpenResponse();

    // An answer that ended well but short of the length it named (a range
    // that stops early, a part for a whole) is cut like a dropped one.
    const std::int64_t wholeLength = m_total > 0 ? m_total : m_bodyEnd;
    if (finished && result == CURLE_OK && m_opened && m_failure == Failure::None && wholeLength > 0 &&
        Held() < wholeLength)
        result = CURLE_PARTIAL_FILE;

    const bool failed = result != CURLE_OK && !m_stopped;
    const FailureFacts facts = failed ? Facts(result) : FailureFacts{};
    if (failed)
        NoteCause(CauseOf(result, facts),
                  m_errorText[0] ? QString::fromUtf8(m_errorText) : QString::fromUtf8(curl_easy_strerror(result)));

    if (!m_opened) {
        switch (m_failure) {
        case Failure::ServerError: return Result(FetchOutcome::ServerError);
        case Failure::FileError: return Result(FetchOutcome::FileError);
        case Failure::NoDescriptor: return Result(FetchOutcome::NoResources);
        case Failure::NotResumable: return Result(FetchOutcome::NotResumable);
        case Failure::BadAnswer: return Result(FetchOutcome::BadAnswer);
        default: break;
        }
        if (m_stopped)
            return Result(FetchOutcome::Stopped);
        return Result(IsOutOfDescriptors(facts.systemError) ? FetchOutcome::NoResources : FetchOutcome::CannotOpen);
    }

    const bool endOfData = !m_stopped && m_failure == Failure::None && result == CURLE_OK;
    bool written = Flush();
    EndParts(endOfData && m_parts && m_parts->Complete());
    written = written && m_failure != Failure::FileError;
    if (written)
        ReadLeading();
    written = written && CloseFile();
    if (written && m_failure != Failure::FileError)
        ReportProgress(endOfData ? Moment::EndOfData : Moment::Closing);
    return Result(OutcomeAfterOpening(result));
}

FetchOutcome HttpTransfer::Run::OutcomeAfterOpening(CURLcode result) const
{
    if (m_failure == Failure::FileError)
        return FetchOutcome::FileError;
    if (m_failure == Failure::NoDescriptor)
        return FetchOutcome::NoResources;
    if (m_failure == Failure::TooLarge)
        return FetchOutcome::TooLarge;
    if (m_failure == Failure::BadAnswer)
        return FetchOutcome::BadAnswer;
    if (m_failure == Failure::Video)
        return FetchOutcome::Unusable;
    if (m_stopped)
        return FetchOutcome::Stopped;
    // Bytes that do not decode would not decode any better a second time.
    if (result == CURLE_BAD_CONTENT_ENCODING)
        return FetchOutcome::BadAnswer;
    return result == CURLE_OK ? FetchOutcome::Completed : FetchOutcome::Cut;
}

FetchResult HttpTransfer::Run::Result(FetchOutcome outcome) const
{
    FetchResult r;
    r.Outcome = outcome;
    r.Opened = m_opened;
    // The handle keeps the last fetch's status until a transfer starts.
    r.HttpStatus = m_httpStatus ? m_httpStatus : m_driven ? int(ResponseCode()) : 0;
    r.Received = m_received;
    r.Total = m_total;
    r.Cause = m_cause;
    r.ClientError = m_clientError;
    if (m_opened) {
        const char *effective = nullptr;
        curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
        r.FinalUrl = effective ? QString::fromUtf8(effective) : m_options.Url;
    }
    r.Text = m_text;
    if (m_opened)
        r.Validator = Validator();
    r.FileName = m_usedFileName.isEmpty() ? m_options.FileName : m_usedFileName;
    r.CreateError = m_createError;
    r.Leading = m_leading;
    r.IsVideo = m_failure == Failure::Video;
    r.ContentType = m_contentType;
    return r;
}

bool HttpTransfer::Run::Begin(CURLM *multi)
{
    m_multi = multi;
    if (const CURLMcode added = curl_multi_add_handle(m_multi, m_easy); added != CURLM_OK) {
        NoteCause(QStringLiteral("the HTTP client cannot start the transfer"),
                  QString::fromUtf8(curl_multi_strerror(added)));
        m_firstRemoved = true;
        Over(CURLE_FAILED_INIT);
        return false;
    }
    m_driven = true;
    m_lastActivityNs = NowNs();
    return true;
}

void HttpTransfer::Run::Finished(CURL *easy, CURLcode result, int error)
{
    m_performErrno = error;
    if (easy == m_easy) {
        m_result = result;
        m_firstDone = true;
    } else if (m_parts) {
        m_parts->Finished(easy, result);
    }
}

void HttpTransfer::Run::Over(CURLcode result)
{
    m_result = result;
    m_done = true;
}

void HttpTransfer::Run::Broke(const QString &cause, const QString &clientError)
{
    NoteCause(cause, clientError);
    Over(CURLE_RECV_ERROR);
}

// The transfer, and its parts when it has any, between two waits of the
// engine: false once it is done or stopped.
bool HttpTransfer::Run::Look(std::int64_t nowNs, int &waitMs)
{
    if (m_done)
        return false;
    if (m_firstDone && !m_parts) {
        Over(m_result);
        return false;
    }
    if (m_firstDone && !m_firstRemoved) {
        m_firstRemoved = true;
        curl_multi_remove_handle(m_multi, m_easy);
        if (!FirstEnded(m_result)) {
            Over(m_result);
            return false;
        }
    }
    if (m_parts && (m_parts->Failed() || (m_firstDone && !m_parts->Running()))) {
        Over(m_result);
        return false;
    }
    if (StopRequested()) {
        m_stopped = true;
        return false;
    }
    if (!FlushIfDue(nowNs)) {
        Over(CURLE_WRITE_ERROR);
        return false;
    }
    int pollMs = m_buffered ? kWriteThroughPollMs : kPollMs;
    if (m_parts)
        pollMs = std::min(pollMs, m_parts->Tick(nowNs));
    if (!m_firstDone) {
        // Silence is timed here, from the last byte that came: libcurl's
        // own low-speed check averages over seconds and would notice late.
        const std::int64_t silentMs = (nowNs - m_lastActivityNs) / 1'000'000;
        const std::int64_t stallMs = std::int64_t(m_options.StallTimeoutSeconds) * 1000;
        if (silentMs >= stallMs) {
            Over(CURLE_OPERATION_TIMEDOUT);
            return false;
        }
        pollMs = int(std::min<std::int64_t>(pollMs, stallMs - silentMs));
    }
    if (m_paused && !m_firstDone) {
        // Held back by the speed limit, not by the server: no silence.
        m_lastActivityNs = nowNs;
        const int wait = SpeedLimit::Total().MsUntilCredit();
        if (wait == 0) {
            m_paused = false;
            // What libcurl kept back may be handed over right here.
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
            pollMs = 0;
        } else {
            pollMs = std::min(pollMs, wait);
        }
    }
    waitMs = std::min(waitMs, pollMs);
    return true;
}

void HttpTransfer::Run::End()
{
    if (m_parts) {
        m_parts->Halt();
        if (m_done && m_parts->Failed()) {
            if (m_parts->FileFailed())
                Fail(Failure::FileError, m_parts->Cause());
            else
                NoteCause(m_parts->Cause(), m_parts->ClientError());
            m_result = CURLE_RECV_ERROR;
        } else if (m_done && m_result == CURLE_OK && !m_parts->Complete()) {
            // The parts gave up without a cause of their own: a stop.
            m_stopped = StopRequested();
            m_result = CURLE_PARTIAL_FILE;
        }
    }
    if (!m_firstRemoved)
        curl_multi_remove_handle(m_multi, m_easy);
    m_firstRemoved = true;
    // A write callback that refused data on a stop ends the transfer with a
    // write error; that is a stop, not a failure.
}

// The first answer of a file in parts has ended: at its bound, or cut short
// before it, when the rest of its range goes on as a part of its own. Only
// a failure of the answer itself (the file, what it brought) or a stop ends
// the fetch (false).
bool HttpTransfer::Run::FirstEnded(CURLcode &result)
{
    if (m_stopped || (m_failure != Failure::None))
        return false;
    if (!Flush())
        return false;
    m_parts->FirstEnded(m_received);
    result = CURLE_OK;
    return true;
}

// The parts are over: a file not whole keeps only what runs unbroken from
// its first byte, so that a later run may go on from its end.
void HttpTransfer::Run::EndParts(bool whole)
{
    if (!m_parts)
        return;
    m_parts->Halt();
    const std::int64_t held = whole ? m_total : m_parts->ContiguousEnd();
    m_parts.reset();
    m_received = held;
    m_sink.Received(m_received);
    if (!whole && m_fd >= 0 && ::ftruncate(m_fd, off_t(held)) != 0)
        Fail(Failure::FileError, QStringLiteral("cannot write the file: ") + ErrorWords(errno));
}

std::size_t HttpTransfer::Run::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<Run *>(self);
    const std::size_t n = size * count;
    t->m_lastActivityNs = NowNs();
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(n)).trimmed();
    t->m_answer.Take(line);
    if (line.isEmpty()) {
        // The end of one response's headers: informational answers and
        // redirects that libcurl follows are not the response we keep.
        const long code = t->ResponseCode();
        const bool informational = code >= 100 && code < 200;
        if (!informational && !t->IsFollowedRedirect() && !t->m_opened && !t->OpenResponse())
            return 0;
    }
    return n;
}

long HttpTransfer::Run::ResponseCode() const
{
    long code = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

FailureFacts HttpTransfer::Run::Facts(CURLcode code) const
{
    FailureFacts facts;
    facts.requestSent = RequestSent();
    facts.lastStatus = ResponseCode();
    facts.opened = m_opened;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &facts.systemError);
    // libcurl keeps no error number for a socket, a pipe or a resolver
    // thread it could not make. When it failed before it could connect, what
    // the system said last while libcurl worked tells, or else a descriptor
    // of this process's own, whether they have run out.
    const bool beforeConnecting = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                                  code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_FAILED_INIT ||
                                  code == CURLE_OUT_OF_MEMORY;
    if (!facts.systemError && !facts.requestSent && beforeConnecting)
        facts.systemError = IsOutOfDescriptors(m_performErrno) ? m_performErrno : DescriptorShortage();
    return facts;
}

bool HttpTransfer::Run::RequestSent() const
{
    long bytes = 0;
    curl_easy_getinfo(m_easy, CURLINFO_REQUEST_SIZE, &bytes);
    return bytes > 0;
}

bool HttpTransfer::Run::IsFollowedRedirect() const
{
    const long code = ResponseCode();
    return code >= 300 && code < 400 && m_answer.HasLocation;
}

// The response is open: refuse error answers and answers that cannot be
// the file, make the file ready, tell the start.
bool HttpTransfer::Run::OpenResponse()
{
    const long code = ResponseCode();
    if (code == 416 && Resuming()) {
        // The server has nothing from that byte on: not this file, or not any more.
        m_httpStatus = int(code);
        Fail(Failure::NotResumable, QStringLiteral("the server cannot go on where the file ends"));
        return false;
    }
    if (code >= 400) {
        m_httpStatus = int(code);
        Fail(Failure::ServerError, QStringLiteral("server error %1").arg(code));
        return false;
    }
    if (const QByteArray coding = UndecodableCoding(m_answer.ContentEncoding); !coding.isEmpty()) {
        Fail(Failure::BadAnswer, QStringLiteral("the server sent it encoded as %1, which cannot be decoded")
                                     .arg(QString::fromLatin1(coding)));
        return false;
    }
    m_encoded = m_answer.Encoded();

    // Any other answer to a resume carries the whole body: the file starts again.
    const bool partial = code == 206;
    if (partial && !TakePart(code))
        return false;
    const bool resumed = partial && Resuming();
    if (!m_toText && !OpenFile(resumed))
        return false;
    m_opened = true;

    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    m_received = resumed ? m_options.ResumeFrom : 0;
    if (m_encoded) {
        // The length is that of the encoded bytes, not of what the file gets.
        m_lengthKnown = false;
        m_total = 0;
        m_bodyEnd = -1;
    } else if (partial) {
        m_lengthKnown = true;
        m_total = std::max<std::int64_t>(m_rangeTotal, 0);
    } else {
        m_lengthKnown = length >= 0;
        m_total = length > 0 ? std::int64_t(length) : 0;
        m_bodyEnd = length >= 0 ? std::int64_t(length) : -1;
    }
    m_sink.Named(Validator());
    m_sink.Started(m_total, m_received);
    SplitIntoParts(code);
    return true;
}

// A file long enough, of a server that offers ranges and names the answer,
// is fetched on further connections from here on, each range on its own.
void HttpTransfer::Run::SplitIntoParts(long code)
{
    const bool offersRanges = code == 206 || m_answer.AcceptRanges == "bytes";
    if (m_toText || !m_options.InParts || m_options.ConnectionsPerDownload < 2 || !offersRanges || m_encoded || Validator().isEmpty() ||
        m_total < MinPartedFileBytes || m_bodyEnd != m_total || m_options.MaxFileBytes > 0)
        return;
    const int count = FileParts::PartCount(m_received, m_total, m_options.ConnectionsPerDownload);
    // The file takes its whole length first: should Kavio end without
    // cutting it back (killed, a crash), a later run finds it as long as
    // the answer and starts again from its first byte, never going on from
    // its end past ranges that were not written.
    if (count < 2 || ::ftruncate(m_fd, off_t(m_total)) != 0)
        return;
    const char *effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    PartsSetup setup;
    setup.Url = effective ? QByteArray(effective) : EncodeUrlForTransfer(m_options.Url);
    setup.UserAgent = m_options.UserAgent;
    setup.Headers = m_options.Headers;
    setup.Validator = Validator();
    setup.Total = m_total;
    setup.Fd = m_fd;
    setup.StallTimeoutSeconds = m_options.StallTimeoutSeconds;
    setup.ReceiveBufferBytes = BufferShare::ReceiveBufferBytes();
    setup.Owner = static_cast<EngineJob *>(this);
    setup.Share = TransferEngine::Instance().Share();
    m_parts = std::make_unique<FileParts>(m_multi, m_sink, std::move(setup), [this] {
        m_sink.Received(Held());
        ReportProgress(Moment::Read);
    });
    m_parts->Start(m_received, count);
}

// A partial answer is taken only where it is the very part the file needs:
// to a resume, the rest from the byte the file ends at, of a file as long as
// the first answer said, named by the validator the request was sent with
// (otherwise it may be a piece of another file); to a request without a
// range, the beginning of a file of a known length, which is taken up later
// like any cut answer.
bool HttpTransfer::Run::TakePart(long code)
{
    const ContentRange range = ParseContentRange(m_answer.ContentRange);
    if (Resuming()) {
        const QByteArray &etag = m_answer.ETag;
        const bool strongETag = !etag.isEmpty() && !etag.startsWith("W/");
        const bool sameAnswer = !m_options.IfRange.isEmpty() && ((strongETag && etag == m_options.IfRange) ||
                                                                 m_answer.LastModified == m_options.IfRange);
        const bool continues = range.Valid() && range.First == m_options.ResumeFrom && range.Length > 0 &&
                               (m_options.ResumeTotal <= 0 || range.Length == m_options.ResumeTotal);
        if (!sameAnswer || !continues || m_encoded) {
            m_httpStatus = int(code);
            Fail(Failure::NotResumable, QStringLiteral("the server's part does not continue the file"));
            return false;
        }
    } else if (!range.Valid() || range.First != 0 || range.Length <= 0 || m_encoded) {
        m_httpStatus = int(code);
        Fail(Failure::BadAnswer, QStringLiteral("the server sent a part of the file that was not asked for"));
        return false;
    }
    m_rangeTotal = range.Length;
    m_bodyEnd = range.Last + 1;
    return true;
}

bool HttpTransfer::Run::OpenFile(bool resumed)
{
    const TargetFile file =
        resumed ? OpenTargetFile(m_options.FileName) : MakeTargetFile(m_options.FileName, m_options.ExistingFile);
    m_usedFileName = file.FileName;
    m_fd = file.Fd;
    if (m_fd < 0) {
        const int error = file.Error;
        if (IsOutOfDescriptors(error)) {
            Fail(Failure::NoDescriptor, ErrorWords(error));
        } else {
            m_createError = error;
            const QString name = QFileInfo(m_options.FileName).fileName();
            if (error != EEXIST)
                Fail(Failure::FileError, QStringLiteral("cannot create the file: ") + ErrorWords(error));
            else if (m_options.ExistingFile == ExistingFileRule::TakeFreeName)
                Fail(Failure::FileError, QStringLiteral("no free name is left beside ") + name);
            else
                Fail(Failure::FileError, name + QStringLiteral(" already exists"));
        }
        return false;
    }
    const off_t at = off_t(resumed ? m_options.ResumeFrom : 0);
    if (resumed && (::ftruncate(m_fd, at) != 0 || ::lseek(m_fd, at, SEEK_SET) != at)) {
        Fail(Failure::FileError, QStringLiteral("cannot write the file: ") + ErrorWords(errno));
        return false;
    }
    return true;
}

// What the file starts with, read back once everything is in it.
void HttpTransfer::Run::ReadLeading()
{
    if (m_fd < 0)
        return;
    m_leading.resize(kLeadingBytes);
    const ssize_t n = ::pread(m_fd, m_leading.data(), std::size_t(kLeadingBytes), 0);
    m_leading.resize(n > 0 ? qsizetype(n) : 0);
}

std::size_t HttpTransfer::Run::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<Run *>(self);
    const std::size_t n = size * count;
    t->m_lastActivityNs = NowNs();
    if (!t->m_opened) {
        if (t->m_failure != Failure::None)
            return CURL_WRITEFUNC_ERROR;
        if (t->IsFollowedRedirect())
            return n;  // the body of a redirect is not the video
        if (!t->OpenResponse())
            return CURL_WRITEFUNC_ERROR;
    }
    if (t->m_sink.Stop() == FetchSink::StopRequest::Now) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // A file's bytes count toward the total speed; a page's are few.
    const bool limited = !t->m_toText;
    if (limited && !SpeedLimit::Total().MayTake()) {
        t->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!t->Accept(data, n))
        return CURL_WRITEFUNC_ERROR;
    if (limited)
        SpeedLimit::Total().Took(std::int64_t(n));
    if (t->StopRequested()) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// A page's answer that is a video: looked at once its first bytes are in
// (a container's header is within them), before the page could outgrow its cap.
bool HttpTransfer::Run::IsVideoAnswer(const char *data, std::size_t size)
{
    constexpr qsizetype kLookAt = 64;
    if (!m_toText || !m_options.IsVideo || m_videoLooked || m_text.size() + qsizetype(size) < kLookAt)
        return false;
    m_videoLooked = true;
    const QByteArray leading =
        m_text + QByteArray(data, qsizetype(std::min<std::size_t>(size, std::size_t(kLeadingBytes))));
    const char *type = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_TYPE, &type);
    m_contentType = type ? QByteArray(type) : QByteArray();
    const char *effective = nullptr;
    curl_easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
    const QString url = effective ? QString::fromUtf8(effective) : m_options.Url;
    if (!m_options.IsVideo(m_contentType, url, leading))
        return false;
    m_leading = leading.left(kLeadingBytes);
    Fail(Failure::Video, QStringLiteral("the address answers with a video, not a page"));
    return true;
}

bool HttpTransfer::Run::Accept(const char *data, std::size_t size)
{
    if (IsVideoAnswer(data, size))
        return false;
    if (m_toText && m_received + std::int64_t(size) > m_options.MaxPageBytes) {
        Fail(Failure::TooLarge, QStringLiteral("the page is larger than ") + SizeWords(m_options.MaxPageBytes));
        return false;
    }
    if (!m_toText && m_options.MaxFileBytes > 0 && m_received + std::int64_t(size) > m_options.MaxFileBytes) {
        Fail(Failure::TooLarge, QStringLiteral("the file is larger than ") + SizeWords(m_options.MaxFileBytes));
        return false;
    }
    if (m_parts && m_received + std::int64_t(size) >= m_parts->FirstBound())
        return TakeFirstToBound(data, size);
    // Bytes past the announced end would lengthen the file with something
    // that is not part of it: what lies within is kept, the rest refused.
    if (m_bodyEnd >= 0 && m_received + std::int64_t(size) > m_bodyEnd) {
        const std::size_t within = std::size_t(std::max<std::int64_t>(m_bodyEnd - m_received, 0));
        if (within > 0 && Store(data, within)) {
            m_received += std::int64_t(within);
            m_sink.Received(m_received);
        }
        Fail(Failure::BadAnswer, QStringLiteral("the server sent more than it announced"));
        return false;
    }
    if (!Store(data, size))
        return false;
    m_received += std::int64_t(size);
    if (m_parts)
        m_parts->FirstAt(m_received);
    m_sink.Received(Held());
    ReportProgress(Moment::Read);
    return true;
}

// The first answer has brought its range: what lies within is kept, and the
// answer ends there (false), since the rest comes on other connections.
bool HttpTransfer::Run::TakeFirstToBound(const char *data, std::size_t size)
{
    const std::size_t within =
        std::size_t(std::clamp<std::int64_t>(m_parts->FirstBound() - m_received, 0, std::int64_t(size)));
    if (within > 0 && !Store(data, within))
        return false;
    m_received += std::int64_t(within);
    m_parts->FirstAt(m_received);
    m_sink.Received(Held());
    ReportProgress(Moment::Read);
    return false;
}

bool HttpTransfer::Run::Store(const char *data, std::size_t size)
{
    if (m_toText) {
        m_text.append(data, qsizetype(size));
        return true;
    }
    const std::int64_t now = NowNs();
    if (!m_buffer)
        FitBuffer();
    if (m_buffered + size > m_capacity && !Flush())
        return false;
    // A read larger than the buffer goes straight to the file.
    if (size >= m_capacity)
        return WriteOut(data, size);
    if (m_buffered == 0)
        m_firstBufferedNs = now;
    std::memcpy(m_buffer.get() + m_buffered, data, size);
    m_buffered += size;
    return FlushIfDue(now);
}

bool HttpTransfer::Run::WriteOut(const char *data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t w = ::write(m_fd, data + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            const int error = w < 0 ? errno : ENOSPC;
            Fail(Failure::FileError, QStringLiteral("cannot write the file: ") + ErrorWords(error));
            return false;
        }
        done += std::size_t(w);
    }
    return true;
}

bool HttpTransfer::Run::Flush()
{
    const std::size_t buffered = std::exchange(m_buffered, 0);
    if (!WriteOut(m_buffer.get(), buffered))
        return false;
    if (m_buffer)
        FitBuffer();
    return true;
}

// What came is written through soon, so that it is on disk should Kavio be
// killed, and a full disk is known at once rather than when a buffer fills.
bool HttpTransfer::Run::FlushIfDue(std::int64_t now)
{
    return m_buffered == 0 || now - m_firstBufferedNs < kWriteThroughNs || Flush();
}

// An empty buffer takes the size of its share, which changes as transfers
// begin and end.
void HttpTransfer::Run::FitBuffer()
{
    const std::size_t wanted = BufferShare::WriteBufferBytes();
    if (m_buffered != 0 || wanted == m_capacity)
        return;
    m_buffer = std::make_unique_for_overwrite<char[]>(wanted);
    m_capacity = wanted;
}

bool HttpTransfer::Run::CloseFile()
{
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0 || ::close(fd) == 0)
        return true;
    const int error = errno;
    Fail(Failure::FileError, QStringLiteral("cannot write the file: ") + ErrorWords(error));
    return false;
}

void HttpTransfer::Run::Fail(Failure failure, const QString &cause)
{
    // A file that cannot be written outweighs whatever came before it.
    if (m_failure == Failure::None || failure == Failure::FileError || failure == Failure::NoDescriptor)
        m_failure = failure;
    NoteCause(cause);
}

void HttpTransfer::Run::NoteCause(const QString &cause, const QString &clientError)
{
    if (!m_cause.isEmpty())
        return;
    m_cause = cause;
    m_clientError = clientError;
}

// Hands the counts to the sink, coalesced: after a read only when 50 ms
// have passed since the last report; the last counts always go out when the
// transfer ends, and at the end of the data a known length is reported once
// more even when the counts did not change.
void HttpTransfer::Run::ReportProgress(Moment moment)
{
    const bool changed = Held() != m_reportedReceived;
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
    m_reportedReceived = Held();
    m_sink.Progress(m_total, m_reportedReceived);
}

}  // namespace kavio
