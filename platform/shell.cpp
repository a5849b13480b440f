#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kavio {

namespace {

class QtShell : public Shell {
public:
    void Open(const QString &fileOrUrl) override
    {
        const QUrl url = QDir::isAbsolutePath(fileOrUrl) ? QUrl::fromLocalFile(fileOrUrl) : QUrl(fileOrUrl);
        QDesktopServices::openUrl(url);
    }
};

}  // namespace

template <>
Shell &ServiceSlot<Shell>::Standard()
{
    static QtShell shell;
    return shell;
}

QString HelpFilePath(const QString &programFolder)
{
    const QString name = QStringLiteral("KavioHelp.html");
    const QDir folder(programFolder);
    const QString beside = QDir::cleanPath(folder.absoluteFilePath(name));
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(KAVIO_DATA_FROM_BIN "/") + name));
    return QFileInfo::exists(installed) ? installed : beside;
}

void OpenHelpFile()
{
    DesktopShell().Open(HelpFilePath(QCoreApplication::applicationDirPath()));
}

}  // namespace kavio
