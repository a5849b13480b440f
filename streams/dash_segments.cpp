/*
 * Turns the XML of a DASH manifest into one list of addresses per track, ready to be fetched in
 * order. ReadDashTracks walks the document once with a stack of levels, each starting as a copy of
 * its parent, and keeps a snapshot of a representation at its end tag. Only then are the periods'
 * starts and lengths settled, because a missing one is worked out from its neighbours. Best then
 * picks one representation per kind and period, and PieceList turns its merged segment description
 * into pieces. A refusal at any step ends the reading with a cause instead of a partial result.
 */
#include "streams/dash_segments.h"

#include "core/web_names.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace kavio {

namespace {

using Latin = QLatin1StringView;
using Attributes = std::map<QString, QString>;

// Whole numbers of a manifest may be written as decimals ("2000000.0") or
// with exponents ("2e6"); beyond 2^53 they are no count of anything.
constexpr double kLargestNumber = 9007199254740992.0;

// Callers can tell three outcomes apart: an absent attribute gives the fallback, an unreadable one
// gives nothing, and the rest is rounded to the nearest whole number, so "2e6" gives 2000000 and
// "1.5" gives 2. An attribute that is present but empty counts as unreadable.
std::optional<std::int64_t> Whole(const Attributes &attrs, const char *key, std::int64_t fallback)
{
    const auto it = attrs.find(QString::fromLatin1(key));
    if (it == attrs.end())
        return fallback;
    bool ok = false;
    const double value = it->second.trimmed().toDouble(&ok);
    // The range is tested before llround, whose result is unspecified for a value that does not
    // fit.
    if (!ok || !std::isfinite(value) || std::fabs(value) > kLargestNumber)
        return std::nullopt;
    return std::int64_t(std::llround(value));
}

// An absent attribute and an empty one look the same to the caller, who tests with isEmpty.
QString Value(const Attributes &attrs, const char *key)
{
    const auto it = attrs.find(QString::fromLatin1(key));
    return it == attrs.end() ? QString() : it->second;
}

// Keys are local names without their prefix. The strings are owned copies, so they stay valid when
// the reader moves on.
Attributes Read(const QXmlStreamAttributes &attributes)
{
    Attributes attrs;
    for (const QXmlStreamAttribute &a : attributes)
        attrs[a.name().toString()] = a.value().toString();
    return attrs;
}

// Signed overflow is undefined in C++, so the builtin does the sum and reports whether it fitted.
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

// "FIRST-LAST" of a byte range.
bool ReadRange(const QString &text, std::int64_t &first, std::int64_t &length)
{
    const qsizetype dash = text.indexOf(u'-');
    bool ok1 = false, ok2 = false;
    first = text.left(dash).trimmed().toLongLong(&ok1);
    const std::int64_t last = text.mid(dash + 1).trimmed().toLongLong(&ok2);
    // The dash is tested here too because, without one, left(-1) and mid(0) both give the whole
    // text, and a plain "500" would parse as both ends.
    if (dash < 0 || !ok1 || !ok2 || first < 0 || last < first)
        return false;
    // Both ends are included: "500-999" gives first 500 and length 500, and "0-0" is one byte.
    length = last - first + 1;
    return true;
}

// One S element. A Start of -1 means it follows on from the entry before, and Repeat counts the
// segments after the first, with -1 for as many as fit before the next known start. Stored entries
// have a Duration above 0, which Starts relies on when it divides by it.
struct TimelineEntry {
    std::int64_t Start = -1;
    std::int64_t Duration = 0;
    std::int64_t Repeat = 0;
};

// An empty Media stands for the representation's own file, and an empty Range means that no byte
// range is given.
struct ListedUrl {
    QString Media;
    QString Range;
};

// How a level of the manifest names its segments; a deeper level's
// attributes and elements replace those of the level above.
struct Segments {
    enum class Form { None, Template, List, Base } Kind = Form::None;
    Attributes Attrs;
    std::vector<TimelineEntry> Timeline;
    bool HasTimeline = false;
    QString Initialization;       // a SegmentList's Initialization@sourceURL
    QString InitializationRange;  // its range
    std::vector<ListedUrl> Urls;  // a SegmentList's SegmentURLs
    bool Broken = false;
    bool TooMany = false;

