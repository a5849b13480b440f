#include "session/download_session.h"

#include "converter/conversion_queue.h"
#include "core/monotonic_clock.h"
#include "history/download_history.h"
#include "session/download_job.h"
#include "session/rule_pool.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "tools/ytdlp_copies.h"
#include "transfer/speed_limit.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace kavio {

DownloadSession::DownloadSession(const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_takeAgain(new QTimer(this)), m_paceTimer(new QTimer(this)),
      m_scheduleTimer(new QTimer(this))
{
    m_scheduleTimer->setSingleShot(true);
    connect(m_scheduleTimer, &QTimer::timeout, this, &DownloadSession::FollowSchedule);
    m_paceTimer->setSingleShot(true);
    connect(m_paceTimer, &QTimer::timeout, this, &DownloadSession::StartWaitingLater);
    // Their threads are made now, before anything else's.
    TransferEngine::Instance();
    RulePool::Instance();
    m_takeAgain->setSingleShot(true);
    m_takeAgain->setInterval(kTakeAgainMs);
    connect(m_takeAgain, &QTimer::timeout, this, &DownloadSession::TakeReports);
}

DownloadSession::~DownloadSession()
{
    EndAll();
}

void DownloadSession::EndAll()
{
    // Ask every job to end first, then wait: all end together, at once.
    for (const auto &[id, job] : m_jobs) {
        if (job.job)
            job.job->Terminate();
    }
    m_waiting.clear();
    m_jobs.clear();
    m_leaving.clear();
    // Every job has ended: what they reported meanwhile is dropped, but a
    // transfer that had begun still leaves its file the item's own, with
    // what proves it, for a later start to take up.
    TakeReports();
}

// --- What the downloads run with ---------------------------------------------

YtdlpExtras ExtrasOf(const SettingValues &values)
{
    YtdlpExtras extras;
    extras.SubtitleLanguages = SubtitleLanguageList(values.SubtitleLanguages).value_or(QString());
    extras.AutomaticCaptions = values.AutomaticCaptions;
    extras.EmbedSubtitles = values.EmbedSubtitles;
    extras.EmbedMetadata = values.EmbedMetadata;
    extras.EmbedThumbnail = values.EmbedThumbnail;
    extras.EmbedChapters = values.EmbedChapters;
    extras.SponsorSegments = values.SponsorSegments;
    return extras;
}

void DownloadSession::SetOptions(const SessionOptions &options)
{
    const bool moreRoom = options.MaxRunning != m_options.MaxRunning || options.PerSiteLimit != m_options.PerSiteLimit ||
                          options.SiteWaitMs != m_options.SiteWaitMs;
    m_options = options;
    m_options.MaxRunning = std::max(0, m_options.MaxRunning);
    ApplySpeedLimit();
    FollowSchedule();
    if (moreRoom && !m_waiting.empty())
        StartWaitingSoon();
}

void DownloadSession::ApplySpeedLimit() const
{
    SpeedLimit::Total().SetBytesPerSecond(m_options.SpeedLimit);
}

void DownloadSession::FollowSettings(const Settings &settings)
{
    const auto follow = [this, &settings](Settings::Keys keys) {
        const SettingValues &values = settings.Values();
        SessionOptions options = m_options;
        if (keys & (Settings::UseYtdlp | Settings::YtdlpProgram | Settings::VideoQuality | Settings::CookieBrowser |
                    Settings::NameTemplate | Settings::FileExtras)) {
            options.UseYtdlp = values.UseYtdlp;
            options.Ytdlp.Program = YtdlpProgram(values.YtdlpProgram);
            // Which copy runs is decided as each download comes to yt-dlp.
            options.Ytdlp.TakeCopy = [chosen = values.YtdlpProgram] { return YtdlpCopies::Process().Take(chosen); };
            options.Ytdlp.Quality = values.VideoQuality;
            options.Ytdlp.CookieBrowser = values.CookieBrowser;
            options.Ytdlp.Extras = ExtrasOf(values);
            options.NameTemplate = values.NameTemplate;
        }
        if (keys & Settings::MaxRunningDownloads)
            options.MaxRunning = values.MaxRunningDownloads;
        if (keys & (Settings::LimitSpeed | Settings::SpeedLimitKBps))
            options.SpeedLimit = values.LimitSpeed ? std::int64_t(values.SpeedLimitKBps) * 1024 : 0;
        if (keys & Settings::ConnectionsPerDownload)
            options.ConnectionsPerDownload = values.ConnectionsPerDownload;
        if (keys & Settings::ConvertAfterDownload)
            options.ConvertAfterDownload = values.ConvertAfterDownload;
        if (keys & Settings::SitePacing)
            options.PerSiteLimit = values.PerSiteLimit;
        if (keys & Settings::SitePacing)
            options.SiteWaitMs = values.SiteWaitSeconds * 1000;
        if (keys & Settings::Schedule) {
            const QTime from = QTime::fromString(values.ScheduleFrom, QStringLiteral("HH:mm"));
            const QTime to = QTime::fromString(values.ScheduleTo, QStringLiteral("HH:mm"));
            options.Scheduled = values.ScheduleOn && from.isValid() && to.isValid();
            options.WindowStartMinute = from.isValid() ? from.msecsSinceStartOfDay() / 60'000 : 0;
            options.WindowEndMinute = to.isValid() ? to.msecsSinceStartOfDay() / 60'000 : 0;
        }
        SetOptions(options);
    };
    follow(Settings::Keys::fromInt(~0));
    connect(&settings, &Settings::changed, this, follow);
}

// --- Rows ------------------------------------------------------------------------

int DownloadSession::IndexOf(const TDownloadItem *item) const
{
    if (m_rowOfStale) {
        m_rowOf.clear();
        m_rowOf.reserve(Count());
        for (int row = 0; row < Count(); ++row)
            m_rowOf.insert(m_items.at(row).get(), row);
        m_rowOfStale = false;
    }
    return m_rowOf.value(item, -1);
}

void DownloadSession::Add(const QList<DownloadItemPtr> &items)
{
    if (items.isEmpty())
        return;
    const int first = Count();
    const int last = first + int(items.size()) - 1;
    emit RowsAboutToBeAdded(first, last);
    if (!m_rowOfStale) {
        m_rowOf.reserve(first + items.size());
        for (int i = 0; i < items.size(); ++i)
            m_rowOf.insert(items.at(i).get(), first + i);
    }
    m_items.append(items);
    emit RowsAdded(first, last);
}

void DownloadSession::Delete(QList<int> rows)
{
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
        const DownloadItemPtr &item = m_items.at(row);
        if (item->Downloading)
            StopJobsOf(item.get());
        RemoveRow(row);
    }
}

