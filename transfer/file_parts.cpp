#include "transfer/file_parts.h"

#include "core/os_services.h"
#include "transfer/buffer_share.h"
#include "transfer/http_answer.h"
#include "transfer/speed_limit.h"

#include <algorithm>
#include <cerrno>

namespace kavio {

namespace {

constexpr int kIdlePollMs = 1000;

}  // namespace

struct FileParts::Part {
    enum class State {
        Waiting,  // its next attempt waits until WaitUntilNs
        Asking,   // asked for; its answer has not proved itself yet
        Taking,   // the answer under way proved itself and brings its bytes
        Done,     // its range is in the file
        Driven,   // brought by the first answer, which its owner drives
    };
    // Why its answer is held back.
    enum class Pause { None, Speed, Room };

    FileParts *Owner = nullptr;
    State state = State::Waiting;
    std::int64_t Start = 0;
    std::int64_t Pos = 0;
    // An answer proved it is this part of this file: the range from Start
    // to the next proven part's is this part's to bring. Until then the
    // part before brings it.
    bool Proven = false;
    // Bytes at the head of the answer under way that the part before had
    // brought already.
    std::int64_t Skip = 0;
    std::int64_t WaitUntilNs = 0;
    // Asks since the part last made progress, and where the answer under
    // way was asked from: an answer that brought bytes earns the attempts
    // back, so a server that sends each range only in pieces is followed
    // to the end.
    int Attempts = 0;
    std::int64_t AskedPos = 0;
    EasyHandle Handle;
    std::int64_t LastActivityNs = 0;
    Pause Paused = Pause::None;
    AnswerHeaders Answer;
    // Why that answer was not taken; Changed when it is of another file.
    QString Verdict;
    bool Changed = false;
    char ErrorText[CURL_ERROR_SIZE] = {};
    // Where its bytes are gathered for the writer: its own, or the first
    // answer's.
    std::unique_ptr<BlockFiller> OwnFiller;
    BlockFiller *Filler = nullptr;

    bool Attached() const { return Handle.Get() != nullptr; }
};

FileParts::FileParts(CURLM *multi, FetchSink &sink, PartsSetup setup, std::function<void()> onBytes)
    : m_multi(multi), m_sink(sink), m_setup(std::move(setup)), m_onBytes(std::move(onBytes))
{
}

FileParts::~FileParts()
{
    Halt();
}

int FileParts::PartCount(std::int64_t missing, int count)
{
    if (missing <= 0)
        return 0;
    return int(std::min<std::int64_t>(ClampConnectionsPerDownload(count), missing / LeastPartBytes));
}

void FileParts::Start(const RangeSet &held, std::int64_t firstStart, std::int64_t firstPos, BlockFiller &firstFiller,
                      int count)
{
    m_held = held;
    m_count = std::max(1, count);
    const std::int64_t total = m_setup.Total;
    auto first = std::make_unique<Part>();
    first->Owner = this;
    first->state = Part::State::Driven;
    first->Start = firstStart;
    first->Pos = firstPos;
    first->Proven = true;
    first->Filler = &firstFiller;

    // What is missing, the first answer's range apart: the rest of its gap
    // from where it has come, and every gap after a range the file holds.
    struct Piece {
        std::int64_t start, end;
        bool first;
    };
    std::vector<Piece> pieces;
    RangeSet known = held;
    known.Add(firstStart, firstPos);
    for (const RangeSet::Range &gap : known.Missing(total))
        pieces.push_back({gap.first, gap.second, gap.first == firstPos});
    // Cut the longest in two while connections are left and it is worth it.
    while (int(pieces.size()) < m_count) {
        const auto longest = std::max_element(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) {
            return a.end - a.start < b.end - b.start;
        });
        if (longest == pieces.end() || longest->end - longest->start < 2 * LeastPartBytes)
            break;
        const std::int64_t middle = longest->start + (longest->end - longest->start) / 2;
        const Piece back{middle, longest->end, false};
        longest->end = middle;
        pieces.insert(longest + 1, back);
    }
    for (const Piece &piece : pieces) {
        if (piece.first)
            continue;
        auto part = std::make_unique<Part>();
        part->Owner = this;
        part->Start = part->Pos = piece.start;
        // Asked for at the next look: this may run inside a callback of the
        // multi handle, which takes no handles then.
        part->state = Part::State::Waiting;
        m_parts.push_back(std::move(part));
    }
    m_parts.push_back(std::move(first));
    std::sort(m_parts.begin(), m_parts.end(), [](const auto &a, const auto &b) { return a->Start < b->Start; });
    WritePlan();
}

