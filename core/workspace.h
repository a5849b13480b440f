#pragma once

#include <QString>

namespace kavio {

// The workspace: kavXtmp in the user's private temporary folder, holding the
// run-time files Kavio writes and later runs or plays. Only the files named
// here are ever created or deleted; the folder is never scanned.
namespace Workspace {

inline constexpr const char *ConverterName = "cnvrt";
inline constexpr const char *PlayerMovieName = "player.qml";
// The video in a play slot: "content" with the video's own extension, one
// of these (lower case), so that every name Kavio may leave is known here.
inline constexpr const char *PlayedVideoStem = "content";
inline constexpr const char *PlayedVideoExtensions[] = {
    ".flv", ".mp4", ".m4v", ".webm", ".mkv", ".mov", ".avi", ".mpg", ".mpeg", ".vob",
    ".wmv", ".asf", ".3gp", ".ts", ".ogv", ".ogg", ".mp3", ".m4a", ".wav",
};
inline constexpr const char *SecondSlotName = "1";
inline constexpr const char *BatchName = "~tmp.sh";
// The conversion's marker: there from a job's start, removed by the job's
// script when the converter ends. While any process of the job runs, it
// holds a lock on the marker (the marker is its standard input), so a job
// is known to run, from this run or an earlier one, by the lock alone.
inline constexpr const char *MarkerName = "~tmp.cnv";
// What the converter writes while it runs: its progress report and its
// messages (standard error).
inline constexpr const char *ProgressName = "~tmp.prg";
inline constexpr const char *LogName = "~tmp.log";
// The converter's exit status, written by the job's script as it ends, so
// that a run after the one that started the job can still tell how it went.
inline constexpr const char *EndName = "~tmp.end";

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

// Makes the marker afresh (empty) for a new job and locks it: the
// descriptor to hand to the job as its standard input, and to close once
// the job runs. -1 and errno EWOULDBLOCK when a job still holds the marker
// (it is left as it is then), -1 and another errno when it cannot be made.
int TakeMarker();
// Whether a conversion still holds the marker: one of this run, or one an
// earlier run left running.
bool MarkerHeld();

// The exit clean-up: deletes the files Kavio writes, in a fixed order, each
// only if it is there, then the folder "1" and the workspace if they are
// empty. Nothing that fails is reported; a leftover marker keeps the folder.
// While a conversion runs (it outlives Kavio) the files it still opens or
// writes stay: the converter link, the script and the converter's report
// and messages. A job that holds the marker counts as running whatever
// conversionRunning says, so a second run never takes an earlier run's
// job's files.
void Clean(bool conversionRunning = false);

}  // namespace Workspace

}  // namespace kavio
