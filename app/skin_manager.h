#pragma once

#include <QStringList>

namespace kavio {

// The built-in skins: each is a style sheet over the whole application, so
// choosing one changes every window at once. Position n of SkinNames() is
// skin n, the number the settings store.
class SkinManager {
public:
    static QStringList SkinNames();

    // Applies the skin at once; an index outside the list applies skin 0.
    static void SetSkin(int index);
};

}  // namespace kavio