void DownloadSession::RemoveRow(int row)
{
    emit RowAboutToBeRemoved(row);
    m_items.removeAt(row);
    m_rowOfStale = true;
    emit RowRemoved(row);
}

// --- Reports of the jobs -------------------------------------------------------

// The progress of one job that the session has not taken yet. A job's
// progress reports overwrite it until the session takes it or another kind
// of report follows, so that at most one progress report of a job waits in
// the session's queue however fast the job reports, and each is handled in
// its place among the job's reports with the last values raised there.
struct DownloadSession::ProgressSlot {
    std::mutex mutex;
    bool open = true;  // the job may still overwrite it
    bool pagePhase = false;
    std::int64_t received = 0;
};

namespace {

// The job's side of its progress slots; raised by its run, one report after
// the other.
class ProgressMerger {
public:
    using Slot = std::shared_ptr<DownloadSession::ProgressSlot>;

    // Puts the values into the open slot; returns a new slot to be queued
    // when there is none.
    Slot Raise(bool pagePhase, std::int64_t received)
    {
        if (m_current) {
            const std::lock_guard lock(m_current->mutex);
            if (m_current->open) {
                Write(*m_current, pagePhase, received);
                return nullptr;
            }
        }
        m_current = std::make_shared<DownloadSession::ProgressSlot>();
        Write(*m_current, pagePhase, received);
        return m_current;
    }

