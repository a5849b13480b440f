/*
 * Reads HLS playlists as text and turns them into what a copy needs: the variant to take, its
 * length, and the pieces and keys of a track. Nothing is fetched here. A master playlist goes
 * through ChooseHlsVariant, which yields the address of a media playlist; the text behind that
 * address is for ReadHlsMedia or ReadHlsTrack, and the latter refuses a master. The playlist
 * readers share one line walker and one attribute parser, and keep no state between calls except
 * the key list, which the caller passes in and ReadHlsTrack extends. ISO 8601 durations are parsed
 * apart from all this.
 */
#include "streams/stream_playlist.h"

#include <QHash>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// The lines of a playlist, trimmed, empty ones left out.
template <typename Visit>
void ForEachLine(QStringView text, Visit visit)
{
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = text.mid(from, end - from).trimmed();
        if (!line.isEmpty())
            visit(line);
        // Steps over one line end only. A CR LF pair therefore makes an empty line between the two
        // characters, which the test above drops.
        from = end + 1;
    }
}

// An attribute list: KEY=VALUE pairs, commas between, values maybe quoted.
std::map<QString, QString> Attributes(QStringView list)
{
    std::map<QString, QString> attributes;
    qsizetype i = 0;
    while (i < list.size()) {
        // A key runs up to the next '=', so text after the last pair that holds no '=' ends the
        // parse and is ignored.
        const qsizetype eq = list.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QString key = list.mid(i, eq - i).trimmed().toString();
        i = eq + 1;
        QString value;
        // A quoted value is read up to its closing quote, since it may hold commas and '=' itself:
        // in URI="a,b",IV=0x1 the value is a,b and the next key is IV. Without a closing quote the
        // rest of the list is the value.
        if (i < list.size() && list[i] == u'"') {
            qsizetype close = list.indexOf(u'"', i + 1);
            if (close < 0)
                close = list.size();
            value = list.mid(i + 1, close - i - 1).toString();
            i = close + 1;
            const qsizetype comma = list.indexOf(u',', i);
            i = comma < 0 ? list.size() : comma + 1;
        } else {
            qsizetype comma = list.indexOf(u',', i);
            if (comma < 0)
                comma = list.size();
            value = list.mid(i, comma - i).trimmed().toString();
            i = comma + 1;
        }
        // emplace leaves an existing entry alone, so of a repeated key the first value counts.
        attributes.emplace(key, value);
    }
    return attributes;
}

// A missing attribute and an empty one look the same to callers: both come back as an empty
// string.
QString Get(const std::map<QString, QString> &attributes, const char *key)
{
    const auto it = attributes.find(QString::fromLatin1(key));
    return it == attributes.end() ? QString() : it->second;
}

// Text that is no number, a negative number and one too large for 64 bits all become 0, the value
// that stands for "not given".
std::int64_t Number(const QString &text)
{
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

// A relative address is taken against the playlist's own, an absolute one replaces it. An empty
// one resolves to the base itself, so callers that need a real address must test for emptiness
// separately.
QUrl Resolved(const QUrl &base, QStringView uri)
{
    return base.resolved(QUrl(uri.toString(), QUrl::TolerantMode));
}

// The length an #EXTINF line gives; nullopt for one that is no number of
// seconds a video could last (negative, infinite, beyond MaxStreamSeconds).
std::optional<double> ExtinfSeconds(QStringView line)
{
    // Skips the 8 characters of "#EXTINF:" and drops the title after the comma:
    // "#EXTINF:9.009,intro" gives 9.009.
    QStringView value = line.mid(8);
    const qsizetype comma = value.indexOf(u',');
    if (comma >= 0)
        value = value.left(comma);
    bool ok = false;
    const double seconds = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > MaxStreamSeconds)
        return std::nullopt;
    return seconds;
}

struct Variant {
    QString Uri;
    std::int64_t Bandwidth = 0;
    QString AudioGroup;
    int Height = 0;  // 0 when the variant does not say
};

// "1920x1080" -> 1080; 0 for anything else.
int HeightOf(const QString &resolution)
{
    // Takes the part between the first and second 'x'; without an 'x' it is empty, fails to
    // convert and gives 0.
    bool ok = false;
    const int height = resolution.section(u'x', 1, 1).toInt(&ok);
    return ok && height > 0 ? height : 0;
}

