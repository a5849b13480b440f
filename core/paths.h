#pragma once

#include <QString>

namespace kavio {

// The user's private temporary folder, with a trailing separator: a folder
// of this user's own under the system's temporary directory, mode 0700. It is
// refused (KavioError) when that name is a symbolic link, not a folder or
// owned by someone else: Kavio later runs files from below it, and a folder
// another local user controls would let them plant those files.
QString GetTempDir();

// Writes the program's resource (a Qt resource path, ":/...") to the file,
// replacing an existing one. Throws KavioError when it cannot.
void SaveResourceToFile(const QString &filePath, const QString &resource);

}  // namespace kavio