    // Before any other report: progress raised after it goes into a new slot.
    void Seal()
    {
        const Slot sealed = std::exchange(m_current, nullptr);
        if (!sealed)
            return;
        const std::lock_guard lock(sealed->mutex);
        sealed->open = false;
    }

private:
    static void Write(DownloadSession::ProgressSlot &slot, bool pagePhase, std::int64_t received)
    {
        slot.pagePhase = pagePhase;
        slot.received = received;
    }

    Slot m_current;
};

}  // namespace

std::unique_ptr<TDownloadJob> DownloadSession::CreateJob(const DownloadItemPtr &item, std::uint64_t id)
{
    std::unique_ptr<TDownloadJob> job = MakeDownloadJob(item);
    // A partial file the front end took up is the item's own.
    if (m_options.TakeFreeNames && !item->MayReplaceFile)
        job->ExistingFile = ExistingFileRule::TakeFreeName;
    job->StallTimeoutSeconds = m_options.StallTimeoutSeconds;
    job->ResumeDelayMs = m_options.ResumeDelayMs;
    job->ConnectionsPerDownload = m_options.ConnectionsPerDownload;
    job->UseYtdlp = m_options.UseYtdlp;
    job->Ytdlp = m_options.Ytdlp;
    job->NameTemplate = m_options.NameTemplate;
    // The row's own choice stands before the session's.
    if (item->ChosenQuality >= 0 && item->ChosenQuality < QualityCount) {
        job->Ytdlp.Quality = item->ChosenQuality;
        job->Ytdlp.Format.clear();
        job->YtdlpFirst = true;
    } else if (IsFormatSelector(item->ChosenFormat)) {
        job->Ytdlp.Quality = QualityBest;
        job->Ytdlp.Format = item->ChosenFormat;
        job->YtdlpFirst = true;
    } else if (job->Ytdlp.Extras.Any() && GetSiteId(item->Url) == NoSite) {
        // What only yt-dlp brings along (subtitles, metadata, chapters)
        // for a page no table rule claims.
        job->YtdlpFirst = job->YtdlpFallsBack = true;
    }
    job->TakeUpPartials = m_options.TakeUpPartials;

    // Each receiver runs where the job's run is: it captures what the report
    // needs and queues the handling to the session's thread, which keeps the
    // job's order.
    TDownloadItem *raw = item.get();
    auto merger = std::make_shared<ProgressMerger>();
    // A rule may have given the video another extension: the start of a
    // transfer carries the file the job writes, for the item to follow.
    job->OnTransferStart = [this, id, raw, merger](TDownloadJob *sender) {
        merger->Seal();
        const QString fileName = sender->FileName;
        const bool video = !raw->PagePhase;
        const QByteArray validator = sender->AnswerValidator();
        const std::int64_t total = raw->TotalSize;
        const QString siteName = sender->SiteName();
        const bool titled = !sender->Title().isEmpty() || sender->NamedByServer();
        Report([=, this] { HandleTransferStart(id, raw, fileName, video, validator, total, siteName, titled); });
    };
    job->OnProgress = [this, id, raw, merger](TDownloadJob *, std::int64_t, std::int64_t received) {
        if (auto slot = merger->Raise(raw->PagePhase, received))
            Report([=, this] { HandleProgress(id, raw, *slot); });
    };
    job->OnTransferEnd = [this, id, raw, merger](TDownloadJob *) {
        merger->Seal();
        const bool pagePhase = raw->PagePhase;
        Report([=, this] { HandleTransferEnd(id, raw, pagePhase); });
    };
    job->OnError = [this, id, raw, merger](TDownloadJob *sender, DownloadResult code, int httpStatus) {
        merger->Seal();
        const QString cause = sender->ErrorCause();
        const QList<YtdlpEntry> entries = sender->PlaylistEntries();
        Report([=, this] { HandleError(id, raw, code, httpStatus, cause, entries); });
    };
    // Queued after every report of the job, so nothing of it arrives later.
    job->OnRunEnded = [this, id](TDownloadJob *sender) {
        const DownloadEnd end{sender->FileName, sender->Title()};
        Report([=, this] { HandleFinished(id, end); });
    };
    return job;
}