    // Attributes merge one by one, so a timescale from an AdaptationSet survives a Representation
    // that only gives a media pattern. A time line or a list of addresses is replaced as a whole.
    void Over(const Segments &inner)
    {
        if (inner.Kind != Form::None)
            Kind = inner.Kind;
        for (const auto &[key, value] : inner.Attrs)
            Attrs[key] = value;
        // The flag is tested, not the entries, so an inner time line without entries still
        // replaces the outer one.
        if (inner.HasTimeline) {
            Timeline = inner.Timeline;
            HasTimeline = true;
        }
        // Address and range move as a pair; otherwise an inner range could end up applied to an
        // outer level's file.
        if (!inner.Initialization.isEmpty() || !inner.InitializationRange.isEmpty()) {
            Initialization = inner.Initialization;
            InitializationRange = inner.InitializationRange;
        }
        if (!inner.Urls.empty())
            Urls = inner.Urls;
        // Both flags stick: a deeper level cannot clear what went wrong above it, even where it
        // replaces the elements concerned.
        Broken = Broken || inner.Broken;
        TooMany = TooMany || inner.TooMany;
    }
};

// Reads a SegmentTemplate, SegmentList or SegmentBase element and what it
// holds; the reader ends on its end tag.
Segments ReadSegments(QXmlStreamReader &xml)
{
    Segments s;
    const QStringView element = xml.name();
    s.Kind = element == Latin("SegmentTemplate") ? Segments::Form::Template
             : element == Latin("SegmentList")   ? Segments::Form::List
                                                 : Segments::Form::Base;
    s.Attrs = Read(xml.attributes());
    qsizetype listed = 0;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        const Attributes a = Read(xml.attributes());
        if (name == Latin("SegmentTimeline")) {
            s.HasTimeline = true;
            while (xml.readNextStartElement()) {
                if (xml.name() == Latin("S")) {
                    const Attributes entry = Read(xml.attributes());
                    // An entry stands for r + 1 segments, so an r of MaxStreamSegments - 1 is the
                    // largest accepted. An entry that fails the test is not stored, and Broken
                    // makes PieceList refuse the representation later.
                    const auto t = Whole(entry, "t", -1), d = Whole(entry, "d", 0), r = Whole(entry, "r", 0);
                    if (!t || !d || !r || *t < -1 || *d <= 0 || *r < -1 || *r >= MaxStreamSegments)
                        s.Broken = true;
                    else
                        s.Timeline.push_back({*t, *d, *r});
                    s.TooMany = s.TooMany || qsizetype(s.Timeline.size()) > MaxStreamSegments;
                }
                xml.skipCurrentElement();
            }
            // The inner loop has already consumed the time line's end tag; skipping the current
            // element here would swallow the rest of the parent.
            continue;
        }
        if (name == Latin("Initialization")) {
            s.Initialization = Value(a, "sourceURL");
            s.InitializationRange = Value(a, "range");
        } else if (name == Latin("SegmentURL") && s.Kind == Segments::Form::List) {
            if (++listed > MaxStreamSegments)
                s.TooMany = true;
            else
                s.Urls.push_back({Value(a, "media"), Value(a, "mediaRange")});
        }
        xml.skipCurrentElement();
    }
    return s;
}

// What a level (MPD, Period, AdaptationSet, Representation) passes on to
// those within it: its base address, and its segments over its parents'.
struct Level {
    // Starts as the parent's address and is changed by the level's first BaseURL, resolved against
    // it.
    QUrl Base;
    Segments Merged;
    bool OwnBase = false;  // a BaseURL of its own was read (the first counts)
    bool BaseNamed = false;  // this level or one above named a BaseURL
};

bool IsLevel(QStringView name)
{
    return name == Latin("MPD") || name == Latin("Period") || name == Latin("AdaptationSet") ||
           name == Latin("Representation");
}

// Both times are in seconds, with -1 for not written. ReadDashTracks fills them in before any
// PieceList sees them, though a Duration that cannot be worked out stays -1.
struct Period {
    double Start = -1;
    double Duration = -1;
};

