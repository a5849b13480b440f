#pragma once

#include "platform/service_slot.h"

#include <QString>

namespace kavio {

// The desktop's "open": a document with its usual program, or a web page in
// the browser. Failures are not reported. Tests put a recording fake in place.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void Open(const QString &fileOrUrl) = 0;
    // The file's folder in the desktop's file manager, with the file
    // selected where the desktop offers that (the FileManager1 service on
    // the session bus), else the folder alone.
    virtual void ShowInFolder(const QString &file) = 0;
};

template <>
Shell &ServiceSlot<Shell>::Standard();

inline Shell &DesktopShell() { return ServiceSlot<Shell>::Get(); }
inline Shell *SetShell(Shell *shell) { return ServiceSlot<Shell>::Replace(shell); }

// The help file of a program in programFolder: KavioHelp.html beside it, as
// in the build tree, else in the installed data folder (share/kavio beside
// the bin folder). When neither holds it, the place beside the program.
QString HelpFilePath(const QString &programFolder);
// Opens the help file of the running program in the desktop's browser.
void OpenHelpFile();

}  // namespace kavio