void DownloadSession::Report(std::function<void()> handle)
{
    bool ask;
    {
        const std::lock_guard lock(m_inboxMutex);
        m_inbox.push_back(std::move(handle));
        ask = !std::exchange(m_takeAsked, true);
    }
    if (ask)
        QMetaObject::invokeMethod(this, &DownloadSession::TakeReports, Qt::QueuedConnection);
}

void DownloadSession::TakeReports()
{
    // One at a time: a report whose handling turns the event loop (a
    // question to the user) lets the ones after it be taken meanwhile, in
    // their order.
    for (bool took = false;; took = true) {
        std::function<void()> handle;
        {
            const std::lock_guard lock(m_inboxMutex);
            if (m_inbox.empty()) {
                // While reports come, those of the next moment are taken
                // together a moment later: thousands of downloads wake the
                // session a thousand times a second at most, not at each
                // report. Once none came, the next one asks again.
                if (took)
                    m_takeAgain->start();
                else
                    m_takeAsked = false;
                return;
            }
            handle = std::move(m_inbox.front());
            m_inbox.pop_front();
        }
        handle();
    }
}

// --- Starting and stopping -------------------------------------------------------

void DownloadSession::Start(const DownloadItemPtr &item)
{
    TakeEarlierReports();
    Enqueue(item);
    StartWaiting();
    emit Started();
}

void DownloadSession::Enqueue(const DownloadItemPtr &item)
{
    // A failed run's job may still be on its way out: what it has yet to
    // report is not the new run's.
    StopJobsOf(item.get());
    // Downloading from now on, so that no second start takes it.
    item->Downloading = true;
    emit ItemChanged(item.get());
    const std::uint64_t id = m_nextId++;
    m_jobs.emplace(id, Job{item, nullptr, true});
    // The queue keeps the rows' order while each start comes after the one before.
    if (m_waiting.empty())
        m_waitingInRowOrder = true;
    else if (IndexOf(item.get()) < IndexOf(m_jobs.at(m_waiting.back()).item.get()))
        m_waitingInRowOrder = false;
    m_waiting.push_back(id);
}

std::unique_ptr<TDownloadJob> DownloadSession::StartJob(const DownloadItemPtr &item, std::uint64_t id,
                                                        QSet<QString> &folders)
{
    const QString folder = QFileInfo(item->FilePath).absolutePath();
    if (!folders.contains(folder)) {
        QDir().mkpath(folder);
        folders.insert(folder);
    }
    std::unique_ptr<TDownloadJob> job = CreateJob(item, id);
    job->Start();
    item->Started = true;
    item->Downloading = true;
    if (std::exchange(item->Queued, false))
        emit ItemChanged(item.get());
    return job;
}

void DownloadSession::StartWaiting()
{
    const std::int64_t sliceStartNs = m_clock.NowNs();
    QSet<QString> folders;
    bool held = false;
    while (!m_waiting.empty() && HasRoom()) {
        std::int64_t nextNs = 0;
        const auto next = Paced() ? NextPaced(nextNs) : NextWaiting();
        if (next == m_waiting.end()) {
            held = true;
            if (nextNs > 0)
                m_paceTimer->start(int(std::clamp<std::int64_t>((nextNs - m_clock.NowNs()) / 1'000'000 + 1, 1,
                                                                  std::numeric_limits<int>::max())));
            break;
        }
        const std::uint64_t id = *next;
        const auto it = m_jobs.find(id);
        try {
            it->second.job = StartJob(it->second.item, id, folders);
        } catch (...) {
            WithdrawWaiting();
            throw;
        }
        if (Paced())
            NoteSiteTurn(*it->second.item);
        m_waiting.erase(next);
        if (m_clock.NowNs() - sliceStartNs >= StartSlice.count())
            break;
    }
    if (m_waiting.empty())
        return;
    if (HasRoom() && !held)
        StartWaitingSoon();
    else
        MarkQueued();
}

