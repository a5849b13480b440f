/*
 * Cuts video addresses out of page text by plain searching: find a fixed marker or a file
 * extension, then scan forwards or backwards to a stop character. Small shared helpers do the
 * scanning, and a short rule for each site picks markers and stops, then decodes the piece or puts
 * a host before it where needed. Some sites take two steps, where the first cut or built address
 * leads to a second text to cut from. A missing marker gives nullopt, while a marker with nothing
 * after it gives an empty string. The scans take 1-based positions although indexOf is 0-based,
 * hence the small offsets throughout.
 */
#include "resolve/page_cuts.h"

#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <algorithm>
#include <array>
#include <span>

namespace kavio {

namespace {

using Marker = QLatin1StringView;

QString HttpPrefix(const QString &host, Marker path)
{
    return QLatin1StringView("http://") + host + path;
}

// The text after marker up to, not including, the first of terminators, or
// to the end of the text.
Cut PlainCut(QStringView text, Marker marker, Marker terminators)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + marker.size();
    qsizetype end = from;
    // Terminators is a set of characters, not a string to match: any one of them ends the cut.
    while (end < text.size() && !terminators.contains(text[end]))
        ++end;
    return text.mid(from, end - from).toString();
}

// ScanForwardTo from the first character after marker.
Cut ScanAfter(QStringView text, Marker marker, QChar stop)
{
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    // The added 1 turns the 0-based index into the scan's 1-based position. A marker at the very
    // end of the text puts the start out of range, which gives an empty cut rather than nullopt.
    return ScanForwardTo(text, at + marker.size() + 1, stop);
}

void ReplaceFirst(QString &text, Marker what, Marker with)
{
    const qsizetype at = text.indexOf(what);
    if (at >= 0)
        text.replace(at, what.size(), with);
}

// Decodes a found cut in place and passes nullopt through, so a rule can wrap its search directly.
Cut Decoded(Cut cut)
{
    if (cut)
        DecodeUrl(*cut);
    return cut;
}

// 1-based position of the dot of the first ".flv", 0 when there is none.
qsizetype FirstFlv(QStringView text)
{
    // A failed search returns -1, which the added 1 turns into 0.
    return text.indexOf(Marker(".flv")) + 1;
}

// The order is a preference: FindExtension takes a ".flv" late in the text over a ".wmv" near its
// start.
constexpr std::array<Marker, 4> kAllExtensions{Marker(".flv"), Marker(".wmv"), Marker(".mov"),
                                               Marker(".avi")};

std::optional<VideoFormat> FormatOf(Marker ext)
{
    if (ext == Marker(".wmv"))
        return FormatWmv;
    if (ext == Marker(".mov"))
        return FormatMov;
    if (ext == Marker(".avi"))
        return FormatAvi;
    return std::nullopt;  // an flv find leaves the item's kind alone
}

struct ExtensionHit {
    qsizetype Dot;  // 1-based
    Marker Extension;
};

// The first extension in the given order that occurs anywhere in the text,
// at its first occurrence: the order decides, not the position.
std::optional<ExtensionHit> FindExtension(QStringView text, std::span<const Marker> extensions)
{
    for (Marker ext : extensions) {
        const qsizetype at = text.indexOf(ext);
        if (at >= 0)
            return ExtensionHit{at + 1, ext};
    }
    return std::nullopt;
}

// How much a hit tells besides the address: nothing, the format, or the format and a new file
// extension.
enum class Effects { None, Format, FormatAndRename };

std::optional<ExtensionCut> SearchExtensions(QStringView text, std::span<const Marker> extensions,
                                             Effects effects)
{
    const auto hit = FindExtension(text, extensions);
    if (!hit)
        return std::nullopt;
    ExtensionCut cut;
    // Dot - 1 is the character before the dot, so the scan collects the address up to the
    // extension, which is then put back. In ="a.flv" the dot is at 4, the scan runs from 3 back to
    // the quote at 2, and the address is "a.flv". A dot at the very start leaves the extension
    // alone.
    cut.Address = ScanBack(text, hit->Dot - 1) + hit->Extension;
    if (effects != Effects::None)
        cut.Format = FormatOf(hit->Extension);
    // For ".flv" no format is set, so no new extension is given either.
    if (effects == Effects::FormatAndRename && cut.Format)
        cut.NewExtension = hit->Extension;
    return cut;
}

QString AsciiLower(QStringView text)
{
    QString lower = text.toString();
    for (QChar &c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lower;
}

}  // namespace

// --- File names and page text -----------------------------------------------

QString PageTextFromBytes(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() + bytes.size() / 8 + 2);
    for (QByteArrayView line : SplitLines(bytes)) {
        // Each byte becomes one Latin-1 character, with no UTF-8 decoding, so a two-byte letter
        // shows up as two characters. Each line ends in CR LF here, whatever ended it in the
        // bytes.
        text += QLatin1StringView(line);
        text += QLatin1StringView("\r\n");
    }
    return text;
}