// One audio entry of a master playlist. An empty Uri is meaningful: the sound is then carried in
// the variant itself.
struct Rendition {
    QString GroupId;
    QString Uri;
    bool Default = false;
};

}  // namespace


bool IsHlsPlaylist(QStringView text)
{
    // A byte order mark is not white space to trimmed(), so it has to go first or the tag behind
    // it would not be found.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);
    return text.trimmed().startsWith(Latin("#EXTM3U"));
}

bool IsHlsMaster(QStringView text)
{
    // One variant tag anywhere makes the playlist a master, so the whole text is looked through.
    bool master = false;
    ForEachLine(text, [&](QStringView line) { master = master || line.startsWith(Latin("#EXT-X-STREAM-INF:")); });
    return master;
}

std::optional<HlsChoice> ChooseHlsVariant(QStringView master, const QUrl &base, int maxHeight)
{
    std::vector<Variant> variants;
    std::vector<Rendition> audio;
    std::optional<Variant> pending;  // a variant waiting for its address line
    ForEachLine(master, [&](QStringView line) {
        if (line.startsWith(Latin("#EXT-X-STREAM-INF:"))) {
            const auto a = Attributes(line.mid(18));
            // The tag comes before its address line, so the variant waits here. A second tag
            // before any address replaces the first, which is then lost.
            pending = Variant{{}, Number(Get(a, "BANDWIDTH")), Get(a, "AUDIO"), HeightOf(Get(a, "RESOLUTION"))};
        } else if (line.startsWith(Latin("#EXT-X-MEDIA:"))) {
            const auto a = Attributes(line.mid(13));
            if (Get(a, "TYPE") == Latin("AUDIO"))
                audio.push_back({Get(a, "GROUP-ID"), Get(a, "URI"), Get(a, "DEFAULT") == Latin("YES")});
        } else if (!line.startsWith(u'#') && pending) {
            pending->Uri = line.toString();
            variants.push_back(*pending);
            pending.reset();
        }
    });
    if (variants.empty())
        return std::nullopt;

    // The tallest that fits where any does; a variant of no stated height fits.
    const auto fits = [maxHeight](const Variant &v) { return maxHeight <= 0 || v.Height <= maxHeight; };
    const bool anyFits = std::any_of(variants.begin(), variants.end(), fits);
    const Variant *best = nullptr;
    for (const Variant &v : variants) {
        // The limit only filters while something meets it. With 720 and heights 480, 720 and 1080,
        // the last is skipped; with 1080 and 2160 alone, both stay in the running.
        if (anyFits && !fits(v))
            continue;
        // Bandwidth decides among the candidates, and the strict comparison keeps the earlier one
        // on a tie.
        if (!best || v.Bandwidth > best->Bandwidth)
            best = &v;
    }
    HlsChoice choice;
    choice.Video = Resolved(base, best->Uri);
    choice.Bandwidth = best->Bandwidth;
    if (!best->AudioGroup.isEmpty()) {
        const Rendition *chosen = nullptr;
        for (const Rendition &r : audio) {
            if (r.GroupId != best->AudioGroup)
                continue;
            // The first rendition of the group is taken, then given up once for the first marked
            // default; later defaults do not replace that one.
            if (!chosen || (r.Default && !chosen->Default))
                chosen = &r;
        }
        // A group the playlist never lists: the first rendition of any that
        // names its own playlist.
        if (!chosen) {
            for (const Rendition &r : audio) {
                if (!r.Uri.isEmpty() && (!chosen || (r.Default && !chosen->Default)))
                    chosen = &r;
            }
        }
        // A rendition without an address is the audio inside the variant.
        if (chosen && !chosen->Uri.isEmpty())
            choice.Audio = Resolved(base, chosen->Uri);
    }
    return choice;
}

// More lenient than ReadHlsTrack: an unreadable length is skipped rather than refusing the
// playlist, and a missing end tag is reported through Ended instead of as a cause.
HlsMedia ReadHlsMedia(QStringView text)
{
    HlsMedia media;
    ForEachLine(text, [&](QStringView line) {
        if (line.startsWith(Latin("#EXTINF:"))) {
            const std::optional<double> seconds = ExtinfSeconds(line);
            if (seconds && *seconds > 0)
                media.TotalSeconds = std::min(media.TotalSeconds + *seconds, MaxStreamSeconds);
        } else if (line == Latin("#EXT-X-ENDLIST")) {
            media.Ended = true;
        }
    });
    return media;
}