// What is kept of a representation once its end tag is read. PeriodIndex points into the list of
// periods, and a Height of 0 means unknown, which passes every height limit.
struct Representation {
    int PeriodIndex = 0;
    QString Kind;  // "video", "audio" or another
    QString Id;
    std::int64_t Bandwidth = 0;
    int Height = 0;
    QUrl Base;
    bool BaseNamed = false;
    Segments Merged;
};

// The representation's own mimeType and contentType come before the set's, and the first that is
// not empty decides: "video/mp4" gives "video". Codecs are looked at only when all four are empty,
// and by prefix, since they carry a profile after the name, as in "avc1.64001f".
QString KindOf(const Attributes &own, const Attributes &set)
{
    for (const Attributes *attrs : {&own, &set}) {
        const QString mime = Value(*attrs, "mimeType").section(u'/', 0, 0);
        if (!mime.isEmpty())
            return mime;
        const QString content = Value(*attrs, "contentType");
        if (!content.isEmpty())
            return content;
    }
    QString codecs = Value(own, "codecs");
    if (codecs.isEmpty())
        codecs = Value(set, "codecs");
    for (const char *video : {"avc", "hvc", "hev", "vp0", "vp8", "vp9", "av01", "dvh"}) {
        if (codecs.startsWith(Latin(video)))
            return QStringLiteral("video");
    }
    for (const char *audio : {"mp4a", "opus", "ac-3", "ec-3", "flac", "vorbis"}) {
        if (codecs.startsWith(Latin(audio)))
            return QStringLiteral("audio");
    }
    return QString();
}

// A template with its identifiers filled in; nothing for one it does not know.
std::optional<QString> Expand(const QString &pattern, const Representation &r, std::int64_t number, std::int64_t time)
{
    // With number 7, "seg-$Number%05d$.m4s" becomes "seg-00007.m4s". The scan moves through the
    // pattern only, so a dollar sign inside an inserted id is not taken for an identifier.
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
        // A dollar sign without a partner makes the whole pattern unusable.
        if (close < 0)
            return std::nullopt;
        const QString identifier = pattern.mid(open + 1, close - open - 1);
        i = close + 1;
        // Two dollar signs in a row stand for one literal dollar sign.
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
        // The width is a minimum: 123456 with width 5 keeps all six digits.
        const auto padded = [width](std::int64_t value) { return QString::number(value).rightJustified(width, u'0'); };
        if (name == Latin("RepresentationID") && format.isEmpty())
            out += r.Id;
        else if (name == Latin("Number"))
            out += padded(number);
        else if (name == Latin("Bandwidth"))
            out += padded(r.Bandwidth);
        else if (name == Latin("Time"))
            out += padded(time);
        else
            return std::nullopt;
    }
    return out;
}

// The pieces of one representation in its period, or why there are none.
class PieceList {
public:
    PieceList(const Representation &r, const Period &period) : m_r(r), m_period(period) {}

    // Meant to be called once per object, since pieces are appended. After a false return, Pieces
    // may hold those made before the failure, so only the cause is to be used.
    bool Make(QString &cause)
    {
        const Segments &s = m_r.Merged;
        if (s.TooMany) {
            cause = TooManySegmentsText(MaxStreamSegments);
            return false;
        }
        if (s.Broken)
            return Unreadable(cause);
        const Attributes &a = s.Attrs;
        const auto timescale = Whole(a, "timescale", 1), duration = Whole(a, "duration", 0),
                   offset = Whole(a, "presentationTimeOffset", 0), startNumber = Whole(a, "startNumber", 1);
        // The timescale must be above 0 because Seconds divides by it.
        if (!timescale || !duration || !offset || !startNumber || *timescale <= 0 || *duration < 0 || *offset < 0 ||
            *startNumber < 0)
            return Unreadable(cause);
        // Set before any form is worked out: Seconds, End and Starts all read these two members.
        m_timescale = *timescale;
        m_offset = *offset;
        switch (s.Kind) {
        case Segments::Form::Template:
            return Template(*duration, *startNumber, cause);
        case Segments::Form::List:
            return List(*duration, cause);
        case Segments::Form::None:
        case Segments::Form::Base:
            // One file the track: the representation's own address.
            if (!m_r.BaseNamed)
                return Unreadable(cause);
            return Add(m_r.Base.toString(), 0, 0, 0, cause, true);
        }
        return Unreadable(cause);
    }