namespace {

// What a download's site is for the politeness to it: a site of the table,
// else the address's host without a leading "www.".
QString SiteKeyOf(const QString &url)
{
    if (const SiteId site = GetSiteId(url); site != NoSite)
        return QStringLiteral("#") + QString::number(int(site));
    QString host = QUrl(url).host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

}  // namespace

std::deque<std::uint64_t>::iterator DownloadSession::NextPaced(std::int64_t &nextNs)
{
    QHash<QString, int> running;
    if (m_options.PerSiteLimit > 0) {
        for (const auto &[id, job] : m_jobs) {
            if (job.active && job.job && job.item->Downloading)
                ++running[SiteKeyOf(job.item->Url)];
        }
    }
    std::vector<std::deque<std::uint64_t>::iterator> order;
    order.reserve(m_waiting.size());
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        order.push_back(it);
    if (!m_waitingInRowOrder) {
        std::stable_sort(order.begin(), order.end(), [this](const auto &a, const auto &b) {
            return IndexOf(m_jobs.at(*a).item.get()) < IndexOf(m_jobs.at(*b).item.get());
        });
    }
    const std::int64_t now = m_clock.NowNs();
    nextNs = 0;
    for (const auto &it : order) {
        const QString site = SiteKeyOf(m_jobs.at(*it).item->Url);
        if (m_options.PerSiteLimit > 0 && running.value(site) >= m_options.PerSiteLimit)
            continue;
        const std::int64_t freeAt = m_siteFreeAtNs.value(site, 0);
        if (freeAt > now) {
            nextNs = nextNs == 0 ? freeAt : std::min(nextNs, freeAt);
            continue;
        }
        return it;
    }
    return m_waiting.end();
}

void DownloadSession::NoteSiteTurn(const TDownloadItem &item)
{
    if (m_options.SiteWaitMs <= 0)
        return;
    const std::int64_t waitNs = (std::int64_t(m_options.SiteWaitMs) +
                                 QRandomGenerator::global()->bounded(m_options.SiteWaitMs / 2 + 1)) *
                                1'000'000;
    std::int64_t &freeAt = m_siteFreeAtNs[SiteKeyOf(item.Url)];
    freeAt = std::max(freeAt, m_clock.NowNs() + waitNs);
}

void DownloadSession::StartWaitingSoon()
{
    if (m_sliceQueued)
        return;
    m_sliceQueued = true;
    QMetaObject::invokeMethod(this, &DownloadSession::StartWaitingLater, Qt::QueuedConnection);
}

bool DownloadSession::HasRoom() const
{
    if (m_outsideWindow)
        return false;
    return m_options.MaxRunning <= 0 || RunningCount() < m_options.MaxRunning;
}

namespace {

constexpr int kMinutesADay = 24 * 60;

bool InWindow(int minute, int start, int end)
{
    if (start == end)
        return true;
    return start < end ? minute >= start && minute < end : minute >= start || minute < end;
}

}  // namespace

void DownloadSession::FollowSchedule()
{
    m_scheduleTimer->stop();
    const QDateTime now = Now();
    const int minute = now.time().hour() * 60 + now.time().minute();
    const bool outside =
        m_options.Scheduled && !InWindow(minute, m_options.WindowStartMinute, m_options.WindowEndMinute);
    if (outside && !m_outsideWindow) {
        m_outsideWindow = true;
        QList<DownloadItemPtr> running;
        for (const auto &[id, job] : m_jobs) {
            if (job.active && job.job && job.item->Downloading)
                running << job.item;
        }
        for (const DownloadItemPtr &item : running) {
            // Set first: the stop tells the list of the change.
            item->Stopped = true;
            m_stoppedBySchedule << item;
            Stop(item);
        }
        MarkQueued();
    } else if (!outside && m_outsideWindow) {
        m_outsideWindow = false;
        TakeEarlierReports();
        for (const std::weak_ptr<TDownloadItem> &weak : std::exchange(m_stoppedBySchedule, {})) {
            const DownloadItemPtr item = weak.lock();
            // A row deleted or started otherwise meanwhile is left as it is.
            if (item && IndexOf(item.get()) >= 0 && item->Stopped && !item->Downloading) {
                item->Stopped = false;
                Enqueue(item);
            }
        }
        if (!m_waiting.empty())
            StartWaitingSoon();
    }
    if (m_options.Scheduled) {
        // At the next edge of the window, and each minute in case the clock moves.
        const int edge = outside ? m_options.WindowStartMinute : m_options.WindowEndMinute;
        const int minutesToEdge = (edge - minute + kMinutesADay) % kMinutesADay;
        const qint64 msToEdge = qint64(minutesToEdge) * 60'000 - now.time().second() * 1000 - now.time().msec();
        m_scheduleTimer->start(int(std::clamp<qint64>(msToEdge, 1000, 60'000)));
    }
}

std::optional<QTime> DownloadSession::ResumesAt() const
{
    if (!m_outsideWindow)
        return std::nullopt;
    return QTime(m_options.WindowStartMinute / 60, m_options.WindowStartMinute % 60);
}

std::deque<std::uint64_t>::iterator DownloadSession::NextWaiting()
{
    // Without a limit every start is made within moments, in the order asked.
    if (m_options.MaxRunning <= 0 || m_waiting.size() == 1 || m_waitingInRowOrder)
        return m_waiting.begin();
    std::unordered_map<const TDownloadItem *, std::deque<std::uint64_t>::iterator> waiting;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        waiting.emplace(m_jobs.at(*it).item.get(), it);
    for (const DownloadItemPtr &item : m_items) {
        if (const auto found = waiting.find(item.get()); found != waiting.end())
            return found->second;
    }
    return m_waiting.begin();
}

void DownloadSession::MarkQueued()
{
    for (const std::uint64_t id : m_waiting) {
        TDownloadItem *item = m_jobs.at(id).item.get();
        if (!std::exchange(item->Queued, true))
            emit ItemChanged(item);
    }
}

int DownloadSession::RunningCount() const
{
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto &entry) {
        const Job &job = entry.second;
        return job.active && job.job && job.item->Downloading;
    }));
}

void DownloadSession::StartWaitingLater()
{
    m_sliceQueued = false;
    try {
        StartWaiting();
    } catch (const std::exception &error) {
        emit StartFailed(QString::fromUtf8(error.what()));
    }
}

void DownloadSession::WithdrawWaiting()
{
    for (const std::uint64_t id : m_waiting) {
        const auto it = m_jobs.find(id);
        it->second.item->Downloading = false;
        it->second.item->Queued = false;
        emit ItemChanged(it->second.item.get());
        m_jobs.erase(it);
    }
    m_waiting.clear();
}

void DownloadSession::Stop(const DownloadItemPtr &item)
{
    item->Downloading = false;
    item->Downloaded = false;
    StopJobsOf(item.get());
    emit ItemChanged(item.get());
    emit Stopped(item);
}

void DownloadSession::StopJobsOf(const TDownloadItem *item)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        Job &job = it->second;
        if (!job.active || job.item.get() != item) {
            ++it;
        } else if (!job.job) {
            // Its start still waits: it never will.
            std::erase(m_waiting, it->first);
            job.item->Queued = false;
            it = m_jobs.erase(it);
        } else {
            job.job->Terminate();
            job.active = false;
            ++it;
            // Its place among the running is free.
            if (!m_waiting.empty())
                StartWaitingSoon();
        }
    }
}

