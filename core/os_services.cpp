#include "core/os_services.h"

#include <cerrno>
#include <cstring>

namespace kavio {

QString ErrorWords(int error)
{
    // Out of descriptors, for the process or for the whole system: the same
    // to whoever reads it.
    if (error == EMFILE || error == ENFILE)
        return QStringLiteral("too many open files");
    QString words = QString::fromLocal8Bit(strerror(error));
    if (!words.isEmpty())
        words[0] = words[0].toLower();
    return words;
}

}  // namespace kavio
