#include "downloads/download_control.h"

#include "downloads/download_list_model.h"
#include "history/download_history.h"
#include "worker/download_thread.h"
#include "worker/rule_pool.h"
#include "worker/transfer_engine.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

namespace kavio {

bool FileInTheWay(const TDownloadItem &item)
{
    if (item.MayReplaceFile)
        return false;
    const QFileInfo file(item.FilePath);
    return file.exists() || file.isSymLink();
}

DownloadControl::DownloadControl(DownloadListModel &list, const Clock &clock, QObject *parent)
    : QObject(parent), m_list(list), m_clock(clock)
{
    // Their threads are made now, before anything else's.
    TransferEngine::Instance();
    RulePool::Instance();
}

DownloadControl::~DownloadControl()
{
    // Ask every worker to end first, then wait: all end together, at once.
    for (const auto &[id, worker] : m_workers) {
        if (worker.thread)
            worker.thread->Terminate();
    }
    m_workers.clear();
    m_leaving.clear();
}

void DownloadControl::DeleteLeftWorkers()
{
    std::erase_if(m_leaving, [](const std::unique_ptr<TDownloadThread> &worker) { return worker->Released(); });
    // A run lets go a moment after its last report: looked at again soon.
    if (!m_leaving.empty() && !m_leavingLookQueued) {
        m_leavingLookQueued = true;
        QTimer::singleShot(1, this, [this] {
            m_leavingLookQueued = false;
            DeleteLeftWorkers();
        });
    }
}

// The progress of one worker that the window has not taken yet. A worker's
// progress reports overwrite it until the window takes it or another kind of
// report follows, so that at most one progress report of a worker waits in
// the window's queue however fast the worker reports, and each is handled
// in its place among the worker's reports with the last values raised there.
struct DownloadControl::ProgressSlot {
    std::mutex mutex;
    bool open = true;  // the worker may still overwrite it
    bool pagePhase = false;
    std::int64_t received = 0;
};

namespace {

// The worker's side of its progress slots; raised by its run, one report
// after the other.
class ProgressMerger {
public:
    using Slot = std::shared_ptr<DownloadControl::ProgressSlot>;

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
        m_current = std::make_shared<DownloadControl::ProgressSlot>();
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
    static void Write(DownloadControl::ProgressSlot &slot, bool pagePhase, std::int64_t received)
    {
        slot.pagePhase = pagePhase;
        slot.received = received;
    }

