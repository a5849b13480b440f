#pragma once

#include "core/download_item.h"
#include "core/download_result.h"
#include "core/monotonic_clock.h"
#include "worker/fetch.h"
#include "worker/ytdlp.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kavio {

class DownloadHistory;
class DownloadListModel;
class TDownloadThread;

// True when a start of the item would find something under its FilePath
// that it may not replace: a file (or a link, also a broken one) that Kavio
// did not write for the item and the user did not agree to replace.
bool FileInTheWay(const TDownloadItem &item);

// The window's side of downloading: starts a worker per started item, keeps
// WorkerList, stops workers, and turns the workers' reports into item states
// and the Download button's caption; the list is told of every change of an
// item, and its rows show it.
//
// Reports are raised on the rule pool's and the transfer engine's threads;
// each is handed to the thread that owns this object with the values it had
// when raised, and handled there in the order its worker raised them.
// Progress reports that follow each other are merged while the window has
// not taken them, so that a window that falls behind is never flooded. A
// report of a worker that has been stopped is dropped. A worker that has
// ended is deleted once its last report is handled, or, when its run has
// not quite let go of it yet, at a later report: the window never waits for
// a worker on its way out. The destructor ends every worker and waits for
// their ends.
//
// Starting many items at once, every item is downloading from the command
// on, but making a worker takes time: the workers are made in slices of a
// few milliseconds, the first within the command, the others in the next
// turns of the event loop, so that the window goes on painting and ticking
// while two thousand start.
//
// With a limit on the running downloads (MaxRunning), the starts beyond it
// wait in the queue, their items Queued, and start in list order as
// running ones end, fail or are stopped.
class DownloadControl : public QObject {
    Q_OBJECT
public:
    // The clock times the slices of starts.
    explicit DownloadControl(DownloadListModel &list, const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    ~DownloadControl() override;

    // Creates the folder of the item's file and starts a worker for it, or
    // queues it when the limit is reached. Throws KavioError, changing
    // nothing of the item, when the downloads have no thread to run on.
    void StartDownload(const DownloadItemPtr &item);
    // Stops the item's download and makes it idle; the partial file stays.
    void StopDownload(const DownloadItemPtr &item);
    // Terminates the item's workers and forgets them; their reports are dropped.
    void StopWorkerOf(const TDownloadItem *item);
    // Starts every selected row's item that is not downloading, in row
    // order: each is downloading at once and its worker starts within the
    // command or in the next turns of the event loop (beyond the limit, as
    // room comes). A start without a thread to run on withdraws itself and
    // those still waiting (their items idle again): within the command it
    // throws KavioError (in plain words) and ends the command, later it is
    // told by StartFailed.
    void StartSelected(const QList<int> &selectedRows);
    // Removes the rows (stopping their workers), highest first so the others
    // keep their places. Files on disk are never touched.
    void DeleteRows(QList<int> rows);
    bool IsAnyDownloading() const;

    // Workers started and not stopped (WorkerList), for tests and diagnostics.
    int WorkerCount() const;
    // Downloads whose worker runs: not queued, not ended.
    int RunningCount() const;

    // At most this many downloads run at once; 0 for no limit. A higher
    // limit starts queued ones at once; a lower one lets running ones end.
    void SetMaxRunning(int limit);
    int MaxRunning() const { return m_maxRunning; }
    // Some worker of the item, stopped or not, has not ended yet.
    bool HasWorkerOf(const TDownloadItem *item) const;
    // Workers not yet deleted: stopped ones and those on their way out too.
    int LiveWorkerCount() const { return int(m_workers.size() + m_leaving.size()); }

    // Seconds of silence after which a transfer counts as cut, and the first
    // wait before a cut transfer is taken up again (tests shorten them).
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;
    int ResumeDelayMs = 1000;
    // Connections per download, as each worker started from now on gets it.
    int Connections = DefaultConnections;
    // yt-dlp for the pages no rule reads, as each worker started from now
    // on gets it (worker/download_thread.h); the window keeps them as the
    // settings say.
    bool UseYtdlp = false;
    YtdlpSetup Ytdlp;

    // Where every download that ends downloaded is recorded; none: nowhere.
    DownloadHistory *History = nullptr;

    // How long the starts of one slice may take; one start at least (tests
    // shorten it).
    std::chrono::nanoseconds StartSlice = std::chrono::milliseconds(20);

    // A worker's progress not yet taken by the window (download_control.cpp).
    struct ProgressSlot;

signals:
    // The Download button's new caption.
    void DownloadCaptionChanged(const QString &caption);
    // A start that waited for its slice failed; its item and those of the
    // starts after it are idle again. what says why.
    void StartFailed(const QString &what);
    // A download came to its end with its video on disk.
    void DownloadFinished(const QString &name);
    // The same, with the item, whose FilePath is the video's file.
    void ItemDownloaded(const kavio::DownloadItemPtr &item);
    // A download failed, told once when its worker has ended; its item
    // keeps the code.
    void DownloadFailed(const QString &name, kavio::DownloadResult code);
    // The item's page holds several videos, as yt-dlp read it: told after
    // DownloadFailed, on this object's thread, for the window to offer them.
    void PlaylistRead(const kavio::DownloadItemPtr &item, const QList<kavio::YtdlpEntry> &entries);
    // A worker of the item, stopped or not, has ended and touches its files
    // no more.
    void WorkerGone(const kavio::TDownloadItem *item);

private:
    struct Worker {
        DownloadItemPtr item;
        // Null while the start waits for its slice.
        std::unique_ptr<TDownloadThread> thread;
        // In WorkerList: started and not stopped; only its reports are handled.
        bool active;
        // The last failure it reported, told once its run has ended.
        DownloadResult failure = drNone;
        // The videos of a playlist page its run failed on.
        QList<YtdlpEntry> entries = {};
    };

    std::unique_ptr<TDownloadThread> CreateWorker(const DownloadItemPtr &item, std::uint64_t id);
    // Makes the folder of the item's file, unless it is among the folders
    // already made, and a worker, and starts it. Throws KavioError,
    // changing nothing, when there is no thread to run it on.
    std::unique_ptr<TDownloadThread> StartWorker(const DownloadItemPtr &item, std::uint64_t id,
                                                 QSet<QString> &folders);
    // Starts waiting starts in order until none waits or StartSlice is
    // spent (one at least); asks for the next slice when some still wait.
    // Throws as StartWorker, having withdrawn the failed start and every
    // waiting one.
    void StartWaiting();
    void StartWaitingLater();
    // Asks for StartWaiting in a next turn of the event loop, once.
    void StartWaitingSoon();
    bool HasRoom() const;
    // The waiting start to make next: the first in the queue without a
    // limit, else the one whose row comes first.
    std::deque<std::uint64_t>::iterator NextWaiting();
    // Marks the items still waiting as queued, once there is no room.
    void MarkQueued();
    // Puts the item's start at the end of the queue.
    void Enqueue(const DownloadItemPtr &item);
    void WithdrawWaiting();
    bool IsActive(std::uint64_t id) const;

    void HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName, bool video,
                             const QByteArray &validator, std::int64_t total, const QString &siteName,
                             bool titled);
    void HandleProgress(std::uint64_t id, TDownloadItem *item, ProgressSlot &slot);
    void HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase);
    void HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                     const QString &cause, const QList<YtdlpEntry> &entries);
    void HandleFinished(std::uint64_t id);

    // Deletes the ended workers whose runs have let go of them.
    void DeleteLeftWorkers();

    DownloadListModel &m_list;
    const Clock &m_clock;
    // Ended workers whose runs were still on their way out.
    std::vector<std::unique_ptr<TDownloadThread>> m_leaving;
    bool m_leavingLookQueued = false;
    // Every worker not yet released, stopped ones too, by id: every report
    // looks its worker up.
    std::unordered_map<std::uint64_t, Worker> m_workers;
    // The starts waiting for a slice, in order.
    std::deque<std::uint64_t> m_waiting;
    bool m_sliceQueued = false;
    int m_maxRunning = 0;
    std::uint64_t m_nextId = 1;
};

}  // namespace kavio
