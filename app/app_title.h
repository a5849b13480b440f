#pragma once

namespace kavio {

// The application title: the name a running instance is known by.
inline constexpr const char *ApplicationTitle = "Kavio ver.1.0.3";
// The main window's caption.
inline constexpr const char *MainCaption = "Kavio - Flash Video To Desktop Software";

}  // namespace kavio
