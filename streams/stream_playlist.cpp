#include "streams/stream_playlist.h"

#include <QXmlStreamReader>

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
        from = end + 1;
    }
}

// An attribute list: KEY=VALUE pairs, commas between, values maybe quoted.
std::map<QString, QString> Attributes(QStringView list)
{
    std::map<QString, QString> attributes;
    qsizetype i = 0;
    while (i < list.size()) {
        const qsizetype eq = list.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QString key = list.mid(i, eq - i).trimmed().toString();
        i = eq + 1;
        QString value;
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
        attributes.emplace(key, value);
    }
    return attributes;
}

QString Get(const std::map<QString, QString> &attributes, const char *key)
{
    const auto it = attributes.find(QString::fromLatin1(key));
    return it == attributes.end() ? QString() : it->second;
}

std::int64_t Number(const QString &text)
{
    bool ok = false;
    const std::int64_t value = text.toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

QUrl Resolved(const QUrl &base, QStringView uri)
{
    return base.resolved(QUrl(uri.toString(), QUrl::TolerantMode));
}

struct Variant {
    QString Uri;
    std::int64_t Bandwidth = 0;
    QString AudioGroup;
};

struct Rendition {
    QString GroupId;
    QString Uri;
    bool Default = false;
};

}  // namespace


bool IsHlsPlaylist(QStringView text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);
    return text.trimmed().startsWith(Latin("#EXTM3U"));
}

bool IsHlsMaster(QStringView text)
{
    bool master = false;
    ForEachLine(text, [&](QStringView line) { master = master || line.startsWith(Latin("#EXT-X-STREAM-INF:")); });
    return master;
}

