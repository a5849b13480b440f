#pragma once

class QObject;

namespace kavio {

// SIGTERM, SIGINT and SIGHUP (the desktop's log-out, Ctrl-C, systemd's
// stop) end the event loop as a quit does, so that the run ends as it
// would by its own choice: downloads ended, lists kept, the workspace
// cleaned. The handler only writes to a pipe; the loop reads it through a
// notifier owned by owner.
void QuitOnTerminationSignals(QObject *owner);

}  // namespace kavio
