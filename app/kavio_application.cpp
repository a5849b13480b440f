#include "app/kavio_application.h"

#include "app/pictures.h"
#include "core/app_title.h"
#include "platform/message_box.h"

#include <QSocketNotifier>
#include <QThread>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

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
    QuitOnTerminationSignals();
}

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void WriteSignalByte(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

void KavioApplication::QuitOnTerminationSignals()
{
    // A signal handler may only write to a pipe; the event loop reads it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = WriteSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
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
