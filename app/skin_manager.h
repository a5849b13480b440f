#pragma once

#include <QString>
#include <QStringList>

namespace kavio {

// The built-in skins: each is a style sheet over the whole application, so
// choosing one changes every window at once. Position n of SkinNames() is
// skin n, the number the settings store. The last, "Desktop", wears the
// desktop's palette, light or dark (its sheet names palette colours only),
// and is put on anew whenever the desktop changes its palette.
class SkinManager {
public:
    static QStringList SkinNames();

    // Applies the skin at once; an index outside the list applies skin 0.
    static void SetSkin(int index);
    static int CurrentSkin();
    // The style sheet the skin puts on now (the Desktop skin's made from
    // the desktop's palette of the moment); empty in a broken build.
    static QString Sheet(int index);

    static constexpr int DesktopSkin = 5;
};

}  // namespace kavio