QString LiveStreamText()
{
    return QStringLiteral("a live stream; only recorded videos can be downloaded");
}

QString UnreadablePlaylistText()
{
    return QStringLiteral("the stream's playlist cannot be read");
}

QString OffWebAddressText()
{
    return QStringLiteral("the stream's playlist names an address that is not on the web");
}

QString TooManySegmentsText(qsizetype limit)
{
    return QStringLiteral("the stream lists more than %1 segments").arg(limit);
}

QString UnknownEncryptionText(const QString &method)
{
    return QStringLiteral("the stream is encrypted by %1, which Kavio cannot undo").arg(method);
}

namespace {

// "LENGTH[@OFFSET]" of a byte range; the offset, when missing, follows the
// previous range of the same address.
bool ReadByteRange(QStringView text, std::int64_t &first, std::int64_t &length, std::int64_t following)
{
    // "1000@500" gives length 1000 and first 500; plain "1000" gives length 1000 and first as the
    // caller's following. The outputs may already be changed when false is returned.
    const qsizetype at = text.indexOf(u'@');
    bool ok = false;
    length = text.left(at < 0 ? text.size() : at).trimmed().toLongLong(&ok);
    if (!ok || length <= 0)
        return false;
    first = following;
    if (at >= 0) {
        first = text.mid(at + 1).trimmed().toLongLong(&ok);
        if (!ok || first < 0)
            return false;
    }
    std::int64_t end = 0;
    // A negative first can only be the caller's -1, meaning the offset is still unknown, and
    // passes. Otherwise the end of the range must fit in 64 bits.
    return first < 0 ? at < 0 : !__builtin_add_overflow(first, length, &end);
}

// The IV of a key tag (0x and 32 hex digits); empty when it gives none,
// nullopt when it is not one.
std::optional<QByteArray> ReadIv(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    // 34 characters are "0x" and 32 digits, the 16 bytes of an AES block. Fewer digits are
    // accepted and filled up below.
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || text.size() > 34)
        return std::nullopt;
    QString digits = text.mid(2);
    for (const QChar c : digits) {
        if (!std::isxdigit(c.toLatin1()))
            return std::nullopt;
    }
    // Zeros go in on the left to keep the number's value: "0x1F" becomes 15 zero bytes and then
    // 0x1f. This also makes the digit count even for fromHex.
    digits = digits.rightJustified(32, u'0');
    return QByteArray::fromHex(digits.toLatin1());
}

// The IV of a segment under a key that names none: its sequence number,
// big-endian, in 16 bytes.
QByteArray SequenceIv(std::int64_t sequence)
{
    QByteArray iv(16, '\0');
    // Fills from the last byte backwards; the first 8 bytes stay zero. Sequence 258 (0x102) puts 2
    // in byte 15 and 1 in byte 14.
    for (int i = 0; i < 8; ++i)
        iv[15 - i] = char((std::uint64_t(sequence) >> (8 * i)) & 0xff);
    return iv;
}

}  // namespace