    Slot m_current;
};

}  // namespace

std::unique_ptr<TDownloadThread> DownloadControl::CreateWorker(const DownloadItemPtr &item, std::uint64_t id)
{
    std::unique_ptr<TDownloadThread> thread = MakeWorker(item);
    thread->StallTimeoutSeconds = StallTimeoutSeconds;
    thread->ResumeDelayMs = ResumeDelayMs;
    thread->Connections = Connections;
    thread->UseYtdlp = UseYtdlp;
    thread->Ytdlp = Ytdlp;

    // Each receiver runs where the worker's run is: it captures what the
    // report needs and queues the handling to this object's thread, which
    // keeps the worker's order.
    TDownloadItem *raw = item.get();
    auto merger = std::make_shared<ProgressMerger>();
    // A rule may have given the video another extension: the start of a
    // transfer carries the file the worker writes, for the item to follow.
    thread->OnTransferStart = [this, id, raw, merger](TDownloadThread *sender) {
        merger->Seal();
        const QString fileName = sender->FileName;
        const bool video = !raw->PagePhase;
        const QByteArray validator = sender->AnswerValidator();
        const std::int64_t total = raw->TotalSize;
        const QString siteName = sender->SiteName();
        const bool titled = !sender->Title().isEmpty();
        QMetaObject::invokeMethod(
            this, [=, this] { HandleTransferStart(id, raw, fileName, video, validator, total, siteName, titled); },
            Qt::QueuedConnection);
    };
    thread->OnProgress = [this, id, raw, merger](TDownloadThread *, std::int64_t, std::int64_t received) {
        if (auto slot = merger->Raise(raw->PagePhase, received))
            QMetaObject::invokeMethod(this, [=, this] { HandleProgress(id, raw, *slot); }, Qt::QueuedConnection);
    };
    thread->OnTransferEnd = [this, id, raw, merger](TDownloadThread *) {
        merger->Seal();
        const bool pagePhase = raw->PagePhase;
        QMetaObject::invokeMethod(this, [=, this] { HandleTransferEnd(id, raw, pagePhase); }, Qt::QueuedConnection);
    };
    thread->OnError = [this, id, raw, merger](TDownloadThread *sender, DownloadResult code, int httpStatus) {
        merger->Seal();
        const QString cause = sender->ErrorCause();
        const QList<YtdlpEntry> entries = sender->PlaylistEntries();
        QMetaObject::invokeMethod(this, [=, this] { HandleError(id, raw, code, httpStatus, cause, entries); },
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
    Enqueue(item);
    StartWaiting();
    emit DownloadCaptionChanged(QStringLiteral("Stop"));
}

void DownloadControl::Enqueue(const DownloadItemPtr &item)
{
    // A failed run's worker may still be on its way out: what it has yet
    // to report is not the new run's.
    StopWorkerOf(item.get());
    // Downloading from now on, so that no second start takes it.
    item->Downloading = true;
    m_list.ItemChanged(item.get());
    const std::uint64_t id = m_nextId++;
    m_workers.emplace(id, Worker{item, nullptr, true});
    m_waiting.push_back(id);
}

std::unique_ptr<TDownloadThread> DownloadControl::StartWorker(const DownloadItemPtr &item, std::uint64_t id,
                                                              QSet<QString> &folders)
{
    const QString folder = QFileInfo(item->FilePath).absolutePath();
    if (!folders.contains(folder)) {
        QDir().mkpath(folder);
        folders.insert(folder);
    }
    std::unique_ptr<TDownloadThread> thread = CreateWorker(item, id);
    thread->Resume();
    item->Started = true;
    item->Downloading = true;
    if (std::exchange(item->Queued, false))
        m_list.ItemChanged(item.get());
    return thread;
}

void DownloadControl::StartWaiting()
{
    const std::int64_t start = m_clock.NowNs();
    QSet<QString> folders;
    while (!m_waiting.empty() && HasRoom()) {
        const auto next = NextWaiting();
        const std::uint64_t id = *next;
        const auto it = m_workers.find(id);
        try {
            it->second.thread = StartWorker(it->second.item, id, folders);
        } catch (...) {
            WithdrawWaiting();
            throw;
        }
        m_waiting.erase(next);
        if (m_clock.NowNs() - start >= StartSlice.count())
            break;
    }
    if (m_waiting.empty())
        return;
    if (HasRoom())
        StartWaitingSoon();
    else
        MarkQueued();
}

void DownloadControl::StartWaitingSoon()
{
    if (m_sliceQueued)
        return;
    m_sliceQueued = true;
    QMetaObject::invokeMethod(this, &DownloadControl::StartWaitingLater, Qt::QueuedConnection);
}

bool DownloadControl::HasRoom() const
{
    return m_maxRunning <= 0 || RunningCount() < m_maxRunning;
}

std::deque<std::uint64_t>::iterator DownloadControl::NextWaiting()
{
    // Without a limit every start is made within moments, in the order asked.
    if (m_maxRunning <= 0 || m_waiting.size() == 1)
        return m_waiting.begin();
    std::unordered_map<const TDownloadItem *, std::deque<std::uint64_t>::iterator> waiting;
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        waiting.emplace(m_workers.at(*it).item.get(), it);
    for (const DownloadItemPtr &item : m_list.Items()) {
        if (const auto found = waiting.find(item.get()); found != waiting.end())
            return found->second;
    }
    return m_waiting.begin();
}

void DownloadControl::MarkQueued()
{
    for (const std::uint64_t id : m_waiting) {
        TDownloadItem *item = m_workers.at(id).item.get();
        if (!std::exchange(item->Queued, true))
            m_list.ItemChanged(item);
    }
}

void DownloadControl::SetMaxRunning(int limit)
{
    m_maxRunning = std::max(0, limit);
    if (!m_waiting.empty())
        StartWaitingSoon();
}

int DownloadControl::RunningCount() const
{
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const auto &entry) {
        const Worker &worker = entry.second;
        return worker.active && worker.thread && worker.item->Downloading;
    }));
}

void DownloadControl::StartWaitingLater()
{
    m_sliceQueued = false;
    try {
        StartWaiting();
    } catch (const std::exception &error) {
        emit StartFailed(QString::fromUtf8(error.what()));
    }
}

void DownloadControl::WithdrawWaiting()
{
    for (const std::uint64_t id : m_waiting) {
        const auto it = m_workers.find(id);
        it->second.item->Downloading = false;
        it->second.item->Queued = false;
        m_list.ItemChanged(it->second.item.get());
        m_workers.erase(it);
    }
    m_waiting.clear();
}

void DownloadControl::StopDownload(const DownloadItemPtr &item)
{
    item->Downloading = false;
    item->Downloaded = false;
    StopWorkerOf(item.get());
    m_list.ItemChanged(item.get());
    emit DownloadCaptionChanged(QStringLiteral("Download"));
}

