#include "session/download_job.h"

#include "core/content_sniff.h"
#include "core/kavio_error.h"
#include "core/os_services.h"
#include "core/subtitle_text.h"
#include "resolve/direct_video.h"
#include "resolve/page_cuts.h"
#include "resolve/rule_context.h"
#include "resolve/site_rules.h"
#include "sites/site_table.h"
#include "session/rule_pool.h"
#include "sites/site_table.h"
#include "session/ytdlp_transfer.h"
#include "streams/dash_segments.h"
#include "streams/stream_playlist.h"
#include "streams/stream_transfer.h"
#include "transfer/fetch.h"
#include "transfer/http_transfer.h"
#include "transfer/range_plan.h"
#include "transfer/target_file.h"
#include "transfer/transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

// What a fetch tells the job while it runs, put into the item and the
// events as they always were. A video's sink knows the file it was asked
// to write, so that a free name taken for it becomes the job's FileName
// before its start is told.
class TDownloadJob::ItemSink final : public FetchSink {
public:
    explicit ItemSink(TDownloadJob &job, QString asked = {}) : m_job(job), m_asked(std::move(asked))
    {
        m_job.m_answerValidator.clear();
    }

    void Named(const QByteArray &validator) override { m_job.m_answerValidator = validator; }
    void Opened(const QString &fileName) override
    {
        if (!m_asked.isEmpty())
            m_job.TakeFile(m_asked, fileName);
    }
    void Resuming(bool waiting) override { m_job.Item->Resuming = waiting; }

    // A transfer taken up again after a cut goes on as the same transfer:
    // its start was told once.
    void Started(std::int64_t total, std::int64_t received) override
    {
        m_job.Item->TotalSize = total;
        m_job.Item->Received = received;
        m_job.Item->Resuming = false;
        if (std::exchange(m_started, true))
            return;
        if (m_job.OnTransferStart)
            m_job.OnTransferStart(&m_job);
        if (AfterStart)
            AfterStart();
    }

    // Told once the start has been told.
    std::function<void()> AfterStart;

    void Received(std::int64_t received) override { m_job.Item->Received = received; }

    void Progress(std::int64_t total, std::int64_t received) override
    {
        // A stream's total is an estimate that moves as the copy goes on.
        m_job.Item->TotalSize = total;
        if (m_job.OnProgress)
            m_job.OnProgress(&m_job, total, received);
    }

    StopRequest Stop() const override
    {
        if (m_job.Terminated())
            return StopRequest::Now;
        return m_job.StopFlag() ? StopRequest::AfterThisRead : StopRequest::None;
    }

private:
    TDownloadJob &m_job;
    const QString m_asked;
    bool m_started = false;
};

// One fetch of the run on the engine: its sink, and its result once it is
// over, which whoever waits for it takes, or which goes on to what the run
// left for it once the rule was over. A page's fetch that turned into the
// video's hands its answer to the video's fetch.
class TDownloadJob::Fetch {
public:
    Fetch(TDownloadJob &job, QString asked) : Sink(job, std::move(asked)) {}

    // The result, on the engine's thread (or the starter's).
    void Deliver(FetchResult result)
    {
        std::unique_lock lock(m_mutex);
        if (m_then) {
            const std::function<void(FetchResult)> then = std::exchange(m_then, nullptr);
            lock.unlock();
            then(std::move(result));
            return;
        }
        m_result = std::move(result);
        m_over.notify_all();
    }

    // Waits for the result; the run's thread.
    FetchResult Wait()
    {
        std::unique_lock lock(m_mutex);
        m_over.wait(lock, [this] { return m_result.has_value(); });
        return std::move(*m_result);
    }

    // then gets the result, now or once it comes.
    void OnResult(std::function<void(FetchResult)> then)
    {
        std::unique_lock lock(m_mutex);
        if (!m_result) {
            m_then = std::move(then);
            return;
        }
        FetchResult result = std::move(*m_result);
        lock.unlock();
        then(std::move(result));
    }

