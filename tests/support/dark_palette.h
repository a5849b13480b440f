/*
 * Builds one fixed dark QPalette from literal colours: first each role for the whole palette, then
 * greyed text for disabled widgets.
 */
#pragma once

#include <QColor>
#include <QPalette>

namespace kavio::test {

// A dark desktop's palette, as a dark theme hands it to Qt.
inline QPalette DarkPalette()
{
    QPalette dark;
    const QColor window(0x2a, 0x2e, 0x32), base(0x1b, 0x1e, 0x20), text(0xfc, 0xfc, 0xfc), button(0x31, 0x36, 0x3b);
    // setColor without a group writes the role for the active, inactive and disabled groups alike.
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, button);
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    dark.setColor(QPalette::HighlightedText, QColor(0x12, 0x14, 0x16));
    dark.setColor(QPalette::ToolTipBase, window);
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1));
    dark.setColor(QPalette::Light, QColor(0x40, 0x46, 0x4c));
    dark.setColor(QPalette::Midlight, QColor(0x36, 0x3b, 0x40));
    dark.setColor(QPalette::Mid, QColor(0x5a, 0x61, 0x68));
    dark.setColor(QPalette::Dark, QColor(0x14, 0x16, 0x18));
    dark.setColor(QPalette::Shadow, QColor(0x0a, 0x0b, 0x0c));
    dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    // Must follow the calls above: they write every group, so text greyed before them would turn
    // light again. Highlighted and tooltip text keep their normal colours when disabled.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x6e, 0x73, 0x78));
    return dark;
}

}  // namespace kavio::test
