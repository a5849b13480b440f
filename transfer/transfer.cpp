#include "transfer/transfer.h"

#include "transfer/http_transfer.h"
#include "transfer/transfer_engine.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace kavio {

namespace {

// The size of the file under the name itself (a link counts as empty).
std::int64_t SizeOnDisk(const QString &fileName)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return std::int64_t(st.st_size);
}

// What ends the attempts to take a cut transfer up again: a whole file, a
// stop, or a failure that another attempt would only meet again.
bool EndsResuming(FetchOutcome outcome)
{
    switch (outcome) {
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped:
    case FetchOutcome::FileError:
    case FetchOutcome::NoResources:
    case FetchOutcome::TooLarge:
    case FetchOutcome::BadAnswer: return true;
    default: return false;
    }
}

void AskForWhole(FetchOptions &options)
{
    options.ResumeFrom = 0;
    options.IfRange.clear();
    options.ResumeTotal = 0;
    options.Held.Clear();
}

}  // namespace

// One transfer from its first answer to its end, kept alive by the
// answers and waits under way.
class Transfer::Steps : public std::enable_shared_from_this<Steps> {
public:
    enum class State { Asking, Waiting, Resuming, Over };

    Steps(FetchOptions options, FetchSink &sink, Done done)
        : m_options(std::move(options)), m_sink(&sink), m_done(std::move(done))
    {
    }

    void Begin(bool earlierFile)
    {
        // A page's answer that goes on as a video takes the video's sink
        // and file from then on.
        if (m_options.AsVideoFile) {
            m_options.AsVideoFile = [self = weak_from_this(), named = m_options.AsVideoFile](
                                        const QByteArray &type, const QString &url, const QByteArray &leading,
                                        const QString &serverName) {
                std::optional<FileTarget> target = named(type, url, leading, serverName);
                if (const auto steps = self.lock(); steps && target)
                    steps->m_target = target;
                return target;
            };
        }
        Ask(earlierFile);
    }

private:
    // Fetches by the options; an answer that does not prove the part asked
    // for is followed by one for the whole, where wholeIfUnproved.
    void Ask(bool wholeIfUnproved)
    {
        HttpTransfer::Start(m_options, *m_sink, [self = shared_from_this(), wholeIfUnproved](FetchResult result) {
            self->Answered(std::move(result), wholeIfUnproved);
        });
    }

    void Answered(FetchResult result, bool wholeIfUnproved)
    {
        if (wholeIfUnproved && !m_options.OnlyTheRest && result.Outcome == FetchOutcome::NotResumable) {
            // The server's part proves nothing (the file changed there): the
            // whole file again.
            AskForWhole(m_options);
            Ask(false);
            return;
        }
        if (result.BecameFile && m_target) {
            m_options.FileName = result.FileName;
            m_options.InParts = m_target->InParts;
            m_options.AsVideoFile = nullptr;
            m_options.MaxPageBytes = 0;
            if (m_target->Sink)
                m_sink = m_target->Sink;
        }
        if (m_state == State::Asking) {
            if (result.Outcome == FetchOutcome::Cut && result.Opened) {
                // From here on the file is this transfer's own, under the
                // name it got.
                if (!m_options.FileName.isEmpty()) {
                    m_options.FileName = result.FileName;
                    m_options.ExistingFile = ExistingFileRule::Replace;
                }
                m_cut = result;
                m_onDisk = result.Received;
                m_validator = result.Validator;
                m_total = result.Total;
                m_held = result.Held;
                m_last = std::move(result);
                Next();
                return;
            }
            Finish(std::move(result));
            return;
        }
        bool progressed = false;
        if (result.Opened) {
            progressed = Present(result) > Present(m_last);
            m_onDisk = result.Received;
            m_validator = result.Validator;
            m_total = result.Total;
            m_held = result.Held;
            m_finalUrl = result.FinalUrl;
        }
        m_last = std::move(result);
        // An answer that brought the file further earns the attempts back:
        // a server that gives a file only in pieces is followed to its end.
        m_resumes = progressed ? 0 : m_resumes + 1;
        Next(progressed);
    }

    // What an answer left the file holding.
    static std::int64_t Present(const FetchResult &result)
    {
        return result.Held.Empty() ? result.Received : result.Held.Bytes();
    }

