#pragma once

#include <QString>

namespace kavio {

// The user's private temporary folder, with a trailing separator: a folder
// of this user's own, mode 0700, under $TMPDIR when that names an existing
// folder (not the root) by an absolute path this user can write, else under
// /tmp. It is refused (KavioError) when that name is a symbolic link, not a
// folder or owned by someone else: Kavio later runs files from below it, and
// a folder another local user controls would let them plant those files.
QString GetTempDir();

// Kavio's folder for the user's data (the kept download list), with a
// trailing separator; not created here.
QString DataFolder();

// Where per-user run-time state such as the single-instance lock lives, with
// a trailing separator: $XDG_RUNTIME_DIR when it is a private folder of this
// user (absolute, not a link, ours, mode 0700), else DataFolder(). Unlike the
// temporary folder it does not follow TMPDIR, so every run of one user finds
// the same one.
QString RunTimeFolder();

// Writes the program's resource (a Qt resource path, ":/...") to the file,
// replacing an existing one. Throws KavioError when it cannot.
void SaveResourceToFile(const QString &filePath, const QString &resource);

}  // namespace kavio
