#pragma once

#include <memory>

namespace kavio {

class KavioApplication;
class TMainFrm;

// The four windows, created once in their order: the main window, then the
// Add dialog, the About box and the Options dialog, owned by the main window
// (its construction makes them).
std::unique_ptr<TMainFrm> CreateWindows();

// The program's entry after the application object exists: the
// single-instance rule, the four windows in their order and the event loop.
// Returns the process's exit code.
int RunKavio(KavioApplication &app);

}  // namespace kavio
