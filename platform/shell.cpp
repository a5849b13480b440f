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

QtShell g_qtShell;
Shell *g_shell = nullptr;

}  // namespace

Shell &DesktopShell()
{
    return g_shell ? *g_shell : g_qtShell;
}

Shell *SetShell(Shell *shell)
{
    Shell *previous = g_shell;
    g_shell = shell;
    return previous;
}

void OpenHelpFile()
{
    DesktopShell().Open(QCoreApplication::applicationDirPath() + QStringLiteral("/KavioHelp.chm"));
}

}  // namespace kavio