void DownloadControl::StopWorkerOf(const TDownloadItem *item)
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        Worker &worker = it->second;
        if (!worker.active || worker.item.get() != item) {
            ++it;
        } else if (!worker.thread) {
            // Its start still waits: it never will.
            std::erase(m_waiting, it->first);
            worker.item->Queued = false;
            it = m_workers.erase(it);
        } else {
            worker.thread->Terminate();
            worker.active = false;
            ++it;
            // Its place among the running is free.
            if (!m_waiting.empty())
                StartWaitingSoon();
        }
    }
}

void DownloadControl::StartSelected(const QList<int> &selectedRows)
{
    QList<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    QList<std::uint64_t> ids;
    for (int row : rows) {
        const DownloadItemPtr item = m_list.Item(row);
        if (item->Downloading)
            continue;
        Enqueue(item);
        ids << m_waiting.back();
    }
    if (ids.isEmpty())
        return;
    // Told once, also when a start throws after others of the command ran.
    const auto tellCaption = qScopeGuard([&] {
        if (std::any_of(ids.begin(), ids.end(), [this](std::uint64_t id) { return m_workers.contains(id); }))
            emit DownloadCaptionChanged(QStringLiteral("Stop"));
    });
    StartWaiting();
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
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const auto &entry) { return entry.second.active; }));
}

bool DownloadControl::HasWorkerOf(const TDownloadItem *item) const
{
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [item](const auto &entry) { return entry.second.item.get() == item; });
}

bool DownloadControl::IsActive(std::uint64_t id) const
{
    const auto it = m_workers.find(id);
    return it != m_workers.end() && it->second.active;
}

void DownloadControl::HandleTransferStart(std::uint64_t id, TDownloadItem *item, const QString &fileName, bool video,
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
    if (!IsActive(id))
        return;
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
    // The worker named the file after the video's title, on a name free
    // in the folder: the row takes that name.
    if (video && titled && item->TakesTitle) {
        item->Name = QFileInfo(fileName).completeBaseName();
        item->TakesTitle = false;
    }
    m_list.ItemChanged(item);
}

void DownloadControl::HandleProgress(std::uint64_t id, TDownloadItem *item, ProgressSlot &slot)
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
        m_list.UpdateProgress(item, received, pagePhase);
}

void DownloadControl::HandleTransferEnd(std::uint64_t id, TDownloadItem *item, bool pagePhase)
{
    if (!IsActive(id) || !item->Downloaded || pagePhase)
        return;
    // Held here: a listener may delete the row.
    const DownloadItemPtr finished = m_workers.at(id).item;
    item->Downloading = false;
    m_list.ItemChanged(item);
    if (!m_waiting.empty())
        StartWaitingSoon();
    emit DownloadCaptionChanged(QStringLiteral("Downloaded"));
    if (History)
        RecordDownload(*History, *finished, m_workers.at(id).thread->Title(), m_workers.at(id).thread->VideoId());
    emit DownloadFinished(finished->Name);
    emit ItemDownloaded(finished);
}

void DownloadControl::HandleError(std::uint64_t id, TDownloadItem *item, DownloadResult code, int httpStatus,
                                  const QString &cause, const QList<YtdlpEntry> &entries)
{
    const auto it = m_workers.find(id);
    if (it == m_workers.end() || !it->second.active)
        return;
    it->second.thread->Terminate();
    item->Downloading = false;
    item->Downloaded = false;
    item->ResultCode = code;
    item->HttpStatus = httpStatus;
    item->Cause = CauseBeside(code, httpStatus, cause);
    it->second.failure = code;
    it->second.entries = entries;
    m_list.ItemChanged(item);
    if (!m_waiting.empty())
        StartWaitingSoon();
    emit DownloadCaptionChanged(QStringLiteral("Download"));
}

void DownloadControl::HandleFinished(std::uint64_t id)
{
    const auto it = m_workers.find(id);
    if (it == m_workers.end())
        return;
    // A rule may fail after a first failure of its own; the last one stands.
    const bool failed = it->second.active && it->second.failure != drNone;
    if (failed)
        emit DownloadFailed(it->second.item->Name, it->second.failure);
    const DownloadItemPtr item = it->second.item;
    const QList<YtdlpEntry> entries = failed ? it->second.entries : QList<YtdlpEntry>{};
    // Its run raises nothing more, but may not have let go of it yet.
    if (!it->second.thread->Released())
        m_leaving.push_back(std::move(it->second.thread));
    m_workers.erase(it);
    emit WorkerGone(item.get());
    DeleteLeftWorkers();
    if (!m_waiting.empty())
        StartWaitingSoon();
    // Told once the worker is gone: a receiver may ask the user, and the
    // events handled while the question is open must not find it half released.
    if (!entries.isEmpty())
        emit PlaylistRead(item, entries);
}

}  // namespace kavio