// --- Scans -------------------------------------------------------------------

namespace {

// Collects the characters before and including the 1-based start, back to the nearest stop
// character, which is left out. A start that is itself a stop gives an empty string; with no stop
// the result reaches back to the start of the text.
template <typename IsStop>
QString ScanBackWhile(QStringView text, qsizetype start, IsStop isStop)
{
    if (start < 1 || start > text.size())
        return {};
    qsizetype at = start;  // 1-based; ends on the stop character or 0
    while (at >= 1 && !isStop(text[at - 1]))
        --at;
    // The 1-based position of the stop is also the 0-based index of the character after it. In
    // "x=abc" with start 5 and stop '=', at ends on 2 and mid(2, 3) gives "abc".
    return text.mid(at, start - at).toString();
}

}  // namespace

// The equals sign is among the stops, so an address with a query loses all up to its last '='
// before start: "get?f=a" yields "a". LinkEndingWith can recover the longer link.
QString ScanBack(QStringView text, qsizetype start)
{
    return ScanBackWhile(text, start, [](QChar c) {
        return c == QLatin1Char('\'') || c == QLatin1Char('=') || c == QLatin1Char('"') ||
               c == QLatin1Char(';');
    });
}

QString ScanBackTo(QStringView text, qsizetype start, QChar stop)
{
    return ScanBackWhile(text, start, [stop](QChar c) { return c == stop; });
}

// Reads from the 1-based start up to the stop, which is left out, or to the end of the text when
// there is none.
QString ScanForwardTo(QStringView text, qsizetype start, QChar stop)
{
    if (start < 1 || start > text.size())
        return {};
    qsizetype end = text.indexOf(stop, start - 1);
    if (end < 0)
        end = text.size();
    QString out = text.mid(start - 1, end - (start - 1)).toString();
    // Turns the first "&amp;" into "&" by removing its last four characters. Later ones stay:
    // "a&amp;b&amp;c" becomes "a&b&amp;c".
    const qsizetype amp = out.indexOf(Marker("amp;"));
    if (amp >= 0)
        out.remove(amp, 4);
    return out;
}

// --- One-page rules ----------------------------------------------------------

Cut CutYouTube(QStringView text, const RuleHosts &hosts)
{
    Cut key = PlainCut(text, Marker("watch_fullscreen?video_id="), Marker("\""));
    // An empty key is returned as it is, so that it does not turn into an address with no video in
    // it.
    if (key && !key->isEmpty())
        key = HttpPrefix(hosts.YouTube, Marker("/get_video.php?video_id=")) + *key;
    return key;
}

Cut CutDailyMotion(QStringView text)
{
    return Decoded(PlainCut(text, Marker("addVariable(\"url\", \""), Marker("\"")));
}

Cut CutBlipTv(QStringView text)
{
    return PlainCut(text, Marker("setPrimaryMediaUrl(\""), Marker("\""));
}

Cut CutIFilm(QStringView text)
{
    const qsizetype dot = FirstFlv(text);
    if (dot == 0)
        return std::nullopt;
    // The back scan includes the dot and the forward scan starts just after it, so the halves join
    // without loss or overlap: "*a.flv$h=1*" gives "a." and "flv$h=1".
    QString found = ScanBackTo(text, dot, QLatin1Char('*')) + ScanForwardTo(text, dot + 1, QLatin1Char('*'));
    const qsizetype h = found.indexOf(Marker("$h="));
    // Only the '$' is replaced, making "$h=1" the query parameter "&h=1".
    if (h >= 0)
        found[h] = QLatin1Char('&');
    return found;
}

