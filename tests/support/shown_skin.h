#pragma once

#include "app/skin_manager.h"

#include <QApplication>

namespace kavio::test {

// The skin the program wears: the position of the skin whose style sheet is
// the application's now; -1 for none of them.
inline int ShownSkin()
{
    for (int skin = 0; skin < int(SkinManager::SkinNames().size()); ++skin) {
        if (SkinManager::Sheet(skin) == qApp->styleSheet())
            return skin;
    }
    return -1;
}

}  // namespace kavio::test
