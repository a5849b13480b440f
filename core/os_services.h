#pragma once

#include <QString>

namespace kavio {

// A system error number in plain words, as a cause is told: "permission
// denied", "file name too long", "too many open files".
QString ErrorWords(int error);

}  // namespace kavio
