#include "worker/download_thread.h"

#include "core/content_sniff.h"
#include "core/kavio_error.h"
#include "core/os_services.h"
#include "worker/direct_video.h"
#include "worker/fetch.h"
#include "worker/http_transfer.h"
#include "worker/page_cuts.h"
#include "worker/rule_pool.h"
#include "worker/site_rules.h"
#include "worker/stream_transfer.h"
#include "worker/target_file.h"
#include "worker/transfer_engine.h"
#include "worker/ytdlp_transfer.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

// What a fetch tells the worker while it runs, put into the item and the
// events as they always were.
class TDownloadThread::ItemSink final : public FetchSink {
public:
    explicit ItemSink(TDownloadThread &worker) : m_worker(worker) { m_worker.m_answerValidator.clear(); }

    void Named(const QByteArray &validator) override { m_worker.m_answerValidator = validator; }

    // A transfer taken up again after a cut goes on as the same transfer:
    // its start was told once.
    void Started(std::int64_t total, std::int64_t received) override
    {
        m_worker.Item->TotalSize = total;
        m_worker.Item->Received = received;
        m_worker.Item->Resuming = false;
        if (std::exchange(m_started, true))
            return;
        if (m_worker.OnTransferStart)
            m_worker.OnTransferStart(&m_worker);
    }

    void Received(std::int64_t received) override { m_worker.Item->Received = received; }

    void Progress(std::int64_t total, std::int64_t received) override
    {
        // A stream's total is an estimate that moves as the copy goes on.
        m_worker.Item->TotalSize = total;
        if (m_worker.OnProgress)
            m_worker.OnProgress(&m_worker, total, received);
    }

    StopRequest Stop() const override
    {
        if (m_worker.Terminated())
            return StopRequest::Now;
        return m_worker.StopFlag() ? StopRequest::AfterThisRead : StopRequest::None;
    }

private:
    TDownloadThread &m_worker;
    bool m_started = false;
};

TDownloadThread::TDownloadThread()
    : m_http(std::make_unique<HttpTransfer>()), m_stream(std::make_unique<StreamTransfer>(*m_http))
{
}

TDownloadThread::~TDownloadThread()
{
    // Nothing of the run may outlive its worker: end it and wait.
    Terminate();
    Join();
}

void TDownloadThread::Resume()
{
    if (m_started)
        return;
    RulePool &pool = RulePool::Instance();
    if (!pool.Failure().isEmpty())
        throw KavioError(pool.Failure());
    m_started = true;
    pool.Post([this] { Run(); });
}

bool TDownloadThread::WaitForEnd(int ms)
{
    std::unique_lock lock(m_endMutex);
    return m_endSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_started || m_released; });
}

void TDownloadThread::Join()
{
    std::unique_lock lock(m_endMutex);
    m_endSignal.wait(lock, [this] { return !m_started || m_released; });
}

void TDownloadThread::ClearStop()
{
    m_stopFlag = false;
}

void TDownloadThread::Stop()
{
    m_stopFlag = true;
    Wake();
}

void TDownloadThread::Terminate()
{
    m_terminated = true;
    Wake();
}

void TDownloadThread::Wake()
{
    m_http->Wake();
    m_stream->Wake();
}

std::optional<QByteArray> TDownloadThread::FetchPage(const QString &url)
{
    // A page is read, never kept: it is fetched into memory, so that no
    // file of the user's beside the video is made, cut short or removed
    // for it.
    FetchOptions options;
    options.Url = url;
    options.MaxPageBytes = MaxPageBytes;
    options.StallTimeoutSeconds = StallTimeoutSeconds;
    options.EndAtVideo = true;
    options.Headers = m_videoHeaders;

    RunPendingVideo();
    if (StopFlag() || Terminated())
        return std::nullopt;
    EnterPhase(true);
    ItemSink sink(*this);
    FetchResult result = m_http->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    if (result.IsVideo) {
        if (OnTransferEnd)
            OnTransferEnd(this);
        FetchDirectVideo(url, result);
        return std::nullopt;
    }
    if (result.Outcome == FetchOutcome::Cut && result.Opened)
        result = ResumeCutTransfer(options, sink, result);
    if (!TakeResult(result, true))
        return std::nullopt;
    return result.Text;
}

