#include "transfer/file_parts.h"

#include "core/os_services.h"
#include "transfer/http_answer.h"
#include "transfer/speed_limit.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace kavio {

namespace {

// A part that was refused or cut waits this long, times its attempts, before
// it is asked for again: a server that turns away parallel answers gets a
// moment to finish the others.
constexpr std::int64_t kRetryStepNs = 250'000'000;
constexpr int kIdlePollMs = 1000;

}  // namespace

struct FileParts::Part {
    FileParts *Owner = nullptr;
    std::int64_t Start = 0;
    std::int64_t Pos = 0;
    // Brought by the first answer, which its owner drives, until it ends.
    bool First = false;
    // An answer proved it is this part of this file: the range from Start
    // to the next proven part's is this part's to bring. Until then the
    // part before brings it.
    bool Proven = false;
    bool Done = false;
    // The answer under way proved itself.
    bool Taking = false;
    // Bytes at the head of the answer under way that the part before had
    // brought already.
    std::int64_t Skip = 0;
    // Its next attempt waits until WaitUntilNs.
    bool Waiting = false;
    std::int64_t WaitUntilNs = 0;
    int Attempts = 0;
    CURL *Easy = nullptr;
    curl_slist *Lines = nullptr;
    std::int64_t LastActivityNs = 0;
    bool Paused = false;
    AnswerHeaders Answer;
    // Why that answer was not taken; Changed when it is of another file.
    QString Verdict;
    bool Changed = false;
    char ErrorText[CURL_ERROR_SIZE] = {};
};

FileParts::FileParts(CURLM *multi, FetchSink &sink, PartsSetup setup, std::function<void()> onBytes)
    : m_multi(multi), m_sink(sink), m_setup(std::move(setup)), m_onBytes(std::move(onBytes))
{
}

FileParts::~FileParts()
{
    Halt();
}

int FileParts::PartCount(std::int64_t from, std::int64_t total, int count)
{
    const std::int64_t rest = total - from;
    if (rest <= 0)
        return 0;
    return int(std::min<std::int64_t>(ClampConnectionsPerDownload(count), rest / LeastPartBytes));
}

void FileParts::Start(std::int64_t from, int count)
{
    m_from = from;
    const std::int64_t size = (m_setup.Total - from) / std::max(count, 1);
    for (int i = 0; i < count; ++i) {
        auto part = std::make_unique<Part>();
        part->Owner = this;
        part->Start = part->Pos = from + size * i;
        part->First = part->Proven = i == 0;
        m_parts.push_back(std::move(part));
    }
    // Asked for at the next look: this may run inside a callback of the
    // multi handle, which takes no handles then.
    for (std::size_t i = 1; i < m_parts.size(); ++i)
        m_parts[i]->Waiting = true;
}

std::int64_t FileParts::FirstBound() const
{
    return EndOf(*m_parts.front());
}

std::int64_t FileParts::EndOf(const Part &part) const
{
    bool after = false;
    for (const auto &other : m_parts) {
        if (after && other->Proven)
            return other->Start;
        after = after || other.get() == &part;
    }
    return m_setup.Total;
}

void FileParts::FirstAt(std::int64_t pos)
{
    m_parts.front()->Pos = pos;
}

void FileParts::FirstEnded(std::int64_t pos)
{
    Part &first = *m_parts.front();
    first.Pos = pos;
    first.First = false;
    first.Done = pos >= EndOf(first);
    if (!first.Done && !m_failed)
        Ask(first);
}

QString FileParts::Where(const Part &part) const
{
    return QStringLiteral("the part from byte %1: ").arg(part.Start);
}

void FileParts::Ask(Part &part)
{
    if (part.Attempts >= MaxAttempts) {
        Fail(Where(part) + (part.Verdict.isEmpty() ? QStringLiteral("no attempt brought it") : part.Verdict));
        return;
    }
    ++part.Attempts;
    part.Waiting = false;
    part.Taking = false;
    part.Skip = 0;
    part.Paused = false;
    part.Verdict.clear();
    part.Answer = AnswerHeaders{};
    part.Easy = curl_easy_init();
    part.LastActivityNs = NowNs();
    if (!part.Easy || !Configure(part)) {
        Drop(part);
        Fail(QStringLiteral("cannot start the HTTP client: out of memory"));
        return;
    }
    if (const CURLMcode added = curl_multi_add_handle(m_multi, part.Easy); added != CURLM_OK) {
        Drop(part);
        Fail(QStringLiteral("the HTTP client cannot start the transfer"), QString::fromUtf8(curl_multi_strerror(added)));
    }
}