    QList<StreamPiece> Pieces;

private:
    static bool Unreadable(QString &cause)
    {
        cause = UnreadablePlaylistText();
        return false;
    }

    // Maps the representation's units to seconds of the whole presentation. With a period start of
    // 10, a timescale of 1000 and an offset of 5000, time 7000 is 10 + 2000 / 1000 = 12 seconds.
    double Seconds(std::int64_t time) const { return m_period.Start + double(time - m_offset) / double(m_timescale); }

    // Every piece is made here, so each address, relative or absolute, is resolved and put to
    // IsWebUrl; one refusal ends the whole reading. A first and length of 0 mean that no byte
    // range was given.
    bool Add(const QString &address, std::int64_t time, std::int64_t first, std::int64_t length, QString &cause,
             bool whole = false, bool init = false)
    {
        const QUrl resolved = m_r.Base.resolved(QUrl(address, QUrl::TolerantMode));
        if (!IsWebUrl(resolved)) {
            cause = OffWebAddressText();
            return false;
        }
        StreamPiece piece;
        piece.Url = resolved.toString(QUrl::FullyEncoded);
        // The -1 marks an initialisation section; ReadDashTracks looks for a negative start on the
        // front piece when it joins periods.
        piece.Start = init ? -1 : Seconds(time);
        piece.First = first;
        piece.Length = length;
        piece.WholeFile = whole;
        Pieces << piece;
        return true;
    }

    bool Init(const QString &address, const QString &range, QString &cause)
    {
        std::int64_t first = 0, length = 0;
        if (!range.isEmpty() && !ReadRange(range, first, length))
            return Unreadable(cause);
        // A range without an address is a range of the representation's own file.
        return Add(address.isEmpty() ? m_r.Base.toString() : address, 0, first, length, cause, false, true);
    }

    // The period's end on the representation's time line.
    std::optional<std::int64_t> End() const
    {
        // The small amount taken off keeps floating point noise from adding a unit: 60060.0000001
        // still gives 60060. An unknown duration of -1 comes out negative and gives nothing.
        const double units = std::ceil(m_period.Duration * double(m_timescale) - 1e-6);
        if (!(units >= 0 && units < kLargestNumber))
            return std::nullopt;
        return Sum(m_offset, std::int64_t(units));
    }

    // Each segment's start on the time line, in order.
    bool Starts(std::int64_t duration, qsizetype listed, std::vector<std::int64_t> &starts, QString &cause) const
    {
        const std::optional<std::int64_t> end = End();
        if (!end)
            return Unreadable(cause);
        const std::vector<TimelineEntry> &timeline = m_r.Merged.Timeline;
        if (m_r.Merged.HasTimeline) {
            // The offset is where the period begins on the time line, so a first entry without a
            // start begins there. An entry at 0 lasting 4 with a repeat of 2 gives 0, 4 and 8, and
            // the next one without a start begins at 12.
            std::int64_t t = m_offset;
            for (std::size_t i = 0; i < timeline.size(); ++i) {
                const TimelineEntry &s = timeline[i];
                if (s.Start >= 0)
                    t = s.Start;
                std::int64_t count = s.Repeat + 1;
                if (s.Repeat < 0) {
                    // Repeated up to the next entry's start, or the period's end.
                    const std::int64_t until =
                        i + 1 < timeline.size() && timeline[i + 1].Start >= 0 ? timeline[i + 1].Start : *end;
                    // Rounds up, so the last segment may run past the limit: from 0 to 10 in steps
                    // of 4 is 2 and a remainder, hence 3 segments. A limit already reached gives
                    // none.
                    count = until <= t ? 0 : (until - t) / s.Duration + ((until - t) % s.Duration ? 1 : 0);
                }
                // Tested before the loop, so a tiny duration in a long period is refused without
                // filling memory first.
                if (qsizetype(starts.size()) + count > MaxStreamSegments) {
                    cause = TooManySegmentsText(MaxStreamSegments);
                    return false;
                }
                for (std::int64_t n = 0; n < count; ++n) {
                    starts.push_back(t);
                    const auto next = Sum(t, s.Duration);
                    if (!next)
                        return Unreadable(cause);
                    t = *next;
                }
            }
            return !starts.empty() || Unreadable(cause);
        }
        if (duration <= 0)
            return Unreadable(cause);
        double count = double(listed);
        if (listed < 0) {
            if (m_period.Duration <= 0)
                return Unreadable(cause);
            // A period of 10 seconds at timescale 1000 with duration 4000 gives 2.5, so 3
            // segments, the last one short.
            count = std::ceil(m_period.Duration * double(m_timescale) / double(duration) - 1e-6);
        }
        if (!(count >= 1))
            return Unreadable(cause);
        // Compared as a double, before the conversion to a whole number, which would be undefined
        // for a count too large to fit.
        if (count > double(MaxStreamSegments)) {
            cause = TooManySegmentsText(MaxStreamSegments);
            return false;
        }
        for (std::int64_t n = 0; n < std::int64_t(count); ++n) {
            const auto step = Product(n, duration);
            const auto start = step ? Sum(m_offset, *step) : std::nullopt;
            if (!start)
                return Unreadable(cause);
            starts.push_back(*start);
        }
        return true;
    }

