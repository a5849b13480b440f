#include "app/kavio_application.h"

#include "app/pictures.h"
#include "core/app_title.h"
#include "core/termination_signals.h"
#include "platform/message_box.h"

#include <QThread>

namespace kavio {

KavioApplication::KavioApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(OrganisationName));
    // The application title names the program's hidden application window
    // (the desktop's client leader) and its message boxes; the settings and
    // the kept list name their own folders.
    setApplicationName(QString::fromLatin1(ApplicationTitle));
    // One base look everywhere, so that a skin's style sheet looks the same
    // on every desktop.
    setStyle(QStringLiteral("Fusion"));
    // The windows' and the tray's icon; the desktop file name ties the
    // windows to the installed menu entry, kavio.desktop.
    setWindowIcon(ApplicationIcon());
    setDesktopFileName(QString::fromLatin1(DesktopName));
    // The main window decides when the run ends (TMainFrm::Closed).
    setQuitOnLastWindowClosed(false);
    QuitOnTerminationSignals(this);
}

bool KavioApplication::notify(QObject *receiver, QEvent *event)
{
    QString message;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        message = CurrentExceptionMessage();
    }
    // A box can only be shown on the window thread.
    if (QThread::currentThread() == thread())
        ShowAppException(message);
    else
        QMetaObject::invokeMethod(this, [message] { ShowAppException(message); }, Qt::QueuedConnection);
    return false;
}

}  // namespace kavio
