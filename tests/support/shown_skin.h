#pragma once

#include "app/skin_manager.h"

#include <QApplication>
#include <QFile>

namespace kavio::test {

// The skin the program wears: the position of the skin whose style sheet is
// the application's now; -1 for none of them.
inline int ShownSkin()
{
    const QStringList names = SkinManager::SkinNames();
    for (int skin = 0; skin < names.size(); ++skin) {
        QFile sheet(QStringLiteral(":/skins/%1.qss").arg(names[skin].toLower().replace(QLatin1Char(' '), QLatin1Char('_'))));
        if (sheet.open(QIODevice::ReadOnly) && QString::fromUtf8(sheet.readAll()) == qApp->styleSheet())
            return skin;
    }
    return -1;
}

}  // namespace kavio::test
