#include "streams/dash_segments.h"

#include "core/web_names.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace kavio {

namespace {

using Latin = QLatin1StringView;
using Attributes = std::map<QString, QString>;

// How a level of the manifest names or lists its segments; a deeper level's
// attributes and elements replace those of the level above.
struct Segments {
    bool Template = false;
    bool List = false;
    Attributes Attrs;
    QList<DashTimelineEntry> Timeline;
    bool HasTimeline = false;
    QString Initialization;  // a SegmentList's Initialization@sourceURL
    QStringList Urls;        // a SegmentList's SegmentURL@media
    bool Unsupported = false;

    void Over(const Segments &inner)
    {
        Template = Template || inner.Template;
        List = List || inner.List;
        for (const auto &[key, value] : inner.Attrs)
            Attrs[key] = value;
        if (inner.HasTimeline) {
            Timeline = inner.Timeline;
            HasTimeline = true;
        }
        if (!inner.Initialization.isEmpty())
            Initialization = inner.Initialization;
        if (!inner.Urls.isEmpty())
            Urls = inner.Urls;
        Unsupported = Unsupported || inner.Unsupported;
    }
};

std::int64_t Whole(const Attributes &attrs, const char *key, std::int64_t fallback)
{
    const auto it = attrs.find(QString::fromLatin1(key));
    if (it == attrs.end())
        return fallback;
    bool ok = false;
    const std::int64_t value = it->second.toLongLong(&ok);
    return ok ? value : -1;
}

QString Value(const Attributes &attrs, const char *key)
{
    const auto it = attrs.find(QString::fromLatin1(key));
    return it == attrs.end() ? QString() : it->second;
}

Attributes Read(const QXmlStreamAttributes &attributes)
{
    Attributes attrs;
    for (const QXmlStreamAttribute &a : attributes)
        attrs[a.name().toString()] = a.value().toString();
    return attrs;
}

// A template with its identifiers filled in; nothing for one it does not know.
std::optional<QString> Expand(const QString &pattern, const DashTrack &track, std::int64_t number, std::int64_t time)
{
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const qsizetype open = pattern.indexOf(u'$', i);
        if (open < 0) {
            out += QStringView(pattern).mid(i);
            break;
        }
        out += QStringView(pattern).mid(i, open - i);
        const qsizetype close = pattern.indexOf(u'$', open + 1);
        if (close < 0)
            return std::nullopt;
        const QString identifier = pattern.mid(open + 1, close - open - 1);
        i = close + 1;
        if (identifier.isEmpty()) {
            out += u'$';
            continue;
        }
        const QString name = identifier.section(u'%', 0, 0);
        const QString format = identifier.contains(u'%') ? identifier.section(u'%', 1) : QString();
        int width = 0;
        if (!format.isEmpty()) {
            // Only %0Nd (or %Nd) is a width.
            if (!format.endsWith(u'd'))
                return std::nullopt;
            bool ok = false;
            width = format.chopped(1).toInt(&ok);
            if (!ok || width < 0 || width > 32)
                return std::nullopt;
        }
        const auto number_ = [width](std::int64_t value) {
            return QString::number(value).rightJustified(width, u'0');
        };
        if (name == Latin("RepresentationID") && format.isEmpty())
            out += track.Id;
        else if (name == Latin("Number"))
            out += number_(number);
        else if (name == Latin("Bandwidth"))
            out += number_(track.Bandwidth);
        else if (name == Latin("Time"))
            out += number_(time);
        else
            return std::nullopt;
    }
    return out;
}

