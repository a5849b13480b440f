#include "core/paths.h"

#include "core/kavio_error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

bool IsPrivateFolderOfOurs(const QByteArray &native)
{
    struct stat st {};
    return lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
           && (st.st_mode & 077) == 0;
}

// The folder the private one goes under. A TMPDIR that is unset, relative,
// missing or unusable falls back to /tmp rather than putting the private
// folder anywhere else.
QString TempBase()
{
    // Read here rather than through QDir::tempPath(), which turns a TMPDIR
    // naming a missing folder into an empty path.
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const QString base = QDir::cleanPath(QFile::decodeName(tmpdir));
    struct stat st {};
    // The root is no temporary folder, whatever TMPDIR says.
    if (tmpdir.startsWith('/') && base != QStringLiteral("/") && stat(tmpdir.constData(), &st) == 0
        && S_ISDIR(st.st_mode) && access(tmpdir.constData(), W_OK | X_OK) == 0)
        return base;
    return QStringLiteral("/tmp");
}

}  // namespace

namespace {

// A folder of ours, made private again when someone's umask or chmod left
// it open.
bool TightenedFolderOfOurs(const QByteArray &native)
{
    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(native.constData(), 0700) == 0;
}

// "kavio" in XDG_RUNTIME_DIR when that is the user's own private folder:
// nobody else can put a name there. Empty otherwise.
QString FolderInRuntimeDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.startsWith('/') || !IsPrivateFolderOfOurs(runtime))
        return {};
    const QString folder = QDir::cleanPath(QFile::decodeName(runtime)) + QStringLiteral("/kavio");
    const QByteArray native = QFile::encodeName(folder);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return TightenedFolderOfOurs(native) ? folder : QString();
}

// Where the run folder of an earlier run is remembered, so that every run
// (the window, kavio-get) finds the same one and a conversion an earlier
// run left running is seen.
QString RecordPath()
{
    return DataFolder() + QStringLiteral("run-folder");
}

// A folder of a random name in the temporary directory, as mkdtemp makes
// it: a name another user planted in advance is never ours, so it is
// passed over rather than blocking or steering the run. The one an earlier
// run made is taken again while it is still a private folder of ours.
QString RememberedFolderInTemp()
{
    const QString base = TempBase();
    const QString prefix = base + QStringLiteral("/kavio-%1-").arg(geteuid());
    if (!QDir().mkpath(DataFolder()))
        throw KavioError(QStringLiteral("Cannot create the folder %1").arg(DataFolder()));
    const int fd = open(QFile::encodeName(RecordPath()).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw KavioError(QStringLiteral("Cannot keep the name of the temporary folder in %1: %2")
                             .arg(RecordPath(), QString::fromLocal8Bit(std::strerror(errno))));
    // Two runs starting together make one folder, not two.
    flock(fd, LOCK_EX);
    char kept[4096];
    const ssize_t n = pread(fd, kept, sizeof kept - 1, 0);
    const QString earlier = n > 0 ? QFile::decodeName(QByteArray(kept, int(n)).trimmed()) : QString();
    QString folder;
    if (earlier.startsWith(prefix) && !earlier.mid(prefix.size()).contains(QLatin1Char('/'))
        && TightenedFolderOfOurs(QFile::encodeName(earlier))) {
        folder = earlier;
    } else {
        QByteArray pattern = QFile::encodeName(prefix + QStringLiteral("XXXXXX"));
        if (mkdtemp(pattern.data()) == nullptr) {
            const int error = errno;
            close(fd);
            throw KavioError(QStringLiteral("Cannot create a temporary folder in %1: %2")
                                 .arg(base, QString::fromLocal8Bit(std::strerror(error))));
        }
        folder = QFile::decodeName(pattern);
        const QByteArray line = pattern + '\n';
        if (ftruncate(fd, 0) != 0 || pwrite(fd, line.constData(), std::size_t(line.size()), 0) != line.size()) {
            // Only a later run loses: it makes a folder of its own.
        }
    }
    close(fd);
    return folder;
}

}  // namespace

QString GetTempDir()
{
    static std::mutex mutex;
    static QString key;
    static QString folder;
    const std::lock_guard lock(mutex);
    // Taken again when what it is chosen by changes (a test's environment).
    const QString now = QStringList{qEnvironmentVariable("XDG_RUNTIME_DIR"), qEnvironmentVariable("TMPDIR"),
                                    DataFolder()}
                            .join(QLatin1Char('\n'));
    if (now != key || folder.isEmpty() || !TightenedFolderOfOurs(QFile::encodeName(folder))) {
        folder = FolderInRuntimeDir();
        if (folder.isEmpty())
            folder = RememberedFolderInTemp();
        key = now;
    }
    return folder + QLatin1Char('/');
}

QString DataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Quillmere/Kavio/");
}

QString RunTimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && IsPrivateFolderOfOurs(runtime))
        return QDir::cleanPath(QFile::decodeName(runtime)) + QLatin1Char('/');
    return DataFolder();
}

void SaveResourceToFile(const QString &filePath, const QString &resource)
{
    QFile source(resource);
    if (!source.open(QIODevice::ReadOnly))
        throw KavioError(QStringLiteral("The resource %1 is missing").arg(resource));
    const QByteArray data = source.readAll();

    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        throw KavioError(QStringLiteral("Cannot write %1: %2").arg(filePath, file.errorString()));
}

}  // namespace kavio
