#pragma once

#include <QString>

namespace kavio {

// The start with the desktop, kept as the desktop's per-user autostart entry
// kavio.desktop. Settings reads and writes it; nothing else does.

QString AutoStartFile();
// Writes the entry naming the program (the running executable by default),
// started with --hidden when hidden is set, or removes it. A failed write
// throws KavioError naming the entry; a failed removal is not reported.
void SetAutoStart(bool on, const QString &program = {}, bool hidden = false);
// True when the entry exists, names a program and is not marked hidden.
bool IsAutoStart();

}  // namespace kavio
