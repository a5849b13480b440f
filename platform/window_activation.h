#pragma once

#include "platform/service_slot.h"

#include <QString>

class QWidget;

namespace kavio {

// Bringing a window to the front for a start of the program that the desktop
// launched: the desktop gives that start a token (XDG_ACTIVATION_TOKEN under
// Wayland, DESKTOP_STARTUP_ID under X11), and a window activated with it may
// take the focus, where one activated without it may be refused it and only
// be marked. A later start hands its token to the running Kavio, which
// raises its window with it. Tests put a recording fake in place.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    // Shows the window, raises it and asks for the focus, with the token
    // when there is one (used once).
    virtual void Activate(QWidget *window, const QString &token) = 0;
};

template <>
WindowActivation &ServiceSlot<WindowActivation>::Standard();

inline WindowActivation &Activation() { return ServiceSlot<WindowActivation>::Get(); }
inline WindowActivation *SetWindowActivation(WindowActivation *activation)
{
    return ServiceSlot<WindowActivation>::Replace(activation);
}

}  // namespace kavio
