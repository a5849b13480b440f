#include "app/remote_window.h"

#include "platform/message_box.h"
#include "remote/remote_front.h"

#include <QWidget>

namespace kavio {

RemoteFront *FollowRemoteSettings(const RemoteHome &home, QWidget *window)
{
    auto *remote = new RemoteFront(home, SteadyClock(), window);
    // Told once the window is up, not before it shows.
    QObject::connect(
        remote, &RemoteFront::Failed, window,
        [window](const QString &why) { Messages().Show(why, MessageBox::Error, MessageBox::Ok, window); },
        Qt::QueuedConnection);
    remote->FollowSettings();
    return remote;
}

}  // namespace kavio
