/*
 * Picks one video address out of page text. FindPageMedia lets TagScanner walk the tags once,
 * fixes the base address from what it found, then tries meta tags, video elements, structured data
 * and quoted strings in turn, and a later source is consulted just when the earlier ones gave
 * nothing. Candidates stay raw views into the caller's text until Resolve decodes them, joins them
 * to the base and accepts or refuses them, so the text must stay alive and unchanged during the
 * call. Nothing is kept between calls.
 */
#include "resolve/page_media_search.h"

#include "core/web_names.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// Longer candidates are passed over: no server takes such an address, and the
// bound keeps the address parser's work per candidate small.
constexpr qsizetype kMaxAddressLength = 8192;

bool IsAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

bool IsAsciiAlnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

int HexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

void AppendCodePoint(QString &out, char32_t code)
{
    // Zero, surrogate values and numbers past U+10FFFF are no characters, so a reference such as
    // &#0; or &#xD800; yields U+FFFD instead of broken text.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    out += QString::fromUcs4(&code, 1);
}

// The named references that can stand in an address.
struct NamedReference {
    Latin name;
    char16_t value;
};
// Names are matched with their case, which is why amp and AMP both have an entry while Amp stays
// undecoded. The longest name has six letters, within the eight that DecodeReferenceAt reads.
constexpr std::array<NamedReference, 27> kNamedReferences{{
    {Latin("amp"), u'&'},    {Latin("AMP"), u'&'},     {Latin("lt"), u'<'},     {Latin("LT"), u'<'},
    {Latin("gt"), u'>'},     {Latin("GT"), u'>'},      {Latin("quot"), u'"'},   {Latin("QUOT"), u'"'},
    {Latin("apos"), u'\''},  {Latin("sol"), u'/'},     {Latin("colon"), u':'},  {Latin("period"), u'.'},
    {Latin("quest"), u'?'},  {Latin("equals"), u'='},  {Latin("num"), u'#'},    {Latin("percnt"), u'%'},
    {Latin("plus"), u'+'},   {Latin("comma"), u','},   {Latin("lpar"), u'('},   {Latin("rpar"), u')'},
    {Latin("lsqb"), u'['},   {Latin("rsqb"), u']'},    {Latin("excl"), u'!'},   {Latin("semi"), u';'},
    {Latin("commat"), u'@'}, {Latin("lowbar"), u'_'},  {Latin("nbsp"), u'\u00a0'},
}};

// Decodes the reference that starts at text[at] ('&'); returns the number of
// characters it takes, 0 when it is none.
qsizetype DecodeReferenceAt(QStringView text, qsizetype at, QString &out)
{
    qsizetype i = at + 1;
    if (i < text.size() && text[i] == u'#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digitsFrom = i;
        char32_t code = 0;
        // Eight digits reach past the last code point; more are not a reference.
        while (i < text.size() && i - digitsFrom < 8) {
            const int digit = hex ? HexValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - '0' : -1);
            if (digit < 0)
                break;
            // With at most eight digits the sum fits 32 bits: the largest hex value is FFFFFFFF
            // and the largest decimal one 99999999. AppendCodePoint deals with values that are out
            // of range.
            code = code * (hex ? 16 : 10) + char32_t(digit);
            ++i;
        }
        // A ninth digit stands where the semicolon is expected, so an overlong number is refused
        // here. For &#x26; i ends on index 5 and the function returns 6, the length of the whole
        // reference. Nothing is appended before this check, so a refusal leaves out as it was.
        if (i == digitsFrom || i >= text.size() || text[i] != u';')
            return 0;
        AppendCodePoint(out, code);
        return i + 1 - at;
    }
    const qsizetype nameFrom = i;
    while (i < text.size() && i - nameFrom < 8 && IsAsciiAlnum(text[i]))
        ++i;
    // The semicolon is required, although HTML tolerates some names without it. In ?a=1&lt=2 the
    // name is followed by an equals sign, so the query parameter lt survives.
    if (i >= text.size() || text[i] != u';')
        return 0;
    const QStringView name = text.mid(nameFrom, i - nameFrom);
    for (const NamedReference &ref : kNamedReferences) {
        if (name == ref.name) {
            out += QChar(ref.value);
            return i + 1 - at;
        }
    }
    return 0;
}

