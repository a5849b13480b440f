#pragma once

// Reading HLS playlists: the best variant and its audio, a live stream
// refused, the total duration that progress and the copy's length are
// measured against, and each track's pieces as Kavio fetches and joins
// them. Pure text work; nothing here fetches.

#include "core/web_names.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kavio {

// --- HLS ---------------------------------------------------------------------

// True when the text is an HLS playlist (it begins with #EXTM3U).
bool IsHlsPlaylist(QStringView text);

// True when the playlist lists variants (a master playlist).
bool IsHlsMaster(QStringView text);

// What a master playlist offers at its best: the variant with the highest
// bandwidth (the first of equals) and the playlist of its audio rendition
// when the audio comes separately. Addresses are resolved against base.
struct HlsChoice {
    QUrl Video;
    QUrl Audio;  // empty when the variant carries its own audio
    std::int64_t Bandwidth = 0;
};
// maxHeight, when above 0, leaves out the variants taller than that (while
// one fits); the audio is the variant's group's default (else its first),
// else, for a group that lists none, the best of all.
std::optional<HlsChoice> ChooseHlsVariant(QStringView master, const QUrl &base, int maxHeight = 0);

// A media playlist: its length and whether it is complete (an end tag).
struct HlsMedia {
    double TotalSeconds = 0;
    bool Ended = false;
};
HlsMedia ReadHlsMedia(QStringView text);

// --- Tracks -------------------------------------------------------------------

// What Kavio fetches of a stream and joins itself, track by track: every
// piece of a track (its initialisation section, then its segments in
// order) is an address on the web, or a range of one, appended to the
// track's file; a piece under a key is decrypted first (AES-128, CBC, with
// its IV).
struct StreamPiece {
    QString Url;
    // A range of the address (EXT-X-BYTERANGE, mediaRange); 0: the whole answer.
    std::int64_t First = 0;
    std::int64_t Length = 0;
    // Where the piece begins on the presentation's time line, in seconds;
    // an initialisation section begins before everything.
    double Start = 0;
    // The key's place among StreamTracks::Keys; -1: in the clear.
    int Key = -1;
    QByteArray Iv;
    // A whole file (DASH's SegmentBase): as long as the server says, and
    // fetched in parts like any large file.
    bool WholeFile = false;
};

struct StreamTrack {
    QString Kind;  // "video" (which may carry the sound too) or "audio"
    QList<StreamPiece> Pieces;
};

struct StreamTracks {
    double TotalSeconds = 0;
    QList<StreamTrack> Tracks;
    QStringList Keys;  // the keys' addresses, each once
};

// What was read, or why it cannot be fetched (in the user's words).
template <typename T>
struct Reading {
    std::optional<T> Value;
    QString Cause;
};

// The causes a stream's reading gives.
QString LiveStreamText();
QString UnreadablePlaylistText();
QString OffWebAddressText();
QString TooManySegmentsText(qsizetype limit);
QString UnknownEncryptionText(const QString &method);

// The most segments one track may list (days of a stream of two-second
// segments): a larger one is refused before anything is fetched.
inline constexpr qsizetype MaxStreamSegments = 100000;
// The longest a recorded stream may say it lasts (a year): lengths beyond
// are no video's.
inline constexpr double MaxStreamSeconds = 366.0 * 86400;

// A recorded media playlist as a track of kind: its pieces with their keys
// (added to keys, each once) and its length, every address on the web. A
// live one (no end tag), one naming an address off the web, an encryption
// Kavio cannot undo, lengths that are no numbers or beyond MaxStreamSeconds,
// or more than MaxStreamSegments segments: its cause. Linear in its size.
Reading<StreamTrack> ReadHlsTrack(QStringView media, const QUrl &base, const QString &kind, QStringList &keys,
                                  double &seconds);

// An ISO 8601 duration ("PT1M2.5S", "P1DT2H") in seconds; nullopt when the
// text is none.
std::optional<double> ParseIsoDuration(QStringView text);

}  // namespace kavio
