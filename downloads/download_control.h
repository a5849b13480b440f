#pragma once

#include "core/download_item.h"
#include "core/download_result.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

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
// last report is handled; the destructor ends and joins every worker.
class DownloadControl : public QObject {
    Q_OBJECT
public:
    explicit DownloadControl(DownloadListModel &list, QObject *parent = nullptr);
    ~DownloadControl() override;

    // Creates the folder of the item's file and starts a worker for it.
    void StartDownload(const DownloadItemPtr &item);
    // Stops the item's download and makes it idle; the partial file stays.
    void StopDownload(const DownloadItemPtr &item);
    // Terminates the item's workers and forgets them; their reports are dropped.
    void StopWorkerOf(const TDownloadItem *item);
    // Starts every selected row's item that is not downloading, in row order.
    void StartSelected(const QList<int> &selectedRows);
    // Removes the rows (stopping their workers), highest first so the others
    // keep their places. Files on disk are never touched.
    void DeleteRows(QList<int> rows);
    bool IsAnyDownloading() const;

    // Workers started and not stopped, for tests and diagnostics.
    int WorkerCount() const { return int(m_workers.size()); }

    // Seconds of silence after which a transfer counts as cut (tests shorten it).
    int StallTimeoutSeconds = 60;

signals:
    // The Download button's new caption.
    void DownloadCaptionChanged(const QString &caption);

private:
    struct Worker {
        std::uint64_t id;
        TDownloadThread *thread;
    };

    TDownloadThread *CreateWorker(const DownloadItemPtr &item, std::uint64_t id);
    bool IsActive(std::uint64_t id) const;
    void Retire(TDownloadThread *thread);

    void HandleTransferStart(std::uint64_t id, TDownloadItem *item);
    void HandleProgress(std::uint64_t id, TDownloadItem *item, bool pagePhase, std::int64_t total,
                        std::int64_t received);
    void HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase);
    void HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                     const QString &cause);
    void HandleFinished(std::uint64_t id, TDownloadThread *thread);

    DownloadListModel &m_list;
    QList<Worker> m_workers;         // WorkerList
    QList<TDownloadThread *> m_all;  // every worker not yet released, stopped ones too
    std::uint64_t m_nextId = 1;
};

}  // namespace kavio