void DownloadSession::StopAll()
{
    m_waiting.clear();
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        Job &job = it->second;
        if (!job.job) {
            job.item->Queued = false;
            it = m_jobs.erase(it);
            continue;
        }
        if (job.active)
            job.job->Terminate();
        job.active = false;
        ++it;
    }
}

void DownloadSession::TakeEarlierReports()
{
    // A run stopped a moment ago may not have told yet that it made the
    // item's file: told first, the file is the item's own to take up, not
    // one in the way of the new run.
    TakeReports();
}

void DownloadSession::StartRows(const QList<int> &selectedRows)
{
    TakeEarlierReports();
    QList<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    QList<std::uint64_t> ids;
    for (int row : rows) {
        const DownloadItemPtr item = m_items.at(row);
        if (item->Downloading)
            continue;
        Enqueue(item);
        ids << m_waiting.back();
    }
    if (ids.isEmpty())
        return;
    // Told once, also when a start throws after others of the command ran.
    const auto tellStarted = qScopeGuard([&] {
        if (std::any_of(ids.begin(), ids.end(), [this](std::uint64_t id) { return m_jobs.contains(id); }))
            emit Started();
    });
    StartWaiting();
}

void DownloadSession::Retry(const QList<int> &rows)
{
    QList<int> failed;
    for (int row : rows) {
        TDownloadItem &item = *m_items.at(row);
        if (StateOf(item) != ItemState::Failed)
            continue;
        // The failure is past: the row runs again as a new start.
        item.ResultCode = drNone;
        item.Cause.clear();
        item.HttpStatus = 0;
        item.Stopped = false;
        failed << row;
    }
    StartRows(failed);
}

