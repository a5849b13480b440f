/*
 * Writes, removes and reads back the entry file that starts the program with the desktop. The
 * setter and the query share no state but that file: both get its path from AutoStartFile, so a
 * change made to the entry by another program shows at the next query.
 */
#include "settings/autostart.h"

#include "core/app_title.h"
#include "core/kavio_error.h"
#include "settings/desktop_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kavio {

QString AutoStartFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + QLatin1String(DesktopName) + QStringLiteral(".desktop");
}

void SetAutoStart(bool on, const QString &program, bool hidden)
{
    const QString path = AutoStartFile();
    if (!on) {
        QFile::remove(path);
        return;
    }
    const QString exe = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // Both values go in through one arg call, which fills the two markers in a single pass, so a
    // %2 inside the program's path is not taken for the marker of the name.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%2\n"
                                         "Exec=%1\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(DesktopExecArgument(exe) + (hidden ? QStringLiteral(" --hidden") : QString()),
                                   QLatin1String(ProgramName));

    QSaveFile file(path);
    // The folder must exist before the open. QSaveFile writes to a temporary file and replaces the
    // entry on commit, so a failure part way leaves an older entry whole.
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath())
        && file.open(QIODevice::WriteOnly)
        && file.write(entry.toUtf8()) >= 0
        && file.commit();
    if (!written)
        throw KavioError(QStringLiteral("Failed to create autostart entry %1").arg(path));
}

bool IsAutoStart()
{
    QFile file(AutoStartFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    bool namesProgram = false;
    bool hidden = false;  // the desktop's way of saying the entry is deleted
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        // The value runs from the first = to the end of the line, so Exec=/opt/app --mode=x gives
        // "/opt/app --mode=x".
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (inEntry && key == QLatin1String("Exec"))
            namesProgram = !value.isEmpty();
        else if (inEntry && key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    return namesProgram && !hidden;
}

}  // namespace kavio