    bool Template(std::int64_t duration, std::int64_t startNumber, QString &cause)
    {
        const Attributes &a = m_r.Merged.Attrs;
        const QString media = Value(a, "media");
        if (media.isEmpty())
            return Unreadable(cause);
        if (const QString init = Value(a, "initialization"); !init.isEmpty()) {
            // The initialisation section belongs to no segment, so its pattern is filled in with
            // the start number and time 0.
            const auto expanded = Expand(init, m_r, startNumber, 0);
            if (!expanded)
                return Unreadable(cause);
            if (!Init(*expanded, QString(), cause))
                return false;
        }
        std::vector<std::int64_t> starts;
        if (!Starts(duration, -1, starts, cause))
            return false;
        for (std::size_t n = 0; n < starts.size(); ++n) {
            // Number and time advance together: with a startNumber of 1, the second segment gets
            // Number 2 and Time starts[1], in timescale units and not in seconds.
            const auto number = Sum(startNumber, std::int64_t(n));
            const auto expanded = number ? Expand(media, m_r, *number, starts[n]) : std::nullopt;
            if (!expanded)
                return Unreadable(cause);
            if (!Add(*expanded, starts[n], 0, 0, cause))
                return false;
        }
        return true;
    }

    bool List(std::int64_t duration, QString &cause)
    {
        const Segments &s = m_r.Merged;
        if (s.Urls.empty())
            return Unreadable(cause);
        if ((!s.Initialization.isEmpty() || !s.InitializationRange.isEmpty()) &&
            !Init(s.Initialization, s.InitializationRange, cause))
            return false;
        std::vector<std::int64_t> starts;
        // Without a duration or a time line the segments' times are unknown,
        // but their order is: they follow each other.
        if ((duration > 0 || s.HasTimeline) && !Starts(duration, qsizetype(s.Urls.size()), starts, cause))
            return false;
        for (std::size_t n = 0; n < s.Urls.size(); ++n) {
            const ListedUrl &url = s.Urls[n];
            std::int64_t first = 0, length = 0;
            if (!url.Range.isEmpty() && !ReadRange(url.Range, first, length))
                return Unreadable(cause);
            // Where no start is known, the segments are spread evenly over the period: of 4
            // addresses in 20 seconds at timescale 1000, the second gets the offset plus 5000.
            // With an unknown duration they all get the offset.
            const std::int64_t time =
                n < starts.size() ? starts[n]
                                  : m_offset + std::int64_t(double(n) / double(s.Urls.size()) *
                                                            std::max(0.0, m_period.Duration) * double(m_timescale));
            if (!Add(url.Media.isEmpty() ? m_r.Base.toString() : url.Media, time, first, length, cause))
                return false;
        }
        return true;
    }

    const Representation &m_r;
    const Period &m_period;
    std::int64_t m_timescale = 1;
    std::int64_t m_offset = 0;
};

