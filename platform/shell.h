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
};

template <>
Shell &ServiceSlot<Shell>::Standard();

inline Shell &DesktopShell() { return ServiceSlot<Shell>::Get(); }
inline Shell *SetShell(Shell *shell) { return ServiceSlot<Shell>::Replace(shell); }

// Opens the help file, KavioHelp.chm in the program's own folder.
void OpenHelpFile();

}  // namespace kavio