void TDownloadThread::FetchDirectVideo(const QString &url, const FetchResult &page)
{
    m_directVideo = true;
    const std::optional<VideoKind> kind = DirectVideoKind(page.ContentType, page.FinalUrl, page.Leading);
    if (kind) {
        Item->Format = kind->Format;
        FileName = ChangeFileExt(FileName, kind->Extension);
    }
    // Asked for again, now as the video it is: streamed to its file, with
    // the resume and the causes of any video.
    FetchVideo(FileName, url);
}

FetchOptions TDownloadThread::VideoOptions(const QString &fileName, const QString &url) const
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.StallTimeoutSeconds = StallTimeoutSeconds;
    options.Connections = Connections;
    switch (ExistingFile) {
    case ExistingFilePolicy::Refuse: options.Creation = FileCreation::Exclusive; break;
    // The consent was given for the file the run began with, not for one
    // under another extension that a rule chose on the way.
    case ExistingFilePolicy::Replace:
        options.Creation = m_firstFileName.isEmpty() || fileName == m_firstFileName ? FileCreation::Replace
                                                                                    : FileCreation::Exclusive;
        break;
    case ExistingFilePolicy::TakeFreeName: options.Creation = FileCreation::FreeName; break;
    }
    if (!m_ownFile.isEmpty() && fileName == m_ownFile)
        options.Creation = FileCreation::Replace;
    options.Headers = m_videoHeaders;
    return options;
}

namespace {

// The size of the file under the name itself (a link counts as empty).
std::int64_t SizeOnDisk(const QString &fileName)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return std::int64_t(st.st_size);
}

}  // namespace

bool TDownloadThread::TakeUpEarlierPart(FetchOptions &options, const QString &fileName)
{
    // Once a run, for the file it began with and only where Kavio wrote it.
    const QByteArray validator = std::exchange(ResumeValidator, QByteArray());
    if (validator.isEmpty() || ResumeTotal <= 0 || !m_ownFile.isEmpty() || fileName != m_firstFileName ||
        options.Creation != FileCreation::Replace)
        return false;
    const std::int64_t onDisk = SizeOnDisk(fileName);
    if (onDisk <= 0 || onDisk >= ResumeTotal)
        return false;
    options.ResumeFrom = onDisk;
    options.IfRange = validator;
    options.ResumeTotal = ResumeTotal;
    return true;
}

void TDownloadThread::TakeFile(const QString &asked, const FetchResult &result)
{
    if (!result.Opened || result.FileName.isEmpty())
        return;
    m_ownFile = result.FileName;
    if (asked == FileName)
        FileName = result.FileName;
}

FetchOptions TDownloadThread::FileOptions(const QString &fileName, const QString &url) const
{
    FetchOptions options = VideoOptions(fileName, url);
    // A plain file is read only once whole: it may come in parts.
    options.FileParts = Connections;
    return options;
}

bool TDownloadThread::FetchToFile(const QString &fileName, const QString &url)
{
    RunPendingVideo();
    const FetchOptions options = FileOptions(fileName, url);
    if (StopFlag() || Terminated())
        return false;
    EnterPhase(false);
    const FetchResult result = Await([&](FetchDone done) { StartVideo(fileName, options, std::move(done)); });
    return TakeResult(result, false);
}

void TDownloadThread::FetchVideo(const QString &fileName, const QString &url)
{
    // Only a run has an end to leave it to.
    if (!m_leaveVideo) {
        FetchToFile(fileName, url);
        return;
    }
    RunPendingVideo();
    if (StopFlag() || Terminated())
        return;
    EnterPhase(false);
    m_pendingVideo = PendingVideo{fileName, FileOptions(fileName, url), m_holdCannotExtract};
}

void TDownloadThread::RunPendingVideo()
{
    if (!m_pendingVideo)
        return;
    const PendingVideo video = *std::exchange(m_pendingVideo, std::nullopt);
    if (StopFlag() || Terminated())
        return;
    TakeResult(Await([&](FetchDone done) { StartVideo(video.FileName, video.Options, std::move(done)); }), false);
}