// The best of a kind among a period's representations: the highest
// bandwidth within the height (while any fits), the first of equals.
const Representation *Best(const std::vector<Representation> &all, int period, const QString &kind, int maxHeight)
{
    const auto fits = [maxHeight](const Representation &r) { return maxHeight <= 0 || r.Height <= maxHeight; };
    bool anyFits = false;
    for (const Representation &r : all)
        anyFits = anyFits || (r.PeriodIndex == period && r.Kind == kind && fits(r));
    const Representation *best = nullptr;
    for (const Representation &r : all) {
        if (r.PeriodIndex != period || r.Kind != kind || (anyFits && !fits(r)))
            continue;
        // Strictly greater, so the first of equal bandwidths stays.
        if (!best || r.Bandwidth > best->Bandwidth)
            best = &r;
    }
    return best;
}

}  // namespace

QString UnjoinablePeriodsText()
{
    return QStringLiteral("the stream's periods change their tracks' form and cannot be joined");
}

bool IsDashManifest(QStringView text)
{
    // Only the first element's name decides, so what follows it is not checked. Text that fails to
    // parse before any element ends the loop and gives false.
    QXmlStreamReader xml(text.toString());
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            return xml.name() == Latin("MPD");
    }
    return false;
}

Reading<StreamTracks> ReadDashTracks(QStringView manifest, const QUrl &base, int maxHeight)
{
    Reading<StreamTracks> reading;
    const auto refuse = [&reading](const QString &cause) {
        reading.Cause = cause;
        return reading;
    };
    QXmlStreamReader xml(manifest.toString());
    // The bottom entry holds the address passed in and is never popped, so levels.back() is valid
    // throughout.
    std::vector<Level> levels{Level{base, {}}};
    std::vector<Period> periods;
    std::vector<Representation> representations;
    Attributes set;  // the attributes of the AdaptationSet being read
    std::optional<Representation> current;
    bool sawMpd = false;
    bool live = false;
    double total = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && IsLevel(xml.name())) {
            if (xml.name() == Latin("Representation") && current) {
                // Taken at the end tag because a representation's BaseURL and segment elements are
                // its children and come after its start tag.
                current->Base = levels.back().Base;
                current->BaseNamed = levels.back().BaseNamed;
                current->Merged = levels.back().Merged;
                representations.push_back(std::move(*current));
                current.reset();
            }
            if (levels.size() > 1)
                levels.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (!sawMpd && name != Latin("MPD"))
            return refuse(UnreadablePlaylistText());
        Level &level = levels.back();
        if (IsLevel(name)) {
            const Attributes a = Read(xml.attributes());
            if (name == Latin("MPD")) {
                sawMpd = true;
                live = Value(a, "type") == Latin("dynamic");
                total = ParseIsoDuration(Value(a, "mediaPresentationDuration")).value_or(0);
            } else if (name == Latin("Period")) {
                Period period;
                period.Start = ParseIsoDuration(Value(a, "start")).value_or(-1);
                period.Duration = ParseIsoDuration(Value(a, "duration")).value_or(-1);
                periods.push_back(period);
            } else if (name == Latin("AdaptationSet")) {
                set = a;
            } else if (name == Latin("Representation") && !periods.empty()) {
                Representation r;
                r.PeriodIndex = int(periods.size()) - 1;
                r.Kind = KindOf(a, set);
                r.Id = Value(a, "id");
                // An unreadable or negative bandwidth counts as 0 instead of refusing the
                // manifest; such a representation can still be chosen when nothing better is
                // offered.
                r.Bandwidth = std::max<std::int64_t>(Whole(a, "bandwidth", 0).value_or(0), 0);
                const QString height = Value(a, "height").isEmpty() ? Value(set, "height") : Value(a, "height");
                // Whole reads from attributes, so the chosen text is wrapped in a map of one. A
                // height missing from both places is empty text, which is unreadable and becomes
                // 0; the upper bound makes the result fit an int.
                r.Height = std::clamp(Whole({{QStringLiteral("h"), height}}, "h", 0).value_or(0), std::int64_t(0),
                                      std::int64_t(1) << 20);
                current = r;
            }
            // The new level is built completely before push_back, which may move the vector and
            // leave the reference level dangling; it must not be used after this. OwnBase starts
            // false so that the new level's first BaseURL counts.
            levels.push_back(Level{level.Base, level.Merged, false, level.BaseNamed});
        } else if (name == Latin("BaseURL")) {
            const QString address = xml.readElementText().trimmed();
            // The exchange sets the flag and tells whether it was set before, so further BaseURLs
            // of the same level are read past and ignored.
            if (!std::exchange(level.OwnBase, true)) {
                level.Base = level.Base.resolved(QUrl(address, QUrl::TolerantMode));
                level.BaseNamed = true;
            }
        } else if (name == Latin("SegmentTemplate") || name == Latin("SegmentList") || name == Latin("SegmentBase")) {
            // Levels within this one copy Merged at their start tag, so they inherit only what was
            // read before them.
            level.Merged.Over(ReadSegments(xml));
        }
    }
    // A manifest that breaks off early is still used: a representation joins the list only at its
    // end tag, so one cut in half is left out.
    if (!sawMpd || (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return refuse(UnreadablePlaylistText());
    if (live)
        return refuse(LiveStreamText());

    // Each period's start and length: as written, else from its
    // neighbours and the presentation's length.
    double at = 0;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        Period &p = periods[i];
        if (p.Start < 0)
            p.Start = at;
        if (p.Duration < 0) {
            // The next period's start is not settled yet, so a missing one is -1 and fails the
            // comparison. With a total of 30 and a first period of 10 seconds, a last period
            // without times starts at 10 and lasts 20.
            const double next = i + 1 < periods.size() ? periods[i + 1].Start : -1;
            p.Duration = next > p.Start ? next - p.Start : (total > p.Start ? total - p.Start : -1);
        }
        at = p.Start + std::max(0.0, p.Duration);
    }
    // Without a written total, the end of the last period serves as one.
    if (total <= 0)
        total = at;
    if (periods.empty() || !(total > 0) || total > MaxStreamSeconds)
        return refuse(UnreadablePlaylistText());

    StreamTracks tracks;
    tracks.TotalSeconds = total;
    // The kinds the first period offers are the tracks; each later period
    // goes on with the same kinds.
    QStringList kinds;
    for (const char *kind : {"video", "audio"}) {
        if (Best(representations, 0, QString::fromLatin1(kind), maxHeight))
            kinds << QString::fromLatin1(kind);
    }
    if (kinds.isEmpty())
        return refuse(UnreadablePlaylistText());
    for (const QString &kind : kinds) {
        StreamTrack track;
        track.Kind = kind;
        QString firstInit;
        for (int p = 0; p < int(periods.size()); ++p) {
            const Representation *r = Best(representations, p, kind, maxHeight);
            if (!r) {
                // A period of no length adds nothing to play, so a missing kind there does not
                // prevent joining.
                if (periods[std::size_t(p)].Duration == 0)
                    continue;
                return refuse(UnjoinablePeriodsText());
            }
            PieceList list(*r, periods[std::size_t(p)]);
            QString cause;
            if (!list.Make(cause))
                return refuse(cause);
            QList<StreamPiece> pieces = list.Pieces;
            const bool hasInit = !pieces.isEmpty() && pieces.front().Start < 0;
            // Address and first byte identify the section. When a later period names the same one,
            // its copy is dropped, since the track already begins with it; when only one of the
            // two has a section, the texts differ and the periods are refused.
            const QString init = hasInit ? pieces.front().Url + u'#' + QString::number(pieces.front().First) : QString();
            if (p == 0) {
                firstInit = init;
            } else if (init != firstInit) {
                return refuse(UnjoinablePeriodsText());
            } else if (hasInit) {
                pieces.removeFirst();
            }
            // PieceList limits each period by itself; this limits their sum over the joined track.
            if (track.Pieces.size() + pieces.size() > MaxStreamSegments)
                return refuse(TooManySegmentsText(MaxStreamSegments));
            track.Pieces << pieces;
        }
        tracks.Tracks << track;
    }
    reading.Value = std::move(tracks);
    return reading;
}

}  // namespace kavio
