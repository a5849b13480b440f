#pragma once

#include <memory>

namespace kavio {

class KavioApplication;
class TMainFrm;

// The program's windows, created once: the main window, which makes its
// tabs and dialogs and owns them.
std::unique_ptr<TMainFrm> CreateWindows();

// The program's entry after the application object exists: the
// single-instance rule, the windows and the event loop.
// Returns the process's exit code.
int RunKavio(KavioApplication &app);

}  // namespace kavio