FetchResult TDownloadThread::Await(const std::function<void(FetchDone)> &start)
{
    std::mutex mutex;
    std::condition_variable over;
    std::optional<FetchResult> result;
    start([&](FetchResult ended) {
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

// What a fetch needs from its start to its end, held while its steps go
// from the engine's thread to the next.
struct TDownloadThread::FetchSteps {
    // Told through a sink of its own (a video's), or through the sink of
    // the transfer it takes up again, whose start was told.
    explicit FetchSteps(TDownloadThread &worker) : ownSink(std::in_place, worker), sink(&*ownSink) {}
    explicit FetchSteps(FetchSink &cutSink) : sink(&cutSink) {}

    std::optional<ItemSink> ownSink;
    FetchSink *sink;
    FetchOptions options;
    // The name the fetch was asked to write.
    QString asked;
    FetchDone done;
    // Taking a cut transfer up again: the cut, the last attempt and what
    // the file is known to hold.
    FetchResult cut;
    FetchResult last;
    int resumes = 0;
    std::int64_t onDisk = 0;
    QByteArray validator;
    std::int64_t total = 0;
};

void TDownloadThread::StartVideo(const QString &fileName, const FetchOptions &options, FetchDone done)
{
    auto steps = std::make_shared<FetchSteps>(*this);
    steps->options = options;
    steps->asked = fileName;
    steps->done = std::move(done);
    const bool earlierPart = TakeUpEarlierPart(steps->options, fileName);
    FetchStep(steps, earlierPart, &TDownloadThread::VideoAnswered);
}

void TDownloadThread::FetchStep(const std::shared_ptr<FetchSteps> &steps, bool wholeIfUnproved, StepAnswered then)
{
    HttpTransfer::Start(steps->options, *steps->sink, [this, steps, wholeIfUnproved, then](FetchResult result) {
        if (!wholeIfUnproved || result.Outcome != FetchOutcome::NotResumable) {
            (this->*then)(steps, std::move(result));
            return;
        }
        // The server's part proves nothing (the file changed there): the
        // whole file again, as after a cut.
        steps->options.ResumeFrom = 0;
        steps->options.IfRange.clear();
        steps->options.ResumeTotal = 0;
        FetchStep(steps, false, then);
    });
}

void TDownloadThread::VideoAnswered(const std::shared_ptr<FetchSteps> &steps, FetchResult result)
{
    m_finalUrl = result.FinalUrl;
    TakeFile(steps->asked, result);
    if (result.Outcome == FetchOutcome::Cut && result.Opened) {
        // From here on the file is this run's own, under the name it got.
        steps->options.FileName = result.FileName;
        steps->options.Creation = FileCreation::Replace;
        const FetchDone whole = steps->done;
        steps->done = [this, whole](FetchResult resumed) { VideoEnded(std::move(resumed), whole); };
        BeginResuming(steps, result);
        return;
    }
    VideoEnded(std::move(result), steps->done);
}

void TDownloadThread::VideoEnded(FetchResult result, const FetchDone &done)
{
    // A server that denies the video often says so with a page and "200 OK":
    // that is not the video, whatever the file is named. Binary data of a
    // kind not known here is taken as it comes.
    if (result.Outcome == FetchOutcome::Completed) {
        const ContentKind kind = SniffContent(result.Leading);
        if (kind == ContentKind::WebPage || kind == ContentKind::Playlist) {
            result.Outcome = FetchOutcome::BadAnswer;
            result.Cause = QStringLiteral("the server sent a web page, not a video");
        }
    }
    done(std::move(result));
}

namespace {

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

// Why a file could not be made, as the user knows the place: a file in the
// way, or a downloads folder that cannot take it.
QString CreateCause(const FetchResult &result, ExistingFilePolicy policy)
{
    const QString name = QFileInfo(result.FileName).fileName();
    if (result.CreateError == EISDIR)
        return name + QStringLiteral(" is a folder");
    if (result.CreateError != EEXIST)
        return QStringLiteral("cannot write to the downloads folder: ") + ErrorWords(result.CreateError);
    if (policy == ExistingFilePolicy::TakeFreeName)
        return QStringLiteral("no free name is left beside ") + name;
    return name + QStringLiteral(" already exists");
}

}  // namespace

FetchResult TDownloadThread::ResumeCutTransfer(const FetchOptions &options, FetchSink &sink, const FetchResult &cut)
{
    return Await([&](FetchDone done) {
        auto steps = std::make_shared<FetchSteps>(sink);
        steps->options = options;
        steps->done = std::move(done);
        BeginResuming(steps, cut);
    });
}

void TDownloadThread::BeginResuming(const std::shared_ptr<FetchSteps> &steps, const FetchResult &cut)
{
    steps->cut = cut;
    steps->last = cut;
    steps->resumes = 0;
    steps->onDisk = cut.Received;
    steps->validator = cut.Validator;
    steps->total = cut.Total;
    ResumeNext(steps);
}

void TDownloadThread::ResumeNext(const std::shared_ptr<FetchSteps> &steps)
{
    if (steps->resumes >= MaxResumes || EndsResuming(steps->last.Outcome)) {
        EndResuming(steps);
        return;
    }
    Item->Resuming = true;
    // The wait is the engine's: it holds no thread, and a stop ends it at once.
    TransferEngine::Instance().After(
        ResumeDelayMs << steps->resumes, [this] { return StopFlag() || Terminated(); },
        [this, steps](bool elapsed) {
            if (!elapsed) {
                steps->last.Outcome = FetchOutcome::Stopped;
                EndResuming(steps);
                return;
            }
            ResumeAttempt(steps);
        });
}

void TDownloadThread::ResumeAttempt(const std::shared_ptr<FetchSteps> &steps)
{
    // Only an answer that names itself and its length can be proved to
    // go on where the file ends; any other starts again from its first
    // byte, and so does one whose partial answer proves nothing.
    FetchOptions &options = steps->options;
    const bool inMemory = options.FileName.isEmpty();
    if (!inMemory)
        steps->onDisk = std::min(steps->onDisk, SizeOnDisk(options.FileName));
    const bool byRange = !inMemory && !steps->validator.isEmpty() && steps->total > 0 && steps->onDisk > 0 &&
                         steps->onDisk < steps->total;
    options.ResumeFrom = byRange ? steps->onDisk : 0;
    options.IfRange = byRange ? steps->validator : QByteArray();
    options.ResumeTotal = byRange ? steps->total : 0;
    FetchStep(steps, byRange, &TDownloadThread::ResumeAnswered);
}

void TDownloadThread::ResumeAnswered(const std::shared_ptr<FetchSteps> &steps, FetchResult result)
{
    if (result.Opened) {
        steps->onDisk = result.Received;
        steps->validator = result.Validator;
        steps->total = result.Total;
        m_finalUrl = result.FinalUrl;
    }
    steps->last = std::move(result);
    ++steps->resumes;
    ResumeNext(steps);
}

void TDownloadThread::EndResuming(const std::shared_ptr<FetchSteps> &steps)
{
    Item->Resuming = false;
    // The transfer has started and its file holds what arrived; unless it
    // ended whole, by a stop or a failure of its own, it stays cut short,
    // for the reason it was cut first.
    FetchResult last = std::move(steps->last);
    if (!EndsResuming(last.Outcome)) {
        last.Outcome = FetchOutcome::Cut;
        last.Cause = steps->cut.Cause;
        last.ClientError = steps->cut.ClientError;
    }
    last.Opened = true;
    last.Received = steps->onDisk;
    last.FileName = steps->options.FileName;
    steps->done(std::move(last));
}

std::optional<TargetFile> TDownloadThread::MakeFileForChild(const QString &fileName, FileCreation creation)
{
    // Made here first, as any video file is, so that a child process that
    // writes the file by its name writes only where Kavio may.
    TargetFile file = MakeTargetFile(fileName, creation);
    if (file.Fd < 0) {
        FetchResult failed;
        failed.Outcome = IsOutOfDescriptors(file.Error) ? FetchOutcome::NoResources : FetchOutcome::FileError;
        failed.Cause = ErrorWords(file.Error);
        failed.CreateError = file.Error;
        failed.FileName = fileName;
        TakeResult(failed, false);
        return std::nullopt;
    }
    ::close(file.Fd);
    file.Fd = -1;
    return file;
}

bool TDownloadThread::FetchStreamToFile(const QString &fileName, const QString &url)
{
    RunPendingVideo();
    FetchOptions options = VideoOptions(fileName, url);
    options.MaxPageBytes = MaxPageBytes;

    if (StopFlag() || Terminated())
        return false;
    EnterPhase(false);
    // The copier writes the file by its name.
    const std::optional<TargetFile> file = MakeFileForChild(fileName, options.Creation);
    if (!file)
        return false;
    options.FileName = file->FileName;
    ItemSink sink(*this);
    // The copier runs as long as the stream: other rules go on meanwhile.
    const RulePool::StepAside aside;
    FetchResult result = m_stream->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    result.FileName = file->FileName;
    if (result.Opened)
        TakeFile(fileName, result);
    else if (file->Made)
        ::unlink(QFile::encodeName(file->FileName).constData());  // made for a copy that never began
    return TakeResult(result, false);
}

void TDownloadThread::EnterPhase(bool pageCopy)
{
    // The counts of a page must not pass for the video's: they are cleared
    // before the page phase ends, so that a reader who sees it ended sees
    // the video's counts or none.
    if (!pageCopy) {
        Item->TotalSize = 0;
        Item->Received = 0;
    }
    Item->PagePhase = pageCopy;
}

bool TDownloadThread::TakeResult(const FetchResult &result, bool page)
{
    if (result.Outcome == FetchOutcome::FileError && result.CreateError && result.CreateError != EMFILE &&
        result.CreateError != ENFILE) {
        // Not a fault of what was fetched: said as the place it is about.
        NoteCause(CreateCause(result, ExistingFile));
    } else if (!result.Cause.isEmpty()) {
        NoteCause((page ? QStringLiteral("page: ") : QStringLiteral("video: ")) + result.Cause);
    }
    if (!result.Opened) {
        if (result.Outcome != FetchOutcome::Stopped)
            RaiseFailure(result);
        return false;
    }

    if (result.Outcome == FetchOutcome::Completed && !page) {
        Item->Downloaded = true;
        m_videoCompleted = true;
    }
    if (OnTransferEnd)
        OnTransferEnd(this);

    switch (result.Outcome) {
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped: return true;
    // The rule that wanted the page reports that it could not read it.
    case FetchOutcome::TooLarge: return false;
    default: RaiseFailure(result); return false;
    }
}

void TDownloadThread::RaiseFailure(const FetchResult &result)
{
    switch (result.Outcome) {
    case FetchOutcome::ServerError: RaiseError(drServerError, result.HttpStatus); break;
    case FetchOutcome::FileError: RaiseError(drFileError); break;
    case FetchOutcome::Cut: RaiseError(drTransferCut); break;
    case FetchOutcome::Unusable: RaiseError(drCannotExtract); break;
    case FetchOutcome::BadAnswer: RaiseError(drNotVideo); break;
    // Met only on the way: a transfer that is not continued starts again.
    case FetchOutcome::NotResumable: RaiseError(drTransferCut); break;
    case FetchOutcome::NoResources: RaiseError(drTooManyFiles); break;
    case FetchOutcome::CannotOpen: RaiseError(drNoConnection); break;
    // An answer too large was opened: the rule that wanted it reports.
    case FetchOutcome::TooLarge:
    case FetchOutcome::Completed:
    case FetchOutcome::Stopped: break;
    }
}

void TDownloadThread::RaiseError(DownloadResult code, int httpStatus, const QString &cause)
{
    // Told after what the video found earlier in the run has told.
    RunPendingVideo();
    // Held only where nothing else went wrong: the rule read its pages and
    // found no video in them.
    if (code == drCannotExtract && m_holdCannotExtract && m_firstCause.isEmpty() && cause.isEmpty()) {
        ++m_heldCannotExtract;
        NoteCause(cause);
        return;
    }
    // Out of descriptors, the run's later steps fail for the same reason:
    // what they would report ("can not extract URL") must not stand.
    if (m_outOfDescriptors)
        return;
    m_outOfDescriptors = code == drTooManyFiles;
    m_reported = true;
    NoteCause(cause);
    if (OnError)
        OnError(this, code, httpStatus);
}

void TDownloadThread::NoteCause(const QString &cause)
{
    if (m_firstCause.isEmpty())
        m_firstCause = cause;
}

void TDownloadThread::Run()
{
    m_reported = false;
    m_videoCompleted = false;
    m_outOfDescriptors = false;
    m_directVideo = false;
    m_firstCause.clear();
    m_firstFileName = FileName;
    m_firstPageUrl = PageUrl;
    m_heldCannotExtract = 0;
    m_holdCannotExtract = UseYtdlp;
    m_siteName.clear();
    m_title.clear();
    m_videoId.clear();
    m_playlistEntries.clear();
    m_videoHeaders.clear();
    m_pendingVideo.reset();
    m_leaveVideo = true;
    try {
        Execute();
        m_holdCannotExtract = false;
        // Only a run that came to nothing else is yt-dlp's: a failure the
        // rule met on the way (a server error, the folder) stands as it is,
        // and so does a video the rule found.
        const bool nothingElse = !m_reported && !m_videoCompleted && !m_directVideo && m_firstCause.isEmpty() &&
                                 !m_pendingVideo;
        if (UseYtdlp && nothingElse && !Terminated() && !StopFlag()) {
            m_heldCannotExtract = 0;
            ResolveWithYtdlp();
        }
    } catch (...) {
        // A worker never throws out of its run; the end-of-run report below
        // tells the window that this run came to nothing.
    }
    m_leaveVideo = false;
    if (m_pendingVideo && !StopFlag() && !Terminated()) {
        // The video's transfer is the engine's: this thread goes back to
        // the pool, and the run ends on it once the transfer is over.
        const PendingVideo video = *std::exchange(m_pendingVideo, std::nullopt);
        StartVideo(video.FileName, video.Options, [this, hold = video.HoldCannotExtract](FetchResult result) {
            RulePool::Instance().Post([this, hold, result = std::move(result)] {
                m_holdCannotExtract = hold;
                TakeResult(result, false);
                EndRun();
            });
        });
        return;
    }
    m_pendingVideo.reset();
    EndRun();
}

void TDownloadThread::EndRun()
{
    m_holdCannotExtract = false;
    for (; m_heldCannotExtract > 0; --m_heldCannotExtract)
        RaiseError(drCannotExtract);
    // No item may stay "downloading" after its worker has ended.
    if (!m_reported && !m_videoCompleted && !Terminated() && !StopFlag())
        RaiseError(drCannotExtract);
    {
        const std::lock_guard lock(m_endMutex);
        m_ended.store(true, std::memory_order_release);
    }
    m_endSignal.notify_all();
    if (OnRunEnded)
        OnRunEnded(this);
    // The last touch of the worker: from here on it may be deleted.
    const std::lock_guard lock(m_endMutex);
    m_released = true;
    m_endSignal.notify_all();
}

void TDownloadThread::ResolveWithYtdlp()
{
    const auto fail = [this](DownloadResult code, const QString &cause) {
        // yt-dlp's word is what the row says, whatever the rule met before.
        m_firstCause.clear();
        RaiseError(code, 0, cause);
    };
    EnterPhase(true);
    const RulePool::StepAside aside;
    // The copy this download reads and fetches with, held to the end of
    // both: an update meanwhile waits and replaces nothing it runs.
    const YtdlpCopy copy = Ytdlp.TakeCopy ? Ytdlp.TakeCopy() : YtdlpCopy{};
    if (Ytdlp.TakeCopy)
        Ytdlp = WithCopy(Ytdlp, copy);
    const YtdlpReading reading =
        ReadWithYtdlp(m_firstPageUrl, Ytdlp, [this] { return StopFlag() || Terminated(); });
    switch (reading.Result) {
    case YtdlpReading::Outcome::Stopped: return;
    case YtdlpReading::Outcome::NoResources: fail(drTooManyFiles, reading.Cause); return;
    case YtdlpReading::Outcome::Missing:
    case YtdlpReading::Outcome::Failed: fail(drCannotExtract, reading.Cause); return;
    case YtdlpReading::Outcome::Read: break;
    }
    const YtdlpAnswer &answer = reading.Answer;
    if (answer.Playlist) {
        m_playlistEntries = answer.Entries;
        fail(drCannotExtract, QStringLiteral("yt-dlp: the page holds %1 videos").arg(answer.Entries.size()));
        return;
    }
    m_siteName = answer.SiteName;
    m_title = answer.Title;
    m_videoId = answer.Id;
    const VideoKind kind = KindOfExtension(DownloadExtension(answer, Ytdlp.Quality));
    Item->Format = kind.Format;
    const QString name = NameFromTitle(answer.Title);
    if (Item->TakesTitle && !name.isEmpty()) {
        // A name Kavio made gives way to the title, on a free name beside
        // the files already there.
        FileName = QFileInfo(FileName).absolutePath() + QLatin1Char('/') + name + kind.Extension;
        ExistingFile = ExistingFilePolicy::TakeFreeName;
    } else {
        FileName = ChangeFileExt(FileName, kind.Extension);
    }
    if (answer.IsPlainFile() && !IsSoundOnly(Ytdlp.Quality)) {
        m_videoHeaders = answer.Formats[0].Headers;
        if (kind.Format != FormatFlv || answer.Ext == QLatin1StringView("flv")) {
            FetchVideo(FileName, answer.Formats[0].Url);
        } else if (FetchPage(answer.Formats[0].Url)) {
            // Of no kind yt-dlp could name ("unknown_video"): asked as a
            // direct link, whose container gives the kind; a page is none.
            RaiseError(drNotVideo, 0, QStringLiteral("video: the server sent a web page, not a video"));
        }
        m_videoHeaders.clear();
    } else {
        FetchByYtdlp(FileName, answer);
    }
}

bool TDownloadThread::FetchByYtdlp(const QString &fileName, const YtdlpAnswer &answer)
{
    RunPendingVideo();
    FetchOptions options = VideoOptions(fileName, m_firstPageUrl);
    if (StopFlag() || Terminated())
        return false;
    EnterPhase(false);
    // yt-dlp writes the file by its name.
    const std::optional<TargetFile> file = MakeFileForChild(fileName, options.Creation);
    if (!file)
        return false;
    options.FileName = file->FileName;
    if (fileName == FileName)
        FileName = file->FileName;
    YtdlpTransfer transfer;
    transfer.Prepare(answer, Ytdlp);
    ItemSink sink(*this);
    const RulePool::StepAside aside;
    FetchResult result = transfer.Fetch(options, sink);
    result.FileName = file->FileName;
    if (result.Opened)
        TakeFile(file->FileName, result);
    else if (file->Made)
        ::unlink(QFile::encodeName(file->FileName).constData());
    // yt-dlp's error line leads, not the prefix of a video fetch.
    if (result.Cause.contains(QStringLiteral("yt-dlp")))
        m_firstCause = m_firstCause.isEmpty() ? result.Cause : m_firstCause;
    return TakeResult(result, false);
}

bool TDownloadThread::CanWriteTarget()
{
    // Asked before any page is fetched, so that a folder the video can never
    // go to is what the row says, not whatever a later step meets first.
    const QFileInfo target(FileName);
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    int error = 0;
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0) {
        error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
    } else if (::access(folder.constData(), W_OK | X_OK) != 0) {
        error = errno;
    } else {
        const long longest = ::pathconf(folder.constData(), _PC_NAME_MAX);
        if ((longest > 0 && QFile::encodeName(target.fileName()).size() > longest) ||
            QFile::encodeName(target.absoluteFilePath()).size() >= PATH_MAX)
            error = ENAMETOOLONG;
    }
    if (error == 0)
        return true;
    FetchResult failed;
    failed.Outcome = FetchOutcome::FileError;
    failed.CreateError = error;
    failed.FileName = FileName;
    TakeResult(failed, false);
    return false;
}

void TDownloadThread::Execute()
{
    if (Item && CanWriteTarget())
        RunSiteRule(*this);
}

std::unique_ptr<TDownloadThread> MakeWorker(const DownloadItemPtr &item)
{
    auto worker = std::make_unique<TDownloadThread>();
    worker->PageUrl = item->Url;
    worker->FileName = item->FilePath;
    worker->Item = item;
    worker->ExistingFile = item->MayReplaceFile ? ExistingFilePolicy::Replace : ExistingFilePolicy::Refuse;
    if (item->MayReplaceFile) {
        worker->ResumeValidator = item->Validator;
        worker->ResumeTotal = item->ValidatorTotal;
    }
    return worker;
}

}  // namespace kavio
