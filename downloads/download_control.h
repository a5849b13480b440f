#pragma once

#include "core/download_item.h"
#include "core/download_result.h"
#include "worker/worker_joiner.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kavio {

class DownloadListModel;
class TDownloadThread;

// The window's side of downloading: starts a worker per started item, keeps
// WorkerList, stops workers, and turns the workers' reports into item states,
// row cells and the Download button's caption.
//
// Reports are raised on the workers' threads; each is handed to the thread
// that owns this object with the values it had when raised, and handled
// there in the order its worker raised them. A report of a worker that has
// been stopped is dropped. A worker that has ended is released once its
// last report is handled: handed to a joiner thread, which joins and deletes
// it, so that the window never waits for a worker on its way out. The
// destructor ends and joins every worker.
class DownloadControl : public QObject {
    Q_OBJECT
public:
    explicit DownloadControl(DownloadListModel &list, QObject *parent = nullptr);
    ~DownloadControl() override;

    // Creates the folder of the item's file and starts a worker for it.
    // Throws KavioError, changing nothing of the item, when no
    // thread can be started.
    void StartDownload(const DownloadItemPtr &item);
    // Stops the item's download and makes it idle; the partial file stays.
    void StopDownload(const DownloadItemPtr &item);
    // Terminates the item's workers and forgets them; their reports are dropped.
    void StopWorkerOf(const TDownloadItem *item);
    // Starts every selected row's item that is not downloading, in row
    // order; a start that throws ends the command there.
    void StartSelected(const QList<int> &selectedRows);
    // Removes the rows (stopping their workers), highest first so the others
    // keep their places. Files on disk are never touched.
    void DeleteRows(QList<int> rows);
    bool IsAnyDownloading() const;

    // Workers started and not stopped (WorkerList), for tests and diagnostics.
    int WorkerCount() const;
    // Workers not yet deleted: stopped ones and those on their way out too.
    int LiveWorkerCount() const { return int(m_workers.size()) + m_joiner.Pending(); }

    // Seconds of silence after which a transfer counts as cut, and the first
    // wait before a cut transfer is taken up again (tests shorten them).
    int StallTimeoutSeconds = 60;
    int ResumeDelayMs = 1000;

signals:
    // The Download button's new caption.
    void DownloadCaptionChanged(const QString &caption);

private:
    struct Worker {
        std::uint64_t id;
        std::unique_ptr<TDownloadThread> thread;
        // In WorkerList: started and not stopped; only its reports are handled.
        bool active;
    };

    std::unique_ptr<TDownloadThread> CreateWorker(const DownloadItemPtr &item, std::uint64_t id);
    std::vector<Worker>::iterator Find(std::uint64_t id);
    bool IsActive(std::uint64_t id) const;

    void HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName);
    void HandleProgress(std::uint64_t id, TDownloadItem *item, bool pagePhase, std::int64_t total,
                        std::int64_t received);
    void HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase);
    void HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                     const QString &cause);
    void HandleFinished(std::uint64_t id);

    DownloadListModel &m_list;
    WorkerJoiner m_joiner;
    // Every worker not yet released, stopped ones too.
    std::vector<Worker> m_workers;
    std::uint64_t m_nextId = 1;
};

}  // namespace kavio
