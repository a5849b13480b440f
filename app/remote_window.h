#pragma once

#include "remote/remote_api.h"

class QWidget;

namespace kavio {

class RemoteFront;

// The window's remote: on and off as the settings say, over the window's own
// rows, settings, history and queue, so that a browser and the window see
// each other's changes at once; a remote that cannot listen is told over the
// window. Its owner deletes it before the window.
RemoteFront *FollowRemoteSettings(const RemoteHome &home, QWidget *window);

}  // namespace kavio
