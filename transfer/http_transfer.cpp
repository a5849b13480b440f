#include "transfer/http_transfer.h"

#include "core/os_services.h"
#include "transfer/buffer_share.h"
#include "transfer/disk_writer.h"
#include "transfer/easy_handle.h"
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
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr int kPollMs = 1000;

// The bytes a user may still write in the folder a file goes to; none when
// that cannot be told.
std::optional<std::int64_t> FreeBytesBeside(const QString &fileName)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), &st) != 0)
        return std::nullopt;
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
}

// A count of bytes rounded for a cause: "10 GiB", "3.2 MiB", "512 bytes".
QString RoundedSize(std::int64_t bytes)
{
    const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    double value = double(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', value < 10 ? 1 : 0), QLatin1String(units[unit]));
}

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

QString WriteCause(int error)
{
    return QStringLiteral("cannot write the file: ") + ErrorWords(error);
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

// One fetch: the answer under way, the file, the counts and the first cause
// of a failure. It lives for one fetch and goes through its phases once.
class HttpTransfer::Run final : public EngineJob {
public:
    Run(const FetchOptions &options, FetchSink &sink)
        : m_options(options), m_sink(&sink), m_toText(options.FileName.isEmpty())
    {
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
    enum class Phase {
        Unstarted,  // could not be set up: it never went to the engine
        Asking,     // waiting for an answer to take
        Receiving,  // the answer is taken; its bytes come
        Draining,   // over on the network; the writer finishes the file
        Over,
    };
    enum class Failure { None, ServerError, FileError, TooLarge, BadAnswer, NotResumable, NoDescriptor };
    enum class Moment { Read, EndOfData, Closing };
    // Why the answer is held back (CURL_WRITEFUNC_PAUSE).
    enum class Pause { None, Speed, Room };

    static std::size_t HeaderCallback(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t WriteCallback(char *data, std::size_t size, std::size_t count, void *self);

    bool Prepare();
    bool Resuming() const { return (m_options.ResumeFrom > 0 || !m_options.Held.Empty()) && !m_toText; }
    const Clock &Time() const { return *m_options.Time; }
    // The strong ETag, else Last-Modified; none for an encoded answer, whose
    // bytes cannot be asked for by range.
    QByteArray Validator() const { return m_encoded ? QByteArray() : m_answer.Validator(); }
    bool TakePart(long code);
    bool RoomForAnswer(bool partial, bool resumed);
    void SplitIntoParts(long code);
    // The bytes of the file in place: the first answer's and its parts'.
    std::int64_t Held() const { return m_parts ? m_parts->Present() : m_received; }
    bool TakeFirstToBound(const char *data, std::size_t size);
    bool FirstEnded();
    void BeginDraining(CURLcode result);
    void EndParts(bool whole);
    bool OpenFile(bool resumed);
    void TellStart();
    bool OpenResponse();
    bool Accept(const char *data, std::size_t size);
    bool IsVideoAnswer(const char *data, std::size_t size);
    void Store(const char *data, std::size_t size);
    void ReportProgress(Moment moment);
    long ResponseCode() const;
    bool RequestSent() const;
    FailureFacts Facts(CURLcode code) const;
    bool IsFollowedRedirect() const;
    bool StopRequested() const { return m_sink->Stop() != FetchSink::StopRequest::None; }
    void Fail(Failure failure, const QString &cause);
    void NoteCause(const QString &cause, const QString &clientError = {});
    FetchResult Result(FetchOutcome outcome) const;
    FetchOutcome OutcomeAfterOpening(CURLcode result) const;

    // The fetch's own copy: an answer read as a page that turns out a video
    // takes its file's settings over.
    FetchOptions m_options;
    FetchSink *m_sink;
    bool m_toText;
    Phase m_phase = Phase::Asking;
    // An answer was taken: the file is made and the start told.
    bool m_opened = false;
    // The answer came to its end as it should (no stop, no failure).
    bool m_endOfData = false;
    EasyHandle m_handle;
    CURLM *m_multi = nullptr;
    // How libcurl left the first answer, once it is done with it, and
    // whether it has been taken off the multi handle.
    std::optional<CURLcode> m_firstResult;
    bool m_firstRemoved = false;
    // The network's part is over with this: what Conclude judges.
    CURLcode m_result = CURLE_OK;
    bool m_stopped = false;
    Pause m_paused = Pause::None;
    BufferShare m_share;
    char m_errorText[CURL_ERROR_SIZE] = {};
    bool m_lengthKnown = false;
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
    // The file: its writes, the blocks this answer gathers for it, the name
    // used, the errno of one that could not be made, and what it starts with.
    std::shared_ptr<FileOutput> m_output;
    std::unique_ptr<BlockFiller> m_filler;
    QString m_usedFileName;
    int m_createError = 0;
    QByteArray m_leading;
    // Set by the writer once the file is finished; its failure, if any.
    std::atomic<bool> m_drained{false};
    int m_writeError = 0;
    // A page's first bytes have been looked at for a video (AsVideoFile).
    bool m_videoLooked = false;
    bool m_becameFile = false;
    QByteArray m_contentType;
    // The rest of the file on further connections; the first answer then
    // ends at their first bound.
    std::unique_ptr<FileParts> m_parts;
    // What a file in parts holds when it did not come whole, listed in its plan.
    RangeSet m_held;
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

bool HttpTransfer::Run::Prepare()
{
    EasyRequest request;
    request.Url = EncodeUrlForTransfer(m_options.Url);
    request.UserAgent = m_options.UserAgent;
    request.Headers = m_options.Headers;
    request.RangeFrom = Resuming() ? m_options.ResumeFrom : -1;
    request.IfRange = m_options.IfRange;
    if (m_options.PieceLength > 0) {
        request.RangeFrom = m_options.PieceFirst;
        request.RangeTo = m_options.PieceFirst + m_options.PieceLength - 1;
        request.IfRange.clear();
    }
    request.Text = m_toText;
    request.OnHeader = &Run::HeaderCallback;
    request.OnBody = &Run::WriteCallback;
    request.Data = this;
    request.Owner = this;
    request.Share = TransferEngine::Instance().Share();
    request.ErrorText = m_errorText;
    QString cause, clientError;
    if (m_handle.Make(request, cause, clientError))
        return true;
    NoteCause(cause, clientError);
    m_phase = Phase::Unstarted;
    return false;
}

FetchResult HttpTransfer::Run::Perform()
{
    if (!Prepare())
        return Result(FetchOutcome::CannotOpen);
    TransferEngine::Instance().Run(*this);
    return Conclude();
}

bool HttpTransfer::Run::StartOn(TransferEngine &engine, Done done)
{
    if (!Prepare())
        return false;
    engine.Start(*this, [this, done = std::move(done)] {
        const std::unique_ptr<Run> over(this);
        done(Conclude());
    });
    return true;
}

FetchResult HttpTransfer::Run::Conclude()
{
    if (m_phase == Phase::Unstarted)
        return Result(FetchOutcome::CannotOpen);
    if (m_writeError != 0)
        Fail(Failure::FileError, WriteCause(m_writeError));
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
        const FailureFacts facts = Facts(m_result);
        return Result(IsOutOfDescriptors(facts.systemError) ? FetchOutcome::NoResources : FetchOutcome::CannotOpen);
    }
    return Result(OutcomeAfterOpening(m_result));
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
    const bool opened = m_opened;
    r.Outcome = outcome;
    r.Opened = opened;
    // The handle keeps the last fetch's status until a transfer starts.
    r.HttpStatus = m_httpStatus ? m_httpStatus : m_multi ? int(ResponseCode()) : 0;
    r.Received = m_received;
    r.Total = m_total;
    r.Cause = m_cause;
    r.ClientError = m_clientError;
    if (opened) {
        const char *effective = nullptr;
        curl_easy_getinfo(m_handle.Get(), CURLINFO_EFFECTIVE_URL, &effective);
        r.FinalUrl = effective ? QString::fromUtf8(effective) : m_options.Url;
        r.Validator = Validator();
    }
    r.Text = m_text;
    r.FileName = m_usedFileName.isEmpty() ? m_options.FileName : m_usedFileName;
    r.CreateError = m_createError;
    r.Leading = m_leading;
    r.ContentType = m_contentType;
    r.BecameFile = m_becameFile;
    r.Held = m_held;
    return r;
}

bool HttpTransfer::Run::Begin(CURLM *multi)
{
    m_multi = multi;
    m_lastActivityNs = Time().NowNs();
    if (const CURLMcode added = curl_multi_add_handle(m_multi, m_handle.Get()); added != CURLM_OK) {
        NoteCause(QStringLiteral("the HTTP client cannot start the transfer"),
                  QString::fromUtf8(curl_multi_strerror(added)));
        m_firstRemoved = true;
        m_result = CURLE_FAILED_INIT;
        m_phase = Phase::Over;
        return false;
    }
    return true;
}

void HttpTransfer::Run::Finished(CURL *easy, CURLcode result, int error)
{
    m_performErrno = error;
    if (easy == m_handle.Get())
        m_firstResult = result;
    else if (m_parts)
        m_parts->Finished(easy, result);
}

void HttpTransfer::Run::Broke(const QString &cause, const QString &clientError)
{
    NoteCause(cause, clientError);
    if (m_phase == Phase::Draining)
        return;
    BeginDraining(CURLE_RECV_ERROR);
}

// The transfer, and its parts when it has any, between two waits of the
// engine: false once it is over, the file finished.
bool HttpTransfer::Run::Look(std::int64_t, int &waitMs)
{
    const std::int64_t nowNs = Time().NowNs();
    if (m_phase == Phase::Draining) {
        if (!m_drained.load(std::memory_order_acquire)) {
            waitMs = std::min(waitMs, kPollMs);
            return true;
        }
        m_phase = Phase::Over;
        // The last counts, once the file holds them.
        if (m_writeError == 0)
            ReportProgress(m_endOfData ? Moment::EndOfData : Moment::Closing);
    }
    if (m_phase == Phase::Over)
        return false;
    if (m_firstResult && !m_parts) {
        BeginDraining(*m_firstResult);
        return Look(nowNs, waitMs);
    }
    if (m_firstResult && !m_firstRemoved) {
        m_firstRemoved = true;
        curl_multi_remove_handle(m_multi, m_handle.Get());
        if (!FirstEnded()) {
            BeginDraining(*m_firstResult);
            return Look(nowNs, waitMs);
        }
    }
    if (m_parts && (m_parts->Failed() || (m_firstResult && !m_parts->Running()))) {
        BeginDraining(m_parts->Failed() ? CURLE_RECV_ERROR : CURLE_OK);
        return Look(nowNs, waitMs);
    }
    if (StopRequested()) {
        m_stopped = true;
        BeginDraining(CURLE_OK);
        return Look(nowNs, waitMs);
    }
    if (m_output && m_output->Error() != 0) {
        BeginDraining(CURLE_WRITE_ERROR);
        return Look(nowNs, waitMs);
    }
    int pollMs = kPollMs;
    if (m_filler) {
        m_filler->WriteThroughIfDue();
        if (const std::int64_t due = m_filler->NsUntilDue(); due >= 0)
            pollMs = int(std::min<std::int64_t>(pollMs, due / 1'000'000 + 1));
    }
    if (m_parts)
        pollMs = std::min(pollMs, m_parts->Tick(nowNs));
    if (!m_firstResult && m_paused != Pause::None) {
        // Held back by the speed limit or the writer, not by the server: no silence.
        m_lastActivityNs = nowNs;
        const int wait = m_paused == Pause::Speed ? SpeedLimit::Total().MsUntilCredit() : 0;
        const bool room = m_paused == Pause::Speed || m_filler->HasRoom();
        if (wait == 0 && room) {
            m_paused = Pause::None;
            // What libcurl kept back may be handed over right here.
            curl_easy_pause(m_handle.Get(), CURLPAUSE_CONT);
            pollMs = 0;
        } else if (wait > 0) {
            pollMs = std::min(pollMs, wait);
        }
    } else if (!m_firstResult) {
        // Silence is timed here, from the last byte that came: libcurl's
        // own low-speed check averages over seconds and would notice late.
        const std::int64_t silentMs = (nowNs - m_lastActivityNs) / 1'000'000;
        const std::int64_t stallMs = std::int64_t(m_options.StallTimeoutSeconds) * 1000;
        if (silentMs >= stallMs) {
            BeginDraining(CURLE_OPERATION_TIMEDOUT);
            return Look(nowNs, waitMs);
        }
        pollMs = int(std::min<std::int64_t>(pollMs, stallMs - silentMs));
    }
    waitMs = std::min(waitMs, pollMs);
    return true;
}

// The network's part is over: the counts are judged, the parts stopped,
// and the file finished by the writer after every block handed to it.
void HttpTransfer::Run::BeginDraining(CURLcode result)
{
    m_result = result;
    const bool finished = !m_stopped && m_failure == Failure::None && result == CURLE_OK;
    // A response that ended without any header callback (or with an empty
    // body) is opened here, so that the file exists and the start is told.
    if (finished && !m_opened && m_firstResult)
        OpenResponse();
    const bool opened = m_opened;

    // An answer that ended well but short of the length it named (a range
    // that stops early, a part for a whole) is cut like a dropped one.
    const std::int64_t wholeLength = m_total > 0 ? m_total : m_bodyEnd;
    if (finished && opened && wholeLength > 0 && Held() < wholeLength && !(m_parts && m_parts->Failed()))
        m_result = CURLE_PARTIAL_FILE;
    if (m_parts && m_parts->Failed()) {
        NoteCause(m_parts->Cause(), m_parts->ClientError());
        m_result = CURLE_RECV_ERROR;
    }
    if (m_output && m_output->Error() != 0)
        Fail(Failure::FileError, WriteCause(m_output->Error()));

    const bool failed = m_result != CURLE_OK && !m_stopped && m_failure == Failure::None;
    if (failed) {
        const FailureFacts facts = Facts(m_result);
        NoteCause(CauseOf(m_result, facts), m_errorText[0] ? QString::fromUtf8(m_errorText)
                                                          : QString::fromUtf8(curl_easy_strerror(m_result)));
    }
    if (!opened) {
        // No answer was taken, and no file touched.
        m_phase = Phase::Over;
        return;
    }
    if (m_filler)
        m_filler->Flush();
    m_endOfData = !m_stopped && m_failure == Failure::None && m_result == CURLE_OK;
    EndParts(m_endOfData && m_parts && m_parts->Complete());
    if (!m_output) {
        m_phase = Phase::Over;
        ReportProgress(m_endOfData ? Moment::EndOfData : Moment::Closing);
        return;
    }
    m_phase = Phase::Draining;
    m_output->Finish(kLeadingBytes, [this](int error, const QByteArray &leading) {
        m_writeError = error;
        m_leading = leading;
        m_drained.store(true, std::memory_order_release);
        TransferEngine::Instance().Wake();
    });
}

void HttpTransfer::Run::End()
{
    if (m_parts)
        m_parts->Halt();
    if (!m_firstRemoved && m_multi)
        curl_multi_remove_handle(m_multi, m_handle.Get());
    m_firstRemoved = true;
    // A write callback that refused data on a stop ends the transfer with a
    // write error; that is a stop, not a failure.
}

// The first answer of a file in parts has ended: at its bound, or cut short
// before it, when the rest of its range goes on as a part of its own. Only
// a failure of the answer itself (the file, what it brought) or a stop ends
// the fetch (false).
bool HttpTransfer::Run::FirstEnded()
{
    if (m_stopped || m_failure != Failure::None || StopRequested())
        return false;
    m_filler->Flush();
    m_parts->FirstEnded(m_received);
    m_firstResult = CURLE_OK;
    return true;
}

// The parts are over. A file not whole keeps what arrived and was proved,
// listed in its plan beside it; one whose plan could not be written keeps
// only what runs unbroken from its first byte, so that a later run may go
// on from its end.
void HttpTransfer::Run::EndParts(bool whole)
{
    if (!m_parts)
        return;
    m_parts->Halt();
    const QString fileName = m_usedFileName;
    if (whole) {
        m_received = m_total;
        m_output->Then([fileName] { RemovePlan(fileName); });
    } else if (!m_parts->PlanFailed()) {
        m_parts->WritePlan();
        m_held = m_parts->Handed();
        m_received = m_held.Bytes();
    } else {
        m_received = m_parts->Handed().ContiguousEnd();
        m_output->Resize(m_received);
        m_output->Then([fileName] { RemovePlan(fileName); });
    }
    m_parts.reset();
    m_sink->Received(m_received);
}

std::size_t HttpTransfer::Run::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<Run *>(self);
    const std::size_t n = size * count;
    t->m_lastActivityNs = t->Time().NowNs();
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
    curl_easy_getinfo(m_handle.Get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

FailureFacts HttpTransfer::Run::Facts(CURLcode code) const
{
    FailureFacts facts;
    facts.requestSent = RequestSent();
    facts.lastStatus = ResponseCode();
    facts.opened = m_opened;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_OS_ERRNO, &facts.systemError);
    curl_easy_getinfo(m_handle.Get(), CURLINFO_HTTP_CONNECTCODE, &facts.proxyStatus);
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
    curl_easy_getinfo(m_handle.Get(), CURLINFO_REQUEST_SIZE, &bytes);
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

    // A piece is the bytes asked for or nothing: the whole file is not it.
    if (m_options.PieceLength > 0 && code != 206) {
        m_httpStatus = int(code);
        Fail(Failure::BadAnswer, QStringLiteral("the server does not send parts of its files"));
        return false;
    }
    // Any other answer to a resume carries the whole body: the file starts
    // again, unless only the rest may be taken.
    const bool partial = code == 206;
    if (!partial && Resuming() && m_options.OnlyTheRest) {
        m_httpStatus = int(code);
        Fail(Failure::NotResumable, QStringLiteral("the server sent the whole answer, not the rest of the file"));
        return false;
    }
    if (partial && !TakePart(code))
        return false;
    const bool resumed = partial && Resuming();
    if (!m_toText && !RoomForAnswer(partial, resumed))
        return false;
    if (!m_toText && !OpenFile(resumed))
        return false;
    m_phase = Phase::Receiving;
    m_opened = true;

    curl_off_t length = -1;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
    TellStart();
    if (!m_toText)
        SplitIntoParts(code);
    return true;
}

// A length the disk cannot take fails at once, before a file is made or
// sized (a file in parts takes its whole length at its start), rather than
// after gigabytes, or never for a sparse file of a length no disk has.
bool HttpTransfer::Run::RoomForAnswer(bool partial, bool resumed)
{
    curl_off_t length = -1;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::int64_t whole = m_encoded ? 0 : partial ? m_rangeTotal : std::int64_t(length);
    if (whole <= 0)
        return true;
    const std::int64_t held = !resumed ? 0 : m_options.Held.Empty() ? m_options.ResumeFrom : m_options.Held.Bytes();
    const std::optional<std::int64_t> free = FreeBytesBeside(m_options.FileName);
    if (!free || whole - held <= *free)
        return true;
    Fail(Failure::FileError, QStringLiteral("no space left on device (the server announces %1, the disk has %2 free)")
                                 .arg(RoundedSize(whole), RoundedSize(*free)));
    return false;
}

void HttpTransfer::Run::TellStart()
{
    m_sink->Named(Validator());
    if (!m_toText)
        m_sink->Opened(m_usedFileName);
    m_sink->Started(m_total, m_received);
}

// A file long enough, of a server that offers ranges and names the answer,
// is fetched on further connections from here on, each range on its own.
// One taken up from its plan always is, however many connections it has:
// its missing ranges come one after the other.
void HttpTransfer::Run::SplitIntoParts(long code)
{
    const bool offersRanges = code == 206 || m_answer.AcceptRanges == "bytes";
    const bool resumed = code == 206 && Resuming();
    const bool fromPlan = resumed && !m_options.Held.Empty();
    if (!m_options.InParts || !offersRanges || m_encoded || Validator().isEmpty() || m_total <= 0 ||
        m_bodyEnd != m_total || m_options.MaxFileBytes > 0)
        return;
    if (!fromPlan && (m_options.ConnectionsPerDownload < 2 || m_total < MinPartedFileBytes))
        return;
    RangeSet held = resumed ? m_options.Held : RangeSet();
    if (resumed)
        held.Add(0, m_options.ResumeFrom);
    const std::int64_t firstStart = resumed ? m_options.ResumeFrom : 0;
    RangeSet known = held;
    known.Add(firstStart, m_received);
    const std::int64_t missing = m_total - known.Bytes();
    int count = FileParts::PartCount(missing, m_options.ConnectionsPerDownload);
    if (fromPlan)
        count = std::max(count, 1);
    else if (count < 2)
        return;
    // The file takes its whole length first: should Kavio end before its
    // plan is written (killed, a crash), a later run finds it as long as
    // the answer and no plan beside it, and starts again from its first
    // byte, never going on from its end past ranges that were not written.
    if (!fromPlan)
        m_output->Resize(m_total);
    const char *effective = nullptr;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_EFFECTIVE_URL, &effective);
    PartsSetup setup;
    setup.Url = effective ? QByteArray(effective) : EncodeUrlForTransfer(m_options.Url);
    setup.UserAgent = m_options.UserAgent;
    setup.Headers = m_options.Headers;
    setup.Validator = Validator();
    setup.Total = m_total;
    setup.Output = m_output;
    setup.FileName = m_usedFileName;
    setup.StallTimeoutSeconds = m_options.StallTimeoutSeconds;
    setup.Time = m_options.Time;
    setup.Retry = m_options.Retry;
    setup.Owner = this;
    setup.Share = TransferEngine::Instance().Share();
    m_parts = std::make_unique<FileParts>(m_multi, *m_sink, std::move(setup), [this] {
        m_sink->Received(Held());
        ReportProgress(Moment::Read);
    });
    m_parts->Start(held, firstStart, m_received, *m_filler, count);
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
    if (m_options.PieceLength > 0) {
        if (!range.Valid() || range.First != m_options.PieceFirst ||
            range.Last != m_options.PieceFirst + m_options.PieceLength - 1 || m_encoded) {
            m_httpStatus = int(code);
            Fail(Failure::BadAnswer, QStringLiteral("the server sent a part of the file that was not asked for"));
            return false;
        }
        m_rangeTotal = m_options.PieceLength;
        m_bodyEnd = m_options.PieceLength;
        return true;
    }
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
    if (file.Fd < 0) {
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
    m_output = FileOutput::Of(file.Fd);
    const std::int64_t at = resumed ? m_options.ResumeFrom : 0;
    if (resumed && m_options.Held.Empty())
        m_output->Resize(at);
    if (!resumed) {
        // A file begun anew: a plan of what it held is no longer true.
        m_output->Then([name = file.FileName] { RemovePlan(name); });
    }
    m_filler = std::make_unique<BlockFiller>(m_output, &BufferShare::WriteBlockBytes, Time());
    m_filler->MoveTo(at);
    return true;
}

std::size_t HttpTransfer::Run::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto *t = static_cast<Run *>(self);
    const std::size_t n = size * count;
    t->m_lastActivityNs = t->Time().NowNs();
    if (!t->m_opened) {
        if (t->m_failure != Failure::None)
            return CURL_WRITEFUNC_ERROR;
        if (t->IsFollowedRedirect())
            return n;  // the body of a redirect is not the video
        if (!t->OpenResponse())
            return CURL_WRITEFUNC_ERROR;
    }
    if (t->m_sink->Stop() == FetchSink::StopRequest::Now) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // A file's bytes count toward the total speed; a page's are few.
    const bool limited = !t->m_toText;
    if (limited && !SpeedLimit::Total().MayTake()) {
        t->m_paused = Pause::Speed;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Bytes libcurl held when the answer was paused for room are taken
    // too: kept by the filler, not copied and offered again.
    if (!t->Accept(data, n))
        return CURL_WRITEFUNC_ERROR;
    if (t->m_paused == Pause::Room)
        curl_easy_pause(t->m_handle.Get(), CURLPAUSE_RECV);
    if (limited)
        SpeedLimit::Total().Took(std::int64_t(n));
    if (t->StopRequested()) {
        t->m_stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// A page's answer that is a video: looked at once its first bytes are in
// (a container's header is within them), before the page could outgrow its
// cap. Where the fetch's owner names a file for it, the answer goes on into
// that file as the video's transfer.
bool HttpTransfer::Run::IsVideoAnswer(const char *data, std::size_t size)
{
    constexpr qsizetype kLookAt = 64;
    if (!m_toText || !m_options.AsVideoFile || m_videoLooked || m_text.size() + qsizetype(size) < kLookAt)
        return false;
    m_videoLooked = true;
    const QByteArray leading =
        m_text + QByteArray(data, qsizetype(std::min<std::size_t>(size, std::size_t(kLeadingBytes))));
    const char *type = nullptr;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_CONTENT_TYPE, &type);
    m_contentType = type ? QByteArray(type) : QByteArray();
    const char *effective = nullptr;
    curl_easy_getinfo(m_handle.Get(), CURLINFO_EFFECTIVE_URL, &effective);
    const QString url = effective ? QString::fromUtf8(effective) : m_options.Url;
    const std::optional<FileTarget> target =
        m_options.AsVideoFile(m_contentType, url, leading, DispositionFileName(m_answer.ContentDisposition));
    if (!target)
        return false;
    // From here on a file's fetch: the page read so far is its beginning.
    m_toText = false;
    m_becameFile = true;
    m_options.FileName = target->FileName;
    m_options.ExistingFile = target->ExistingFile;
    m_options.InParts = target->InParts;
    m_options.MaxPageBytes = 0;
    if (target->Sink)
        m_sink = target->Sink;
    const long code = ResponseCode();
    if (!OpenFile(false)) {
        // The video's answer was not taken: the page's end was told already.
        m_opened = false;
        return true;
    }
    const QByteArray page = std::exchange(m_text, QByteArray());
    m_received = 0;
    m_reportedReceived = 0;
    TellStart();
    if (!page.isEmpty()) {
        Store(page.constData(), std::size_t(page.size()));
        m_received = page.size();
    }
    SplitIntoParts(code);
    return true;
}

bool HttpTransfer::Run::Accept(const char *data, std::size_t size)
{
    if (IsVideoAnswer(data, size) && m_failure != Failure::None)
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
        if (within > 0) {
            Store(data, within);
            m_received += std::int64_t(within);
            m_sink->Received(m_received);
        }
        Fail(Failure::BadAnswer, QStringLiteral("the server sent more than it announced"));
        return false;
    }
    Store(data, size);
    m_received += std::int64_t(size);
    if (m_parts)
        m_parts->FirstAt(m_received);
    m_sink->Received(Held());
    ReportProgress(Moment::Read);
    return true;
}

// The first answer has brought its range: what lies within is kept, and the
// answer ends there (false), since the rest comes on other connections.
bool HttpTransfer::Run::TakeFirstToBound(const char *data, std::size_t size)
{
    const std::size_t within =
        std::size_t(std::clamp<std::int64_t>(m_parts->FirstBound() - m_received, 0, std::int64_t(size)));
    if (within > 0)
        Store(data, within);
    m_received += std::int64_t(within);
    m_parts->FirstAt(m_received);
    m_sink->Received(Held());
    ReportProgress(Moment::Read);
    return false;
}

// The bytes into memory for a page, else into the blocks for the writer;
// once the writer has no room for more, the answer is paused (the write
// callback holds it back as it returns).
void HttpTransfer::Run::Store(const char *data, std::size_t size)
{
    if (m_toText)
        m_text.append(data, qsizetype(size));
    else if (!m_filler->Take(data, size))
        m_paused = Pause::Room;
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
        const std::int64_t now = Time().NowNs();
        if (now - m_lastReportNs < ProgressIntervalNs)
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
    m_sink->Progress(m_total, m_reportedReceived);
}

}  // namespace kavio