std::int64_t FileParts::FirstBound() const
{
    for (const auto &part : m_parts) {
        if (part->state == Part::State::Driven)
            return EndOf(*part);
    }
    return m_setup.Total;
}

std::int64_t FileParts::EndOf(const Part &part) const
{
    std::int64_t end = m_held.NextHeldAfter(part.Start, m_setup.Total);
    for (const auto &other : m_parts) {
        if (other->Proven && other->Start > part.Start)
            return std::min(end, other->Start);
    }
    return end;
}

void FileParts::FirstAt(std::int64_t pos)
{
    for (const auto &part : m_parts) {
        if (part->state == Part::State::Driven)
            part->Pos = pos;
    }
}

void FileParts::FirstEnded(std::int64_t pos)
{
    for (const auto &owned : m_parts) {
        Part &first = *owned;
        if (first.state != Part::State::Driven)
            continue;
        first.Pos = pos;
        // Its bytes are the first answer's filler's, which goes with that
        // answer: a part of its own goes on from here.
        first.Filler->Flush();
        first.Filler = nullptr;
        if (pos >= EndOf(first)) {
            first.state = Part::State::Done;
        } else if (!m_failed) {
            first.state = Part::State::Waiting;
            first.WaitUntilNs = 0;
        }
        return;
    }
}

QString FileParts::Where(const Part &part) const
{
    return QStringLiteral("the part from byte %1: ").arg(part.Start);
}

int FileParts::Active() const
{
    return int(std::count_if(m_parts.begin(), m_parts.end(), [](const auto &p) {
        return p->state == Part::State::Asking || p->state == Part::State::Taking || p->state == Part::State::Driven;
    }));
}

void FileParts::Ask(Part &part)
{
    part.state = Part::State::Asking;
    part.Skip = 0;
    part.Paused = Part::Pause::None;
    part.Verdict.clear();
    part.Answer = AnswerHeaders{};
    part.LastActivityNs = m_setup.Time->NowNs();
    part.AskedPos = part.Pos;
    ++part.Attempts;
    if (!part.OwnFiller)
        part.OwnFiller = std::make_unique<BlockFiller>(
            m_setup.Output, [] { return BufferShare::PartBlockBytes; }, *m_setup.Time);
    part.Filler = part.OwnFiller.get();

    EasyRequest request;
    request.Url = m_setup.Url;
    request.UserAgent = m_setup.UserAgent;
    request.Headers = m_setup.Headers;
    request.RangeFrom = part.Pos;
    request.IfRange = m_setup.Validator;
    // A part answers only for itself: a redirect is no part of this file.
    request.FollowRedirects = false;
    request.OnHeader = &FileParts::HeaderCallback;
    request.OnBody = &FileParts::WriteCallback;
    request.Data = &part;
    request.Owner = m_setup.Owner;
    request.Share = m_setup.Share;
    request.ErrorText = part.ErrorText;
    QString cause, clientError;
    if (!part.Handle.Make(request, cause, clientError)) {
        Drop(part);
        Fail(cause, clientError);
        return;
    }
    if (const CURLMcode added = curl_multi_add_handle(m_multi, part.Handle.Get()); added != CURLM_OK) {
        Drop(part);
        Fail(QStringLiteral("the HTTP client cannot start the transfer"), QString::fromUtf8(curl_multi_strerror(added)));
    }
}

std::size_t FileParts::HeaderCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto &part = *static_cast<Part *>(self);
    const std::size_t n = size * count;
    part.LastActivityNs = part.Owner->m_setup.Time->NowNs();
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(n)).trimmed();
    part.Answer.Take(line);
    if (line.isEmpty()) {
        long code = 0;
        curl_easy_getinfo(part.Handle.Get(), CURLINFO_RESPONSE_CODE, &code);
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
    curl_easy_getinfo(part.Handle.Get(), CURLINFO_RESPONSE_CODE, &code);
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
    return part.state == Part::State::Taking;
}

