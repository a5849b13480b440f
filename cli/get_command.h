#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace kavio {

// The command-line downloader: every address becomes one download item, as
// the Add dialog would make it, and all of them download at once, each on its
// own worker, through the same dispatch and rules as the window. Prints one
// line per item as it ends; Ctrl-C (or RequestGetStop) stops every worker.
//
// Returns the exit status: 0 when every item was downloaded, 1 when any
// failed or was stopped, 2 for a usage error.
int RunGetCommand(const QStringList &arguments, std::FILE *out, std::FILE *err);

// Asks a running RunGetCommand to stop its workers; safe in a signal handler.
void RequestGetStop();

}  // namespace kavio