Cut CutGrouper(QStringView text)
{
    const qsizetype dot = FirstFlv(text);
    if (dot == 0)
        return std::nullopt;
    // Whatever follows the extension on the page is dropped, unlike in CutMilkAndCookies.
    return ScanBackTo(text, dot - 1, QLatin1Char('=')) + Marker(".flv");
}

Cut CutMilkAndCookies(QStringView text)
{
    const qsizetype dot = FirstFlv(text);
    if (dot == 0)
        return std::nullopt;
    // The first scan stops short of the dot and the second begins on it, so text after the
    // extension is kept up to the next '&'.
    return ScanBackTo(text, dot - 1, QLatin1Char('=')) + ScanForwardTo(text, dot, QLatin1Char('&'));
}

Cut CutFugly(QStringView text)
{
    return ScanAfter(text, Marker("filename=\""), QLatin1Char('"'));
}

Cut CutJubito(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("file="), QLatin1Char('&')));
}

Cut CutSnotr(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("flv="), QLatin1Char('&')));
}

Cut CutStopDesi(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("file="), QLatin1Char('&')));
}

std::optional<ExtensionCut> CutPutFile(QStringView text)
{
    // This marker wins over any ".wmv", even when its value is empty.
    if (Cut flv = PlainCut(text, Marker("addVariable(\"flv\", \""), Marker("\"")))
        return ExtensionCut{*flv, std::nullopt, {}};
    const qsizetype at = text.indexOf(Marker(".wmv"));
    if (at < 0)
        return std::nullopt;
    // The 0-based index of the dot equals the 1-based position of the character before it, so it
    // needs no adjusting.
    return ExtensionCut{ScanBackTo(text, at, QLatin1Char('"')) + Marker(".wmv"), FormatWmv,
                        QStringLiteral(".wmv")};
}

BreakCut CutBreak(QStringView text, const RuleHosts &hosts)
{
    const Cut file = PlainCut(text, Marker("sGlobalFileName='"), Marker("'"));
    const Cut folder = PlainCut(text, Marker("sGlobalContentFilePath='"), Marker("'"));
    BreakCut cut;
    cut.FileNameFound = file.has_value();
    cut.FolderFound = folder.has_value();
    // Both halves are needed for the path. With one missing the address is not set, and the two
    // flags tell which was found.
    if (file && folder) {
        cut.Address = HttpPrefix(hosts.BreakMedia, Marker("/dnet/media/")) + *folder + QLatin1Char('/') +
                      *file + Marker(".flv");
    }
    return cut;
}

std::optional<QString> JibJabConfigUrl(QStringView pageUrl)
{
    // The "view" replaced is the one of "view/": an earlier "view" elsewhere in
    // the address (a host such as reviews.jibjab.com) would break it.
    const qsizetype at = pageUrl.indexOf(Marker("view/"));
    if (at < 0)
        return std::nullopt;
    // Replaces just the four letters and keeps the slash: "view/12" becomes "player/config/12".
    return pageUrl.toString().replace(at, 4, Marker("player/config"));
}

Cut CutJibJab(QStringView text)
{
    return ScanAfter(text, Marker("<Source Value=\""), QLatin1Char('"'));
}

MySpaceCut MySpaceVideoUrl(QStringView pageUrl, const RuleHosts &hosts)
{
    // Lower-casing only ASCII keeps every position of the copy that of the address.
    const qsizetype at = AsciiLower(pageUrl).indexOf(Marker("videoid="));
    MySpaceCut cut;
    if (at < 0)
        return cut;
    // Eight is the length of "videoid=".
    const qsizetype from = at + 8;
    qsizetype end = pageUrl.indexOf(QLatin1Char('&'), from);
    if (end < 0)
        end = pageUrl.size();
    const QStringView id = pageUrl.mid(from, end - from);
    if (id.isEmpty())
        return cut;
    // The media path takes the first five and the last four characters.
    if (id.size() < 5) {
        // Told apart from a missing or empty id, for which the cut is returned untouched.
        cut.IdTooShort = true;
        return cut;
    }
    const qsizetype n = id.size();
    // The last four characters go in reverse order, two to a folder: id "123456789" gives
    // "/0012345/98/76/123456789.flv". In an id shorter than nine characters the first five and
    // last four overlap, which is fine.
    cut.Address = HttpPrefix(hosts.MySpaceMedia, Marker("/00")) + id.left(5).toString() + QLatin1Char('/') +
                  id[n - 1] + id[n - 2] + QLatin1Char('/') + id[n - 3] + id[n - 4] + QLatin1Char('/') +
                  id.toString() + Marker(".flv");
    return cut;
}

