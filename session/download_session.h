#pragma once

#include "core/connections.h"
#include "core/download_item.h"
#include "core/download_result.h"
#include "core/monotonic_clock.h"
#include "resolve/name_template.h"
#include "resolve/ytdlp.h"
#include "transfer/fetch.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QTimer;

namespace kavio {

class ConversionQueue;
class DownloadHistory;
class Settings;
struct SettingValues;
class TDownloadJob;

// What every download of a session runs with. The window's follow the
// settings (DownloadSession::FollowSettings); kavio-get's come from its
// options.
struct SessionOptions {
    // Downloads that transfer at once; 0: no limit. The starts beyond it
    // wait, their items Queued, and start in row order as room comes.
    int MaxRunning = 0;
    // Bytes a second that every download of the process takes together;
    // 0: no limit.
    std::int64_t SpeedLimit = 0;
    int ConnectionsPerDownload = DefaultConnectionsPerDownload;
    // Seconds of silence after which a transfer counts as cut, and the
    // first wait before a cut transfer goes on.
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;
    int ResumeDelayMs = 1000;
    // Politeness to each site (a site of the table, else the address's
    // host): at most PerSiteLimit of its downloads transfer at once (0: any
    // number), and one starts at least SiteWaitMs after the last one of the
    // site started or ended, plus a random part of up to half as much (0:
    // at once). The starts held back wait queued, in row order, while
    // other sites' go on.
    int PerSiteLimit = 0;
    int SiteWaitMs = 0;
    // Downloads only between these minutes of the day (a window across
    // midnight when the end comes first; the same minute: all day), by the
    // session's time of day (DownloadSession::Now). Outside it running
    // downloads stop as Stop does and the starts wait queued; inside it
    // they go on.
    bool Scheduled = false;
    int WindowStartMinute = 0;
    int WindowEndMinute = 0;
    // yt-dlp for the pages no rule reads.
    bool UseYtdlp = false;
    YtdlpSetup Ytdlp;
    // How rows whose name Kavio made are named once the video is known.
    QString NameTemplate = QString::fromLatin1(DefaultNameTemplate);
    // The converter's kind (converter/output_kinds.h) every downloaded
    // video goes to, into the queue given by ConvertInto; -1: none.
    int ConvertAfterDownload = -1;
    // Where every download that ends downloaded is recorded (the window's
    // history); none: nowhere.
    DownloadHistory *History = nullptr;
    // A file already under a row's name: the window's downloads replace only
    // a file the row may replace (MayReplaceFile: its own, or agreed to) and
    // refuse any other; kavio-get's take the first free name beside it.
    bool TakeFreeNames = false;
    // A partial file under the name a title gives, with its plan beside it,
    // is taken up (TDownloadJob::TakeUpPartials).
    bool TakeUpPartials = false;
};

// What yt-dlp takes along with each video, as the settings say; languages
// that are no list yt-dlp takes count as none.
YtdlpExtras ExtrasOf(const SettingValues &values);

// How a download came to its end, once its job has let go: for a front
// end that tells each download's end as a whole (kavio-get).
struct DownloadEnd {
    // The job's file when it ended, and the title yt-dlp read (empty when
    // it read none).
    QString FileName;
    QString Title;
};

// The downloads of one front end: the rows (items) in their order, the jobs
// that download them, the queue behind the limit on running downloads, and
// what every job runs with. The window (through DownloadControl and its list
// model) and kavio-get drive the same session; a later front end (a remote
// page, a headless run) drives it the same way: it adds, starts, stops,
// retries and deletes rows, and follows the rows and their progress through
// the signals. One thread: the one that made the session.
//
// Reports of the jobs come from the rule pool's and the transfer engine's
// threads; each is handed to the session's thread with the values it had
// when raised, and handled there in the order its job raised them.
// Progress reports that follow each other are merged while the session has
// not taken them, so that a front end that falls behind is never flooded.
// A report of a job that has been stopped is dropped. A job that has ended
// is deleted once its last report is handled, or, when its run has not
// quite let go of it yet, a moment later: the session never waits for a job
// on its way out. The destructor ends every job and waits for their ends.
//
// Starting many rows at once, every item is downloading from the command
// on, but making a job takes time: the jobs are made in slices of a few
// milliseconds, the first within the command, the others in the next turns
// of the event loop.
class DownloadSession : public QObject {
    Q_OBJECT
public:
    // The clock times the slices of starts, and the paces of whoever shows
    // the session's rows.
    explicit DownloadSession(const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    ~DownloadSession() override;

    const Clock &Time() const { return m_clock; }

    // --- What the downloads run with ---

    const SessionOptions &Options() const { return m_options; }
    // The options in place, for the jobs started from now on; a change of
    // the limit or the speed goes through SetOptions.
    SessionOptions &OptionsInPlace() { return m_options; }
    // Every option at once; a lower limit lets running downloads end, a
    // higher one starts queued ones.
    void SetOptions(const SessionOptions &options);
    // The options as the settings say, now and at every change of theirs
    // (the speed limit, the connections, yt-dlp, the limit on running
    // downloads, the conversion after a download).
    void FollowSettings(const Settings &settings);
    // Where downloaded videos go to be converted (ConvertAfterDownload).
    void ConvertInto(ConversionQueue *queue) { m_conversions = queue; }
    // How long the starts of one slice may take; one start at least.
    std::chrono::nanoseconds StartSlice = std::chrono::milliseconds(20);
    // The time of day the schedule goes by; a test sets its own and calls
    // FollowSchedule after moving it.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // Looks at the schedule: leaving its window stops the running downloads
    // (their rows stopped, as by Stop) and holds every start; entering it
    // starts those rows again and lets the held starts go. Called at each
    // edge of the window (and each minute), and at a change of the options.
    void FollowSchedule();
    // Outside the schedule's window: when downloads resume.
    std::optional<QTime> ResumesAt() const;

    // --- Rows ---

    int Count() const { return int(m_items.size()); }
    const DownloadItemPtr &Item(int row) const { return m_items.at(row); }
    const QList<DownloadItemPtr> &Items() const { return m_items; }
    // The item's row; -1 when it is in none.
    int IndexOf(const TDownloadItem *item) const;
    // Appends the rows in order.
    void Add(const QList<DownloadItemPtr> &items);
    // Removes the rows, highest first so that the others keep their places,
    // stopping their downloads first. Files on disk are never touched.
    void Delete(QList<int> rows);

    // --- Downloads ---

    // Creates the folder of the item's file and starts a job for it, or
    // queues it when the limit is reached. Throws KavioError, changing
    // nothing of the item, when the downloads have no thread to run on.
    void Start(const DownloadItemPtr &item);
    // Starts every row's item that is not downloading, in row order: each
    // is downloading at once and its job starts within the command or in
    // the next turns of the event loop (beyond the limit, as room comes). A
    // start without a thread to run on withdraws itself and those still
    // waiting (their items idle again): within the command it throws
    // KavioError (in plain words) and ends the command, later it is told by
    // StartFailed.
    void StartRows(const QList<int> &rows);
    // The failed rows among these, started again.
    void Retry(const QList<int> &rows);
    // Stops the item's download and makes it idle; the partial file stays.
    void Stop(const DownloadItemPtr &item);
    // Ends the item's jobs and forgets them; their reports are dropped.
    void StopJobsOf(const TDownloadItem *item);
    // Ends every job and every start that waits; their items stay as they are.
    void StopAll();
    // The same, and waits for every job's end (well under a second): at
    // the end of a front end, so that no thread outlives it.
    void EndAll();

    bool IsAnyDownloading() const;
    // Jobs started and not stopped.
    int JobCount() const;
    // Downloads whose job runs: not queued, not ended.
    int RunningCount() const;
    // Jobs not yet deleted: stopped ones and those on their way out too.
    int LiveJobCount() const { return int(m_jobs.size() + m_leaving.size()); }
    // Some job of the item, stopped or not, or its start that waits, has
    // not ended yet.
    bool HasJobOf(const TDownloadItem *item) const;

    // A job's progress not yet taken by the session (download_session.cpp).
    struct ProgressSlot;

signals:
    // Rows come and go, announced before and after (for a model of them).
    void RowsAboutToBeAdded(int first, int last);
    void RowsAdded(int first, int last);
    void RowAboutToBeRemoved(int row);
    void RowRemoved(int row);
    // The item's row is to show anew: its state, its name or its file changed.
    void ItemChanged(const kavio::TDownloadItem *item);
    // A progress report of the item's download, with its count and the page
    // phase as they were when it was raised.
    void Progressed(const kavio::TDownloadItem *item, std::int64_t received, bool pagePhase);

    // A command started downloads (Start, StartRows); told once for it.
    void Started();
    // A start that waited for its slice failed; its item and those of the
    // starts after it are idle again. what says why.
    void StartFailed(const QString &what);
    // The item's download was stopped by Stop.
    void Stopped(const kavio::DownloadItemPtr &item);
    // A download came to its end with its video on disk: the item's
    // FilePath is the video's file.
    void Downloaded(const kavio::DownloadItemPtr &item);
    // A download reported a failure; the item keeps the code. More may
    // follow from the same job; the last stands.
    void FailureReported(const kavio::DownloadItemPtr &item);
    // A download failed, told once its job has ended, with the code it
    // ended with.
    void DownloadFailed(const kavio::DownloadItemPtr &item, kavio::DownloadResult code);
    // The item's page holds several videos, as yt-dlp read it: told after
    // DownloadFailed, for the front end to offer them.
    void PlaylistRead(const kavio::DownloadItemPtr &item, const QList<kavio::YtdlpEntry> &entries);
    // A download that was not stopped has ended and its job let go: the
    // last word on it, after every other.
    void Ended(const kavio::DownloadItemPtr &item, const kavio::DownloadEnd &end);
    // A job of the item, stopped or not, has ended and touches its files no
    // more.
    void JobGone(const kavio::TDownloadItem *item);
    // A downloaded video could not go into the conversion queue: why, in
    // the queue's words (ConversionQueue::AddDownloaded).
    void ConversionRefused(const kavio::DownloadItemPtr &item, const QString &why, bool noFreeName);

private:
    struct Job {
        DownloadItemPtr item;
        // Null while the start waits for its slice.
        std::unique_ptr<TDownloadJob> job;
        // Started and not stopped; only its reports are handled.
        bool active;
        // The last failure it reported, told once its run has ended.
        DownloadResult failure = drNone;
        // The videos of a playlist page its run failed on.
        QList<YtdlpEntry> entries = {};
    };

    std::unique_ptr<TDownloadJob> CreateJob(const DownloadItemPtr &item, std::uint64_t id);
    // Makes the folder of the item's file, unless it is among the folders
    // already made, and a job, and starts it. Throws KavioError, changing
    // nothing, when there is no thread to run it on.
    std::unique_ptr<TDownloadJob> StartJob(const DownloadItemPtr &item, std::uint64_t id, QSet<QString> &folders);
    // Starts waiting starts in order until none waits or StartSlice is
    // spent (one at least); asks for the next slice when some still wait.
    // Throws as StartJob, having withdrawn the failed start and every
    // waiting one.
    void StartWaiting();
    void StartWaitingLater();
    // Asks for StartWaiting in a next turn of the event loop, once.
    void StartWaitingSoon();
    bool HasRoom() const;
    bool Paced() const { return m_options.PerSiteLimit > 0 || m_options.SiteWaitMs > 0; }
    // The first waiting start, in row order, whose site may start now; end()
    // when none may, nextNs then the earliest time a site's wait ends (0
    // when only a site's limit holds them).
    std::deque<std::uint64_t>::iterator NextPaced(std::int64_t &nextNs);
    // A download of the item's site started or ended: the site's next one waits.
    void NoteSiteTurn(const TDownloadItem &item);
    // The waiting start to make next: the first in the queue without a
    // limit, else the one whose row comes first.
    std::deque<std::uint64_t>::iterator NextWaiting();
    // Marks the items still waiting as queued, once there is no room.
    void MarkQueued();
    // Puts the item's start at the end of the queue.
    void Enqueue(const DownloadItemPtr &item);
    void WithdrawWaiting();
    bool IsActive(std::uint64_t id) const;
    void RemoveRow(int row);
    void ApplySpeedLimit() const;

    void HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName, bool video,
                             const QByteArray &validator, std::int64_t total, const QString &siteName,
                             bool titled);
    void HandleProgress(std::uint64_t id, TDownloadItem *item, ProgressSlot &slot);
    void HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase);
    void HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                     const QString &cause, const QList<YtdlpEntry> &entries);
    void HandleFinished(std::uint64_t id, const DownloadEnd &end);
    // The downloaded video into the conversion queue, where one is asked for.
    void QueueConversion(const DownloadItemPtr &item);

    // Deletes the ended jobs whose runs have let go of them.
    void DeleteLeftJobs();
    // A job's report, raised on its run's thread, handled on the session's
    // in the order the reports were raised: they wait in the inbox, and the
    // session is asked once to take what waits (and while reports come, it
    // takes them again a millisecond after each take).
    void Report(std::function<void()> handle);
    void TakeReports();
    // The reports that wait, taken before a start.
    void TakeEarlierReports();

    const Clock &m_clock;
    std::mutex m_inboxMutex;
    std::deque<std::function<void()>> m_inbox;
    bool m_takeAsked = false;
    // Takes the reports again a moment after some were taken.
    QTimer *m_takeAgain;
    static constexpr int kTakeAgainMs = 1;
    SessionOptions m_options;
    ConversionQueue *m_conversions = nullptr;
    QList<DownloadItemPtr> m_items;
    // The row of every item, so that a job's report finds its row at once
    // in a list of thousands; rebuilt after a removal.
    mutable QHash<const TDownloadItem *, int> m_rowOf;
    mutable bool m_rowOfStale = false;
    // Ended jobs whose runs were still on their way out.
    std::vector<std::unique_ptr<TDownloadJob>> m_leaving;
    bool m_leavingLookQueued = false;
    // Every job not yet released, stopped ones too, by id: every report
    // looks its job up.
    std::unordered_map<std::uint64_t, Job> m_jobs;
    // The starts waiting for a slice, in order; in the order of their rows too
    // while no start came before one of an earlier row.
    std::deque<std::uint64_t> m_waiting;
    bool m_waitingInRowOrder = true;
    bool m_sliceQueued = false;
    // When each site's next download may start (NoteSiteTurn), and the
    // timer that starts the waiting ones then.
    QHash<QString, std::int64_t> m_siteFreeAtNs;
    QTimer *m_paceTimer;
    // Outside the schedule's window, the rows it stopped (to go on inside
    // it), and the timer of its next look.
    bool m_outsideWindow = false;
    QList<std::weak_ptr<TDownloadItem>> m_stoppedBySchedule;
    QTimer *m_scheduleTimer;
    std::uint64_t m_nextId = 1;
};

}  // namespace kavio