    // A page's fetch whose answer goes on as the video's fetch.
    void SetVideo(std::shared_ptr<Fetch> video)
    {
        const std::lock_guard lock(m_mutex);
        m_video = std::move(video);
    }
    // The page is over: its answer went on as the video's, which has
    // started or ended. The rule's thread waits for this or the result.
    void PageOver()
    {
        const std::lock_guard lock(m_mutex);
        m_pageOver = true;
        m_over.notify_all();
    }
    std::shared_ptr<Fetch> WaitForPage()
    {
        std::unique_lock lock(m_mutex);
        m_over.wait(lock, [this] { return m_pageOver || m_result.has_value(); });
        return m_video;
    }
    std::shared_ptr<Fetch> Video()
    {
        const std::lock_guard lock(m_mutex);
        return m_video;
    }

    ItemSink Sink;
    bool HoldCannotExtract = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    std::optional<FetchResult> m_result;
    std::function<void(FetchResult)> m_then;
    bool m_pageOver = false;
    std::shared_ptr<Fetch> m_video;
};

TDownloadJob::TDownloadJob()
    : m_http(std::make_unique<HttpTransfer>()), m_stream(std::make_unique<StreamTransfer>(*m_http))
{
}

TDownloadJob::~TDownloadJob()
{
    // Nothing of the run may outlive its job: end it and wait.
    Terminate();
    Join();
}

void TDownloadJob::Start()
{
    if (m_started)
        return;
    RulePool &pool = RulePool::Instance();
    if (!pool.Failure().isEmpty())
        throw KavioError(pool.Failure());
    m_started = true;
    m_state = State::Resolving;
    pool.Post([this] { Run(); });
}

bool TDownloadJob::WaitForEnd(int ms)
{
    std::unique_lock lock(m_endMutex);
    return m_endSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_started || m_released; });
}

void TDownloadJob::Join()
{
    std::unique_lock lock(m_endMutex);
    m_endSignal.wait(lock, [this] { return !m_started || m_released; });
}

void TDownloadJob::ClearStop()
{
    m_stopFlag = false;
}

void TDownloadJob::Stop()
{
    m_stopFlag = true;
    Wake();
}

void TDownloadJob::Terminate()
{
    m_terminated = true;
    Wake();
}

void TDownloadJob::Wake()
{
    m_http->Wake();
    m_stream->Wake();
}

FetchOptions TDownloadJob::TransferOptions(const QString &url) const
{
    FetchOptions options;
    options.Url = url;
    options.StallTimeoutSeconds = StallTimeoutSeconds;
    options.ConnectionsPerDownload = ConnectionsPerDownload;
    options.Time = Time;
    options.Retry = RetryPolicy{MaxResumes, ResumeDelayMs};
    options.Headers = m_videoHeaders;
    // A row of no site of the table is asked for as a browser asks, unless
    // yt-dlp named the agent a format wants.
    const QString &page = m_firstPageUrl.isEmpty() ? PageUrl : m_firstPageUrl;
    const bool named = std::any_of(m_videoHeaders.begin(), m_videoHeaders.end(), [](const QByteArray &line) {
        return line.toLower().startsWith("user-agent:");
    });
    if (GetSiteId(page) == NoSite && !named) {
        options.UserAgent = BrowserUserAgent;
        options.Headers << BrowserAccept << BrowserAcceptLanguage;
    }
    return options;
}

FetchOptions TDownloadJob::PageOptions(const QString &url)
{
    // A page is read, never kept: it is fetched into memory, so that no
    // file of the user's beside the video is made, cut short or removed
    // for it.
    FetchOptions options = TransferOptions(url);
    options.MaxPageBytes = MaxPageBytes;
    return options;
}

