#pragma once

#include "core/version.h"

namespace kavio {

// The maker's and the program's names: the per-user folders of the
// settings and of the kept list are named after them.
inline constexpr const char *OrganisationName = "Quillmere";
inline constexpr const char *ProgramName = "Kavio";
// The desktop entries' name: the installed menu entry and the autostart
// entry are DesktopName + ".desktop".
inline constexpr const char *DesktopName = "kavio";
// The program's version, from the build.
inline constexpr const char *Version = KAVIO_VERSION;
// The application title: the name a running instance is known by.
inline constexpr const char *ApplicationTitle = "Kavio ver." KAVIO_VERSION;
// The main window's caption.
inline constexpr const char *MainCaption = "Kavio - Flash Video To Desktop Software";
// The version label of the main window and the About box.
inline constexpr const char *VersionLabel = "Version " KAVIO_VERSION;

}  // namespace kavio
