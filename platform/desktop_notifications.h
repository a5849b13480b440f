#pragma once

#include "platform/service_slot.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;

namespace kavio {

// A notification of the desktop's, from Kavio, with buttons to act on it.
struct Notice {
    struct Action {
        QString Label;  // the button's caption ("Open", "Open Folder", "Add")
        std::function<void()> Run;
    };
    QString Title;
    QString Text;
    QList<Action> Actions = {};
    // A click on the notification itself; none: nothing happens.
    std::function<void()> Clicked = {};
};

// The desktop's notifications: the notification service on the session bus
// (org.freedesktop.Notifications), which every Linux desktop runs whether it
// has a tray or not, with the program's name and icon and its buttons. Where
// no service answers, the tray icon's balloon stands in, which knows only a
// click (it runs Clicked, else the first action). Nothing waits for the bus:
// a notification is sent and its answer taken when it comes.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;
    virtual void Notify(Notice notice) = 0;
};

template <>
DesktopNotifications &ServiceSlot<DesktopNotifications>::Standard();

inline DesktopNotifications &Notifications() { return ServiceSlot<DesktopNotifications>::Get(); }
inline DesktopNotifications *SetNotifications(DesktopNotifications *notifications)
{
    return ServiceSlot<DesktopNotifications>::Replace(notifications);
}

// The notifications of a bus's service (the standard one is the session
// bus's); tests give a private bus of their own.
std::unique_ptr<DesktopNotifications> BusNotifications(const QDBusConnection &bus);

// The tray's balloon for a notice: what a desktop without a notification
// service shows.
void ShowNoticeInTray(const Notice &notice);

// The icon a notification names: the installed theme icon's name where the
// desktop's icon theme holds it, else a picture file of the program's icon.
QString NotificationIcon();

}  // namespace kavio