std::optional<QByteArray> TDownloadJob::FetchPage(const QString &url)
{
    RunPendingVideo();
    if (StopFlag() || Terminated())
        return std::nullopt;
    if (TakeUpDirectPartial(url))
        return std::nullopt;
    EnterPhase(true);
    FetchOptions options = PageOptions(url);
    auto page = std::make_shared<Fetch>(*this, QString());
    // The hook runs on the engine's thread while this thread waits below.
    options.AsVideoFile = [this, page](const QByteArray &type, const QString &address, const QByteArray &leading,
                                       const QString &serverName) {
        return TakeDirectVideo(type, address, leading, serverName, page);
    };
    Transfer::Start(std::move(options), page->Sink, [page](FetchResult result) {
        if (const std::shared_ptr<Fetch> video = page->Video()) {
            video->Deliver(VideoEnded(std::move(result)));
            page->PageOver();
        } else {
            page->Deliver(std::move(result));
        }
    });
    if (std::shared_ptr<Fetch> video = page->WaitForPage()) {
        // The page was the video itself: its transfer goes on as the
        // video's, which the run takes at its end; outside a run it is
        // taken here.
        m_directVideo = true;
        m_video = std::move(video);
        if (!m_leaveVideo)
            RunPendingVideo();
        return std::nullopt;
    }
    const FetchResult result = page->Wait();
    m_finalUrl = result.FinalUrl;
    if (!TakeResult(result, true))
        return std::nullopt;
    if (IsStreamPlaylist(result.Text)) {
        // A playlist or a manifest, whatever its address or type said: the
        // stream itself, read by Kavio's own stream path. The rule that
        // asked for it has nothing more to look for.
        m_directVideo = true;
        Item->Format = FormatMp4;
        FileName = ChangeFileExt(FileName, u".mp4");
        FetchStreamToFile(FileName, result.FinalUrl.isEmpty() ? url : result.FinalUrl);
        return std::nullopt;
    }
    if (m_pageTitle.isEmpty())
        m_pageTitle = PageTitleOf(result.Text);
    if (m_pageTracks.isEmpty() && !Ytdlp.Extras.SubtitleLanguages.isEmpty())
        m_pageTracks = PageTracks(result.Text, result.FinalUrl.isEmpty() ? url : result.FinalUrl);
    return result.Text;
}

bool TDownloadJob::IsStreamPlaylist(const QByteArray &text)
{
    if (SniffContent(text.left(4096)) != ContentKind::Playlist)
        return false;
    const QString decoded = QString::fromUtf8(text);
    return IsHlsPlaylist(decoded) || IsDashManifest(decoded);
}

namespace {

// A fetch the row hears nothing of: a subtitle file on the side.
class QuietSink final : public FetchSink {
public:
    explicit QuietSink(std::function<bool()> stop) : m_stop(std::move(stop)) {}
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    StopRequest Stop() const override { return m_stop() ? StopRequest::Now : StopRequest::None; }

private:
    std::function<bool()> m_stop;
};

// A page's language code as part of a file name: letters, digits and "-".
QString LanguageTag(const QString &language)
{
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9-]{1,20}$"));
    return code.match(language).hasMatch() ? language : QStringLiteral("und");
}

}  // namespace

void TDownloadJob::FetchPageSubtitles()
{
    const QString wanted = Ytdlp.Extras.SubtitleLanguages;
    if (wanted.isEmpty() || !m_subtitles.isEmpty())
        return;
    QSet<QString> taken;
    for (const PageTrack &track : std::as_const(m_pageTracks)) {
        const QString language = LanguageTag(track.Language);
        if (!IsWantedLanguage(wanted, track.Language) || taken.contains(language.toLower()) || StopFlag() ||
            Terminated())
            continue;
        FetchOptions options = PageOptions(track.Url);
        QuietSink sink([this] { return StopFlag() || Terminated(); });
        const FetchResult result = Transfer::Run(std::move(options), sink);
        const QList<SubtitleCue> cues =
            result.Outcome == FetchOutcome::Completed ? ReadSubtitleCues(result.Text) : QList<SubtitleCue>{};
        if (cues.isEmpty())
            continue;
        taken.insert(language.toLower());
        m_subtitles.append({language, SrtText(cues)});
    }
}

