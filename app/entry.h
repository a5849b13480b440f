#pragma once

namespace kavio {

class KavioApplication;

// The program's entry after the application object exists: the
// single-instance rule, the four windows in their order and the event loop.
// Returns the process's exit code.
int RunKavio(KavioApplication &app);

}  // namespace kavio
