#include "downloads/download_control.h"

#include "downloads/download_list_model.h"
#include "downloads/list_cells.h"
#include "worker/download_thread.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace kavio {

DownloadControl::DownloadControl(DownloadListModel &list, QObject *parent) : QObject(parent), m_list(list) {}

DownloadControl::~DownloadControl()
{
    // Ask every worker to end first, then join them: all end together, at once.
    for (TDownloadThread *thread : std::as_const(m_all))
        thread->Terminate();
    for (TDownloadThread *thread : std::as_const(m_all)) {
        thread->WaitForEnd();
        delete thread;
    }
}

TDownloadThread *DownloadControl::CreateWorker(const DownloadItemPtr &item, std::uint64_t id)
{
    auto *thread = new TDownloadThread;
    thread->PageUrl = item->Url;
    thread->FileName = item->FilePath;
    thread->Item = item;
    thread->StallTimeoutSeconds = StallTimeoutSeconds;

    // Each receiver runs on the worker's thread: it captures what the report
    // needs and queues the handling to this object's thread, which keeps the
    // worker's order.
    TDownloadItem *raw = item.get();
    thread->OnTransferStart = [this, id, raw](TDownloadThread *) {
        QMetaObject::invokeMethod(this, [=, this] { HandleTransferStart(id, raw); }, Qt::QueuedConnection);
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
    thread->OnRunEnded = [this, id](TDownloadThread *sender) {
        QMetaObject::invokeMethod(this, [=, this] { HandleFinished(id, sender); }, Qt::QueuedConnection);
    };
    return thread;
}

void DownloadControl::StartDownload(const DownloadItemPtr &item)
{
    item->LastPercent = 111;
    item->Started = true;
    QDir().mkpath(QFileInfo(item->FilePath).absolutePath());
    item->Downloading = true;
    const std::uint64_t id = m_nextId++;
    TDownloadThread *thread = CreateWorker(item, id);
    m_workers.append({id, thread});
    m_all.append(thread);
    emit DownloadCaptionChanged(QStringLiteral("Stop"));
    thread->Resume();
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
    for (qsizetype i = 0; i < m_workers.size();) {
        TDownloadThread *thread = m_workers[i].thread;
        if (thread->Item.get() != item) {
            ++i;
            continue;
        }
        thread->Terminate();
        m_workers.removeAt(i);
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

bool DownloadControl::IsActive(std::uint64_t id) const
{
    return std::any_of(m_workers.begin(), m_workers.end(), [id](const Worker &w) { return w.id == id; });
}

void DownloadControl::HandleTransferStart(std::uint64_t id, TDownloadItem *item)
{
    if (!IsActive(id))
        return;
    item->Downloading = true;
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
    if (!IsActive(id))
        return;
    auto it = std::find_if(m_workers.begin(), m_workers.end(), [id](const Worker &w) { return w.id == id; });
    it->thread->Terminate();
    item->Downloading = false;
    item->Downloaded = false;
    item->ResultCode = code;
    item->HttpStatus = httpStatus;
    item->Cause = cause;
    emit DownloadCaptionChanged(QStringLiteral("Download"));

    const int row = m_list.IndexOf(item);
    const QString text = ResultCellText(code, httpStatus);
    if (row < 0 || text.isEmpty())
        return;
    m_list.SetCell(row, ColGetFrom, text);
    m_list.SetCell(row, ColStatus, QStringLiteral("error"));
}

void DownloadControl::HandleFinished(std::uint64_t id, TDownloadThread *thread)
{
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(), [id](const Worker &w) { return w.id == id; }),
                    m_workers.end());
    // The worker may still be on its way out of its thread, at its lower
    // priority: the window does not wait for it but looks again shortly.
    if (!thread->WaitForEnd(0)) {
        QTimer::singleShot(10, this, [this, id, thread] { HandleFinished(id, thread); });
        return;
    }
    m_all.removeOne(thread);
    delete thread;
}

}  // namespace kavio
