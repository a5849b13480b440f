#pragma once

#include "core/download_result.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace kavio {

// The video kind of an item's file. MP4 also stands for .m4v files and for
// streams, which are saved as MP4. Other is a file of a container Kavio
// has no kind for, which keeps the extension its address gave.
enum VideoFormat : std::uint8_t {
    FormatFlv = 0,
    FormatWmv = 1,
    FormatMov = 2,
    FormatAvi = 3,
    FormatMp4 = 4,
    FormatWebm = 5,
    FormatMkv = 6,
    FormatM4a = 7,
    FormatMp3 = 8,
    FormatOther = 9,
};
// The highest kind: what is kept on disk is checked against it.
inline constexpr VideoFormat FormatLast = FormatOther;

// The extension of each kind's file, in the order of VideoFormat: an item's
// file starts as NAME.flv and a rule may give it any of the others (Other
// has none of its own).
inline constexpr std::array<const char *, FormatLast + 1> VideoExtensions{
    ".flv", ".wmv", ".mov", ".avi", ".mp4", ".webm", ".mkv", ".m4a", ".mp3", ""};

// One download: a plain record shared by the list and, while it runs, the
// item's worker. The worker writes only the atomic fields, from its own thread;
// everything else belongs to the window thread. Its state (idle, resolving,
// transferring, downloaded, failed) follows from the fields.
struct TDownloadItem {
    std::atomic<std::uint8_t> Format{FormatFlv};
    DownloadResult ResultCode = drNone;
    std::atomic<bool> PagePhase{false};
    // The counts of the current fetch: a page's while PagePhase, else the
    // video's (0 until its transfer starts).
    std::atomic<std::int64_t> TotalSize{0};
    std::atomic<std::int64_t> Received{0};
    bool Downloading = false;
    std::atomic<bool> Downloaded{false};
    // The transfer broke off and waits to be taken up again.
    std::atomic<bool> Resuming{false};
    QString Url;
    QString Name;
    QString FilePath;

    // Started, and waiting for room among the running downloads (a limit
    // of the window's); still Downloading, so that Stop and the Download
    // button treat it as a download under way. Kept in the list file, so
    // that it waits again after a restart.
    bool Queued = false;
    // The user stopped the download (or Kavio ended while it ran); the next
    // start clears it. A stopped row keeps its counts and its partial file.
    bool Stopped = false;
    // Set by the first start.
    bool Started = false;
    // The file under FilePath may be replaced by a new start: Kavio wrote it
    // for this item (set when its video transfer starts), or the user agreed
    // to replace it. Otherwise a start makes the file only where none is
    // yet, and never writes through a link.
    bool MayReplaceFile = false;
    // Kavio has written the file under FilePath for this item (its video
    // transfer began there): a rename moves it, and a delete may remove it.
    // A file the user only agreed to replace is not its own.
    bool OwnFile = false;
    // Kavio made the name (a list file's line, a dropped link, kavio-get
    // without --name): once yt-dlp has read the video, its title takes the
    // name's place. A name the user gave stays.
    bool TakesTitle = false;
    // What yt-dlp is to take of this video, chosen for this row: a quality
    // (resolve/ytdlp.h's VideoQuality; -1: the settings') or a format by
    // yt-dlp's selector (empty: none). A row with either is read by yt-dlp
    // first. Kept in the list file.
    int ChosenQuality = -1;
    QString ChosenFormat;
    // The site as yt-dlp named it, which the Get From cell shows; empty for
    // an address Kavio's own rules read.
    QString SiteName;
    // Beside the last failure's code: the first cause met on the way, in
    // plain words, when it says more than the code's text (CauseBeside).
    QString Cause;
    // The HTTP status that came with a server error.
    int HttpStatus = 0;
    // What named the answer Kavio's file under FilePath holds (its strong
    // ETag, else its Last-Modified) and the length that answer announced:
    // a later start asks only for the rest, on condition (If-Range) that
    // the server still has that answer. Empty when nothing can prove it.
    QByteArray Validator;
    std::int64_t ValidatorTotal = 0;
};

// Items are shared: one taken out of the list lives on while a worker still
// refers to it.
using DownloadItemPtr = std::shared_ptr<TDownloadItem>;

// The states an item goes through, as its fields tell them. A stop is the
// latest word on an item: a stopped row that had failed before its last
// start is stopped, not failed.
enum class ItemState { Idle, Queued, Resolving, Transferring, Downloaded, Stopped, Failed };
ItemState StateOf(const TDownloadItem &item);

// What the item's counts say of its video. A page read on the way counts
// into the fields while it is fetched, but it is no part of the video; a
// downloaded video is whole, whatever length was announced for it (none, or
// a stream's estimate).
struct VideoCounts {
    std::int64_t Total = 0;  // 0: no length known
    std::int64_t Received = 0;
};
VideoCounts VideoCountsOf(const TDownloadItem &item);

// How far the gauge under the list is filled for the item: Done parts of
// Whole (never 0). Full for a downloaded video; empty while no length of the
// video is known, so that no figure of another fetch or item stays.
struct GaugeShare {
    std::int64_t Done = 0;
    std::int64_t Whole = 1;
};
GaugeShare GaugeOf(const TDownloadItem &item);

}  // namespace kavio
