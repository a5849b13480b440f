#pragma once

#include <QString>

namespace kavio {

// The desktop's "open": a document with its usual program, or a web page in
// the browser. Failures are not reported. Tests put a recording fake in place.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void Open(const QString &fileOrUrl) = 0;
};

Shell &DesktopShell();
// Puts a shell in place (nullptr: back to the desktop's) and returns the one
// it replaces. The caller keeps ownership.
Shell *SetShell(Shell *shell);

// Opens the help file, KavioHelp.chm in the program's own folder.
void OpenHelpFile();

}  // namespace kavio
