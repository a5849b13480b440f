// A helper of the desktop install, run by `cmake --install`: prints the Exec
// value that starts the program named by its one argument, by the same rule
// as the autostart entry's.
#include "settings/desktop_entry.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavio-desktop-exec PROGRAM\n");
        return 2;
    }
    const QByteArray value = kavio::DesktopExecArgument(QFile::decodeName(argv[1])).toUtf8();
    std::fwrite(value.constData(), 1, size_t(value.size()), stdout);
    return 0;
}