Cut CutRelay(QStringView text)
{
    Cut target = PlainCut(text, Marker("window.location.href = url ? url : \""), Marker("\""));
    // The page holds the six characters of a script escape, not an equals sign. Only the first is
    // turned back.
    if (target)
        ReplaceFirst(*target, Marker("\\u003d"), Marker("="));
    return target;
}

QString GoogleFileUrl(QStringView pageUrl)
{
    QString url = pageUrl.toString();
    // Without "play" the address comes back unchanged. Otherwise "videoplay?docid=1" becomes
    // "videofile/?docid=1&itag=5".
    const qsizetype at = url.indexOf(Marker("play"));
    if (at >= 0) {
        url.replace(at, 4, Marker("file/"));
        url += Marker("&itag=5");
    }
    return url;
}

// --- Extension search --------------------------------------------------------

std::optional<ExtensionCut> CutGeneric(QStringView text)
{
    // Decoding comes after the cut, so an '=' or quote still escaped in the address does not stop
    // the backward scan.
    auto cut = SearchExtensions(text, kAllExtensions, Effects::FormatAndRename);
    if (cut)
        DecodeUrl(cut->Address);
    return cut;
}

// Judges the spelling alone and looks nothing up: the scheme must be http or https and the host
// must be a plausible name or a full IPv4 or bracketed address. The port and the path are not
// examined.
bool IsFetchableCut(const QString &address)
{
    const qsizetype colon = address.indexOf(QLatin1StringView("://"));
    if (colon < 0)
        return false;
    const QString scheme = address.left(colon).toLower();
    if (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))
        return false;
    // The host as written: after any user, before the port, the path, the query.
    QStringView authority = QStringView(address).mid(colon + 3);
    // Each pass can only shorten the authority, so it ends at the earliest of the three whatever
    // their order.
    for (const QChar end : {u'/', u'?', u'#'}) {
        if (const qsizetype at = authority.indexOf(end); at >= 0)
            authority = authority.left(at);
    }
    // The last '@' is the one that counts, as a user part may hold others.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.mid(at + 1);
    // A bracketed IPv6 host must be handled before the port is cut, since its own colons would be
    // taken for the port's. Only the closing bracket is checked.
    if (authority.startsWith(u'['))
        return authority.contains(u']');
    if (const qsizetype at = authority.indexOf(u':'); at >= 0)
        authority = authority.left(at);
    if (authority.isEmpty() || authority.endsWith(u'.') || authority.startsWith(u'.'))
        return false;
    const QList<QStringView> labels = authority.split(u'.');
    bool numeric = true;
    for (const QStringView label : labels) {
        // Two dots in a row leave an empty label.
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            const bool digit = c >= u'0' && c <= u'9';
            // Only ASCII letters, digits and hyphens pass, so an international name must already
            // be in its "xn--" form.
            if (!letter && !digit && c != u'-')
                return false;
            numeric = numeric && digit;
        }
    }
    if (!numeric) {
        const QStringView last = labels.back();
        // A name needs a letter in its last label: "a.1" is refused, while a single label such as
        // "localhost" passes.
        return std::any_of(last.begin(), last.end(), [](QChar c) { return c.isLetter(); });
    }
    // Digits alone: an IPv4 address written in full, or no host.
    if (labels.size() != 4)
        return false;
    return std::all_of(labels.begin(), labels.end(), [](QStringView label) {
        return label.size() <= 3 && label.toInt() <= 255;
    });
}

