#include "player/video_placer.h"

#include "core/workspace.h"
#include "player/play_slots.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kavio {

namespace {

constexpr qint64 kChunk = 1 << 20;

std::filesystem::path NativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A failure in plain words, as the rest of the program gives causes: "no
// space left on device".
QString PlainCause(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString PlainCause(int error)
{
    return PlainCause(QString::fromLocal8Bit(std::strerror(error)));
}

// A file opened for reading as it is at path, not through a link.
struct OpenedFile {
    int Fd = -1;
    int Error = 0;
    struct stat Stat {};
};

OpenedFile OpenNoLink(const QString &path)
{
    OpenedFile file;
    file.Fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file.Fd < 0 || fstat(file.Fd, &file.Stat) != 0) {
        file.Error = errno;
        if (file.Fd >= 0)
            ::close(file.Fd);
        file.Fd = -1;
    }
    return file;
}

Placement Ended(PlaceOutcome outcome, QString cause = {})
{
    Placement placement;
    placement.Outcome = outcome;
    placement.Cause = std::move(cause);
    return placement;
}

CopyResult CopyEnded(CopyOutcome outcome, QString cause = {})
{
    CopyResult result;
    result.Outcome = outcome;
    result.Cause = std::move(cause);
    return result;
}

FileId IdOf(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

enum class CopyEnd { Done, Failed, Cancelled };

// Copies in chunks, asking between them whether to stop.
CopyEnd CopyData(QFile &from, QFileDevice &to, const CancelCheck &cancelled, QString &cause)
{
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (cancelled())
            return CopyEnd::Cancelled;
        const qint64 read = from.read(buffer.data(), buffer.size());
        if (read < 0) {
            cause = PlainCause(from.errorString());
            return CopyEnd::Failed;
        }
        if (read == 0) {
            if (to.flush())
                return CopyEnd::Done;
            cause = PlainCause(to.errorString());
            return CopyEnd::Failed;
        }
        // A write cut short says nothing of why; the one after it, which
        // writes nothing, carries the system's cause (a full disk).
        for (qint64 done = 0; done < read;) {
            const qint64 wrote = to.write(buffer.constData() + done, read - done);
            if (wrote <= 0) {
                cause = PlainCause(to.errorString());
                return CopyEnd::Failed;
            }
            done += wrote;
        }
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

Placement CopyFile(const QString &source, const QString &target, const CancelCheck &cancelled)
{
    QFile from(source);
    QFile to(target);
    if (!from.open(QIODevice::ReadOnly))
        return Ended(PlaceOutcome::Failed, PlainCause(from.errorString()));
    // NewOnly: a file that appeared at target meanwhile is not written through.
    if (!to.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Ended(PlaceOutcome::Failed, PlainCause(to.errorString()));
    QString cause;
    CopyEnd end = CopyData(from, to, cancelled, cause);
    to.close();
    if (end == CopyEnd::Done && to.error() != QFileDevice::NoError) {
        end = CopyEnd::Failed;
        cause = PlainCause(to.errorString());
    }
    if (end == CopyEnd::Done)
        return Ended(PlaceOutcome::Copied);
    QFile::remove(target);
    if (end == CopyEnd::Cancelled)
        return Ended(PlaceOutcome::Cancelled);
    return Ended(PlaceOutcome::Failed, cause);
}

// Reads the leading bytes of what was placed: a media framework finds the
// kind of a file by its content, whatever its name, and would follow a
// playlist, a manifest or a session description to the files and addresses
// it names.
Placement Inspect(const QString &target, PlaceOutcome placed)
{
    const OpenedFile file = OpenNoLink(target);
    if (file.Fd < 0) {
        QFile::remove(target);
        return Ended(PlaceOutcome::Failed, PlainCause(file.Error));
    }
    QByteArray leading(SniffBytes, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < leading.size()) {
        const ssize_t got = ::read(file.Fd, leading.data() + have, size_t(leading.size() - have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(file.Fd);
            QFile::remove(target);
            return Ended(PlaceOutcome::Failed, PlainCause(error));
        }
        if (got == 0)
            break;
        have += got;
    }
    ::close(file.Fd);
    leading.truncate(have);
    // Only a container known by its leading bytes is let through: a media
    // framework also takes for a playlist a file that begins as one and
    // turns to binary bytes further on, which the sniffing calls unknown.
    const ContentKind kind = SniffContent(leading);
    if (!IsMediaContent(kind)) {
        QFile::remove(target);
        Placement refused = Ended(PlaceOutcome::Refused);
        refused.Content = kind;
        return refused;
    }
    Placement placement = Ended(placed);
    placement.Content = kind;
    placement.Placed = IdOf(file.Stat);
    return placement;
}

}  // namespace

Placement PlaceVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled, bool mayLink)
{
    if (cancelled())
        return Ended(PlaceOutcome::Cancelled);
    std::error_code error;
    std::filesystem::remove(NativePath(target), error);
    if (error)
        return Ended(PlaceOutcome::Failed, PlainCause(error.value()));
    if (mayLink && LinkFile(source, target))
        return Inspect(target, PlaceOutcome::Linked);
    const Placement copied = CopyFile(source, target, cancelled);
    if (copied.Outcome != PlaceOutcome::Copied)
        return copied;
    return Inspect(target, PlaceOutcome::Copied);
}

CopyResult CopyVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled,
                         const FileId *expected)
{
    const OpenedFile file = OpenNoLink(source);
    if (file.Fd < 0) {
        // Not there, or a link put in its place: there is no video to copy.
        if (file.Error == ENOENT || file.Error == ELOOP)
            return CopyEnded(CopyOutcome::NothingPlaced);
        return CopyEnded(CopyOutcome::Failed, PlainCause(file.Error));
    }
    QFile from;
    from.open(file.Fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!S_ISREG(file.Stat.st_mode) || (expected && IdOf(file.Stat) != *expected))
        return CopyEnded(CopyOutcome::NothingPlaced);
    QSaveFile to(target);
    if (!to.open(QIODevice::WriteOnly))
        return CopyEnded(CopyOutcome::Failed, PlainCause(to.errorString()));
    QString cause;
    const CopyEnd end = CopyData(from, to, cancelled, cause);
    if (end != CopyEnd::Done) {
        to.cancelWriting();
        return CopyEnded(CopyOutcome::Failed, end == CopyEnd::Cancelled ? QStringLiteral("cancelled") : cause);
    }
    if (!to.commit())
        return CopyEnded(CopyOutcome::Failed, PlainCause(to.errorString()));
    return CopyEnded(CopyOutcome::Copied);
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

// The kind of a file by its leading bytes, for a name that does not tell.
ContentKind SniffFile(const QString &path)
{
    const OpenedFile file = OpenNoLink(path);
    if (file.Fd < 0)
        return ContentKind::Unknown;
    QByteArray leading(SniffBytes, Qt::Uninitialized);
    const ssize_t got = ::read(file.Fd, leading.data(), size_t(leading.size()));
    ::close(file.Fd);
    return got > 0 ? SniffContent(QByteArrayView(leading.constData(), got)) : ContentKind::Unknown;
}

int VideoPlacer::Place(const QString &source, const QString &slotFolder)
{
    if (m_placing)
        *m_placing = true;
    m_placing = std::make_shared<std::atomic<bool>>(false);
    const int job = ++m_lastJob;
    Enqueue([this, job, source, slotFolder, cancel = m_placing, mayLink = m_mayLink] {
        // Whatever was there before is not this placement's video.
        m_placedFiles.erase(slotFolder);
        // The leading bytes are read here only when the name does not tell.
        const bool named = IsPlayedExtension(QLatin1Char('.') + QFileInfo(source).suffix());
        const QString extension = PlayedExtension(source, named ? ContentKind::Unknown : SniffFile(source));
        // A video an earlier request left here under another extension.
        for (const char *other : Workspace::PlayedVideoExtensions) {
            if (extension != QLatin1String(other)) {
                std::error_code ignored;
                std::filesystem::remove(NativePath(PlayedVideoPath(slotFolder, QLatin1String(other))), ignored);
            }
        }
        const QString target = PlayedVideoPath(slotFolder, extension);
        Placement placement = PlaceVideoFile(source, target, [&cancel] { return cancel->load(); }, mayLink);
        placement.Video = target;
        if (placement.Outcome == PlaceOutcome::Linked || placement.Outcome == PlaceOutcome::Copied)
            m_placedFiles[slotFolder] = {target, placement.Placed};
        Report([this, job, placement] { emit Placed(job, placement); });
    });
    return job;
}

void VideoPlacer::CopyOut(const QString &slotFolder, const QString &chosen)
{
    Enqueue([this, slotFolder, chosen] {
        const auto placed = m_placedFiles.find(slotFolder);
        QString target = chosen;
        CopyResult result = CopyEnded(CopyOutcome::NothingPlaced);
        if (placed != m_placedFiles.end()) {
            const QString &video = placed->second.Path;
            target = CopyTargetName(chosen, video.mid(video.lastIndexOf(QLatin1Char('.'))));
            result = CopyVideoFile(video, target, [this] { return m_closing.load(); }, &placed->second.Id);
        }
        Report([this, target, result] { emit CopiedOut(target, result); });
    });
}

}  // namespace kavio
