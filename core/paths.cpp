#include "core/paths.h"

#include "core/kavio_error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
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

QString GetTempDir()
{
    const QString folder = TempBase() + QStringLiteral("/kavio-%1").arg(geteuid());
    const QByteArray native = QFile::encodeName(folder);

    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw KavioError(QStringLiteral("Cannot create the temporary folder %1: %2")
                             .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));

    struct stat st {};
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        throw KavioError(QStringLiteral("The temporary folder %1 is not a private folder of this user").arg(folder));
    // Ours, but left open by someone's umask or chmod: close it again.
    if ((st.st_mode & 077) != 0 && chmod(native.constData(), 0700) != 0)
        throw KavioError(QStringLiteral("Cannot make the temporary folder %1 private").arg(folder));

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