// Decodes the escape that starts at text[at] ('\'); returns the number of
// characters it takes, 0 when it is none.
qsizetype DecodeEscapeAt(QStringView text, qsizetype at, QString &out)
{
    if (at + 1 >= text.size())
        return 0;
    const QChar c = text[at + 1];
    switch (c.unicode()) {
    case u'/': case u'\\': case u'"': case u'\'': out += c; return 2;
    case u'b': out += QChar(u'\b'); return 2;
    case u'f': out += QChar(u'\f'); return 2;
    case u'n': out += QChar(u'\n'); return 2;
    case u'r': out += QChar(u'\r'); return 2;
    case u't': out += QChar(u'\t'); return 2;
    case u'u': {
        if (at + 6 > text.size())
            return 0;
        char16_t unit = 0;
        for (qsizetype k = at + 2; k < at + 6; ++k) {
            const int digit = HexValue(text[k]);
            if (digit < 0)
                return 0;
            unit = char16_t(unit * 16 + digit);
        }
        // One escape gives one UTF-16 unit. A character beyond U+FFFF arrives as two escapes whose
        // units join in out; a half without its partner is left for MendSurrogates.
        out += QChar(unit);
        return 6;
    }
    default: return 0;
    }
}

// A page read byte for byte whose address bytes form UTF-8 means UTF-8.
QString AsUtf8WherePossible(QStringView raw)
{
    bool wide = false;
    for (QChar c : raw) {
        // A character above 0xFF cannot be a single byte, so the text was already decoded and is
        // left alone.
        if (c.unicode() > 0xFF)
            return raw.toString();
        wide = wide || c.unicode() >= 0x80;
    }
    if (!wide)
        return raw.toString();
    // Each character is below 0x100 here, so toLatin1 gives back the exact bytes. The bytes C3 A9,
    // read as two characters, become one é; if a sequence is malformed, the whole candidate keeps
    // its raw form rather than being half converted.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder(raw.toLatin1());
    return decoder.hasError() ? raw.toString() : decoded;
}

// Lone surrogates (from escapes) become U+FFFD, so every address is proper text.
void MendSurrogates(QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Steps over the low half of a proper pair, which would otherwise be taken for a lone
            // surrogate on the next turn.
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar(QChar::ReplacementCharacter);
        }
    }
}

// The address a candidate stands for, or nullopt when it is none we fetch.
std::optional<QString> Resolve(QStringView raw, const QUrl &base)
{
    // The limit applies to the raw length, before any decoding work is spent on the candidate.
    if (raw.size() > kMaxAddressLength)
        return std::nullopt;
    QString text = DecodeHtmlReferences(DecodeJsonEscapes(AsUtf8WherePossible(raw)));
    MendSurrogates(text);
    // As browsers do: tabs and line breaks inside vanish, spaces around go.
    text.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    text = text.trimmed();
    // In URL terms an empty reference means the base address itself, which would name the page and
    // not a video.
    if (text.isEmpty())
        return std::nullopt;
    const QUrl relative(text, QUrl::TolerantMode);
    if (!relative.isValid())
        return std::nullopt;
    // The web address check has to wait until after resolving, since a relative candidate such as
    // /v/a.mp4 has no scheme of its own. The fragment is dropped because it is not part of what a
    // server is asked for.
    const QUrl absolute = base.resolved(relative).adjusted(QUrl::RemoveFragment);
    if (!absolute.isValid() || !IsWebUrl(absolute))
        return std::nullopt;
    return absolute.toString(QUrl::FullyEncoded);
}

QUrl PageBase(const QString &pageUrl)
{
    QUrl url(pageUrl.trimmed(), QUrl::TolerantMode);
    // An address typed without its scheme is fetched over http.
    if (url.scheme().isEmpty())
        url = QUrl(QStringLiteral("http://") + pageUrl.trimmed(), QUrl::TolerantMode);
    return url;
}

// --- The tags ----------------------------------------------------------------

struct Attribute {
    // Both members are undecoded views into the page. An attribute without a value and one with an
    // empty value look the same: value is empty.
    QStringView name;
    QStringView value;
};