// Walks the playlist once, keeping the state that tags set for the segments after them. keys may
// already hold the addresses of other tracks; pieces refer to them by place, so entries are only
// appended. On a refusal seconds is untouched, but keys may have grown.
Reading<StreamTrack> ReadHlsTrack(QStringView media, const QUrl &base, const QString &kind, QStringList &keys,
                                  double &seconds)
{
    Reading<StreamTrack> reading;
    const auto refuse = [&reading](const QString &cause) {
        reading.Cause = cause;
        reading.Value.reset();
        return reading;
    };
    if (!IsHlsPlaylist(media) || IsHlsMaster(media))
        return refuse(UnreadablePlaylistText());
    QHash<QString, int> keyPlaces;
    for (int i = 0; i < keys.size(); ++i)
        keyPlaces.insert(keys[i], i);
    StreamTrack track;
    track.Kind = kind;
    QString cause;
    bool ended = false;
    double time = 0;
    double pendingSeconds = 0;
    std::int64_t sequence = 0;
    // Place in keys of the key in force; -1 while segments are in the clear.
    int key = -1;
    QByteArray keyIv;
    // A length of 0 means that no range waits for the next segment; a first of -1 means that its
    // tag gave no offset.
    std::int64_t rangeFirst = 0, rangeLength = 0;
    // Where the last range of an address ended, for one that gives no offset.
    QString lastRangeUrl;
    std::int64_t lastRangeEnd = 0;
    QString lastMap;
    qsizetype segments = 0;
    const auto web = [&](QStringView uri) -> std::optional<QString> {
        const QUrl resolved = Resolved(base, uri);
        if (!IsWebUrl(resolved))
            return std::nullopt;
        // Fully encoded, so that one address has one spelling when it is compared as a key, a
        // section or the last range.
        return resolved.toString(QUrl::FullyEncoded);
    };
    ForEachLine(media, [&](QStringView line) {
        // ForEachLine cannot be left early, so after the first cause the remaining lines are
        // passed over and that cause is the one reported.
        if (!cause.isEmpty())
            return;
        if (line.startsWith(Latin("#EXTINF:"))) {
            const std::optional<double> seconds = ExtinfSeconds(line);
            if (seconds)
                pendingSeconds = *seconds;
            else
                cause = UnreadablePlaylistText();
        } else if (line.startsWith(Latin("#EXT-X-MEDIA-SEQUENCE:"))) {
            bool ok = false;
            sequence = line.mid(22).trimmed().toLongLong(&ok);
            if (!ok || sequence < 0)
                cause = UnreadablePlaylistText();
        } else if (line.startsWith(Latin("#EXT-X-BYTERANGE:"))) {
            // Whether an offset can be inferred depends on the segment's address, which comes on a
            // later line; -1 puts the decision off until then.
            if (!ReadByteRange(line.mid(17), rangeFirst, rangeLength, -1))
                cause = UnreadablePlaylistText();
        } else if (line.startsWith(Latin("#EXT-X-KEY:"))) {
            const auto a = Attributes(line.mid(11));
            const QString method = Get(a, "METHOD");
            if (method == Latin("NONE")) {
                key = -1;
                return;
            }
            if (method != Latin("AES-128")) {
                cause = UnknownEncryptionText(method.isEmpty() ? QStringLiteral("an unnamed method") : method);
                return;
            }
            const std::optional<QString> url = web(Get(a, "URI"));
            const std::optional<QByteArray> iv = ReadIv(Get(a, "IV"));
            // An empty URI resolves to the playlist's own address and would pass as a web address,
            // so it is tested apart and given a different cause.
            if (!url || Get(a, "URI").isEmpty()) {
                cause = url ? UnreadablePlaylistText() : OffWebAddressText();
                return;
            }
            if (!iv) {
                cause = UnreadablePlaylistText();
                return;
            }
            // Keys that alternate are listed once each: A, B, A on an empty list gives the places
            // 0, 1, 0.
            auto place = keyPlaces.constFind(*url);
            if (place == keyPlaces.cend()) {
                place = keyPlaces.insert(*url, int(keys.size()));
                keys << *url;
            }
            key = *place;
            // Left empty when the tag names no IV; each segment then derives its own from its
            // sequence number.
            keyIv = *iv;
        } else if (line.startsWith(Latin("#EXT-X-MAP:"))) {
            const auto a = Attributes(line.mid(11));
            const std::optional<QString> url = web(Get(a, "URI"));
            if (!url || Get(a, "URI").isEmpty()) {
                cause = url ? UnreadablePlaylistText() : OffWebAddressText();
                return;
            }
            StreamPiece init;
            init.Url = *url;
            // Stays -1 for a section that opens the track; one that comes after other pieces gets
            // the time reached so far.
            init.Start = -1;
            // With no offset given, the section's range starts at byte 0, unlike a segment's,
            // which continues the previous one.
            if (const QString range = Get(a, "BYTERANGE"); !range.isEmpty() &&
                !ReadByteRange(range, init.First, init.Length, 0)) {
                cause = UnreadablePlaylistText();
                return;
            }
            // The same section named again changes nothing; another one
            // starts the pieces after it.
            const QString identity = init.Url + u'#' + QString::number(init.First) + u'+' + QString::number(init.Length);
            if (identity == lastMap)
                return;
            lastMap = identity;
            if (!track.Pieces.isEmpty())
                init.Start = time;
            // An initialisation section under a key is decrypted with the key's own IV.
            if (key >= 0 && !keyIv.isEmpty()) {
                init.Key = key;
                init.Iv = keyIv;
            }
            track.Pieces << init;
        } else if (line == Latin("#EXT-X-ENDLIST")) {
            ended = true;
        } else if (!line.startsWith(u'#')) {
            // Counts segments only, not initialisation sections, and stops before storing the one
            // beyond the limit.
            if (++segments > MaxStreamSegments) {
                cause = TooManySegmentsText(MaxStreamSegments);
                return;
            }
            const std::optional<QString> url = web(line);
            if (!url) {
                cause = OffWebAddressText();
                return;
            }
            StreamPiece piece;
            piece.Url = *url;
            piece.Start = time;
            if (rangeLength > 0) {
                // After "1000@0", a bare "500" for the same address gives First 1000 and Length
                // 500. For another address there is nothing to continue from, and the playlist is
                // refused.
                piece.First = rangeFirst >= 0 ? rangeFirst : (lastRangeUrl == *url ? lastRangeEnd : -1);
                piece.Length = rangeLength;
                if (piece.First < 0) {
                    cause = UnreadablePlaylistText();
                    return;
                }
                lastRangeUrl = *url;
                lastRangeEnd = piece.First + piece.Length;
                // A range holds for one segment; without this the next one would inherit it.
                rangeLength = 0;
            }
            if (key >= 0) {
                piece.Key = key;
                // Must use the number before it is raised below, as the first segment has the
                // number the media sequence tag gives, or 0 without one.
                piece.Iv = keyIv.isEmpty() ? SequenceIv(sequence) : keyIv;
            }
            track.Pieces << piece;
            // Lengths of 10, 10 and 5 seconds give starts 0, 10 and 20 and a total of 25. The
            // length is then cleared, so a segment without its own #EXTINF adds nothing.
            time = std::min(time + pendingSeconds, MaxStreamSeconds);
            pendingSeconds = 0;
            ++sequence;
        }
    });
    // A specific cause goes before the general checks: a playlist broken partway is reported as
    // such even if it also lacks its end tag.
    if (!cause.isEmpty())
        return refuse(cause);
    if (!ended)
        return refuse(LiveStreamText());
    // Segments that all last 0 seconds are refused like an empty list, so a track that is returned
    // has a positive length.
    if (segments == 0 || time <= 0)
        return refuse(UnreadablePlaylistText());
    seconds = time;
    reading.Value = std::move(track);
    return reading;
}

