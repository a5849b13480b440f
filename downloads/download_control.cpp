#include "downloads/download_control.h"

#include "downloads/download_list_model.h"
#include "downloads/list_cells.h"
#include "worker/download_thread.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kavio {

DownloadControl::DownloadControl(DownloadListModel &list, QObject *parent) : QObject(parent), m_list(list) {}

DownloadControl::~DownloadControl()
{
    // Ask every worker to end first, then join them: all end together, at once.
    for (const Worker &worker : m_workers)
        worker.thread->Terminate();
    m_workers.clear();
}

std::unique_ptr<TDownloadThread> DownloadControl::CreateWorker(const DownloadItemPtr &item, std::uint64_t id)
{
    std::unique_ptr<TDownloadThread> thread = MakeWorker(item);
    thread->StallTimeoutSeconds = StallTimeoutSeconds;
    thread->ResumeDelayMs = ResumeDelayMs;

    // Each receiver runs on the worker's thread: it captures what the report
    // needs and queues the handling to this object's thread, which keeps the
    // worker's order.
    TDownloadItem *raw = item.get();
    // A rule may have given the video another extension: the start of a
    // transfer carries the file the worker writes, for the item to follow.
    thread->OnTransferStart = [this, id, raw](TDownloadThread *sender) {
        const QString fileName = sender->FileName;
        QMetaObject::invokeMethod(this, [=, this] { HandleTransferStart(id, raw, fileName); }, Qt::QueuedConnection);
    };
    thread->OnProgress = [this, id, raw](TDownloadThread *, const QString &, std::int64_t total, std::int64_t received) {
        const bool pagePhase = raw->PagePhase;
        QMetaObject::invokeMethod(this, [=, this] { HandleProgress(id, raw, pagePhase, total, received); },
                                  Qt::QueuedConnection);
    };
    thread->OnTransferEnd = [this, id, raw](TDownloadThread *) {
        const bool pagePhase = raw->PagePhase;
        QMetaObject::invokeMethod(this, [=, this] { HandleTransferEnd(id, raw, pagePhase); }, Qt::QueuedConnection);
    };
    thread->OnError = [this, id, raw](TDownloadThread *sender, DownloadResult code, int httpStatus) {
        const QString cause = sender->ErrorCause();
        QMetaObject::invokeMethod(this, [=, this] { HandleError(id, raw, code, httpStatus, cause); },
                                  Qt::QueuedConnection);
    };
    // Queued after every report of the worker, so nothing of it arrives later.
    thread->OnRunEnded = [this, id](TDownloadThread *) {
        QMetaObject::invokeMethod(this, [=, this] { HandleFinished(id); }, Qt::QueuedConnection);
    };
    return thread;
}

void DownloadControl::StartDownload(const DownloadItemPtr &item)
{
    item->LastPercent = 111;
    QDir().mkpath(QFileInfo(item->FilePath).absolutePath());
    const std::uint64_t id = m_nextId++;
    std::unique_ptr<TDownloadThread> thread = CreateWorker(item, id);
    thread->Resume();
    item->Started = true;
    item->Downloading = true;
    m_workers.push_back({id, std::move(thread), true});
    emit DownloadCaptionChanged(QStringLiteral("Stop"));
}

void DownloadControl::StopDownload(const DownloadItemPtr &item)
{
    item->Downloading = false;
    item->Downloaded = false;
    StopWorkerOf(item.get());
    emit DownloadCaptionChanged(QStringLiteral("Download"));
}

void DownloadControl::StopWorkerOf(const TDownloadItem *item)
{
    for (Worker &worker : m_workers) {
        if (worker.active && worker.thread->Item.get() == item) {
            worker.thread->Terminate();
            worker.active = false;
        }
    }
}

void DownloadControl::StartSelected(const QList<int> &selectedRows)
{
    QList<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        const DownloadItemPtr item = m_list.Item(row);
        if (!item->Downloading)
            StartDownload(item);
    }
}

void DownloadControl::DeleteRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
        const DownloadItemPtr &item = m_list.Item(row);
        if (item->Downloading)
            StopWorkerOf(item.get());
        m_list.RemoveRow(row);
    }
}

bool DownloadControl::IsAnyDownloading() const
{
    const auto &items = m_list.Items();
    return std::any_of(items.begin(), items.end(), [](const DownloadItemPtr &item) { return item->Downloading; });
}

int DownloadControl::WorkerCount() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const Worker &w) { return w.active; }));
}

std::vector<DownloadControl::Worker>::iterator DownloadControl::Find(std::uint64_t id)
{
    return std::find_if(m_workers.begin(), m_workers.end(), [id](const Worker &w) { return w.id == id; });
}

bool DownloadControl::IsActive(std::uint64_t id) const
{
    return std::any_of(m_workers.begin(), m_workers.end(), [id](const Worker &w) { return w.id == id && w.active; });
}

void DownloadControl::HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName)
{
    if (!IsActive(id))
        return;
    item->Downloading = true;
    item->FilePath = fileName;
    const int row = m_list.IndexOf(item);
    if (row < 0)
        return;
    m_list.SetCell(row, ColSize, QStringLiteral("0"));
    const QString type = FormatName(item->Format);
    if (!type.isEmpty())
        m_list.SetCell(row, ColType, type);
}

void DownloadControl::HandleProgress(std::uint64_t id, TDownloadItem *item, bool pagePhase, std::int64_t total,
                                     std::int64_t received)
{
    if (IsActive(id))
        m_list.UpdateProgress(item, total, received, pagePhase);
}

void DownloadControl::HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase)
{
    if (!IsActive(id) || !item->Downloaded || pagePhase)
        return;
    item->Downloading = false;
    emit DownloadCaptionChanged(QStringLiteral("Downloaded"));
}

void DownloadControl::HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                                  const QString &cause)
{
    const auto it = Find(id);
    if (it == m_workers.end() || !it->active)
        return;
    it->thread->Terminate();
    item->Downloading = false;
    item->Downloaded = false;
    item->ResultCode = code;
    item->HttpStatus = httpStatus;
    item->Cause = CauseBeside(code, httpStatus, cause);
    emit DownloadCaptionChanged(QStringLiteral("Download"));

    const int row = m_list.IndexOf(item);
    const QString text = ResultCellText(code, httpStatus);
    if (row < 0 || text.isEmpty())
        return;
    m_list.SetCell(row, ColGetFrom, text);
    m_list.SetCell(row, ColStatus, QStringLiteral("error"));
}

void DownloadControl::HandleFinished(std::uint64_t id)
{
    const auto it = Find(id);
    if (it == m_workers.end())
        return;
    m_joiner.Release(std::move(it->thread));
    m_workers.erase(it);
}

}  // namespace kavio
