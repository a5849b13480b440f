#pragma once

#include <QApplication>
#include <QString>

namespace kavio {

// The application object. Every exception that reaches the event dispatch is
// caught here once and shown by ShowAppException; the program then carries
// on with the next event. A termination signal (the desktop's log-out,
// Ctrl-C in a terminal) ends the event loop like a normal exit, so that
// workers are joined and the workspace is cleaned.
class KavioApplication : public QApplication {
    Q_OBJECT
public:
    KavioApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void QuitOnTerminationSignals();
};

// The text the handler shows for an exception's message.
QString AppExceptionText(const QString &message);
// Shows that text in an error box with OK.
void ShowAppException(const QString &message);

}  // namespace kavio