bool DownloadSession::IsAnyDownloading() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const DownloadItemPtr &item) { return item->Downloading; });
}

bool DownloadSession::HasJobOf(const TDownloadItem *item) const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [item](const auto &entry) { return entry.second.item.get() == item; });
}

int DownloadSession::JobCount() const
{
    return int(std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto &entry) { return entry.second.active; }));
}

bool DownloadSession::IsActive(std::uint64_t id) const
{
    const auto it = m_jobs.find(id);
    return it != m_jobs.end() && it->second.active;
}

void DownloadSession::DeleteLeftJobs()
{
    std::erase_if(m_leaving, [](const std::unique_ptr<TDownloadJob> &job) { return job->Released(); });
    // A run lets go a moment after its last report: looked at again soon.
    if (!m_leaving.empty() && !m_leavingLookQueued) {
        m_leavingLookQueued = true;
        QTimer::singleShot(1, this, [this] {
            m_leavingLookQueued = false;
            DeleteLeftJobs();
        });
    }
}

// --- Handling the reports --------------------------------------------------------

void DownloadSession::HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName, bool video,
                                          const QByteArray &validator, std::int64_t total,
                                          const QString &siteName, bool titled)
{
    // Kavio made this file for the item, also when the run was stopped
    // since: a later start may write it again, and ask only for its rest.
    // A page read on the way writes no file of the item's.
    const auto keepFile = [&] {
        item->MayReplaceFile = item->OwnFile = true;
        item->Validator = total > 0 ? validator : QByteArray();
        item->ValidatorTotal = total;
    };
    if (video && fileName == item->FilePath)
        keepFile();
    if (!IsActive(id)) {
        // Stopped while its start came: a video begun under another name
        // (the kind its container showed) is still the item's file.
        if (video && fileName != item->FilePath) {
            item->FilePath = fileName;
            keepFile();
        }
        return;
    }
    item->Downloading = true;
    if (item->FilePath != fileName) {
        // The rule gave the video another name: what the user agreed to
        // replace was the other file.
        item->FilePath = fileName;
        item->MayReplaceFile = item->OwnFile = video;
        if (video)
            keepFile();
    }
    if (!siteName.isEmpty())
        item->SiteName = siteName;
    // The job named the file after the video's title, on a name free in
    // the folder: the row takes that name.
    if (video && titled && item->TakesTitle) {
        item->Name = QFileInfo(fileName).completeBaseName();
        item->TakesTitle = false;
    }
    emit ItemChanged(item);
}

