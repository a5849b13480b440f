#pragma once

#include "core/download_result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace kavio {

// The video kind of an item's file. MP4 also stands for .m4v files and for
// streams, which are saved as MP4.
enum VideoFormat : std::uint8_t {
    FormatFlv = 0,
    FormatWmv = 1,
    FormatMov = 2,
    FormatAvi = 3,
    FormatMp4 = 4,
    FormatWebm = 5,
};
// The highest kind: what is kept on disk is checked against it.
inline constexpr VideoFormat FormatLast = FormatWebm;

// One download: a plain record shared by the list and, while it runs, the
// item's worker. The worker writes only the atomic fields, from its own thread;
// everything else belongs to the window thread. Its state (idle, resolving,
// transferring, downloaded, failed) follows from the fields.
struct TDownloadItem {
    std::atomic<std::uint8_t> Format{FormatFlv};
    DownloadResult ResultCode = drNone;
    std::atomic<bool> PagePhase{false};
    std::atomic<std::int64_t> TotalSize{0};
    std::atomic<std::int64_t> Received{0};
    bool Downloading = false;
    std::atomic<bool> Downloaded{false};
    // The transfer broke off and waits to be taken up again.
    std::atomic<bool> Resuming{false};
    QString Url;
    QString Name;
    QString FilePath;

    // Set by the first start: from then on a file may exist under FilePath,
    // so a rename no longer moves the target.
    bool Started = false;
    // The file under FilePath may be replaced by a new start: Kavio wrote it
    // for this item, or the user agreed to replace it. Otherwise a start
    // makes the file only where none is yet, and never writes through a link.
    bool MayReplaceFile = false;
    // Beside the last failure's code: the first cause met on the way, in
    // plain words, when it says more than the code's text (CauseBeside).
    QString Cause;
    // The HTTP status that came with a server error.
    int HttpStatus = 0;
    // The percentage last written into this row's Status cell by a live
    // update; 111 (outside 0..100) makes the next update write its cell.
    int LastPercent = 111;
};

// Items are shared: one taken out of the list lives on while a worker still
// refers to it.
using DownloadItemPtr = std::shared_ptr<TDownloadItem>;

}  // namespace kavio