std::optional<HlsChoice> ChooseHlsVariant(QStringView master, const QUrl &base)
{
    std::vector<Variant> variants;
    std::vector<Rendition> audio;
    std::optional<Variant> pending;  // a variant waiting for its address line
    ForEachLine(master, [&](QStringView line) {
        if (line.startsWith(Latin("#EXT-X-STREAM-INF:"))) {
            const auto a = Attributes(line.mid(18));
            pending = Variant{{}, Number(Get(a, "BANDWIDTH")), Get(a, "AUDIO")};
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

    const Variant *best = &variants.front();
    for (const Variant &v : variants) {
        if (v.Bandwidth > best->Bandwidth)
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
            if (!chosen || (r.Default && !chosen->Default))
                chosen = &r;
        }
        // A rendition without an address is the audio inside the variant.
        if (chosen && !chosen->Uri.isEmpty())
            choice.Audio = Resolved(base, chosen->Uri);
    }
    return choice;
}

HlsMedia ReadHlsMedia(QStringView text)
{
    HlsMedia media;
    ForEachLine(text, [&](QStringView line) {
        if (line.startsWith(Latin("#EXTINF:"))) {
            QStringView value = line.mid(8);
            const qsizetype comma = value.indexOf(u',');
            if (comma >= 0)
                value = value.left(comma);
            bool ok = false;
            const double seconds = value.trimmed().toDouble(&ok);
            if (ok && std::isfinite(seconds) && seconds > 0)
                media.TotalSeconds += seconds;
        } else if (line == Latin("#EXT-X-ENDLIST")) {
            media.Ended = true;
        }
    });
    return media;
}

namespace {

// A tag line with the value of every URI attribute resolved against base;
// nothing when one is not on the web. The attribute list is read as the
// copier reads it (white space and commas between pairs; a value quoted,
// with backslash escapes, or running to white space or a comma) and
// written anew from what was read, so that the copier finds no address
// that was not looked at here.
std::optional<QString> WithAbsoluteUris(QStringView line, const QUrl &base)
{
    const qsizetype colon = line.indexOf(u':');
    QString out = line.left(colon + 1).toString();
    const auto space = [](QChar c) { return c.isSpace(); };
    qsizetype i = colon + 1;
    bool first = true;
    while (i < line.size()) {
        while (i < line.size() && (space(line[i]) || line[i] == u','))
            ++i;
        if (i >= line.size())
            break;
        const qsizetype eq = line.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QStringView key = line.mid(i, eq - i);
        i = eq + 1;
        QString value;
        const qsizetype valueStart = i;
        if (i < line.size() && line[i] == u'"') {
            ++i;
            while (i < line.size() && line[i] != u'"') {
                if (line[i] == u'\\') {
                    if (i + 1 >= line.size())
                        break;
                    value += line[i + 1];
                    i += 2;
                } else {
                    value += line[i++];
                }
            }
            if (i < line.size())
                ++i;  // the closing quote
        } else {
            while (i < line.size() && !space(line[i]) && line[i] != u',')
                value += line[i++];
        }
        if (!first)
            out += u',';
        first = false;
        out += key;
        out += u'=';
        if (key == Latin("URI")) {
            const QUrl resolved = Resolved(base, value);
            if (!IsWebUrl(resolved))
                return std::nullopt;
            out += u'"' + resolved.toString(QUrl::FullyEncoded) + u'"';
        } else {
            out += line.mid(valueStart, i - valueStart);
        }
    }
    return out;
}

QString XmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

}  // namespace

std::optional<QString> HlsPlaylistForCopier(QStringView media, const QUrl &base)
{
    QString copy;
    bool ok = true;
    ForEachLine(media, [&](QStringView line) {
        if (!ok)
            return;
        if (line.startsWith(u'#')) {
            if (!line.contains(Latin("URI="))) {
                copy += line;
                copy += u'\n';
                return;
            }
            const std::optional<QString> tag = WithAbsoluteUris(line, base);
            ok = tag.has_value();
            if (ok)
                copy += *tag + u'\n';
            return;
        }
        const QUrl resolved = Resolved(base, line);
        ok = IsWebUrl(resolved);
        copy += resolved.toString(QUrl::FullyEncoded) + u'\n';
    });
    if (!ok)
        return std::nullopt;
    return copy;
}

std::optional<QString> DashManifestForCopier(QStringView manifest, const QUrl &base)
{
    const QString text = manifest.toString();
    QXmlStreamReader xml(text);
    int depth = 0;
    qsizetype mpdEnd = -1;       // just after the MPD start tag
    QString prefix;              // of the MPD's names, with its colon
    struct Replacement {
        qsizetype from, to;
        QString with;
    };
    std::vector<Replacement> replacements;
    while (!xml.atEnd()) {
        const qsizetype before = qsizetype(xml.characterOffset());
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        if (depth == 1) {
            if (xml.name() != Latin("MPD"))
                return std::nullopt;
            mpdEnd = qsizetype(xml.characterOffset());
            prefix = xml.prefix().isEmpty() ? QString() : xml.prefix().toString() + u':';
        } else if (depth == 2 && xml.name() == Latin("BaseURL")) {
            const QString qualified = xml.qualifiedName().toString();
            const QUrl resolved = Resolved(base, xml.readElementText().trimmed());
            --depth;  // the element's end was read with its text
            if (!IsWebUrl(resolved))
                return std::nullopt;
            replacements.push_back({before, qsizetype(xml.characterOffset()),
                                    u'<' + qualified + u'>' + XmlEscaped(resolved.toString(QUrl::FullyEncoded))
                                        + QStringLiteral("</") + qualified + u'>'});
        }
    }
    if (mpdEnd < 0 || (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return std::nullopt;
    QString copy = text;
    for (auto r = replacements.rbegin(); r != replacements.rend(); ++r)
        copy.replace(r->from, r->to - r->from, r->with);
    if (replacements.empty()) {
        const QString folder = base.resolved(QUrl(QStringLiteral("."))).toString(QUrl::FullyEncoded);
        copy.insert(mpdEnd, QStringLiteral("<") + prefix + QStringLiteral("BaseURL>") + XmlEscaped(folder)
                                + QStringLiteral("</") + prefix + QStringLiteral("BaseURL>"));
    }
    return copy;
}

std::optional<double> ParseIsoDuration(QStringView text)
{
    text = text.trimmed();
    if (!text.startsWith(u'P'))
        return std::nullopt;
    double seconds = 0;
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
        if (scale == 0)
            return std::nullopt;
        seconds += n * scale;
        any = true;
    }
    if (!any || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

std::optional<DashChoice> ReadDashManifest(QStringView text)
{
    QXmlStreamReader xml(text.toString());
    DashChoice choice;
    bool sawMpd = false;
    double periods = 0;
    QString setKind;  // "video", "audio" or other, of the adaptation set we are in
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes a = xml.attributes();
        if (name == Latin("MPD")) {
            sawMpd = true;
            choice.Live = a.value(Latin("type")) == Latin("dynamic");
            if (const auto d = ParseIsoDuration(a.value(Latin("mediaPresentationDuration"))))
                choice.TotalSeconds = *d;
        } else if (!sawMpd) {
            return std::nullopt;  // the document is something else
        } else if (name == Latin("Period")) {
            if (const auto d = ParseIsoDuration(a.value(Latin("duration"))))
                periods += *d;
        } else if (name == Latin("AdaptationSet")) {
            setKind = a.value(Latin("contentType")).toString();
            if (setKind.isEmpty())
                setKind = a.value(Latin("mimeType")).toString().section(u'/', 0, 0);
        } else if (name == Latin("Representation")) {
            QString kind = a.value(Latin("mimeType")).toString().section(u'/', 0, 0);
            if (kind.isEmpty())
                kind = setKind;
            const DashRepresentation found{a.value(Latin("id")).toString(),
                                           Number(a.value(Latin("bandwidth")).toString())};
            std::optional<DashRepresentation> *best = kind == Latin("video")   ? &choice.Video
                                                      : kind == Latin("audio") ? &choice.Audio
                                                                               : nullptr;
            if (best && (!*best || found.Bandwidth > (*best)->Bandwidth))
                *best = found;
        }
    }
    if (!sawMpd || (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError))
        return std::nullopt;
    if (choice.TotalSeconds <= 0)
        choice.TotalSeconds = periods;
    return choice;
}

}  // namespace kavio