// A part proven for the first time takes its range over from the part
// before, which has brought it up to where it is now: the part skips what
// is in already, and the one before ends there. A range the part before has
// brought whole is left to it.
void FileParts::TakeOver(Part &part)
{
    if (part.Proven) {
        part.state = Part::State::Taking;
        part.Filler->MoveTo(part.Pos);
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
    part.Proven = true;
    part.state = Part::State::Taking;
    part.Filler->MoveTo(part.Pos);
}

std::size_t FileParts::WriteCallback(char *data, std::size_t size, std::size_t count, void *self)
{
    auto &part = *static_cast<Part *>(self);
    return part.Owner->Write(part, data, size * count);
}

std::size_t FileParts::Write(Part &part, const char *data, std::size_t size)
{
    part.LastActivityNs = m_setup.Time->NowNs();
    if (part.state != Part::State::Taking || m_failed || m_sink.Stop() == FetchSink::StopRequest::Now)
        return CURL_WRITEFUNC_ERROR;
    if (!SpeedLimit::Total().MayTake()) {
        part.Paused = Part::Pause::Speed;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::size_t skipped = std::size_t(std::min<std::int64_t>(part.Skip, std::int64_t(size)));
    const std::int64_t end = EndOf(part);
    const std::size_t within =
        std::size_t(std::clamp<std::int64_t>(end - part.Pos, 0, std::int64_t(size - skipped)));
    // The writer has no room for another block yet: the answer waits,
    // its bytes taken (what libcurl still held comes in all the same).
    const bool room = within == 0 || part.Filler->Take(data + skipped, within);
    part.Skip -= std::int64_t(skipped);
    part.Pos += std::int64_t(within);
    SpeedLimit::Total().Took(std::int64_t(skipped + within));
    if (within > 0)
        m_onBytes();
    if (part.Pos >= end) {
        // What comes after belongs to the next part.
        part.state = Part::State::Done;
        part.Filler->Flush();
        return CURL_WRITEFUNC_ERROR;
    }
    if (!room) {
        part.Paused = Part::Pause::Room;
        curl_easy_pause(part.Handle.Get(), CURLPAUSE_RECV);
    }
    return size;
}

bool FileParts::Finished(CURL *easy, CURLcode result)
{
    const auto found =
        std::find_if(m_parts.begin(), m_parts.end(), [easy](const auto &p) { return p->Handle.Get() == easy; });
    if (found == m_parts.end())
        return false;
    Part &part = **found;
    FailureFacts facts;
    facts.opened = part.state == Part::State::Taking;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &facts.systemError);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &facts.lastStatus);
    long requestBytes = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    facts.requestSent = requestBytes > 0;
    const QString clientError = part.ErrorText[0] ? QString::fromUtf8(part.ErrorText)
                                                  : QString::fromUtf8(curl_easy_strerror(result));
    const bool taking = part.state == Part::State::Taking;
    Drop(part);
    if (part.state == Part::State::Done || m_failed || m_sink.Stop() != FetchSink::StopRequest::None)
        return true;
    if (part.Changed)
        Fail(part.Verdict);
    else if (!part.Proven && ProvenBefore(part))
        Forget(part);
    else if (!taking)
        Retry(part, part.Verdict.isEmpty() ? CauseOf(result, facts) : part.Verdict, clientError);
    else if (part.Pos > part.AskedPos)
        AskAgainAtOnce(part);
    else
        Retry(part, result == CURLE_OK ? QStringLiteral("the answer ended before its part was complete")
                                       : CauseOf(result, facts),
              clientError);
    return true;
}

void FileParts::Drop(Part &part)
{
    if (part.Attached()) {
        curl_multi_remove_handle(m_multi, part.Handle.Get());
        part.Handle.Free();
    }
    if (part.OwnFiller)
        part.OwnFiller->Flush();
    part.Paused = Part::Pause::None;
}