// A manifest's numbers may be anything: sums and products that leave the
// 64 bits are no time line.
std::optional<std::int64_t> Sum(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

std::optional<std::int64_t> Product(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

// Each segment's start time on the time line, in order; nothing when the
// line is not one a recorded stream has, or too long.
std::optional<QList<std::int64_t>> TimelineStarts(const QList<DashTimelineEntry> &timeline, std::int64_t end)
{
    QList<std::int64_t> starts;
    std::int64_t t = 0;
    for (qsizetype i = 0; i < timeline.size(); ++i) {
        const DashTimelineEntry &s = timeline[i];
        if (s.Start >= 0)
            t = s.Start;
        if (s.Duration <= 0 || s.Repeat >= MaxDashSegments)
            return std::nullopt;
        std::int64_t count = s.Repeat + 1;
        if (s.Repeat < 0) {
            // Repeated up to the next entry's start, or the presentation's end.
            const std::int64_t until = i + 1 < timeline.size() && timeline[i + 1].Start >= 0 ? timeline[i + 1].Start : end;
            count = until <= t ? 0 : (until - t) / s.Duration + ((until - t) % s.Duration ? 1 : 0);
        }
        if (starts.size() + count > MaxDashSegments)
            return std::nullopt;
        for (std::int64_t n = 0; n < count; ++n) {
            starts << t;
            const std::optional<std::int64_t> next = Sum(t, s.Duration);
            if (!next)
                return std::nullopt;
            t = *next;
        }
    }
    return starts;
}

bool Fill(DashTrack &track, const Segments &segments, const QUrl &base, double totalSeconds)
{
    if (segments.Unsupported || segments.Template == segments.List)
        return false;
    const Attributes &a = segments.Attrs;
    track.Timescale = Whole(a, "timescale", 1);
    track.Duration = Whole(a, "duration", 0);
    track.PresentationTimeOffset = Whole(a, "presentationTimeOffset", 0);
    const std::int64_t startNumber = Whole(a, "startNumber", 1);
    if (track.Timescale <= 0 || track.Duration < 0 || track.PresentationTimeOffset < 0 || startNumber < 0)
        return false;
    track.Timeline = segments.HasTimeline ? segments.Timeline : QList<DashTimelineEntry>{};
    const auto web = [&base](const QString &address) -> std::optional<QString> {
        const QUrl resolved = base.resolved(QUrl(address, QUrl::TolerantMode));
        if (!IsWebUrl(resolved))
            return std::nullopt;
        return resolved.toString(QUrl::FullyEncoded);
    };
    // The presentation's end on the time line, where a 64-bit count can hold it.
    const double units = std::ceil(totalSeconds * double(track.Timescale));
    if (!(units < 0x1p62))
        return false;
    const std::optional<std::int64_t> end = Sum(track.PresentationTimeOffset, std::int64_t(units));
    if (!end)
        return false;

    if (segments.List) {
        if (segments.Urls.isEmpty() || segments.Urls.size() > MaxDashSegments)
            return false;
        if (!segments.Initialization.isEmpty()) {
            const auto init = web(segments.Initialization);
            if (!init)
                return false;
            track.Initialization = *init;
        }
        for (const QString &media : segments.Urls) {
            const auto url = web(media);
            if (!url)
                return false;
            track.Media << *url;
        }
        return track.Duration > 0 || !track.Timeline.isEmpty();
    }

    const QString media = Value(a, "media");
    if (media.isEmpty())
        return false;
    if (const QString init = Value(a, "initialization"); !init.isEmpty()) {
        const auto expanded = Expand(init, track, startNumber, 0);
        const auto url = expanded ? web(*expanded) : std::nullopt;
        if (!url)
            return false;
        track.Initialization = *url;
    }
    QList<std::int64_t> starts;
    if (!track.Timeline.isEmpty()) {
        const auto timeline = TimelineStarts(track.Timeline, *end);
        if (!timeline)
            return false;
        starts = *timeline;
    } else {
        if (track.Duration <= 0)
            return false;
        const double count = std::ceil(totalSeconds * double(track.Timescale) / double(track.Duration) - 1e-6);
        if (!(count >= 1) || count > MaxDashSegments)
            return false;
        for (std::int64_t n = 0; n < std::int64_t(count); ++n) {
            const std::optional<std::int64_t> offset = Product(n, track.Duration);
            const std::optional<std::int64_t> start = offset ? Sum(track.PresentationTimeOffset, *offset) : std::nullopt;
            if (!start)
                return false;
            starts << *start;
        }
    }
    for (qsizetype n = 0; n < starts.size(); ++n) {
        const auto expanded = Expand(media, track, startNumber + n, starts[n]);
        const auto url = expanded ? web(*expanded) : std::nullopt;
        if (!url)
            return false;
        track.Media << *url;
    }
    return !track.Media.isEmpty();
}

bool IsChosen(const DashTrack &track, const std::optional<DashRepresentation> &chosen)
{
    return chosen && chosen->Id == track.Id && chosen->Bandwidth == track.Bandwidth;
}

// Reads a SegmentTemplate or SegmentList element and what it holds; the
// reader ends on its end tag.
Segments ReadSegments(QXmlStreamReader &xml)
{
    Segments s;
    s.Template = xml.name() == Latin("SegmentTemplate");
    s.List = !s.Template;
    s.Attrs = Read(xml.attributes());
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        const Attributes a = Read(xml.attributes());
        if (name == Latin("SegmentTimeline")) {
            s.HasTimeline = true;
            while (xml.readNextStartElement()) {
                if (xml.name() == Latin("S")) {
                    const Attributes entry = Read(xml.attributes());
                    const std::int64_t t = Whole(entry, "t", -1);
                    s.Unsupported = s.Unsupported || t < -1;
                    s.Timeline << DashTimelineEntry{t, Whole(entry, "d", 0), Whole(entry, "r", 0)};
                }
                xml.skipCurrentElement();
            }
            continue;
        }
        if (name == Latin("Initialization")) {
            s.Unsupported = s.Unsupported || a.count(QStringLiteral("range"));
            s.Initialization = Value(a, "sourceURL");
        } else if (name == Latin("SegmentURL")) {
            s.Unsupported = s.Unsupported || a.count(QStringLiteral("mediaRange")) || Value(a, "media").isEmpty();
            s.Urls << Value(a, "media");
        } else if (name == Latin("RepresentationIndex")) {
            s.Unsupported = true;
        }
        xml.skipCurrentElement();
    }
    return s;
}

// What a level of the manifest (the document, MPD, Period, AdaptationSet,
// Representation) passes on to those within it: its base address, and its
// segments merged over its parents'.
struct Level {
    QUrl Base;
    Segments Merged;
    bool OwnBase = false;  // a BaseURL of its own was read (the first counts)
};

bool IsLevel(QStringView name)
{
    return name == Latin("MPD") || name == Latin("Period") || name == Latin("AdaptationSet") ||
           name == Latin("Representation");
}

// A Representation's kind and what the copier is told of it, its own
// attributes before those of its set.
DashTrack TrackOf(const Attributes &own, const Attributes &set)
{
    const auto either = [&](const char *key) {
        const QString value = Value(own, key);
        return value.isEmpty() ? Value(set, key) : value;
    };
    QString setKind = Value(set, "contentType");
    if (setKind.isEmpty())
        setKind = Value(set, "mimeType").section(u'/', 0, 0);
    const QString ownMime = Value(own, "mimeType");
    DashTrack t;
    t.Kind = ownMime.isEmpty() ? setKind : ownMime.section(u'/', 0, 0);
    t.Id = Value(own, "id");
    t.Bandwidth = std::max<std::int64_t>(Whole(own, "bandwidth", 0), 0);
    t.MimeType = either("mimeType");
    t.Codecs = either("codecs");
    t.Width = either("width");
    t.Height = either("height");
    t.FrameRate = either("frameRate");
    t.AudioSamplingRate = either("audioSamplingRate");
    return t;
}

}  // namespace

