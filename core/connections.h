#pragma once

#include <algorithm>

namespace kavio {

// How many answers one download takes at once from its server (a stream's
// segments, the parts of a file): the setting "Connections per download",
// kavio-get's --connections and every transfer that takes it.
inline constexpr int DefaultConnectionsPerDownload = 4;
inline constexpr int MostConnectionsPerDownload = 16;

// The number a transfer goes by, whatever it was given.
inline int ClampConnectionsPerDownload(int connections)
{
    return std::clamp(connections, 1, MostConnectionsPerDownload);
}

}  // namespace kavio
