#pragma once

#include <QString>

namespace kavio {

// The workspace: kavXtmp in the user's private temporary folder, holding the
// run-time files Kavio writes and later runs or plays. Only the files named
// here are ever created or deleted; the folder is never scanned.
namespace Workspace {

inline constexpr const char *ConverterName = "cnvrt";
inline constexpr const char *PlayerMovieName = "player.qml";
inline constexpr const char *PlayedVideoName = "content.flv";
inline constexpr const char *SecondSlotName = "1";
inline constexpr const char *BatchName = "~tmp.sh";
inline constexpr const char *MarkerName = "~tmp.cnv";
// What the converter writes while it runs: its progress report and its
// messages (standard error).
inline constexpr const char *ProgressName = "~tmp.prg";
inline constexpr const char *LogName = "~tmp.log";

// The workspace folder, with a trailing separator.
QString Folder();
// A file in the workspace.
QString FilePath(const QString &name);
// The same for the names above.
inline QString FilePath(const char *name) { return FilePath(QString::fromLatin1(name)); }

// Creates the workspace (mode 0700) with any missing parents.
void Create();

// The converter entry, written afresh at every start: a link to the system's
// ffmpeg, found on PATH. Throws KavioError when there is none or the link
// cannot be made.
void WriteConverter();

// The exit clean-up: deletes the files Kavio writes, in a fixed order, each
// only if it is there, then the folder "1" and the workspace if they are
// empty. Nothing that fails is reported; a leftover marker keeps the folder.
// While a conversion runs (it outlives Kavio) the files it still opens or
// writes stay: the converter link, the script and the converter's report
// and messages.
void Clean(bool conversionRunning = false);

}  // namespace Workspace

}  // namespace kavio
