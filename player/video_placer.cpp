#include "player/video_placer.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace kavio {

namespace {

constexpr qint64 kChunk = 1 << 20;

std::filesystem::path NativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

enum class CopyEnd { Done, Failed, Cancelled };

// Copies in chunks, asking between them whether to stop.
CopyEnd CopyData(QFile &from, QFileDevice &to, const CancelCheck &cancelled)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (cancelled())
            return CopyEnd::Cancelled;
        const qint64 read = from.read(buffer.data(), buffer.size());
        if (read == 0)
            return to.flush() ? CopyEnd::Done : CopyEnd::Failed;
        if (read < 0 || to.write(buffer.constData(), read) != read)
            return CopyEnd::Failed;
    }
}

bool LinkFile(const QString &source, const QString &target)
{
    // A link to a symbolic link would carry its (maybe relative) target
    // into the slot; the file itself is meant.
    const QString file = QFileInfo(source).canonicalFilePath();
    if (file.isEmpty())
        return false;
    std::error_code error;
    std::filesystem::create_hard_link(NativePath(file), NativePath(target), error);
    return !error;
}

PlaceOutcome CopyFile(const QString &source, const QString &target, const CancelCheck &cancelled)
{
    QFile from(source);
    QFile to(target);
    // NewOnly: a file that appeared at target meanwhile is not written through.
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return PlaceOutcome::Failed;
    CopyEnd end = CopyData(from, to, cancelled);
    to.close();
    if (end == CopyEnd::Done && to.error() != QFileDevice::NoError)
        end = CopyEnd::Failed;
    if (end == CopyEnd::Done)
        return PlaceOutcome::Copied;
    QFile::remove(target);
    return end == CopyEnd::Cancelled ? PlaceOutcome::Cancelled : PlaceOutcome::Failed;
}

}  // namespace

PlaceOutcome PlaceVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled,
                            bool mayLink)
{
    if (cancelled())
        return PlaceOutcome::Cancelled;
    std::error_code error;
    std::filesystem::remove(NativePath(target), error);
    if (error)
        return PlaceOutcome::Failed;
    if (mayLink && LinkFile(source, target))
        return PlaceOutcome::Linked;
    return CopyFile(source, target, cancelled);
}

bool CopyVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled)
{
    QFile from(source);
    if (!QFileInfo(source).isFile() || !from.open(QIODevice::ReadOnly))
        return false;
    QSaveFile to(target);
    if (!to.open(QIODevice::WriteOnly))
        return false;
    if (CopyData(from, to, cancelled) != CopyEnd::Done) {
        to.cancelWriting();
        return false;
    }
    return to.commit();
}

VideoPlacer::VideoPlacer(bool mayLink, QObject *parent)
    : QObject(parent), m_mayLink(mayLink), m_thread([this] { RunJobs(); })
{
}

VideoPlacer::~VideoPlacer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        if (m_placing)
            *m_placing = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void VideoPlacer::Enqueue(std::function<void()> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void VideoPlacer::RunJobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
            if (m_closing)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void VideoPlacer::Report(std::function<void()> report)
{
    {
        const std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
    }
    // The reports themselves go through the mutex above, which the race
    // checker sees; Qt's event queue only carries the call.
    QMetaObject::invokeMethod(this, "DeliverReports", Qt::QueuedConnection);
}

void VideoPlacer::DeliverReports()
{
    std::deque<std::function<void()>> reports;
    {
        const std::lock_guard lock(m_mutex);
        reports.swap(m_reports);
    }
    for (const auto &report : reports)
        report();
}

int VideoPlacer::Place(const QString &source, const QString &target)
{
    if (m_placing)
        *m_placing = true;
    m_placing = std::make_shared<std::atomic<bool>>(false);
    const int job = ++m_lastJob;
    Enqueue([this, job, source, target, cancel = m_placing, mayLink = m_mayLink] {
        const PlaceOutcome outcome = PlaceVideoFile(source, target, [&cancel] { return cancel->load(); }, mayLink);
        Report([this, job, outcome] { emit Placed(job, outcome); });
    });
    return job;
}

void VideoPlacer::CopyOut(const QString &source, const QString &target)
{
    Enqueue([this, source, target] {
        const bool copied = CopyVideoFile(source, target, [this] { return m_closing.load(); });
        Report([this, target, copied] { emit CopiedOut(target, copied); });
    });
}

}  // namespace kavio