void TDownloadJob::KeepSubtitlesBeside()
{
    const QFileInfo video(FileName);
    for (const auto &[language, text] : std::as_const(m_subtitles)) {
        // Made anew only: a file already under the name stays as it is.
        QFile file(video.absolutePath() + QLatin1Char('/') + video.completeBaseName() + QLatin1Char('.') + language +
                   QStringLiteral(".srt"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(text);
    }
}

void TDownloadJob::NameAfterPage()
{
    if (!Item || !Item->TakesTitle || !m_title.isEmpty() || m_pageTitle.isEmpty())
        return;
    QString site = GetSiteName(PageUrl);
    if (GetSiteId(PageUrl) == NoSite)
        site = QUrl(PageUrl).host();
    const QString name = NameFromTemplate(NameTemplate, NameFields{m_pageTitle, {}, site, {}, {}});
    if (name.isEmpty())
        return;
    const QFileInfo file(FileName);
    const QString suffix = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    FileName = file.absolutePath() + QLatin1Char('/') + name + suffix;
    ExistingFile = ExistingFileRule::TakeFreeName;
    TakeUpTitledPartial();
    m_title = m_pageTitle;
}

void TDownloadJob::TakeUpTitledPartial()
{
    if (!TakeUpPartials)
        return;
    const std::optional<RangePlan> plan = ReadPlan(FileName);
    if (!plan || plan->Complete())
        return;
    // The answer still has to prove it goes on there (If-Range); one that
    // does not starts the partial, Kavio's own, again.
    ExistingFile = ExistingFileRule::Replace;
    ResumeValidator = plan->Validator;
    ResumeTotal = plan->Total;
    m_firstFileName = FileName;
}

bool TDownloadJob::TakeUpDirectPartial(const QString &url)
{
    if (std::exchange(m_partialTried, true) || url != m_firstPageUrl || ResumeValidator.isEmpty())
        return false;
    const QByteArray validator = ResumeValidator;
    FetchOptions options = FileOptions(FileName, url);
    if (!TakeUpEarlierPart(options, FileName))
        return false;
    options.OnlyTheRest = true;
    EnterPhase(false);
    auto video = std::make_shared<Fetch>(*this, FileName);
    video->HoldCannotExtract = m_holdCannotExtract;
    Transfer::Start(std::move(options), video->Sink,
                    [video](FetchResult result) { video->Deliver(VideoEnded(std::move(result))); });
    const FetchResult result = video->Wait();
    if (!result.Opened && !StopFlag() && !Terminated()) {
        // Not the rest of this file: the rule reads the address as ever, and
        // a video it finds may still take the partial up.
        ResumeValidator = validator;
        return false;
    }
    m_directVideo = true;
    m_finalUrl = result.FinalUrl;
    if (result.Opened)
        TakeFile(FileName, result.FileName);
    TakeResult(result, false);
    return true;
}

std::optional<FileTarget> TDownloadJob::TakeDirectVideo(const QByteArray &contentType, const QString &url,
                                                        const QByteArray &leading, const QString &serverName,
                                                        const std::shared_ptr<Fetch> &page)
{
    const std::optional<VideoKind> kind = DirectVideoKind(contentType, url, leading);
    if (!kind)
        return std::nullopt;
    // The rule's thread waits for the page meanwhile: what it reads again
    // is written here, before it is let go.
    Item->Format = kind->Format;
    const QString named = NameFromTitle(QFileInfo(serverName).completeBaseName());
    if (Item->TakesTitle && !named.isEmpty() && !named.startsWith(QLatin1Char('.'))) {
        // As a title does, on a free name beside the files already there.
        FileName = QFileInfo(FileName).absolutePath() + QLatin1Char('/') + named + kind->Extension;
        ExistingFile = ExistingFileRule::TakeFreeName;
        m_namedByServer = true;
    } else {
        FileName = ChangeFileExt(FileName, kind->Extension);
    }
    if (OnTransferEnd)
        OnTransferEnd(this);
    EnterPhase(false);
    const FetchOptions options = FileOptions(FileName, url);
    auto video = std::make_shared<Fetch>(*this, FileName);
    video->HoldCannotExtract = m_holdCannotExtract;
    // The rule goes on once the video's start (its file, a free name taken)
    // has been told.
    video->Sink.AfterStart = [page = std::weak_ptr<Fetch>(page)] {
        if (const std::shared_ptr<Fetch> waiting = page.lock())
            waiting->PageOver();
    };
    page->SetVideo(video);
    return FileTarget{options.FileName, options.ExistingFile, options.InParts, &video->Sink};
}

FetchOptions TDownloadJob::VideoOptions(const QString &fileName, const QString &url) const
{
    FetchOptions options = TransferOptions(url);
    options.FileName = fileName;
    options.ExistingFile = ExistingFile;
    // The consent was given for the file the run began with, not for one
    // under another extension that a rule chose on the way.
    if (ExistingFile == ExistingFileRule::Replace && !m_firstFileName.isEmpty() && fileName != m_firstFileName)
        options.ExistingFile = ExistingFileRule::Refuse;
    if (!m_ownFile.isEmpty() && fileName == m_ownFile)
        options.ExistingFile = ExistingFileRule::Replace;
    return options;
}

FetchOptions TDownloadJob::FileOptions(const QString &fileName, const QString &url) const
{
    FetchOptions options = VideoOptions(fileName, url);
    // A plain file is read only once whole: it may come in parts.
    options.InParts = true;
    return options;
}

bool TDownloadJob::TakeUpEarlierPart(FetchOptions &options, const QString &fileName)
{
    // Once a run, for the file it began with and only where Kavio wrote it.
    const QByteArray validator = std::exchange(ResumeValidator, QByteArray());
    if (!m_ownFile.isEmpty() || fileName != m_firstFileName || options.ExistingFile != ExistingFileRule::Replace)
        return false;
    return Transfer::TakeUp(options, validator, ResumeTotal);
}

void TDownloadJob::TakeFile(const QString &asked, const QString &fileName)
{
    if (fileName.isEmpty())
        return;
    m_ownFile = fileName;
    if (asked == FileName)
        FileName = fileName;
}

bool TDownloadJob::FetchToFile(const QString &fileName, const QString &url)
{
    RunPendingVideo();
    const FetchOptions options = FileOptions(fileName, url);
    if (StopFlag() || Terminated())
        return false;
    EnterPhase(false);
    const FetchResult result = StartVideo(fileName, options)->Wait();
    m_finalUrl = result.FinalUrl;
    if (result.Opened)
        TakeFile(fileName, result.FileName);
    return TakeResult(result, false);
}

void TDownloadJob::FetchVideo(const QString &fileName, const QString &url)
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

void TDownloadJob::RunPendingVideo()
{
    if (m_pendingVideo) {
        const PendingVideo video = *std::exchange(m_pendingVideo, std::nullopt);
        if (!StopFlag() && !Terminated())
            m_video = StartVideo(video.FileName, video.Options);
    }
    if (const std::shared_ptr<Fetch> video = std::exchange(m_video, nullptr)) {
        const FetchResult result = video->Wait();
        m_finalUrl = result.FinalUrl.isEmpty() ? m_finalUrl : result.FinalUrl;
        if (result.Opened)
            TakeFile(FileName, result.FileName);
        TakeResult(result, false);
    }
}

std::shared_ptr<TDownloadJob::Fetch> TDownloadJob::StartVideo(const QString &fileName, FetchOptions options)
{
    auto video = std::make_shared<Fetch>(*this, fileName);
    video->HoldCannotExtract = m_holdCannotExtract;
    TakeUpEarlierPart(options, fileName);
    Transfer::Start(std::move(options), video->Sink,
                    [video](FetchResult result) { video->Deliver(VideoEnded(std::move(result))); });
    return video;
}

FetchResult TDownloadJob::VideoEnded(FetchResult result)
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
    return result;
}

namespace {

// Why a file could not be made, as the user knows the place: a file in the
// way, or a downloads folder that cannot take it.
QString CreateCause(const FetchResult &result, ExistingFileRule policy)
{
    const QString name = QFileInfo(result.FileName).fileName();
    if (result.CreateError == EISDIR)
        return name + QStringLiteral(" is a folder");
    if (result.CreateError != EEXIST)
        return QStringLiteral("cannot write to the downloads folder: ") + ErrorWords(result.CreateError);
    if (policy == ExistingFileRule::TakeFreeName)
        return QStringLiteral("no free name is left beside ") + name;
    return name + QStringLiteral(" already exists");
}

}  // namespace

std::optional<TargetFile> TDownloadJob::MakeFileForChild(const QString &fileName, ExistingFileRule creation)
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

std::optional<TargetFile> TDownloadJob::BeginChildVideo(const QString &fileName, FetchOptions &options)
{
    if (StopFlag() || Terminated())
        return std::nullopt;
    EnterPhase(false);
    std::optional<TargetFile> file = MakeFileForChild(fileName, options.ExistingFile);
    if (file)
        options.FileName = file->FileName;
    return file;
}

bool TDownloadJob::FetchStreamToFile(const QString &fileName, const QString &url)
{
    RunPendingVideo();
    FetchOptions options = VideoOptions(fileName, url);
    options.MaxPageBytes = MaxPageBytes;
    options.MaxVideoHeight = QualityHeight(Ytdlp.Quality);
    // The copier writes the file by its name.
    const std::optional<TargetFile> file = BeginChildVideo(fileName, options);
    if (!file)
        return false;
    ItemSink sink(*this);
    // The copier runs as long as the stream: other rules go on meanwhile.
    const RulePool::StepAside aside;
    FetchResult result = m_stream->Fetch(options, sink);
    m_finalUrl = result.FinalUrl;
    result.FileName = file->FileName;
    if (result.Opened)
        TakeFile(fileName, result.FileName);
    else if (file->Made)
        ::unlink(QFile::encodeName(file->FileName).constData());  // made for a copy that never began
    return TakeResult(result, false);
}

void TDownloadJob::EnterPhase(bool pageCopy)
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

bool TDownloadJob::TakeResult(const FetchResult &result, bool page)
{
    if (!page && !m_streamFromVideo && result.Outcome == FetchOutcome::BadAnswer && result.Opened &&
        !result.FileName.isEmpty() && IsStreamPlaylist(result.Leading)) {
        // A video's address answered with a playlist or a manifest: the
        // stream it names is the video. What was written of it is this
        // run's own file, and goes.
        m_streamFromVideo = true;
        ::unlink(QFile::encodeName(result.FileName).constData());
        if (OnTransferEnd)
            OnTransferEnd(this);
        Item->Format = FormatMp4;
        FileName = ChangeFileExt(FileName, u".mp4");
        return FetchStreamToFile(FileName, result.FinalUrl);
    }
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

void TDownloadJob::RaiseFailure(const FetchResult &result)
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

void TDownloadJob::RaiseError(DownloadResult code, int httpStatus, const QString &cause)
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

void TDownloadJob::NoteCause(const QString &cause)
{
    if (m_firstCause.isEmpty())
        m_firstCause = cause;
}

void TDownloadJob::Run()
{
    m_reported = false;
    m_videoCompleted = false;
    m_outOfDescriptors = false;
    m_directVideo = false;
    m_streamFromVideo = false;
    m_namedByServer = false;
    m_partialTried = false;
    m_firstCause.clear();
    m_firstFileName = FileName;
    m_firstPageUrl = PageUrl;
    m_heldCannotExtract = 0;
    m_holdCannotExtract = UseYtdlp;
    m_siteName.clear();
    m_title.clear();
    m_videoId.clear();
    m_playlistEntries.clear();
    m_ytdlpTried = false;
    m_ytdlpFailure.clear();
    m_pageTitle.clear();
    m_pageTracks.clear();
    m_subtitles.clear();
    m_videoHeaders.clear();
    m_pendingVideo.reset();
    m_video.reset();
    m_leaveVideo = true;
    try {
        Execute();
        m_holdCannotExtract = false;
        // Only a run that came to nothing else is yt-dlp's: a failure the
        // rule met on the way (a server error, the folder) stands as it is,
        // and so does a video the rule found.
        const bool nothingElse = !m_reported && !m_videoCompleted && !m_directVideo && m_firstCause.isEmpty() &&
                                 !m_pendingVideo && !m_video;
        if (UseYtdlp && nothingElse && !Terminated() && !StopFlag()) {
            m_heldCannotExtract = 0;
            // A page yt-dlp could not read before the rule is not read again.
            if (!m_ytdlpTried)
                ResolveWithYtdlp();
            else
                RaiseError(drCannotExtract, 0, m_ytdlpFailure);
        }
    } catch (...) {
        // A job never throws out of its run; the end-of-run report below
        // tells the window that this run came to nothing.
    }
    m_leaveVideo = false;
    if (m_pendingVideo && !StopFlag() && !Terminated()) {
        const PendingVideo video = *std::exchange(m_pendingVideo, std::nullopt);
        m_video = StartVideo(video.FileName, video.Options);
        m_video->HoldCannotExtract = video.HoldCannotExtract;
    }
    m_pendingVideo.reset();
    if (const std::shared_ptr<Fetch> video = std::exchange(m_video, nullptr)) {
        // The video's transfer is the engine's: this thread goes back to
        // the pool, and the run ends on it once the transfer is over.
        m_state = State::Transferring;
        video->OnResult([this, hold = video->HoldCannotExtract](FetchResult result) {
            RulePool::Instance().Post([this, hold, result = std::move(result)] {
                m_holdCannotExtract = hold;
                TakeResult(result, false);
                EndRun();
            });
        });
        return;
    }
    EndRun();
}

void TDownloadJob::EndRun()
{
    if (m_videoCompleted && !m_subtitles.isEmpty())
        KeepSubtitlesBeside();
    m_holdCannotExtract = false;
    for (; m_heldCannotExtract > 0; --m_heldCannotExtract)
        RaiseError(drCannotExtract);
    // No item may stay "downloading" after its job has ended.
    if (!m_reported && !m_videoCompleted && !Terminated() && !StopFlag())
        RaiseError(drCannotExtract);
    {
        const std::lock_guard lock(m_endMutex);
        m_ended.store(true, std::memory_order_release);
    }
    m_endSignal.notify_all();
    if (OnRunEnded)
        OnRunEnded(this);
    // The last touch of the job: from here on it may be deleted.
    const std::lock_guard lock(m_endMutex);
    m_released = true;
    m_endSignal.notify_all();
}

bool TDownloadJob::ResolveWithYtdlp(bool fallBack)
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
    case YtdlpReading::Outcome::Stopped: return true;
    case YtdlpReading::Outcome::NoResources: fail(drTooManyFiles, reading.Cause); return true;
    case YtdlpReading::Outcome::Missing:
    case YtdlpReading::Outcome::Failed:
        if (fallBack) {
            // Said only if the rule comes to nothing either.
            m_ytdlpFailure = reading.Cause;
            EnterPhase(false);
            return false;
        }
        fail(drCannotExtract, reading.Cause);
        return true;
    case YtdlpReading::Outcome::Read: break;
    }
    const YtdlpAnswer &answer = reading.Answer;
    if (answer.Playlist) {
        m_playlistEntries = answer.Entries;
        fail(drCannotExtract, QStringLiteral("yt-dlp: the page holds %1 videos").arg(answer.Entries.size()));
        return true;
    }
    m_siteName = answer.SiteName;
    m_title = answer.Title;
    m_videoId = answer.Id;
    const VideoKind kind = KindOfExtension(DownloadExtension(answer, Ytdlp.Quality));
    Item->Format = kind.Format;
    const NameFields fields{answer.Title, answer.Id, answer.SiteName, DateField(answer.UploadDate),
                            answer.Height > 0 ? QString::number(answer.Height) : QString()};
    const QString name = NameFromTemplate(NameTemplate, fields);
    if (Item->TakesTitle && !name.isEmpty()) {
        // A name Kavio made gives way to the title, on a free name beside
        // the files already there.
        FileName = QFileInfo(FileName).absolutePath() + QLatin1Char('/') + name + kind.Extension;
        ExistingFile = ExistingFileRule::TakeFreeName;
        TakeUpTitledPartial();
    } else {
        FileName = ChangeFileExt(FileName, kind.Extension);
    }
    if (answer.IsPlainFile() && !IsSoundOnly(Ytdlp.Quality) && !Ytdlp.Extras.Any()) {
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
    return true;
}

bool TDownloadJob::FetchByYtdlp(const QString &fileName, const YtdlpAnswer &answer)
{
    RunPendingVideo();
    FetchOptions options = VideoOptions(fileName, m_firstPageUrl);
    // yt-dlp writes the file by its name.
    const std::optional<TargetFile> file = BeginChildVideo(fileName, options);
    if (!file)
        return false;
    if (fileName == FileName)
        FileName = file->FileName;
    YtdlpTransfer transfer;
    transfer.Prepare(answer, Ytdlp);
    ItemSink sink(*this);
    const RulePool::StepAside aside;
    FetchResult result = transfer.Fetch(options, sink);
    result.FileName = file->FileName;
    if (result.Opened)
        TakeFile(file->FileName, result.FileName);
    else if (file->Made)
        ::unlink(QFile::encodeName(file->FileName).constData());
    // yt-dlp's error line leads, not the prefix of a video fetch.
    if (result.Cause.contains(QStringLiteral("yt-dlp")))
        m_firstCause = m_firstCause.isEmpty() ? result.Cause : m_firstCause;
    return TakeResult(result, false);
}

bool TDownloadJob::CanWriteTarget()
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

// What the site rules may do, done by the job: the rules never see it.
class TDownloadJob::Rules final : public RuleContext {
public:
    explicit Rules(TDownloadJob &job) : m_job(job) {}

    QString PageUrl() const override { return m_job.PageUrl; }
    void SetPageUrl(const QString &url) override { m_job.PageUrl = url; }
    QString FileName() const override { return m_job.FileName; }
    void SetFileName(const QString &fileName) override { m_job.FileName = fileName; }
    void SetFormat(VideoFormat format) override
    {
        if (m_job.Item)
            m_job.Item->Format = format;
    }
    std::optional<QByteArray> FetchPage(const QString &url) override { return m_job.FetchPage(url); }
    bool TookDirectVideo() const override { return m_job.TookDirectVideo(); }
    QString FinalUrl() const override { return m_job.FinalUrl(); }
    void FetchVideo(const QString &url) override
    {
        m_job.NameAfterPage();
        m_job.FetchPageSubtitles();
        m_job.FetchVideo(m_job.FileName, url);
    }
    void FetchStream(const QString &url) override
    {
        m_job.NameAfterPage();
        m_job.FetchPageSubtitles();
        m_job.FetchStreamToFile(m_job.FileName, url);
    }
    void Report(DownloadResult code) override { m_job.RaiseError(code); }

private:
    TDownloadJob &m_job;
};

void RunSiteRule(TDownloadJob &job, const RuleHosts &hosts)
{
    TDownloadJob::Rules rules(job);
    RunSiteRule(rules, hosts);
}

void TDownloadJob::Execute()
{
    if (!Item || !CanWriteTarget())
        return;
    // A row whose format was chosen is yt-dlp's from the start, and so is
    // one that asks for what only yt-dlp brings along, unless yt-dlp cannot
    // read its page.
    if (UseYtdlp && YtdlpFirst) {
        m_ytdlpTried = true;
        if (ResolveWithYtdlp(YtdlpFallsBack))
            return;
    }
    RunSiteRule(*this, RuleHosts{});
}

std::unique_ptr<TDownloadJob> MakeDownloadJob(const DownloadItemPtr &item)
{
    auto job = std::make_unique<TDownloadJob>();
    job->PageUrl = item->Url;
    job->FileName = item->FilePath;
    job->Item = item;
    job->ExistingFile = item->MayReplaceFile ? ExistingFileRule::Replace : ExistingFileRule::Refuse;
    if (item->MayReplaceFile) {
        job->ResumeValidator = item->Validator;
        job->ResumeTotal = item->ValidatorTotal;
    }
    return job;
}

}  // namespace kavio