std::optional<QString> LinkEndingWith(QStringView text, const QString &cut)
{
    if (cut.isEmpty())
        return std::nullopt;
    const qsizetype at = text.indexOf(cut);
    if (at < 0)
        return std::nullopt;
    // Unlike the stops of ScanBack, '=' and ';' count as part of an address here, so the walk
    // passes the point where the cut began.
    const auto isAddress = [](QChar c) {
        return !c.isSpace() && c != u'"' && c != u'\'' && c != u'<' && c != u'>' && c != u'(' && c != u')';
    };
    qsizetype from = at;
    while (from > 0 && isAddress(text[from - 1]))
        --from;
    const QStringView before = text.mid(from, at - from);
    const qsizetype http = before.lastIndexOf(QLatin1StringView("http://"), -1, Qt::CaseInsensitive);
    const qsizetype https = before.lastIndexOf(QLatin1StringView("https://"), -1, Qt::CaseInsensitive);
    // The nearest scheme before the cut wins when one link is nested in another. With neither
    // found both are -1, and so is the maximum.
    const qsizetype start = std::max(http, https);
    if (start < 0)
        return std::nullopt;
    return text.mid(from + start, at - from - start).toString() + cut;
}

std::optional<ExtensionCut> CutStupidVideos(QStringView text, const RuleHosts &hosts)
{
    auto cut = SearchExtensions(text, kAllExtensions, Effects::Format);
    // No slash is added after the host, so the cut has to bring its own.
    if (cut)
        cut->Address.prepend(HttpPrefix(hosts.StupidVideos, Marker("")));
    return cut;
}

std::optional<ExtensionCut> CutRevision3(QStringView text)
{
    auto cut = SearchExtensions(text, kAllExtensions, Effects::Format);
    if (cut)
        DecodeUrl(cut->Address);
    return cut;
}

std::optional<ExtensionCut> CutImeem(QStringView text)
{
    auto cut = SearchExtensions(text, kAllExtensions, Effects::Format);
    if (cut) {
        const Marker escapedEquals("\\u003d");
        // An escaped equals sign is not a stop for ScanBack, so the cut may reach too far back.
        // All up to and including the last one is dropped, and this must happen before decoding,
        // while the escape can still be recognised.
        const qsizetype last = cut->Address.lastIndexOf(escapedEquals);
        if (last >= 0)
            cut->Address.remove(0, last + escapedEquals.size());
        DecodeUrl(cut->Address);
    }
    return cut;
}

std::optional<ExtensionCut> CutBroadCaster(QStringView text, const RuleHosts &hosts)
{
    auto cut = SearchExtensions(text, kAllExtensions, Effects::Format);
    if (cut)
        cut->Address.prepend(HttpPrefix(hosts.BroadCasterVideo, Marker("/peoplecaster/")));
    return cut;
}

std::optional<ExtensionCut> CutGodTube(QStringView text, const RuleHosts &hosts)
{
    std::optional<ExtensionCut> cut;
    // A "video=" marker settles the matter even when its value is empty; the extension search runs
    // only without it, and then leaves out ".flv".
    if (Cut video = ScanAfter(text, Marker("video="), QLatin1Char('&'))) {
        cut = ExtensionCut{*video, std::nullopt, {}};
    } else {
        static constexpr std::array<Marker, 3> kExtensions{Marker(".wmv"), Marker(".mov"),
                                                           Marker(".avi")};
        cut = SearchExtensions(text, kExtensions, Effects::Format);
    }
    // An empty address stays empty instead of becoming the bare host. Decoding before the host is
    // added touches the cut alone.
    if (cut && !cut->Address.isEmpty()) {
        DecodeUrl(cut->Address);
        cut->Address.prepend(HttpPrefix(hosts.GodTube, Marker("/")));
    }
    return cut;
}

std::optional<ExtensionCut> CutBolt(QStringView text)
{
    const auto hit = FindExtension(text, kAllExtensions);
    if (!hit)
        return std::nullopt;
    ExtensionCut cut;
    // This start is the extension's last character, so the extension found is kept and ".flv"
    // follows it: "image/a.wmv" ends up as "movie/a.wmv.flv".
    cut.Address = ScanBack(text, hit->Dot + hit->Extension.size() - 1) + Marker(".flv");
    DecodeUrl(cut.Address);
    ReplaceFirst(cut.Address, Marker("image"), Marker("movie"));
    return cut;
}

