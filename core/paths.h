#pragma once

#include <QString>

namespace kavio {

// The user's private run-time folder, with a trailing separator, made so
// that no name another local user plants can block or steer it (Kavio later
// runs files from below it): "kavio" in $XDG_RUNTIME_DIR when that is the
// user's own private folder, else a folder of a random name in the
// temporary directory ($TMPDIR when that names an existing folder, not the
// root, by an absolute path this user can write, else /tmp), made as
// mkdtemp does and remembered in the data folder for the runs after. Both
// are kept at mode 0700. Throws KavioError when none can be made.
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