// One pass over the page's tags, collecting what the first two searches use.
struct TagFinds {
    // Holds the href of the first base tag that has one; a base tag without href leaves this
    // unset, so a later tag can still fill it.
    std::optional<QStringView> baseHref;
    std::array<std::vector<QStringView>, 4> meta;  // in the order of kMetaKeys
    std::vector<QStringView> videoSrc;
    // Each <source> inside a video element, with what it says of itself.
    struct Source {
        QStringView src;
        int height = 0;          // its resolution, where an attribute names one
        std::int64_t bitrate = 0;
        int typeRank = 0;        // a stream (all its variants) above one file
    };
    std::vector<Source> sourceInVideo;
};

// The height an attribute names: "1080", "1080p", "720p HD", "4K"; 0 for none.
int HeightIn(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size() && !value[i].isDigit())
        ++i;
    qsizetype end = i;
    while (end < value.size() && end - i < 6 && value[end].isDigit())
        ++end;
    if (end == i)
        return 0;
    // At most six digits were collected, so the number fits an int.
    const int number = value.mid(i, end - i).toInt();
    // A small number before k counts thousands of columns, turned into lines at 540 each: 4K gives
    // 2160 and 8K gives 4320. Without the k, numbers above 10000 are taken for something other
    // than a height and give 0.
    if (end < value.size() && (value[end] == u'k' || value[end] == u'K') && number <= 16)
        return number * 540;
    return number <= 10000 ? number : 0;
}

// How a <source> ranks among its siblings: its resolution, then its bitrate,
// then its kind (a playlist offers every variant, the best of which is taken).
TagFinds::Source RankSource(QStringView src, const std::vector<std::pair<QStringView, QStringView>> &attributes)
{
    // Values not named by an attribute stay 0, so a source that says nothing about itself ranks
    // below one that does.
    TagFinds::Source source{src};
    for (const auto &attribute : attributes) {
        const QStringView name = attribute.first;
        const QStringView value = attribute.second;
        const auto is = [name](const char *key) { return name.compare(Latin(key), Qt::CaseInsensitive) == 0; };
        // Several attributes may name a height and the largest counts: size 720 with label 1080p
        // gives 1080. A label without digits gives 0 and changes nothing.
        if (is("res") || is("size") || is("label") || is("data-res") || is("data-quality") || is("data-height") ||
            is("height") || is("title"))
            source.height = std::max(source.height, HeightIn(value));
        else if (is("data-bitrate") || is("bitrate") || is("data-bandwidth"))
            source.bitrate = std::max<std::int64_t>(source.bitrate, value.trimmed().toLongLong());
        else if (is("type") && (value.contains(Latin("mpegurl"), Qt::CaseInsensitive) ||
                                value.contains(Latin("dash+xml"), Qt::CaseInsensitive)))
            source.typeRank = 1;
    }
    // The query is cut off first, so that live.m3u8?id=7 is still seen as a playlist when no type
    // attribute says so.
    const QStringView path = src.left(src.indexOf(u'?') < 0 ? src.size() : src.indexOf(u'?'));
    if (path.endsWith(Latin(".m3u8"), Qt::CaseInsensitive) || path.endsWith(Latin(".mpd"), Qt::CaseInsensitive))
        source.typeRank = 1;
    return source;
}

// The order is the order of preference. TagFinds::meta uses the same indexes, so a key added here
// needs the array there to grow with it.
constexpr std::array<Latin, 4> kMetaKeys{Latin("og:video:secure_url"), Latin("og:video:url"),
                                         Latin("og:video"), Latin("twitter:player:stream")};

// A forward-only reader: m_at is shared by the helpers and never moves back, which keeps the scan
// linear. It also means an instance is good for one Scan, since a second call would start at the
// end and find nothing.
class TagScanner {
public:
    explicit TagScanner(QStringView text) : m_text(text) {}

