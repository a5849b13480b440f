#include "core/download_item.h"

#include <algorithm>

namespace kavio {

ItemState StateOf(const TDownloadItem &item)
{
    if (item.Downloading && item.Queued)
        return ItemState::Queued;
    if (item.Downloading)
        return item.PagePhase ? ItemState::Resolving : ItemState::Transferring;
    if (item.Downloaded)
        return ItemState::Downloaded;
    if (item.Stopped)
        return ItemState::Stopped;
    return item.ResultCode != drNone ? ItemState::Failed : ItemState::Idle;
}

VideoCounts VideoCountsOf(const TDownloadItem &item)
{
    // The phase is read before the counts: a worker clears the counts before
    // it leaves the page phase, so no page's counts are taken for the video.
    if (item.PagePhase)
        return {};
    const std::int64_t total = item.TotalSize;
    const std::int64_t received = std::max<std::int64_t>(item.Received, 0);
    if (StateOf(item) == ItemState::Downloaded)
        return {received, received};
    return {std::max<std::int64_t>(total, 0), received};
}

GaugeShare GaugeOf(const TDownloadItem &item)
{
    if (StateOf(item) == ItemState::Downloaded)
        return {1, 1};
    const VideoCounts counts = VideoCountsOf(item);
    if (counts.Total <= 0)
        return {};
    return {std::min(counts.Received, counts.Total), counts.Total};
}

}  // namespace kavio