bool FileParts::Configure(Part &part)
{
    QByteArrayList lines{"Cache-Control: no-cache", "Pragma: no-cache", "If-Range: " + m_setup.Validator};
    lines << m_setup.Headers;
    for (const QByteArray &line : lines) {
        curl_slist *longer = curl_slist_append(part.Lines, line.constData());
        if (!longer)
            return false;
        part.Lines = longer;
    }
    const QByteArray range = QByteArray::number(part.Pos) + '-';
    CURL *easy = part.Easy;
    // A part answers only for itself: a redirect is no part of this file,
    // and only http and https are fetched, as for the first answer.
    return curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char *>(part.ErrorText)) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_URL, m_setup.Url.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_USERAGENT, m_setup.UserAgent.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, part.Lines) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_RANGE, range.constData()) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, m_setup.ReceiveBufferBytes) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity") == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &FileParts::HeaderCallback) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(&part)) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &FileParts::WriteCallback) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(&part)) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_PRIVATE, m_setup.Owner) == CURLE_OK
        && curl_easy_setopt(easy, CURLOPT_SHARE, m_setup.Share) == CURLE_OK;
}

std::size_t FileParts::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto &part = *static_cast<Part *>(self);
    const std::size_t n = size * count;
    part.LastActivityNs = NowNs();
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(n)).trimmed();
    part.Answer.Take(line);
    if (line.isEmpty()) {
        long code = 0;
        curl_easy_getinfo(part.Easy, CURLINFO_RESPONSE_CODE, &code);
        if ((code < 100 || code >= 200) && !part.Owner->Take(part))
            return 0;
    }
    return n;
}

// An answer is taken only as the very part asked for, of the very file the
// first answer brought; an answer of another file ends the parts, any other
// refusal leaves the range to another attempt.
bool FileParts::Take(Part &part)
{
    long code = 0;
    curl_easy_getinfo(part.Easy, CURLINFO_RESPONSE_CODE, &code);
    const QByteArray validator = part.Answer.Validator();
    const ContentRange range = ParseContentRange(part.Answer.ContentRange);
    const bool otherFile = (code == 200 || code == 206) &&
                           ((!validator.isEmpty() && validator != m_setup.Validator) ||
                            (code == 206 && range.Length > 0 && range.Length != m_setup.Total));
    if (otherFile) {
        part.Changed = true;
        part.Verdict = QStringLiteral("the file changed on the server while it was fetched");
        return false;
    }
    if (code == 200)
        part.Verdict = QStringLiteral("the server sent the whole file for a part of it");
    else if (code >= 400)
        part.Verdict = QStringLiteral("server error %1").arg(code);
    else if (code != 206)
        part.Verdict = QStringLiteral("the server answered %1 for a part of the file").arg(code);
    else if (part.Answer.Encoded())
        part.Verdict = QStringLiteral("the server sent the part encoded");
    else if (!range.Valid() || range.First != part.Pos || range.Length != m_setup.Total || validator.isEmpty())
        part.Verdict = QStringLiteral("the server sent a part of the file that was not asked for");
    else
        TakeOver(part);
    return part.Taking;
}

// A part proven for the first time takes its range over from the part
// before, which has brought it up to where it is now: the part skips what
// is in already, and the one before ends there. A range the part before has
// brought whole is left to it.
void FileParts::TakeOver(Part &part)
{
    if (part.Proven) {
        part.Taking = true;
        return;
    }
    const Part *before = ProvenBefore(part);
    const std::int64_t reached = before ? std::max(before->Pos, part.Start) : part.Start;
    if (reached >= EndOf(part)) {
        part.Verdict = QStringLiteral("the part before brought it");
        return;
    }
    part.Skip = reached - part.Start;
    part.Start = part.Pos = reached;
    part.Proven = part.Taking = true;
}

std::size_t FileParts::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto &part = *static_cast<Part *>(self);
    return part.Owner->Write(part, data, size * count);
}

std::size_t FileParts::Write(Part &part, const char *data, std::size_t size)
{
    part.LastActivityNs = NowNs();
    if (!part.Taking || m_failed || m_sink.Stop() == FetchSink::StopRequest::Now)
        return CURL_WRITEFUNC_ERROR;
    if (!SpeedLimit::Total().MayTake()) {
        part.Paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t skipped = 0;
    if (part.Skip > 0) {
        skipped = std::size_t(std::min<std::int64_t>(part.Skip, std::int64_t(size)));
        part.Skip -= std::int64_t(skipped);
        data += skipped;
        size -= skipped;
    }
    const std::int64_t end = EndOf(part);
    const std::size_t within = std::size_t(std::clamp<std::int64_t>(end - part.Pos, 0, std::int64_t(size)));
    for (std::size_t done = 0; done < within;) {
        const ssize_t w = ::pwrite(m_setup.Fd, data + done, within - done, off_t(part.Pos));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            m_fileFailed = true;
            Fail(QStringLiteral("cannot write the file: ") + ErrorWords(w < 0 ? errno : ENOSPC));
            return CURL_WRITEFUNC_ERROR;
        }
        done += std::size_t(w);
        part.Pos += w;
    }
    SpeedLimit::Total().Took(std::int64_t(skipped + within));
    if (within > 0)
        m_onBytes();
    if (part.Pos >= end) {
        // What comes after belongs to the next part.
        part.Done = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return skipped + size;
}

bool FileParts::Finished(CURL *easy, CURLcode result)
{
    const auto found = std::find_if(m_parts.begin(), m_parts.end(), [easy](const auto &p) { return p->Easy == easy; });
    if (found == m_parts.end())
        return false;
    Part &part = **found;
    FailureFacts facts;
    facts.opened = part.Taking;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.systemError);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &facts.lastStatus);
    long requestBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    facts.requestSent = requestBytes > 0;
    const QString clientError = part.ErrorText[0] ? QString::fromUtf8(part.ErrorText)
                                                  : QString::fromUtf8(curl_easy_strerror(result));
    Drop(part);
    if (part.Done || m_failed || m_sink.Stop() != FetchSink::StopRequest::None)
        return true;
    if (part.Changed)
        Fail(part.Verdict);
    else if (!part.Proven)
        Forget(part);
    else if (!part.Taking)
        Retry(part, part.Verdict.isEmpty() ? CauseOf(result, facts) : part.Verdict, clientError);
    else
        Retry(part, result == CURLE_OK ? QStringLiteral("the answer ended before its part was complete")
                                       : CauseOf(result, facts),
              clientError);
    return true;
}

