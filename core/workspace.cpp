/*
 * Keeps a private folder of fixed-name files under GetTempDir() and uses a file lock to tell
 * whether a conversion runs. Create has to come before WriteConverter and TakeMarker, since
 * neither makes the folder. The exclusive lock TakeMarker returns is what MarkerHeld probes for,
 * and Clean consults that probe before it removes a job's files.
 */
#include "core/workspace.h"

#include "core/ffmpeg.h"
#include "core/kavio_error.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kavio::Workspace {

QString Folder()
{
    return GetTempDir() + QStringLiteral("kavXtmp/");
}

QString FilePath(const QString &name)
{
    return Folder() + name;
}

void Create()
{
    const QString folder = Folder();
    if (!QDir().mkpath(folder))
        throw KavioError(QStringLiteral("Cannot create the folder %1").arg(folder));
    // mkpath also succeeds on a folder that already exists, so the mode is set on every call.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void WriteConverter()
{
    const QString target = FfmpegProgram();
    if (target.isEmpty())
        throw KavioError(QStringLiteral("ffmpeg was not found on the PATH"));

    const QString link = FilePath(ConverterName);
    // QFile::exists follows the link; a dangling one must go too.
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        QFile::remove(link);
    // The target is made absolute because a relative one would be resolved from the workspace
    // folder.
    if (!QFile::link(QFileInfo(target).absoluteFilePath(), link))
        throw KavioError(QStringLiteral("Cannot write %1").arg(link));
}

int TakeMarker()
{
    const QByteArray path = QFile::encodeName(FilePath(MarkerName));
    // Opened without O_TRUNC: the lock is not held yet, and truncating here would empty a running
    // job's marker.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        // close may overwrite errno, which callers read to tell a held marker from other failures.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool MarkerHeld()
{
    const QByteArray path = QFile::encodeName(FilePath(MarkerName));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A lock of its own open file, so that a job of this very process counts too.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void Clean(bool conversionRunning)
{
    QString folder;
    try {
        folder = Folder();
    } catch (const KavioError &) {
        return;  // nothing of ours can be there
    }
    const QString slot = QString::fromLatin1(SecondSlotName) + QLatin1Char('/');
    QStringList files{
        QString::fromLatin1(PlayerMovieName),
        slot + QString::fromLatin1(PlayerMovieName),
    };
    // For ".mp4" this adds "content.mp4" and "1/content.mp4".
    for (const char *extension : PlayedVideoExtensions) {
        const QString video = QString::fromLatin1(PlayedVideoStem) + QLatin1String(extension);
        files << video << slot + video;
    }
    if (!conversionRunning && !MarkerHeld()) {
        files << QString::fromLatin1(ConverterName) << QString::fromLatin1(BatchName)
              << QString::fromLatin1(ProgressName) << QString::fromLatin1(LogName) << QString::fromLatin1(EndName);
    }
    for (const QString &name : files) {
        const QFileInfo info(folder + name);
        if (info.exists() || info.isSymLink())
            QFile::remove(info.filePath());
    }
    QDir dir(folder);
    // rmdir removes only empty folders, so the slot goes first; left inside, it would keep the
    // workspace.
    dir.rmdir(QString::fromLatin1(SecondSlotName));
    QDir().rmdir(folder);
}

}  // namespace kavio::Workspace