const FileParts::Part *FileParts::ProvenBefore(const Part &part) const
{
    const Part *before = nullptr;
    for (const auto &other : m_parts) {
        if (other.get() == &part)
            break;
        if (other->Proven)
            before = other.get();
    }
    // Only one that would go on into the part: no range the file holds
    // lies between them.
    if (before && m_held.NextHeldAfter(before->Start, m_setup.Total) <= part.Start)
        return nullptr;
    return before;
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
    part.Verdict = cause;
    const int again = part.Attempts;
    if (!m_setup.Retry.MayTryAgain(again)) {
        Fail(Where(part) + cause, clientError);
        return;
    }
    part.state = Part::State::Waiting;
    part.WaitUntilNs = m_setup.Time->NowNs() + std::int64_t(m_setup.Retry.WaitMs(again)) * 1'000'000;
}

// The answer brought bytes before it ended: the server gives the part, if
// only in pieces, so the rest is asked for at once with the attempts
// counted from here.
void FileParts::AskAgainAtOnce(Part &part)
{
    part.Attempts = 0;
    part.state = Part::State::Waiting;
    part.WaitUntilNs = 0;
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
    for (std::size_t i = 0; i < m_parts.size() && !m_failed; ++i) {
        Part &part = *m_parts[i];
        if (part.state == Part::State::Waiting) {
            if (nowNs < part.WaitUntilNs)
                waitMs = std::min(waitMs, (part.WaitUntilNs - nowNs) / 1'000'000 + 1);
            else if (Active() < m_count)
                Ask(part);
            continue;
        }
        if (!part.Attached())
            continue;
        // A block that waits for room goes once the writer, done with the
        // one before, wakes the engine.
        if (part.OwnFiller)
            part.OwnFiller->WriteThroughIfDue();
        if (const std::int64_t due = part.OwnFiller ? part.OwnFiller->NsUntilDue() : -1; due >= 0)
            waitMs = std::min(waitMs, due / 1'000'000 + 1);
        if (part.Paused != Part::Pause::None) {
            // Held back by the speed limit or the writer, not by the
            // server: no silence.
            part.LastActivityNs = nowNs;
            const int credit = part.Paused == Part::Pause::Speed ? SpeedLimit::Total().MsUntilCredit() : 0;
            const bool room = part.Paused == Part::Pause::Speed || part.Filler->HasRoom();
            if (credit == 0 && room) {
                part.Paused = Part::Pause::None;
                curl_easy_pause(part.Handle.Get(), CURLPAUSE_CONT);
            } else if (credit > 0) {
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
    WritePlanIfDue(nowNs);
    return int(std::max<std::int64_t>(waitMs, 1));
}

void FileParts::Halt()
{
    m_halted = true;
    for (const auto &part : m_parts)
        Drop(*part);
}

bool FileParts::Running() const
{
    return !m_halted && !Complete() && std::any_of(m_parts.begin(), m_parts.end(), [](const auto &p) {
        return p->Attached() || p->state == Part::State::Waiting;
    });
}

bool FileParts::Complete() const
{
    return Present() >= m_setup.Total;
}

std::int64_t FileParts::Present() const
{
    std::int64_t present = m_held.Bytes();
    for (const auto &part : m_parts)
        present += part->Proven ? part->Pos - part->Start : 0;
    return present;
}

RangeSet FileParts::Handed() const
{
    RangeSet handed = m_held;
    for (const auto &part : m_parts) {
        if (!part->Proven)
            continue;
        // What a part's filler has not handed over is not in a plan yet.
        const std::int64_t end = part->Filler ? std::min(part->Pos, part->Filler->HandedEnd()) : part->Pos;
        handed.Add(part->Start, end);
    }
    return handed;
}

void FileParts::WritePlanIfDue(std::int64_t nowNs)
{
    if (nowNs - m_plannedNs >= BlockFiller::WriteThroughNs)
        WritePlan();
}

void FileParts::WritePlan()
{
    m_plannedNs = m_setup.Time->NowNs();
    RangePlan plan{m_setup.Validator, m_setup.Total, Handed()};
    if (plan.Held.Ranges() == m_planned.Ranges() || PlanFailed())
        return;
    m_planned = plan.Held;
    // After the bytes it lists, which the writer has then written.
    m_setup.Output->Then([fileName = m_setup.FileName, plan = std::move(plan), failed = m_planFailed] {
        if (kavio::WritePlan(fileName, plan) != 0)
            failed->store(true, std::memory_order_release);
    });
}

}  // namespace kavio
