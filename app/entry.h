#pragma once

#include "core/monotonic_clock.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace kavio {

class KavioApplication;
class TMainFrm;

// The program's windows, created once: the main window, which makes its
// tabs and dialogs and owns them, on the clock given.
std::unique_ptr<TMainFrm> CreateWindows(const Clock &clock = SteadyClock());

// What the command line asks: page addresses to download (http and https
// only), or one of the options that need no window.
struct CommandLine {
    QStringList Addresses;
    // Local files to play (paths or file: addresses, as the desktop's "Open
    // With" gives them), each made absolute.
    QStringList Files;
    // Arguments that are neither an address nor an option, named on
    // standard error and passed over.
    QStringList Ignored;
    bool Help = false;
    bool InstallBrowserHost = false;
    // The addresses are the browser extension's (its host starts Kavio so).
    bool FromBrowser = false;
    // --hidden: the window starts hidden in the tray (minimised where
    // there is none), as the start with the desktop may ask.
    bool Hidden = false;
    // An option this program does not know.
    QString Unknown;
};
CommandLine ParseCommandLine(const QStringList &arguments);

// `kavio --help` and `kavio --install-browser-host`, which run without a
// display: their exit status; none for a start of the program.
std::optional<int> RunConsoleCommand(int argc, char **argv);

// The token the desktop gave this start for the focus of its window
// (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID), read before the
// application object takes it; a later start hands it to the running Kavio.
QString ActivationTokenOfThisStart();

// The program's entry after the application object exists: the
// single-instance rule, the windows and the event loop. A start while Kavio
// runs hands its addresses to the running one (which shows its window) and
// ends; the first start adds them itself. arguments: the command line after
// the program's name, without Qt's own options. Returns the process's exit
// code. activationToken: ActivationTokenOfThisStart(), read before the
// application object was made.
int RunKavio(KavioApplication &app, const QStringList &arguments = {}, const QString &activationToken = {});

}  // namespace kavio