void FileParts::Drop(Part &part)
{
    if (part.Easy) {
        curl_multi_remove_handle(m_multi, part.Easy);
        curl_easy_cleanup(part.Easy);
        part.Easy = nullptr;
    }
    curl_slist_free_all(part.Lines);
    part.Lines = nullptr;
    part.Paused = false;
}

const FileParts::Part *FileParts::ProvenBefore(const Part &part) const
{
    const Part *before = nullptr;
    for (const auto &other : m_parts) {
        if (other.get() == &part)
            return before;
        if (other->Proven)
            before = other.get();
    }
    return nullptr;
}

// A part the server will not give on a connection of its own (a whole
// answer for a range, an error) or that the part before brought: its range
// is the part before's to bring.
void FileParts::Forget(Part &part)
{
    m_parts.erase(std::find_if(m_parts.begin(), m_parts.end(), [&part](const auto &p) { return p.get() == &part; }));
}

void FileParts::Retry(Part &part, const QString &cause, const QString &clientError)
{
    part.Taking = false;
    part.Verdict = cause;
    if (part.Attempts >= MaxAttempts) {
        Fail(Where(part) + cause, clientError);
        return;
    }
    part.Waiting = true;
    part.WaitUntilNs = NowNs() + kRetryStepNs * part.Attempts;
}

void FileParts::Fail(const QString &cause, const QString &clientError)
{
    if (m_failed)
        return;
    m_failed = true;
    m_cause = cause;
    m_clientError = clientError;
}

int FileParts::Tick(std::int64_t nowNs)
{
    std::int64_t waitMs = kIdlePollMs;
    const std::int64_t stallMs = std::int64_t(m_setup.StallTimeoutSeconds) * 1000;
    for (const auto &owned : m_parts) {
        Part &part = *owned;
        if (m_failed)
            break;
        if (part.Waiting) {
            if (nowNs >= part.WaitUntilNs)
                Ask(part);
            else
                waitMs = std::min(waitMs, (part.WaitUntilNs - nowNs) / 1'000'000 + 1);
            continue;
        }
        if (!part.Easy)
            continue;
        if (part.Paused) {
            // Held back by the speed limit, not by the server: no silence.
            part.LastActivityNs = nowNs;
            const int credit = SpeedLimit::Total().MsUntilCredit();
            if (credit == 0) {
                part.Paused = false;
                curl_easy_pause(part.Easy, CURLPAUSE_CONT);
            } else {
                waitMs = std::min<std::int64_t>(waitMs, credit);
            }
            continue;
        }
        const std::int64_t silentMs = (nowNs - part.LastActivityNs) / 1'000'000;
        if (silentMs >= stallMs) {
            Drop(part);
            Retry(part, QStringLiteral("the server stopped sending: timed out"));
        } else {
            waitMs = std::min(waitMs, stallMs - silentMs);
        }
    }
    return int(std::max<std::int64_t>(waitMs, 1));
}

void FileParts::Halt()
{
    for (const auto &part : m_parts) {
        Drop(*part);
        part->Waiting = false;
    }
}

// Parts still asked for that no proven part waits on do not count: the
// part before brings their ranges.
bool FileParts::Running() const
{
    return !Complete() &&
           std::any_of(m_parts.begin(), m_parts.end(), [](const auto &p) { return p->Easy || p->Waiting; });
}

bool FileParts::Complete() const
{
    return std::all_of(m_parts.begin(), m_parts.end(), [](const auto &p) { return p->Done || !p->Proven; });
}

std::int64_t FileParts::Present() const
{
    std::int64_t present = m_from;
    for (const auto &part : m_parts)
        present += part->Proven ? part->Pos - part->Start : 0;
    return present;
}

std::int64_t FileParts::ContiguousEnd() const
{
    for (const auto &part : m_parts) {
        if (part->Proven && part->Pos < EndOf(*part))
            return part->Pos;
    }
    return m_setup.Total;
}

}  // namespace kavio
