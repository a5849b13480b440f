#include "platform/shell.h"

#include "platform/service_slot.h"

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

QtShell g_qtShell;
ServiceSlot<Shell> g_slot(g_qtShell);

}  // namespace

Shell &DesktopShell()
{
    return g_slot.Get();
}

Shell *SetShell(Shell *shell)
{
    return g_slot.Replace(shell);
}

void OpenHelpFile()
{
    DesktopShell().Open(QCoreApplication::applicationDirPath() + QStringLiteral("/KavioHelp.chm"));
}

}  // namespace kavio