    TagFinds Scan()
    {
        TagFinds finds;
        // Counts open video elements, so that a source inside picture or audio is not mistaken for
        // a video. A stray closing tag cannot push the count below zero, which would make the next
        // video's sources go unnoticed.
        int videoDepth = 0;
        while (m_at < m_text.size()) {
            const qsizetype lt = m_text.indexOf(u'<', m_at);
            if (lt < 0)
                break;
            m_at = lt + 1;
            const QStringView name = TagName();
            if (name.compare(Latin("/video"), Qt::CaseInsensitive) == 0) {
                videoDepth = std::max(0, videoDepth - 1);
                continue;
            }
            const bool isMeta = name.compare(Latin("meta"), Qt::CaseInsensitive) == 0;
            const bool isVideo = name.compare(Latin("video"), Qt::CaseInsensitive) == 0;
            const bool isSource = name.compare(Latin("source"), Qt::CaseInsensitive) == 0;
            const bool isBase = name.compare(Latin("base"), Qt::CaseInsensitive) == 0;
            // Other tags are stepped over by their name only: their attributes
            // are text like any other.
            if (!isMeta && !isVideo && !isSource && !isBase)
                continue;
            // This also moves m_at past the end of the tag, so a less-than sign inside a quoted
            // value does not start a tag of its own.
            const std::vector<Attribute> attributes = Attributes();
            if (isMeta)
                TakeMeta(attributes, finds);
            else if (isBase && !finds.baseHref)
                finds.baseHref = Find(attributes, Latin("href"));
            else if (isVideo) {
                ++videoDepth;
                if (const auto src = Find(attributes, Latin("src")))
                    finds.videoSrc.push_back(*src);
            } else if (isSource && videoDepth > 0) {
                if (const auto src = Find(attributes, Latin("src"))) {
                    std::vector<std::pair<QStringView, QStringView>> pairs;
                    for (const Attribute &a : attributes)
                        pairs.emplace_back(a.name, a.value);
                    finds.sourceInVideo.push_back(RankSource(*src, pairs));
                }
            }
        }
        return finds;
    }

private:
    // The slash of a closing tag is part of the name, which lets Scan compare with /video. A
    // comment opener gives an empty name that matches nothing, and the scan goes on right behind
    // it, so tags within comments and scripts are found as well.
    QStringView TagName()
    {
        const qsizetype from = m_at;
        if (m_at < m_text.size() && m_text[m_at] == u'/')
            ++m_at;
        // Hyphen and colon belong to the name, so a custom element such as video-js is not read as
        // video.
        while (m_at < m_text.size() && (IsAsciiAlnum(m_text[m_at]) || m_text[m_at] == u'-' || m_text[m_at] == u':'))
            ++m_at;
        return m_text.mid(from, m_at - from);
    }

    // The attributes up to the tag's end; every character is looked at once.
    std::vector<Attribute> Attributes()
    {
        // Each turn of the loop consumes at least one character, so it ends on any input. A tag
        // cut off by the end of the text still yields the attributes read so far.
        std::vector<Attribute> attributes;
        for (;;) {
            while (m_at < m_text.size() && (IsAsciiSpace(m_text[m_at]) || m_text[m_at] == u'/'))
                ++m_at;
            if (m_at >= m_text.size())
                return attributes;
            if (m_text[m_at] == u'>') {
                ++m_at;
                return attributes;
            }
            const qsizetype nameFrom = m_at;
            while (m_at < m_text.size() && !IsAsciiSpace(m_text[m_at]) && m_text[m_at] != u'=' &&
                   m_text[m_at] != u'>' && m_text[m_at] != u'/')
                ++m_at;
            if (m_at == nameFrom)
                ++m_at;  // a lone '=': no name, step over it
            Attribute attribute{m_text.mid(nameFrom, m_at - nameFrom), {}};
            // Spaces may stand on either side of the equals sign, hence a skip before and after
            // it.
            SkipSpaces();
            if (m_at < m_text.size() && m_text[m_at] == u'=') {
                ++m_at;
                SkipSpaces();
                attribute.value = Value();
            }
            attributes.push_back(attribute);
        }
    }

    QStringView Value()
    {
        if (m_at >= m_text.size())
            return {};
        const QChar quote = m_text[m_at];
        if (quote == u'"' || quote == u'\'') {
            const qsizetype from = m_at + 1;
            qsizetype end = m_text.indexOf(quote, from);
            if (end < 0)
                end = m_text.size();
            // Without a closing quote the value runs to the end of the text and end equals the
            // size. The bound then keeps m_at from landing one past it.
            m_at = std::min(end + 1, m_text.size());
            return m_text.mid(from, end - from);
        }
        const qsizetype from = m_at;
        while (m_at < m_text.size() && !IsAsciiSpace(m_text[m_at]) && m_text[m_at] != u'>')
            ++m_at;
        return m_text.mid(from, m_at - from);
    }