void DownloadSession::HandleProgress(std::uint64_t id, TDownloadItem *item, ProgressSlot &slot)
{
    bool pagePhase;
    std::int64_t received;
    {
        const std::lock_guard lock(slot.mutex);
        slot.open = false;
        pagePhase = slot.pagePhase;
        received = slot.received;
    }
    if (IsActive(id))
        emit Progressed(item, received, pagePhase);
}

void DownloadSession::HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase)
{
    if (!IsActive(id) || !item->Downloaded || pagePhase)
        return;
    // Held here: a listener may delete the row.
    const DownloadItemPtr finished = m_jobs.at(id).item;
    item->Downloading = false;
    if (Paced())
        NoteSiteTurn(*item);
    emit ItemChanged(item);
    if (!m_waiting.empty())
        StartWaitingSoon();
    if (m_options.History) {
        const TDownloadJob &job = *m_jobs.at(id).job;
        RecordDownload(*m_options.History, *finished, job.Title(), job.VideoId());
    }
    emit Downloaded(finished);
}

void DownloadSession::QueueConversion(const DownloadItemPtr &item)
{
    const int kind = m_options.ConvertAfterDownload;
    if (kind < 0 || !m_conversions)
        return;
    // Once the download's end has been told everywhere: the refusal may be
    // shown in a message.
    QMetaObject::invokeMethod(
        this,
        [this, item, file = item->FilePath, kind] {
            if (!m_conversions)
                return;
            QString why;
            const ConversionQueue::Added added = m_conversions->AddDownloaded(file, kind, &why);
            if (added != ConversionQueue::Added::Queued)
                emit ConversionRefused(item, why, added == ConversionQueue::Added::NoFreeName);
        },
        Qt::QueuedConnection);
}

void DownloadSession::HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                                  const QString &cause, const QList<YtdlpEntry> &entries)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end() || !it->second.active)
        return;
    it->second.job->Terminate();
    item->Downloading = false;
    item->Downloaded = false;
    item->ResultCode = code;
    item->HttpStatus = httpStatus;
    item->Cause = CauseBeside(code, httpStatus, cause);
    it->second.failure = code;
    it->second.entries = entries;
    if (Paced())
        NoteSiteTurn(*item);
    emit ItemChanged(item);
    if (!m_waiting.empty())
        StartWaitingSoon();
    emit FailureReported(it->second.item);
}

void DownloadSession::HandleFinished(std::uint64_t id, const DownloadEnd &end)
{
    const auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return;
    const bool active = it->second.active;
    // A rule may fail after a first failure of its own; the last one stands.
    const bool failed = active && it->second.failure != drNone;
    if (failed)
        emit DownloadFailed(it->second.item, it->second.failure);
    const DownloadItemPtr item = it->second.item;
    const QList<YtdlpEntry> entries = failed ? it->second.entries : QList<YtdlpEntry>{};
    const bool downloaded = active && item->Downloaded;
    // The video's file as the job left it: a free name taken on the way.
    if (downloaded && !end.FileName.isEmpty() && item->FilePath != end.FileName) {
        item->FilePath = end.FileName;
        emit ItemChanged(item.get());
    }
    // Its run raises nothing more, but may not have let go of it yet.
    if (!it->second.job->Released())
        m_leaving.push_back(std::move(it->second.job));
    m_jobs.erase(it);
    emit JobGone(item.get());
    DeleteLeftJobs();
    if (!m_waiting.empty())
        StartWaitingSoon();
    // Told once the job is gone: a receiver may ask the user, and the events
    // handled while the question is open must not find it half released.
    if (!entries.isEmpty())
        emit PlaylistRead(item, entries);
    if (downloaded)
        QueueConversion(item);
    if (active)
        emit Ended(item, end);
}

}  // namespace kavio
