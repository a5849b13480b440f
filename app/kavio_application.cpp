#include "app/kavio_application.h"

#include "platform/message_box.h"

#include <QThread>

#include <exception>

namespace kavio {

KavioApplication::KavioApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Quillmere"));
    setApplicationName(QStringLiteral("Kavio"));
    // One base look everywhere, so that a skin's style sheet looks the same
    // on every desktop.
    setStyle(QStringLiteral("Fusion"));
}

bool KavioApplication::notify(QObject *receiver, QEvent *event)
{
    QString message;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown exception");
    }
    // A box can only be shown on the window thread.
    if (QThread::currentThread() == thread())
        ShowAppException(message);
    else
        QMetaObject::invokeMethod(this, [message] { ShowAppException(message); }, Qt::QueuedConnection);
    return false;
}

QString AppExceptionText(const QString &message)
{
    return QStringLiteral("Sorry! Error occured! Please contact the developers.\n\rError: ") + message;
}

void ShowAppException(const QString &message)
{
    Messages().Show(AppExceptionText(message), MessageBox::Error, MessageBox::Ok);
}

}  // namespace kavio
