#include "core/workspace.h"

#include "core/kavio_error.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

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
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void WriteConverter()
{
    const QString target = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (target.isEmpty())
        throw KavioError(QStringLiteral("ffmpeg was not found on the PATH"));

    const QString link = FilePath(ConverterName);
    // QFile::exists follows the link; a dangling one must go too.
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        QFile::remove(link);
    if (!QFile::link(QFileInfo(target).absoluteFilePath(), link))
        throw KavioError(QStringLiteral("Cannot write %1").arg(link));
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
        QString::fromLatin1(PlayedVideoName),
        slot + QString::fromLatin1(PlayerMovieName),
        slot + QString::fromLatin1(PlayedVideoName),
    };
    if (!conversionRunning) {
        files << QString::fromLatin1(ConverterName) << QString::fromLatin1(BatchName)
              << QString::fromLatin1(ProgressName) << QString::fromLatin1(LogName);
    }
    for (const QString &name : files) {
        const QFileInfo info(folder + name);
        if (info.exists() || info.isSymLink())
            QFile::remove(info.filePath());
    }
    QDir dir(folder);
    dir.rmdir(QString::fromLatin1(SecondSlotName));
    QDir().rmdir(folder);
}

}  // namespace kavio::Workspace
