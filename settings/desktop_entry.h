#pragma once

#include <QString>

namespace kavio {

// One argument of a desktop entry's Exec key, so that a launcher runs
// exactly that program whatever characters its path holds: as it is when it
// holds only letters, digits and / . _ + -, otherwise in double quotes with
// " ` $ and \ escaped and % doubled, and then escaped as a string value.
// The autostart entry and the installed menu entry (through the build's
// desktop-exec helper) both take their Exec from here.
QString DesktopExecArgument(const QString &argument);

}  // namespace kavio
