#pragma once

// The generic rule's look at a page of today's web, where the video is named
// by an HTML5 video element, a social media tag, structured data or a
// streaming playlist rather than by a file extension of the Flash era.
//
// Pure text work like the page cuts: page text and page address in, one
// absolute http or https address and its kind out. Every search runs in time
// linear in the page, whatever the page holds.

#include <QString>
#include <QStringView>

#include <optional>

namespace kavio {

enum class MediaKind {
    Mp4,   // a file fetched as it is, saved as MP4 (.mp4, .m4v, or no telling extension)
    Webm,  // a file fetched as it is, saved as WEBM
    Hls,   // an HLS playlist (.m3u8), copied by the stream copier into MP4
    Dash,  // a DASH manifest (.mpd), likewise
};

struct PageMedia {
    QString Address;  // absolute, http or https, fully encoded, no fragment
    MediaKind Kind = MediaKind::Mp4;
};

// Searches the page, first hit wins:
//   1. <meta> og:video:secure_url, og:video:url, og:video, then
//      twitter:player:stream (by property or name; content holds the address);
//   2. <video src>, then the best <source src> inside a video element (by the
//      resolution, then the bitrate its attributes name, then a playlist
//      above a file; the first of equals);
//   3. a JSON "contentUrl" string;
//   4. any quoted address whose path ends in .mp4, .m4v, .webm, .m3u8 or .mpd.
// Candidates are decoded (HTML character references, JSON escapes), resolved
// against the page address and the page's <base href>, and passed over when
// they do not come out as http or https. nullopt when nothing is left.
std::optional<PageMedia> FindPageMedia(QStringView text, const QString &pageUrl);

// The kind of an absolute address, by the extension of its path.
MediaKind MediaKindOf(const QString &address);

// The text with its HTML character references (&amp; &#38; &#x26; and the
// few named ones that occur in addresses) decoded; unknown ones stay as they are.
QString DecodeHtmlReferences(QStringView text);

// The text with its JSON string escapes (\/ \" \\ \uXXXX and the like)
// decoded; a broken escape stays as it is.
QString DecodeJsonEscapes(QStringView text);

}  // namespace kavio
