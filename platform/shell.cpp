/*
 * Opens files and web addresses through QDesktopServices, and shows a file in its folder through a
 * D-Bus call to the file manager. Open is also the fallback for ShowInFolder, both when the
 * service is not offered and when the call returns an error. OpenHelpFile goes through
 * DesktopShell(), so a replaced shell receives it too.
 */
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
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
        // fromLocalFile keeps characters such as # in a file name; parsed as a URL, the rest would
        // become a fragment.
        const QUrl url = QDir::isAbsolutePath(fileOrUrl) ? QUrl::fromLocalFile(fileOrUrl) : QUrl(fileOrUrl);
        QDesktopServices::openUrl(url);
    }

    void ShowInFolder(const QString &file) override
    {
        const QString folder = QFileInfo(file).absolutePath();
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.freedesktop.FileManager1");
        if (!bus.isConnected() || !IsOffered(bus, service)) {
            Open(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
        // Never waited for: a file manager that hangs must not hold the
        // window. One that fails leaves the folder to the desktop's "open".
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [this, watcher, folder] {
            if (watcher->isError())
                Open(folder);
            // Needed on success as well as on error, since the parent qApp would otherwise keep
            // every finished watcher until exit.
            watcher->deleteLater();
        });
    }

private:
    static bool IsOffered(const QDBusConnection &bus, const QString &service)
    {
        QDBusConnectionInterface *names = bus.interface();
        if (!names)
            return false;
        if (names->isServiceRegistered(service))
            return true;
        // A service that is not running still counts when the bus can start it, which the
        // ShowItems call then causes.
        const QDBusReply<QStringList> activatable = names->call(QStringLiteral("ListActivatableNames"));
        return activatable.isValid() && activatable.value().contains(service);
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
    // The macro must be a string literal, as it is joined to the slash at compile time. cleanPath
    // folds any parent steps: from /usr/bin, ../share/kavio would give
    // /usr/share/kavio/KavioHelp.html.
    const QString installed = QDir::cleanPath(folder.absoluteFilePath(QStringLiteral(KAVIO_DATA_FROM_BIN "/") + name));
    return QFileInfo::exists(installed) ? installed : beside;
}

void OpenHelpFile()
{
    DesktopShell().Open(HelpFilePath(QCoreApplication::applicationDirPath()));
}

}  // namespace kavio
