#pragma once

#include "platform/service_slot.h"

#include <QPoint>
#include <QString>

#include <functional>

class QMenu;

namespace kavio {

// The program's one icon in the desktop's notification area (the tray),
// behind a small interface so that the window's hide-on-close rules run in
// tests with a fake. The icon's picture is the application's window icon.
class TrayIcon {
public:
    // What UpdateTrayIcon does with the icon.
    enum Action { Add = 1, Delete = 2, Modify = 3 };
    // What the mouse did on the icon. A double click arrives as a release,
    // the double click and another release, on every desktop.
    enum Mouse { LeftButtonUp, LeftButtonDoubleClick, RightButtonUp };
    // Told of every mouse action with the cursor's place at that moment.
    using MouseHandler = std::function<void(Mouse mouse, QPoint cursor)>;

    virtual ~TrayIcon() = default;

    // Whether the desktop has a notification area to show an icon in.
    virtual bool IsAvailable() const = 0;
    // Add shows the icon (an icon already shown stays the only one), Delete
    // removes it, Modify puts the current picture and tip on a shown icon and
    // does nothing without one. True when the icon is then as asked and can
    // be seen; callers may ignore it.
    virtual bool UpdateTrayIcon(Action action) = 0;
    // The text shown when the mouse rests on the icon.
    virtual void SetTip(const QString &tip) = 0;
    // The menu a right click on the icon opens (nullptr: none). The caller
    // keeps ownership and keeps the menu alive while it is set.
    virtual void SetMenu(QMenu *menu) = 0;
    virtual void SetMouseHandler(MouseHandler handler) = 0;
    // A desktop notification coming from the icon; nothing without a shown
    // icon. A click on it runs `clicked`, while it is the last one shown.
    virtual void ShowMessage(const QString &title, const QString &text, std::function<void()> clicked = {}) = 0;
};

template <>
TrayIcon &ServiceSlot<TrayIcon>::Standard();

inline TrayIcon &Tray() { return ServiceSlot<TrayIcon>::Get(); }
// Puts a tray icon in place (nullptr: back to the desktop's) and returns the
// one it replaces. The caller keeps ownership.
inline TrayIcon *SetTray(TrayIcon *tray) { return ServiceSlot<TrayIcon>::Replace(tray); }

}  // namespace kavio
