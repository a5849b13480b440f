#pragma once

#include "core/monotonic_clock.h"

#include <QString>
#include <QStringList>

#include <cstdio>

namespace kavio {

// The command-line downloader: every address becomes one download item, named
// as a list file's line would be, and downloads on its own worker through the
// same dispatch and rules as the window; at most --jobs of them (8 by
// default) run at once, the others wait their turn. Prints one line per item
// as it ends; Ctrl-C, SIGTERM, SIGHUP (or RequestGetStop) stop every worker.
//
// Returns the exit status: 0 when every item was downloaded, 1 when any
// failed, was stopped or could not be named, 2 for a usage error. The
// progress lines' paces and the conversions' are timed by the clock.
int RunGetCommand(const QStringList &arguments, std::FILE *out, std::FILE *err, const Clock &clock = SteadyClock());

// Asks a running RunGetCommand to stop its workers; safe in a signal handler.
void RequestGetStop();

}  // namespace kavio
