#pragma once

#include "transfer/fetch.h"

#include <QString>

namespace kavio {

// Making the file a download writes, so that no file of the user's is
// written over without consent and no link is ever written through: every
// open refuses to follow a link in the last place of the path, a new file is
// made exclusively (so two makers never share it), and a file is replaced only
// when the creation says so - and then as a file of its own, never through a
// second name (hard link) it shares with another.
struct TargetFile {
    int Fd = -1;          // open for reading and writing; -1 on failure
    QString FileName;     // the name used (the free name taken, for FreeName)
    bool Made = false;    // nothing was under that name before
    int Error = 0;        // errno of the failure; EEXIST when something is in the way
};

// Makes (or, for Replace, replaces) the file as creation says. A
// replaced file is empty when this returns.
TargetFile MakeTargetFile(const QString &fileName, ExistingFileRule creation);

// Opens a download's own file again to go on writing it: never through a
// link, never made anew.
TargetFile OpenTargetFile(const QString &fileName);

// NAME (n).EXT for fileName NAME.EXT: the name a download takes when its own
// is in use. The extension is what follows the last dot of the last part of
// the path (a leading dot does not count).
QString NumberedFileName(const QString &fileName, int n);

}  // namespace kavio