// Adds up number and unit pairs: "PT1H2M3.5S" is 3600 + 120 + 3.5 = 3723.5 seconds. Years count as
// 365 days and months as 30.
std::optional<double> ParseIsoDuration(QStringView text)
{
    text = text.trimmed();
    if (!text.startsWith(u'P'))
        return std::nullopt;
    double seconds = 0;
    // Set once the 'T' is passed, and decides what M means: "P1M" is 2592000 seconds, "PT1M" is
    // 60.
    bool inTime = false;
    bool any = false;
    qsizetype i = 1;
    while (i < text.size()) {
        if (text[i] == u'T') {
            inTime = true;
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < text.size() && (text[i].isDigit() || text[i] == u'.'))
            ++i;
        // Refuses a unit with no number before it, which includes a sign, and a number with no
        // unit after it.
        if (i == from || i >= text.size())
            return std::nullopt;
        bool ok = false;
        const double n = text.mid(from, i - from).toDouble(&ok);
        if (!ok)
            return std::nullopt;
        const QChar unit = text[i++];
        double scale = 0;
        switch (unit.unicode()) {
        case u'Y': scale = inTime ? 0 : 365.0 * 86400; break;
        case u'M': scale = inTime ? 60 : 30.0 * 86400; break;
        case u'W': scale = inTime ? 0 : 7.0 * 86400; break;
        case u'D': scale = inTime ? 0 : 86400; break;
        case u'H': scale = inTime ? 3600 : 0; break;
        case u'S': scale = inTime ? 1 : 0; break;
        default: break;
        }
        // 0 marks a letter that is no unit or stands on the wrong side of the 'T', such as "P1H"
        // or "PT1D".
        if (scale == 0)
            return std::nullopt;
        seconds += n * scale;
        any = true;
    }
    // "P" and "PT" alone carry no value and are refused rather than read as 0; "PT0S" does give 0.
    if (!any || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

}  // namespace kavio