    void SkipSpaces()
    {
        while (m_at < m_text.size() && IsAsciiSpace(m_text[m_at]))
            ++m_at;
    }

    // The first of duplicate attributes wins, as in HTML. A present but empty attribute returns an
    // empty view, which differs from nullopt and is refused later by Resolve.
    static std::optional<QStringView> Find(const std::vector<Attribute> &attributes, Latin name)
    {
        for (const Attribute &a : attributes) {
            if (a.name.compare(name, Qt::CaseInsensitive) == 0)
                return a.value;
        }
        return std::nullopt;
    }

    static void TakeMeta(const std::vector<Attribute> &attributes, TagFinds &finds)
    {
        // The content is looked up before the key because the two may come in either order within
        // the tag.
        const auto content = Find(attributes, Latin("content"));
        if (!content)
            return;
        for (const Attribute &a : attributes) {
            if (a.name.compare(Latin("property"), Qt::CaseInsensitive) != 0 &&
                a.name.compare(Latin("name"), Qt::CaseInsensitive) != 0)
                continue;
            const QStringView key = a.value.trimmed();
            for (std::size_t k = 0; k < kMetaKeys.size(); ++k) {
                if (key.compare(kMetaKeys[k], Qt::CaseInsensitive) == 0) {
                    // A tag is filed once, under the first property or name value that is a known
                    // key. If property holds something else, name still gets its chance.
                    finds.meta[k].push_back(*content);
                    return;
                }
            }
        }
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// A candidate that fails to resolve does not end the search; the next one is tried, and those
// behind the first success are not decoded at all.
template <typename Candidates>
std::optional<QString> FirstResolved(const Candidates &candidates, const QUrl &base)
{
    for (const QStringView raw : candidates) {
        if (auto address = Resolve(raw, base))
            return address;
    }
    return std::nullopt;
}

// --- Structured data ---------------------------------------------------------

// The first "contentUrl" whose value is a string that resolves.
std::optional<QString> FindContentUrl(QStringView text, const QUrl &base)
{
    const Latin key("\"contentUrl\"");
    qsizetype at = 0;
    for (;;) {
        const qsizetype hit = text.indexOf(key, at);
        if (hit < 0)
            return std::nullopt;
        qsizetype i = hit + key.size();
        while (i < text.size() && IsAsciiSpace(text[i]))
            ++i;
        if (i < text.size() && text[i] == u':') {
            ++i;
            while (i < text.size() && IsAsciiSpace(text[i]))
                ++i;
        } else {
            // Here the text was found as a value or without a colon, so it is no key. Going on
            // from i, behind the hit, avoids finding it again.
            at = i;
            continue;
        }
        // The value is an array, object, number or the like. The search goes on from its first
        // character, so a contentUrl nested inside it is still found.
        if (i >= text.size() || text[i] != u'"') {
            at = i;
            continue;
        }
        const qsizetype from = ++i;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. With a backslash as the last character i passes the end by one, which the check
        // below covers by comparing with >=.
        while (i < text.size() && text[i] != u'"')
            i += text[i] == u'\\' ? 2 : 1;
        if (i >= text.size())
            return std::nullopt;  // the string never ends: neither does any later one
        if (auto address = Resolve(text.mid(from, i - from), base))
            return address;
        at = i + 1;
    }
}

// --- Quoted addresses --------------------------------------------------------

constexpr std::array<Latin, 5> kMediaExtensions{Latin(".mp4"), Latin(".m4v"), Latin(".webm"), Latin(".m3u8"),
                                                Latin(".mpd")};

bool IsQuote(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'`';
}

// Characters that end a run of address text.
bool EndsRun(QChar c)
{
    return c.unicode() <= 0x20 || IsQuote(c) || c == u'<' || c == u'>';
}

// Looks at the path alone: a.mp4?t=5 counts, whereas play?file=a.mp4 does not. The run is still
// undecoded at this point, which makes this a cheap filter ahead of Resolve.
bool HasMediaExtension(QStringView run)
{
    qsizetype pathEnd = run.size();
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (run[i] == u'?' || run[i] == u'#') {
            pathEnd = i;
            break;
        }
    }
    const QStringView path = run.left(pathEnd);
    for (Latin ext : kMediaExtensions) {
        if (path.endsWith(ext, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Every maximal run of address characters that stands between two equal
// quotes and names a media file, in page order, until one resolves.
std::optional<QString> FindQuotedAddress(QStringView text, const QUrl &base)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (EndsRun(text[i])) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < text.size() && !EndsRun(text[i]))
            ++i;
        // A run at the very start has no opening quote and one that reaches the end has no closing
        // quote. In "my clip.mp4" the space splits the text into two runs, neither of which has a
        // quote on both sides, so nothing is taken.
        if (from == 0 || i >= text.size() || !IsQuote(text[from - 1]) || text[i] != text[from - 1])
            continue;
        // An escaped opening quote has its backslash before the quote and so outside the run; the
        // closing one leaves its backslash as the run's last character.
        QStringView run = text.mid(from, i - from);
        // Inside an outer string the quotes are escaped: \"...\" .
        if (run.endsWith(u'\\'))
            run.chop(1);
        if (!HasMediaExtension(run))
            continue;
        if (auto address = Resolve(run, base))
            return address;
    }
    return std::nullopt;
}

}  // namespace

// One pass, and the result is not read again: &amp;lt; becomes &lt; and stays so.
// DecodeReferenceAt appends the character itself; when it returns 0 it has appended nothing and
// the ampersand is copied as text.
QString DecodeHtmlReferences(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'&') {
            if (const qsizetype taken = DecodeReferenceAt(text, i, out)) {
                i += taken;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Works like DecodeHtmlReferences with DecodeEscapeAt. Two backslashes before a slash are consumed
// as one escape, leaving a backslash and the slash, because the second backslash is not looked at
// again.
QString DecodeJsonEscapes(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'\\') {
            if (const qsizetype taken = DecodeEscapeAt(text, i, out)) {
                i += taken;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// The path excludes the query, so v.m3u8?token=1 is Hls. An address with an unknown extension or
// none falls through to Mp4.
MediaKind MediaKindOf(const QString &address)
{
    const QString path = QUrl(address).path();
    if (path.endsWith(Latin(".m3u8"), Qt::CaseInsensitive))
        return MediaKind::Hls;
    if (path.endsWith(Latin(".mpd"), Qt::CaseInsensitive))
        return MediaKind::Dash;
    if (path.endsWith(Latin(".webm"), Qt::CaseInsensitive))
        return MediaKind::Webm;
    return MediaKind::Mp4;
}

std::optional<PageMedia> FindPageMedia(QStringView text, const QString &pageUrl)
{
    QUrl base = PageBase(pageUrl);
    const TagFinds tags = TagScanner(text).Scan();
    // The base is settled after the full scan and before any candidate is resolved, so it applies
    // wherever the tag stands. Its href may itself be relative to the page; when it does not
    // resolve, the page address stays the base.
    if (tags.baseHref) {
        if (const auto href = Resolve(*tags.baseHref, base))
            base = QUrl(*href);
    }

    std::optional<QString> address;
    // The key outranks the position: an og:video:secure_url at the end of the page is tried before
    // an og:video at its top.
    for (const auto &candidates : tags.meta) {
        if ((address = FirstResolved(candidates, base)))
            break;
    }
    if (!address)
        address = FirstResolved(tags.videoSrc, base);
    if (!address) {
        // The best a video element's sources name, the first of equals.
        std::vector<TagFinds::Source> sources = tags.sourceInVideo;
        // Sorted downwards, compared field by field. A file marked 1080 precedes a playlist
        // without a height, while among sources with neither height nor bitrate the playlist comes
        // first. The stable sort keeps page order for full ties.
        std::stable_sort(sources.begin(), sources.end(), [](const TagFinds::Source &a, const TagFinds::Source &b) {
            return std::tie(a.height, a.bitrate, a.typeRank) > std::tie(b.height, b.bitrate, b.typeRank);
        });
        // The whole ranking is handed on, not just its head, so the second best is used when the
        // best does not resolve.
        std::vector<QStringView> ordered;
        for (const TagFinds::Source &source : sources)
            ordered.push_back(source.src);
        address = FirstResolved(ordered, base);
    }
    if (!address)
        address = FindContentUrl(text, base);
    if (!address)
        address = FindQuotedAddress(text, base);
    if (!address)
        return std::nullopt;
    // The kind follows the final address and not the type attribute, which served for ranking
    // alone.
    return PageMedia{*address, MediaKindOf(*address)};
}

}  // namespace kavio