QStringList DashListing::Urls() const
{
    QStringList urls;
    QSet<QString> seen;
    for (const DashTrack &track : Tracks) {
        for (const QString &url : QStringList{track.Initialization} + track.Media) {
            if (!url.isEmpty() && !seen.contains(url)) {
                seen.insert(url);
                urls << url;
            }
        }
    }
    return urls;
}

QStringList DashListing::InitializationUrls() const
{
    QStringList urls;
    for (const DashTrack &track : Tracks) {
        if (!track.Initialization.isEmpty())
            urls << track.Initialization;
    }
    return urls;
}

std::optional<DashListing> ListDashSegments(QStringView manifest, const QUrl &base, const DashChoice &choice)
{
    if (choice.Live || choice.TotalSeconds <= 0)
        return std::nullopt;
    QXmlStreamReader xml(manifest.toString());
    DashListing listing;
    listing.TotalSeconds = choice.TotalSeconds;
    std::vector<Level> levels{Level{base, {}}};
    Attributes set;  // the attributes of the AdaptationSet being read
    std::optional<DashTrack> track;  // the Representation being read
    int periods = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && IsLevel(xml.name())) {
            if (xml.name() == Latin("Representation") && track) {
                const bool chosen = IsChosen(*track, track->Kind == Latin("video") ? choice.Video : choice.Audio);
                if (chosen && !Fill(*track, levels.back().Merged, levels.back().Base, choice.TotalSeconds))
                    return std::nullopt;
                if (chosen)
                    listing.Tracks << *track;
                track.reset();
            }
            if (levels.size() > 1)
                levels.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        Level &level = levels.back();
        if (IsLevel(name)) {
            const Attributes a = Read(xml.attributes());
            if (name == Latin("Period") && ++periods > 1)
                return std::nullopt;
            if (name == Latin("AdaptationSet"))
                set = a;
            if (name == Latin("Representation"))
                track = TrackOf(a, set);
            levels.push_back(Level{level.Base, level.Merged});
        } else if (name == Latin("BaseURL")) {
            const QString address = xml.readElementText().trimmed();
            if (!std::exchange(level.OwnBase, true))
                level.Base = level.Base.resolved(QUrl(address, QUrl::TolerantMode));
        } else if (name == Latin("SegmentTemplate") || name == Latin("SegmentList")) {
            level.Merged.Over(ReadSegments(xml));
        } else if (name == Latin("SegmentBase")) {
            // One file indexed by byte ranges: the copier's own work.
            level.Merged.Unsupported = true;
        }
    }
    if (periods != 1 || (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return std::nullopt;
    if (listing.Tracks.isEmpty() || listing.Tracks.size() != int(choice.Video.has_value()) + int(choice.Audio.has_value()))
        return std::nullopt;
    return listing;
}

QString DashManifestForListing(const DashListing &listing, const std::function<QString(const QString &)> &local)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("MPD"));
    xml.writeDefaultNamespace(QStringLiteral("urn:mpeg:dash:schema:mpd:2011"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("static"));
    xml.writeAttribute(QStringLiteral("profiles"), QStringLiteral("urn:mpeg:dash:profile:isoff-main:2011"));
    xml.writeAttribute(QStringLiteral("minBufferTime"), QStringLiteral("PT1S"));
    xml.writeAttribute(QStringLiteral("mediaPresentationDuration"),
                       QStringLiteral("PT%1S").arg(listing.TotalSeconds, 0, 'f', 3));
    xml.writeStartElement(QStringLiteral("Period"));
    xml.writeAttribute(QStringLiteral("start"), QStringLiteral("PT0S"));
    const auto optional = [&xml](const char *name, const QString &value) {
        if (!value.isEmpty())
            xml.writeAttribute(QString::fromLatin1(name), value);
    };
    for (const DashTrack &track : listing.Tracks) {
        xml.writeStartElement(QStringLiteral("AdaptationSet"));
        optional("contentType", track.Kind);
        optional("mimeType", track.MimeType);
        xml.writeStartElement(QStringLiteral("Representation"));
        optional("id", track.Id);
        xml.writeAttribute(QStringLiteral("bandwidth"), QString::number(track.Bandwidth));
        optional("codecs", track.Codecs);
        optional("width", track.Width);
        optional("height", track.Height);
        optional("frameRate", track.FrameRate);
        optional("audioSamplingRate", track.AudioSamplingRate);
        xml.writeStartElement(QStringLiteral("SegmentList"));
        xml.writeAttribute(QStringLiteral("timescale"), QString::number(track.Timescale));
        if (track.Duration > 0)
            xml.writeAttribute(QStringLiteral("duration"), QString::number(track.Duration));
        if (track.PresentationTimeOffset > 0)
            xml.writeAttribute(QStringLiteral("presentationTimeOffset"), QString::number(track.PresentationTimeOffset));
        if (!track.Initialization.isEmpty()) {
            xml.writeStartElement(QStringLiteral("Initialization"));
            xml.writeAttribute(QStringLiteral("sourceURL"), local(track.Initialization));
            xml.writeEndElement();
        }
        if (!track.Timeline.isEmpty()) {
            xml.writeStartElement(QStringLiteral("SegmentTimeline"));
            for (const DashTimelineEntry &s : track.Timeline) {
                xml.writeStartElement(QStringLiteral("S"));
                if (s.Start >= 0)
                    xml.writeAttribute(QStringLiteral("t"), QString::number(s.Start));
                xml.writeAttribute(QStringLiteral("d"), QString::number(s.Duration));
                if (s.Repeat != 0)
                    xml.writeAttribute(QStringLiteral("r"), QString::number(s.Repeat));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        for (const QString &media : track.Media) {
            xml.writeStartElement(QStringLiteral("SegmentURL"));
            xml.writeAttribute(QStringLiteral("media"), local(media));
            xml.writeEndElement();
        }
        xml.writeEndElement();  // SegmentList
        xml.writeEndElement();  // Representation
        xml.writeEndElement();  // AdaptationSet
    }
    xml.writeEndDocument();
    return text;
}

}  // namespace kavio
