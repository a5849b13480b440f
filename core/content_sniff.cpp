/*
 * Names the kind of a file or answer by matching its leading bytes against a chain of tests in
 * which the first hit wins. Fixed signatures are tried first, then the repeating pattern of a
 * transport stream and the bit fields of an MP3 frame, and last a guess at text. What passes as
 * text is split further by its opening words into playlist, web page or plain text. Nothing is
 * kept between calls, and the two predicates at the end sort the resulting kinds into media and
 * text.
 */
#include "core/content_sniff.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>

namespace kavio {

namespace {

bool StartsWith(QByteArrayView data, QByteArrayView prefix)
{
    // The length test must stay first: taking more bytes than the view holds breaks the
    // precondition of first().
    return data.size() >= prefix.size() && data.first(prefix.size()) == prefix;
}

bool HasAt(QByteArrayView data, qsizetype at, QByteArrayView what)
{
    return data.size() >= at + what.size() && data.sliced(at, what.size()) == what;
}

// An MPEG transport stream: sync bytes every 188 bytes, at least three of them.
bool IsTransportStream(QByteArrayView data)
{
    constexpr qsizetype kPacket = 188;
    // With exactly 564 bytes the loop checks offsets 0, 188 and 376; longer data is checked at up
    // to five offsets, the last being 752. A single 0x47 proves little, as it is also the letter
    // G.
    if (data.size() < 3 * kPacket)
        return false;
    for (qsizetype at = 0; at + 1 <= data.size() && at < 5 * kPacket; at += kPacket)
        if (data[at] != 0x47)
            return false;
    return true;
}

// An MP3 file: an ID3 tag, or a frame sync with a valid layer III header.
bool IsMp3(QByteArrayView data)
{
    if (StartsWith(data, "ID3"))
        return true;
    if (data.size() < 4)
        return false;
    const auto b0 = static_cast<unsigned char>(data[0]);
    const auto b1 = static_cast<unsigned char>(data[1]);
    const auto b2 = static_cast<unsigned char>(data[2]);
    const bool sync = b0 == 0xff && (b1 & 0xe0) == 0xe0;
    // The two layer bits read 01 for layer III. A second byte of 0xFB gives 01 and passes; 0xF1,
    // as in an AAC ADTS header, has the same sync bits but gives 00 and is refused.
    const bool layer3 = ((b1 >> 1) & 0x3) == 0x1;
    const bool bitrateValid = (b2 >> 4) != 0xf;
    const bool rateValid = ((b2 >> 2) & 0x3) != 0x3;
    return sync && layer3 && bitrateValid && rateValid;
}

// The text with a byte order mark and leading white space taken off, lower-cased.
QByteArray TextHead(QByteArrayView data)
{
    QByteArrayView view = data;
    if (StartsWith(view, "\xEF\xBB\xBF"))
        view = view.sliced(3);
    qsizetype at = 0;
    // The cast matters: a plain char may be negative for bytes from 0x80 up, which std::isspace
    // does not accept.
    while (at < view.size() && std::isspace(static_cast<unsigned char>(view[at])))
        ++at;
    return view.sliced(at).first(std::min<qsizetype>(view.size() - at, 1024)).toByteArray().toLower();
}

// Mostly printable bytes with no NUL: text of some kind.
bool LooksLikeText(QByteArrayView data)
{
    if (data.isEmpty())
        return true;
    qsizetype control = 0;
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            return false;
        if (byte < 0x20 && byte != '\n' && byte != '\r' && byte != '\t' && byte != '\f')
            ++control;
    }
    // Control bytes must stay under 2 percent: in 100 bytes one passes (50 < 100) and two fail
    // (100 < 100). Bytes from 0x80 up are not counted, so UTF-8 text passes.
    return control * 50 < data.size();
}

ContentKind SniffText(QByteArrayView data)
{
    const QByteArray head = TextHead(data);
    if (head.startsWith("#extm3u") || head.startsWith("[playlist]") || head.startsWith("<asx")
        || head.startsWith("#extinf"))
        return ContentKind::Playlist;
    if (head.startsWith("<?xml") || head.startsWith("<mpd") || head.startsWith("<smil")) {
        // A DASH manifest or another list of streams is a playlist, any other XML a page.
        const QByteArray all = data.first(std::min<qsizetype>(data.size(), SniffBytes)).toByteArray().toLower();
        // The search covers more than the head because the root element may stand behind an XML
        // declaration and comments.
        if (all.contains("<mpd") || all.contains("<smil") || all.contains("<playlist"))
            return ContentKind::Playlist;
        return ContentKind::WebPage;
    }
    if (head.startsWith("<!doctype") || head.startsWith("<html") || head.startsWith("<head")
        || head.startsWith("<body") || head.startsWith("<!--") || head.startsWith("<script")
        || head.startsWith("<div") || head.startsWith("<p") || head.startsWith("<title")
        || head.startsWith("<meta"))
        return ContentKind::WebPage;
    return ContentKind::Text;
}

}  // namespace

ContentKind SniffContent(QByteArrayView leading)
{
    const QByteArrayView data = leading.first(std::min<qsizetype>(leading.size(), SniffBytes));
    if (StartsWith(data, "FLV\x01"))
        return ContentKind::Flv;
    // An MP4 box starts with a four-byte size, so its type is looked for at offset 4.
    if (HasAt(data, 4, "ftyp") || HasAt(data, 4, "moov") || HasAt(data, 4, "mdat") || HasAt(data, 4, "free")
        || HasAt(data, 4, "wide") || HasAt(data, 4, "skip"))
        return ContentKind::Mp4;
    if (StartsWith(data, "\x1A\x45\xDF\xA3"))
        return ContentKind::Matroska;
    if (StartsWith(data, "RIFF") && HasAt(data, 8, "AVI "))
        return ContentKind::Avi;
    if (StartsWith(data, "RIFF") && HasAt(data, 8, "WAVE"))
        return ContentKind::Wav;
    if (StartsWith(data, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
        return ContentKind::Asf;
    // The length is given explicitly because a view of the bare literal would end at its first NUL
    // and be empty, and an empty prefix matches any data.
    if (StartsWith(data, QByteArrayView("\x00\x00\x01\xBA", 4)))
        return ContentKind::MpegPs;
    if (StartsWith(data, "OggS"))
        return ContentKind::Ogg;
    if (IsTransportStream(data))
        return ContentKind::MpegTs;
    if (IsMp3(data))
        return ContentKind::Mp3;
    // Text comes after the signatures because a file cut short can look like text: the four bytes
    // "OggS" alone would pass. Empty input matches nothing above and ends as Text.
    if (LooksLikeText(data))
        return SniffText(data);
    return ContentKind::Unknown;
}

bool IsMediaContent(ContentKind kind)
{
    switch (kind) {
    case ContentKind::Flv:
    case ContentKind::Mp4:
    case ContentKind::Matroska:
    case ContentKind::Avi:
    case ContentKind::Asf:
    case ContentKind::MpegPs:
    case ContentKind::MpegTs:
    case ContentKind::Ogg:
    case ContentKind::Mp3:
    case ContentKind::Wav: return true;
    // Unknown lands here and is not text either, so a false result does not imply IsTextContent. A
    // new media kind has to be listed above to count.
    default: return false;
    }
}

bool IsTextContent(ContentKind kind)
{
    return kind == ContentKind::WebPage || kind == ContentKind::Playlist || kind == ContentKind::Text;
}

}  // namespace kavio
