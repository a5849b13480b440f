#pragma once

#include <QByteArrayView>

namespace kavio {

// What a file or an answer holds, told by its leading bytes rather than by
// its name or by what a server claims: a server may send a login page with
// "200 OK", and a file named .flv may be a playlist that points elsewhere.
enum class ContentKind {
    Unknown,    // binary data of no kind named here
    Flv,
    Mp4,        // ISO base media: MP4, M4V, M4A, MOV, 3GP
    Matroska,   // Matroska and WebM
    Avi,
    Asf,        // WMV, WMA
    MpegPs,     // MPEG program stream (.mpg, .vob)
    MpegTs,
    Ogg,
    Mp3,
    Wav,
    WebPage,    // HTML or XML other than a stream manifest
    Playlist,   // an HLS playlist, a DASH manifest or another list of addresses
    Text,       // other plain text (JSON, a message, an empty answer)
};

// How many leading bytes SniffContent wants to see; fewer are fine for a
// short file.
inline constexpr int SniffBytes = 4096;

ContentKind SniffContent(QByteArrayView leading);

// Audio or video in a container the player and the converter may open.
bool IsMediaContent(ContentKind kind);
// A web page, a playlist or text: what a server sends instead of a video,
// and what must never reach a media framework as if it were one.
bool IsTextContent(ContentKind kind);

}  // namespace kavio
