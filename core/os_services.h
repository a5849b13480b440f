#pragma once

#include <QString>

namespace kavio {

// Raises the soft limit of open files to the hard limit: every download
// holds a few descriptors (its connection, its file, a wake-up pair), and
// the usual soft limit of 1024 runs out at a few hundred at once. A limit
// that cannot be raised stays as it is.
void RaiseOpenFileLimit();

// Makes the calling thread this many notches nicer than it was (a new
// thread starts as nice as the one that made it); a Kavio started nice
// keeps its workers below its window all the same.
void MakeThisThreadNicer(int notches);

// Whether a system error number says the process or the system has no
// descriptor left to give.
bool IsOutOfDescriptors(long error);

// A system error number in plain words, as a cause is told: "permission
// denied", "file name too long", "too many open files".
QString ErrorWords(int error);

}  // namespace kavio
