#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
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

void OpenHelpFile()
{
    DesktopShell().Open(QCoreApplication::applicationDirPath() + QStringLiteral("/KavioHelp.chm"));
}

}  // namespace kavio
