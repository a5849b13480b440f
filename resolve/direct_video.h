#pragma once

#include "core/download_item.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kavio {

// An address may answer with the video itself rather than with a page that
// names it (the Add dialog asks for the "URL of video to be downloaded").
// Such an answer is streamed to the video's file like any video, never read
// into memory as a page.

// The kind of a video's file and the extension its file takes (".mp4").
struct VideoKind {
    VideoFormat Format = FormatFlv;
    QString Extension;
};

// Whether an answer is a video in its own right, and of which kind: its
// leading bytes show a media container; or they are binary data of no kind
// Kavio knows and its Content-Type is video/*, or application/octet-stream
// (or none) for an address whose path ends in a video's extension. Text (a page, a
// playlist, a message) is never a video, whatever its Content-Type says.
// The kind follows the container: FLV, MP4 (MOV and M4A where the address
// says so), WebM or else Matroska, AVI, WMV, MP3; any other keeps the
// extension of the address (FLV when it has none).
std::optional<VideoKind> DirectVideoKind(QByteArrayView contentType, const QString &url, QByteArrayView leading);

// The kind of a file by its extension (without the dot, any letter case):
// a known kind, else Other with that extension; FLV for one that is not a
// plain short extension.
VideoKind KindOfExtension(const QString &extension);

}  // namespace kavio
