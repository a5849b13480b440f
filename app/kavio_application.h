#pragma once

#include <QApplication>

namespace kavio {

// The application object. Commands catch their own failures (RunCommand);
// an exception that still reaches the event dispatch is caught here, as the
// last net, and shown by ShowAppException; the program then carries on with
// the next event. A termination signal (the desktop's log-out, Ctrl-C in a
// terminal) ends the event loop like Exit without its question, so that
// workers are joined and the workspace is cleaned. Closing the last window
// does not end it: the main window says when the run is over.
class KavioApplication : public QApplication {
    Q_OBJECT
public:
    KavioApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

}  // namespace kavio