std::optional<ExtensionCut> CutVideoRigolo(QStringView text, const RuleHosts &hosts)
{
    static constexpr std::array<Marker, 1> kFlv{Marker(".flv")};
    auto cut = SearchExtensions(text, kFlv, Effects::None);
    if (cut) {
        cut->Address.prepend(HttpPrefix(hosts.VideoRigolo, Marker("/")));
        DecodeUrl(cut->Address);
    }
    return cut;
}

// --- Two-page rules ----------------------------------------------------------

Cut CutMetacafeItemId(QStringView text)
{
    // The id ends at an '&' or a quote, whichever comes first.
    return PlainCut(text, Marker("itemID="), Marker("&\""));
}

Cut CutClips4UsItemId(QStringView text)
{
    // The marker is built from the pattern in the site table, so the table must keep a row for
    // this rule: the pointer is used without a null test.
    const SiteRow *metacafe = FindSiteOfRule(SiteRule::Metacafe);
    const QString marker = QLatin1StringView(metacafe->pattern) + Marker("/fplayer/");
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + marker.size();
    qsizetype end = text.indexOf(QLatin1Char('/'), from);
    if (end < 0)
        end = text.size();
    return text.mid(from, end - from).toString();
}

QString MetacafePlayerUrl(QStringView itemId, const RuleHosts &hosts)
{
    return HttpPrefix(hosts.Metacafe, Marker("/fplayer.php?itemID=")) + itemId.toString() + Marker("&t=embedded");
}

Cut CutMetacafePlayer(QStringView text)
{
    return PlainCut(text, Marker("url=\""), Marker("\""));
}

Cut CutDiscloseTvConfig(QStringView text)
{
    return ScanAfter(text, Marker("config="), QLatin1Char('"'));
}

Cut CutDiscloseTvVideo(QStringView text)
{
    return ScanAfter(text, Marker("FLVPath\" Value=\""), QLatin1Char('"'));
}

Cut CutLiveVideoSecondUrl(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("video="), QLatin1Char('\'')));
}

Cut CutLiveVideoVideo(QStringView text)
{
    const qsizetype dot = FirstFlv(text);
    if (dot == 0)
        return std::nullopt;
    // Three past the dot is the 'v' of ".flv", so the scan takes in the whole extension and
    // nothing need be added after it.
    return Decoded(ScanBackTo(text, dot + 3, QLatin1Char('=')));
}

Cut CutVidiLifeSecondUrl(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("video="), QLatin1Char('"')));
}

Cut CutVidiLifeVideo(QStringView text)
{
    // Searches for "flv" without a dot. The index is 0-based here, so adding 3 gives the 1-based
    // position of the 'v'.
    const qsizetype at = text.indexOf(Marker("flv"));
    if (at < 0)
        return std::nullopt;
    return Decoded(ScanBackTo(text, at + 3, QLatin1Char('=')));
}

Cut CutShoutFileConfig(QStringView text)
{
    return ScanAfter(text, Marker("config="), QLatin1Char('"'));
}

Cut CutShoutFileVideo(QStringView text)
{
    const qsizetype dot = FirstFlv(text);
    if (dot == 0)
        return std::nullopt;
    // Stops at a quote rather than '=', so an address with a query before the extension stays
    // whole.
    return Decoded(ScanBackTo(text, dot + 3, QLatin1Char('"')));
}

QString PeekVidPageUrl(QStringView pageUrl, const RuleHosts &hosts)
{
    const Marker key("vidID=");
    const qsizetype at = pageUrl.indexOf(key);
    if (at < 0)
        return pageUrl.toString();
    const QString number = ScanForwardTo(pageUrl, at + key.size() + 1, QLatin1Char('\''));
    // With no usable number the page's own address is used, as when the key is missing.
    if (IsBlank(number))
        return pageUrl.toString();
    return HttpPrefix(hosts.PeekVid, Marker("/openvideo1.php?vidID=")) + number;
}

Cut CutPeekVid(QStringView text)
{
    return Decoded(ScanAfter(text, Marker("videofile="), QLatin1Char('&')));
}

}  // namespace kavio