    void Next(bool atOnce = false)
    {
        const int again = m_resumes + 1;
        if (!m_options.Retry.MayTryAgain(again) || EndsResuming(m_last.Outcome)) {
            End();
            return;
        }
        if (atOnce && m_sink->Stop() == FetchSink::StopRequest::None) {
            m_state = State::Waiting;
            m_sink->Resuming(true);
            Attempt();
            return;
        }
        m_state = State::Waiting;
        m_sink->Resuming(true);
        // The wait is the engine's: it holds no thread, and a stop ends it at once.
        TransferEngine::Instance().After(
            m_options.Retry.WaitMs(again), *m_options.Time,
            [sink = m_sink] { return sink->Stop() != FetchSink::StopRequest::None; },
            [self = shared_from_this()](bool elapsed) {
                if (!elapsed) {
                    self->m_last.Outcome = FetchOutcome::Stopped;
                    self->End();
                    return;
                }
                self->Attempt();
            });
    }

    // Only an answer that names itself and its length can be proved to go
    // on where the file ends; any other starts again from its first byte,
    // and so does one whose partial answer proves nothing.
    void Attempt()
    {
        m_state = State::Resuming;
        const bool inMemory = m_options.FileName.isEmpty();
        if (!inMemory && m_held.Empty())
            m_onDisk = std::min(m_onDisk, SizeOnDisk(m_options.FileName));
        const bool named = !inMemory && !m_validator.isEmpty() && m_total > 0;
        AskForWhole(m_options);
        bool byRange = false;
        if (named && !m_held.Empty() && !m_held.Covers(m_total)) {
            m_options.Held = m_held;
            m_options.ResumeFrom = m_held.Missing(m_total).front().first;
            byRange = true;
        } else if (named && m_held.Empty() && m_onDisk > 0 && m_onDisk < m_total) {
            m_options.ResumeFrom = m_onDisk;
            byRange = true;
        }
        if (byRange) {
            m_options.IfRange = m_validator;
            m_options.ResumeTotal = m_total;
        }
        Ask(byRange);
    }

    // The transfer has started and its file holds what arrived; unless it
    // ended whole, by a stop or a failure of its own, it stays cut short,
    // for the reason it was cut first.
    void End()
    {
        m_sink->Resuming(false);
        FetchResult last = std::move(m_last);
        if (!EndsResuming(last.Outcome)) {
            last.Outcome = FetchOutcome::Cut;
            last.Cause = m_cut.Cause;
            last.ClientError = m_cut.ClientError;
        }
        last.Opened = true;
        last.Received = m_onDisk;
        last.Held = m_held;
        last.FileName = m_options.FileName;
        if (!m_finalUrl.isEmpty())
            last.FinalUrl = m_finalUrl;
        Finish(std::move(last));
    }

    void Finish(FetchResult result)
    {
        m_state = State::Over;
        const Done done = std::move(m_done);
        done(std::move(result));
    }

    FetchOptions m_options;
    FetchSink *m_sink;
    Done m_done;
    State m_state = State::Asking;
    std::optional<FileTarget> m_target;
    // Taking a cut transfer up again: the cut, the last attempt, how many,
    // and what the file is known to hold.
    FetchResult m_cut;
    FetchResult m_last;
    int m_resumes = 0;
    std::int64_t m_onDisk = 0;
    QByteArray m_validator;
    std::int64_t m_total = 0;
    RangeSet m_held;
    QString m_finalUrl;
};

void Transfer::Start(FetchOptions options, FetchSink &sink, Done done)
{
    const bool earlierFile = options.ResumeFrom > 0 || !options.Held.Empty();
    auto steps = std::make_shared<Steps>(std::move(options), sink, std::move(done));
    steps->Begin(earlierFile);
}

FetchResult Transfer::Run(FetchOptions options, FetchSink &sink)
{
    std::mutex mutex;
    std::condition_variable over;
    std::optional<FetchResult> result;
    Start(std::move(options), sink, [&](FetchResult ended) {
        // Told under the lock: the waiting thread may go (and these go
        // with it) as soon as it sees the result.
        const std::lock_guard lock(mutex);
        result = std::move(ended);
        over.notify_all();
    });
    std::unique_lock lock(mutex);
    over.wait(lock, [&result] { return result.has_value(); });
    return std::move(*result);
}

bool Transfer::TakeUp(FetchOptions &options, const QByteArray &validator, std::int64_t total)
{
    if (validator.isEmpty() || total <= 0 || options.FileName.isEmpty())
        return false;
    if (const std::optional<RangePlan> plan = ReadPlan(options.FileName);
        plan && plan->Validator == validator && plan->Total == total && !plan->Held.Empty() && !plan->Complete()) {
        options.Held = plan->Held;
        options.ResumeFrom = plan->Held.Missing(total).front().first;
    } else {
        const std::int64_t onDisk = SizeOnDisk(options.FileName);
        if (onDisk <= 0 || onDisk >= total)
            return false;
        options.ResumeFrom = onDisk;
    }
    options.IfRange = validator;
    options.ResumeTotal = total;
    return true;
}

}  // namespace kavio
