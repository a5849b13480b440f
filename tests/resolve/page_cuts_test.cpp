/*
 * Checks how the address of a video is cut out of a page's text, one site rule after another, by
 * running small sample pages through the cut functions. RunCutCases drives the rules that yield
 * one address, RunExtensionCases those that also report a format and a new file extension, and the
 * rules that build an address from parts are called directly. Both runners compare first whether
 * anything was found and then what, which keeps a missing marker apart from an empty cut. The
 * tests share nothing but constants, so their order does not matter.
 */
#include "resolve/page_cuts.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Readable failures for the optional results.
void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace kavio {
namespace {

// The expected addresses below spell out these default hosts, so a changed default in RuleHosts
// fails them even when the cutting still works.
const RuleHosts kHosts;

// Latin-1 makes one character of each byte, so positions counted in a literal hold in the QString
// too. UTF-8 text needs QString::fromUtf8 instead, as in the MySpace test.
QString S(const char *text) { return QString::fromLatin1(text); }

// --- Page text ---------------------------------------------------------------

// A cut the generic search may fetch stands on a host as it is written.
TEST(GenericCut, FetchableOnlyOnAHostAsWritten)
{
    const struct {
        const char *address;
        bool fetchable;
    } cases[] = {
        {"http://cdn.test/g/v.flv", true},
        {"HTTPS://user@cdn.example.com:8080/v.flv?x=1", true},
        {"http://10.0.0.7/v.flv", true},
        {"http://[::1]:8080/v.flv", true},
        {"http://media/v.flv", true},
        {"3.0/2009-12/clip.flv", false},
        {"http://3.0/2009-12/clip.flv", false},
        {"http://300.1.1.1/v.flv", false},
        {"http://cdn.123/v.flv", false},
        {"http://cdn..test/v.flv", false},
        {"http://cdn_test/v.flv", false},
        {"ftp://cdn.test/v.flv", false},
        {"/videos/v.flv", false},
        {".flv", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsFetchableCut(S(c.address)), c.fetchable);
    }
    const QString page = S("<embed src=\"http://a.test/x?u=https://cdn.test/buffer=3.0/v.flv\"> 3.0/w.flv");
    EXPECT_EQ(LinkEndingWith(page, S("3.0/v.flv")), S("https://cdn.test/buffer=3.0/v.flv"));
    EXPECT_EQ(LinkEndingWith(page, S("3.0/w.flv")), std::nullopt);
    EXPECT_EQ(LinkEndingWith(page, S("missing.flv")), std::nullopt);
}

TEST(PageText, EveryLineEndsInCrLf)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Empty input stays empty, but a last line without an end gains one. CR LF counts as one end,
    // so in a CR CR LF the first CR is an end by itself and the text gets an empty second line.
    // The row with a zero byte passes lengths, 3 in and 5 out, because a plain C string would stop
    // at the zero.
    const std::vector<Case> cases{
        {"", ""},
        {"a", "a\r\n"},
        {"a\n", "a\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\rb\nc\r\n", "a\r\nb\r\nc\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\r\n", "a\r\n\r\n"},
        {"\n\r", "\r\n\r\n"},  // LF then CR are two line ends, not one
        {QByteArray("a\0b", 3), QString(QLatin1StringView("a\0b\r\n", 5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(PageTextFromBytes(c.bytes), c.text);
    }
}

TEST(PageText, BytesAboveAsciiAreSingleCharacters)
{
    // A UTF-8 decoder would put replacement characters in place of these bytes. The size of 4 is
    // the two characters plus the added CR LF; ASSERT keeps the index reads below in range.
    const QString text = PageTextFromBytes(QByteArray("\xe9\xff"));
    ASSERT_EQ(text.size(), 4);
    EXPECT_EQ(text[0].unicode(), 0xe9);
    EXPECT_EQ(text[1].unicode(), 0xff);
}

TEST(ChangeFileExt, ReplacesOnlyTheLastExtensionOfTheName)
{
    // The extension starts at the last dot of the name, so a.b.flv keeps a.b. A name without one
    // gets the new extension appended.
    EXPECT_EQ(ChangeFileExt(S("/d/clip.flv"), u".wmv"), S("/d/clip.wmv"));
    EXPECT_EQ(ChangeFileExt(S("/d/a.b.flv"), u".mp4"), S("/d/a.b.mp4"));
    EXPECT_EQ(ChangeFileExt(S("/d.x/clip"), u".webm"), S("/d.x/clip.webm"));  // a dot in the folder is no extension
}

// --- Scans -------------------------------------------------------------------

TEST(Scans, StopAtTheirStopCharacterOrTheTextEnds)
{
    struct Case {
        const char *what;
        std::function<QString()> scan;
        QString expected;
    };
    // Positions count from 1 and a scan includes its starting character: from 11, ScanBack takes
    // g, f and e, halts at the ; in 8 and returns efg in page order.
    const QString text = S("a'b=c\"d;efg");  // positions: a1 '2 b3 =4 c5 "6 d7 ;8 e9 f10 g11
    // ScanBack halts at any of four characters, ScanBackTo at the one it is given, so from 11 back
    // to the double quote it passes the ; and returns d;efg. ScanForwardTo also drops the first
    // amp; of what it took. It does not ask for an & before it, so pamp;q turns into pq.
    const std::vector<Case> cases{
        {"back stops at ;", [&] { return ScanBack(text, 11); }, S("efg")},
        {"back stops at \"", [&] { return ScanBack(text, 7); }, S("d")},
        {"back stops at =", [&] { return ScanBack(text, 5); }, S("c")},
        {"back stops at '", [&] { return ScanBack(text, 3); }, S("b")},
        {"back runs to the start", [&] { return ScanBack(S("abc"), 2); }, S("ab")},
        {"back from a stop character takes nothing", [&] { return ScanBack(text, 8); }, S("")},
        {"back from position 0", [&] { return ScanBack(text, 0); }, S("")},
        {"back from past the end", [&] { return ScanBack(text, 12); }, S("")},
        {"back to one character only", [&] { return ScanBackTo(text, 11, QLatin1Char('"')); }, S("d;efg")},
        {"back to, not found", [&] { return ScanBackTo(text, 11, QLatin1Char('*')); }, text},
        {"back to, from position 1", [&] { return ScanBackTo(text, 1, QLatin1Char('*')); }, S("a")},
        {"forward to", [&] { return ScanForwardTo(text, 3, QLatin1Char(';')); }, S("b=c\"d")},
        {"forward runs to the end", [&] { return ScanForwardTo(text, 9, QLatin1Char('*')); }, S("efg")},
        {"forward from the stop takes nothing", [&] { return ScanForwardTo(text, 8, QLatin1Char(';')); }, S("")},
        {"forward from past the end", [&] { return ScanForwardTo(text, 12, QLatin1Char(';')); }, S("")},
        {"forward from position 0", [&] { return ScanForwardTo(text, 0, QLatin1Char(';')); }, S("")},
        {"forward removes the first amp; only",
         [&] { return ScanForwardTo(S("x=1&amp;y=2&amp;z\""), 1, QLatin1Char('"')); }, S("x=1&y=2&amp;z")},
        {"forward removes amp; wherever it stands",
         [&] { return ScanForwardTo(S("pamp;q"), 1, QLatin1Char('"')); }, S("pq")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.scan(), c.expected);
    }
}

// --- Cuts that give one address ----------------------------------------------

struct CutCase {
    const char *what;
    std::function<Cut(QStringView)> cut;
    const char *page;
    // An empty string is a result of its own: the marker was there with nothing before its
    // terminator.
    std::optional<QString> expected;  // nullopt: the marker is missing
};

void RunCutCases(const std::vector<CutCase> &cases)
{
    for (const CutCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.page);
        // The page string is a temporary that ends with this statement, so the result must own its
        // text; a view into the page would dangle in the comparison below.
        const Cut found = c.cut(S(c.page));
        // A mismatch leaves the whole helper and skips the remaining rows, but it keeps both
        // dereferences below valid.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, *c.expected);
        }
    }
}

// Binds the shared hosts, because the case table calls a cut with the page alone.
const auto YouTube = [](QStringView t) { return CutYouTube(t, kHosts); };

TEST(OnePageCuts, MarkerAndCut)
{
    RunCutCases({
        {"YouTube key keeps its further parameters", YouTube,
         "x watch_fullscreen?video_id=abc&t=xyz\" y",
         S("http://www.youtube.com/get_video.php?video_id=abc&t=xyz")},
        {"YouTube key is not decoded", YouTube, "watch_fullscreen?video_id=a%2Fb\"",
         S("http://www.youtube.com/get_video.php?video_id=a%2Fb")},
        {"YouTube marker then terminator: empty, no prefix", YouTube, "watch_fullscreen?video_id=\"", S("")},
        {"YouTube cut runs to the end of the text", YouTube, "watch_fullscreen?video_id=abc\r\n",
         S("http://www.youtube.com/get_video.php?video_id=abc\r\n")},
        {"YouTube marker missing", YouTube, "watch?v=abc", std::nullopt},
        {"YouTube marker is case-sensitive", YouTube, "WATCH_FULLSCREEN?VIDEO_ID=abc\"", std::nullopt},
        {"DailyMotion decoded", CutDailyMotion, "addVariable(\"url\", \"http%3A%2F%2Fd%2Ev%2Fa%2Db.flv\")",
         S("http://d.v/a-b.flv")},
        {"DailyMotion marker missing", CutDailyMotion, "addVariable(\"src\", \"x\")", std::nullopt},
        {"BlipTv not decoded", CutBlipTv, "setPrimaryMediaUrl(\"http://b/v%2E.flv\")", S("http://b/v%2E.flv")},
        {"BlipTv marker missing", CutBlipTv, "setMediaUrl(\"x\")", std::nullopt},
        {"iFilm whole run between stars, amp; and $h= mended", CutIFilm,
         "a*http://f/v.flv?x=1$h=2&amp;y*b", S("http://f/v.flv?x=1&h=2&y")},
        {"iFilm at the very start of the page", CutIFilm, ".flv*", S(".flv")},
        {"iFilm no flv", CutIFilm, "*http://f/v.mov*", std::nullopt},
        {"Grouper scans back to = and appends .flv", CutGrouper, "u=http://g/v.flv?x=1", S("http://g/v.flv")},
        {"Grouper flv at the very start", CutGrouper, ".flv", S(".flv")},
        {"Grouper no flv", CutGrouper, "u=http://g/v.wmv", std::nullopt},
        {"MilkAndCookies both halves", CutMilkAndCookies, "u=http://m/v.flv?a=1&b=2", S("http://m/v.flv?a=1")},
        {"MilkAndCookies no flv", CutMilkAndCookies, "u=http://m/v", std::nullopt},
        {"Fugly escaped ampersand", CutFugly, "filename=\"http://f/v.flv?a=1&amp;b=2\"",
         S("http://f/v.flv?a=1&b=2")},
        {"Fugly marker missing", CutFugly, "file=\"x\"", std::nullopt},
        {"Jubito decoded, up to &", CutJubito, "file=http%3a%2f%2fj%2fv.flv&w=1", S("http://j/v.flv")},
        {"Jubito marker missing", CutJubito, "src=x", std::nullopt},
        {"site 66 decoded, up to &", CutSnotr, "flv=http%3A%2F%2Fs%2Fv.flv&w=1", S("http://s/v.flv")},
        {"site 66 marker missing", CutSnotr, "file=x", std::nullopt},
        {"StopDesi decoded, up to &", CutStopDesi, "file=http%3A%2F%2Fs%2Fv.flv", S("http://s/v.flv")},
        {"StopDesi marker then terminator", CutStopDesi, "file=&", S("")},
        {"JibJab source", CutJibJab, "<Source Value=\"http://j/v%2E.flv\"/>", S("http://j/v%2E.flv")},
        {"JibJab marker missing", CutJibJab, "<source value=\"x\"", std::nullopt},
    });
}

TEST(OnePageCuts, RelayTarget)
{
    RunCutCases({
        {"first \\u003d becomes =", CutRelay,
         "window.location.href = url ? url : \"http://www.youtube.com/watch?v\\u003dab\\u003dc\";",
         S("http://www.youtube.com/watch?v=ab\\u003dc")},
        {"empty target", CutRelay, "window.location.href = url ? url : \"\"", S("")},
        {"marker missing", CutRelay, "window.location.href = url;", std::nullopt},
    });
}

TEST(TwoPageCuts, EachStage)
{
    // Terminators differ from rule to rule. The Metacafe id ends at & or a double quote, whichever
    // comes first; the second LiveVideo address ends at an apostrophe, while VidiLife passes one
    // and keeps c'x. Decoding differs too: the ShoutFile config keeps its %3A, but its video turns
    // %2D into a hyphen. VidiLife looks for flv without a dot, so getflv?x is cut after getflv.
    RunCutCases({
        {"Metacafe item id up to &", CutMetacafeItemId, "?itemID=123&x=\"", S("123")},
        {"Metacafe item id up to a quote", CutMetacafeItemId, "itemID=123\"&", S("123")},
        {"Metacafe item id missing", CutMetacafeItemId, "itemid=123", std::nullopt},
        {"Clips4US item id up to /", CutClips4UsItemId, "http://www.metacafe.com/fplayer/555/clip.swf", S("555")},
        {"Clips4US item id missing", CutClips4UsItemId, "http://www.metacafe.com/watch/555/", std::nullopt},
        {"Metacafe player video", CutMetacafePlayer, "<v url=\"http://m/v%2E.flv\"/>", S("http://m/v%2E.flv")},
        {"Metacafe player marker missing", CutMetacafePlayer, "<v src=\"x\"/>", std::nullopt},
        {"DiscloseTV config", CutDiscloseTvConfig, "config=http://d/c.xml?a&amp;b\"", S("http://d/c.xml?a&b")},
        {"DiscloseTV config missing", CutDiscloseTvConfig, "cfg=x", std::nullopt},
        {"DiscloseTV video", CutDiscloseTvVideo, "<p Name=\"FLVPath\" Value=\"http://d/v.flv\"/>", S("http://d/v.flv")},
        {"DiscloseTV video missing", CutDiscloseTvVideo, "FLVPath=x", std::nullopt},
        {"LiveVideo second page decoded", CutLiveVideoSecondUrl, "video=http%3A%2F%2Fl%2Fc'", S("http://l/c")},
        {"LiveVideo second page missing", CutLiveVideoSecondUrl, "vid=x", std::nullopt},
        {"LiveVideo video ends with .flv", CutLiveVideoVideo, "p=http%3A%2F%2Fl%2Fv.flv?x", S("http://l/v.flv")},
        {"LiveVideo video missing", CutLiveVideoVideo, "p=http://l/v.wmv", std::nullopt},
        {"VidiLife second page up to a quote", CutVidiLifeSecondUrl, "video=http://v/c'x\"", S("http://v/c'x")},
        {"VidiLife video needs no dot", CutVidiLifeVideo, "p=http://v/getflv?x", S("http://v/getflv")},
        {"VidiLife video missing", CutVidiLifeVideo, "p=http://v/get.wmv", std::nullopt},
        {"ShoutFile config not decoded", CutShoutFileConfig, "config=http%3A%2F%2Fs\"", S("http%3A%2F%2Fs")},
        {"ShoutFile config missing", CutShoutFileConfig, "conf=x", std::nullopt},
        {"ShoutFile video back to a quote, decoded", CutShoutFileVideo, "<f a=\"http://s/v%2D1.flv\"/>",
         S("http://s/v-1.flv")},
        {"ShoutFile video missing", CutShoutFileVideo, "<f a=\"http://s/v\"/>", std::nullopt},
        {"PeekVid decoded", CutPeekVid, "videofile=http%3A%2F%2Fp%2Fv.flv&x=1", S("http://p/v.flv")},
        {"PeekVid marker missing", CutPeekVid, "video=x", std::nullopt},
    });
}

// --- Cuts by file extension --------------------------------------------------

struct ExtensionCase {
    const char *what;
    std::function<std::optional<ExtensionCut>(QStringView)> cut;
    const char *page;
    std::optional<QString> address;
    std::optional<VideoFormat> format = std::nullopt;
    // Stays empty where the rule asks for no renaming, even if it reports a format, as
    // StupidVideos does.
    const char *newExtension = "";
};

void RunExtensionCases(const std::vector<ExtensionCase> &cases)
{
    for (const ExtensionCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.page);
        const std::optional<ExtensionCut> found = c.cut(S(c.page));
        ASSERT_EQ(found.has_value(), c.address.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->Address, *c.address);
        EXPECT_EQ(found->Format, c.format);
        EXPECT_EQ(found->NewExtension, S(c.newExtension));
    }
}

const auto StupidVideos = [](QStringView t) { return CutStupidVideos(t, kHosts); };
const auto BroadCaster = [](QStringView t) { return CutBroadCaster(t, kHosts); };
const auto GodTube = [](QStringView t) { return CutGodTube(t, kHosts); };
const auto VideoRigolo = [](QStringView t) { return CutVideoRigolo(t, kHosts); };

TEST(ExtensionCuts, Generic)
{
    // The whole page is searched for .flv before .wmv, so the first row picks v.flv though v.wmv
    // stands earlier. From the extension the cut runs back to a quote, ; or = and is then decoded.
    // A .mov, .wmv or .avi also sets the format and the new extension; .flv sets neither.
    RunExtensionCases({
        {"the order decides, not the position", CutGeneric, "a='http://g/v.wmv' b='http://g/v.flv'",
         S("http://g/v.flv")},
        {"a mov in a double-quoted attribute", CutGeneric, "<a href=\"http://g/v.mov\">", S("http://g/v.mov"),
         FormatMov, ".mov"},
        {"wmv", CutGeneric, "x;http://g/v.wmv", S("http://g/v.wmv"), FormatWmv, ".wmv"},
        {"avi", CutGeneric, "'http://g/v.avi", S("http://g/v.avi"), FormatAvi, ".avi"},
        {"a percent-encoded parameter is decoded", CutGeneric, "p?file=http%3A%2F%2Fg%2Fv.flv",
         S("http://g/v.flv")},
        {"extension at the very start", CutGeneric, ".flv", S(".flv")},
        {"extensions are case-sensitive", CutGeneric, "x=v.FLV v.Wmv", std::nullopt},
        {"no extension", CutGeneric, "<html></html>", std::nullopt},
    });
}

TEST(ExtensionCuts, SiteRules)
{
    RunExtensionCases({
        {"StupidVideos: prefix, format, no rename, no decoding", StupidVideos, "src=\"/v%2Fa.mov\"",
         S("http://www.stupidvideos.com/v%2Fa.mov"), FormatMov},
        {"StupidVideos: none", StupidVideos, "x", std::nullopt},
        {"Revision3: decoded, format", CutRevision3, "f=http%3A%2F%2Fr%2Fv.wmv", S("http://r/v.wmv"), FormatWmv},
        {"Imeem: only what follows the last \\u003d", CutImeem, "p=a\\u003db\\u003dhttp%3A%2F%2Fi%2Fv.avi",
         S("http://i/v.avi"), FormatAvi},
        {"Imeem: no \\u003d keeps it whole", CutImeem, "p=http%3A%2F%2Fi%2Fv.flv", S("http://i/v.flv")},
        {"BroadCaster: prefix, no decoding", BroadCaster, "f=u%2Fv.flv",
         S("http://video.broadcaster.com/peoplecaster/u%2Fv.flv")},
        {"GodTube: video= wins over an flv", GodTube, "x.flv video=a%2Fb.flv&c",
         S("http://www.godtube.com/a/b.flv")},
        {"GodTube: empty video= fetches nothing", GodTube, "video=&", S("")},
        {"GodTube: flv is not searched", GodTube, "f=http://g/v.flv", std::nullopt},
        {"GodTube: wmv without the marker", GodTube, "f=v%2Fa.wmv", S("http://www.godtube.com/v/a.wmv"),
         FormatWmv},
        {"Bolt: flv twice, image becomes movie once", CutBolt, "f=http://b/image/v.flv?image",
         S("http://b/movie/v.flv.flv")},
        {"Bolt: wmv then flv, no format", CutBolt, "f=http%3A%2F%2Fb%2Fv.wmv", S("http://b/v.wmv.flv")},
        {"VideoRigolo: prefix then decoding", VideoRigolo, "f=v%2Fa.flv",
         S("http://www.videorigolo.com/v/a.flv")},
        {"VideoRigolo: flv only", VideoRigolo, "f=v.wmv", std::nullopt},
    });
}

TEST(ExtensionCuts, PutFile)
{
    RunExtensionCases({
        {"marker", CutPutFile, "addVariable(\"flv\", \"http://p/v%2E.flv\") \"http://p/w.wmv\"",
         S("http://p/v%2E.flv")},
        {"marker then terminator", CutPutFile, "addVariable(\"flv\", \"\")", S("")},
        {"wmv fallback back to a quote", CutPutFile, "<e src=\"http://p/a=b.wmv\">", S("http://p/a=b.wmv"),
         FormatWmv, ".wmv"},
        {"neither", CutPutFile, "addVariable(\"mov\", \"x\")", std::nullopt},
    });
}

// --- Rules that build their address ------------------------------------------

TEST(BuiltAddresses, Break)
{
    const BreakCut both =
        CutBreak(S("sGlobalContentFilePath='2007/1';\r\nsGlobalFileName='clip';"), kHosts);
    EXPECT_TRUE(both.FileNameFound && both.FolderFound);
    EXPECT_EQ(both.Address, S("http://media1.break.com/dnet/media/2007/1/clip.flv"));

    // One part alone gives no address, but its flag is still set, so a caller can tell which part
    // the page lacked.
    const BreakCut folderOnly = CutBreak(S("sGlobalContentFilePath='2007/1'"), kHosts);
    EXPECT_FALSE(folderOnly.FileNameFound);
    EXPECT_TRUE(folderOnly.FolderFound);
    EXPECT_TRUE(folderOnly.Address.isEmpty());

    const BreakCut none = CutBreak(S("nothing"), kHosts);
    EXPECT_FALSE(none.FileNameFound || none.FolderFound);
    EXPECT_TRUE(none.Address.isEmpty());
}

TEST(BuiltAddresses, MySpace)
{
    struct Case {
        const char *url;
        const char *address;
        bool tooShort = false;
    };
    // The path is 00 with the first five characters of the id, then its last two reversed, then
    // the two before those reversed. For 123456789 that is 0012345, 98 from 89 and 76 from 67. In
    // 12345 the parts overlap, giving 0012345, 54 and 32. Four characters are flagged as too
    // short, whereas an empty id leaves the flag unset.
    const std::vector<Case> cases{
        {"http://vids.myspace.com/index.cfm?fuseaction=vids.individual&VideoID=123456789&x=1",
         "http://content.movies.myspace.com/0012345/98/76/123456789.flv"},
        {"http://myspace.com/?videoid=12345", "http://content.movies.myspace.com/0012345/54/32/12345.flv"},
        {"http://myspace.com/?VIDEOID=abcdef", "http://content.movies.myspace.com/00abcde/fe/dc/abcdef.flv"},
        {"http://myspace.com/?videoid=1234", "", true},
        {"http://myspace.com/?videoid=1", "", true},
        {"http://myspace.com/?videoid=&x", ""},
        {"http://myspace.com/?video=1234567", ""},
        // A character whose lower case is longer must not shift the id.
        {"http://myspace.com/\xc4\xb0/?VideoID=123456789", "http://content.movies.myspace.com/0012345/98/76/123456789.flv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The last row needs UTF-8, where two bytes form one dotted capital I. Its lower case has
        // two characters, so a position found in a lower-cased copy would be one too far in the
        // original.
        const MySpaceCut cut = MySpaceVideoUrl(QString::fromUtf8(c.url), kHosts);
        EXPECT_EQ(cut.Address, S(c.address));
        EXPECT_EQ(cut.IdTooShort, c.tooShort);
    }
}

TEST(BuiltAddresses, FromThePageAddress)
{
    // The path part /view/ is replaced and the host kept. The second host contains view inside
    // reviews, so matching the bare word would damage it.
    EXPECT_EQ(JibJabConfigUrl(u"http://www.jibjab.com/view/abc"), S("http://www.jibjab.com/player/config/abc"));
    EXPECT_EQ(JibJabConfigUrl(u"http://reviews.jibjab.com/view/abc"),
              S("http://reviews.jibjab.com/player/config/abc"));
    EXPECT_EQ(JibJabConfigUrl(u"http://www.jibjab.com/sendables/abc"), std::nullopt);

    EXPECT_EQ(GoogleFileUrl(u"http://video.google.com/videoplay?docid=7"),
              S("http://video.google.com/videofile/?docid=7&itag=5"));
    EXPECT_EQ(GoogleFileUrl(u"http://video.google.com/videoview?docid=7"),
              S("http://video.google.com/videoview?docid=7"));

    // The configured host replaces the given one, and the id ends at an apostrophe. With a blank
    // or empty id the address comes back as it was, host included.
    EXPECT_EQ(PeekVidPageUrl(u"http://mirror.example/openvideo1.php?vidID=42", kHosts),
              S("http://www.peekvid.com/openvideo1.php?vidID=42"));
    EXPECT_EQ(PeekVidPageUrl(u"http://x/openvideo1.php?vidID=42'junk", kHosts),
              S("http://www.peekvid.com/openvideo1.php?vidID=42"));
    EXPECT_EQ(PeekVidPageUrl(u"http://x/openvideo1.php?vidID=  ", kHosts), S("http://x/openvideo1.php?vidID=  "));
    EXPECT_EQ(PeekVidPageUrl(u"http://x/openvideo1.php?vidID=", kHosts), S("http://x/openvideo1.php?vidID="));

    EXPECT_EQ(MetacafePlayerUrl(u"123", kHosts), S("http://www.metacafe.com/fplayer.php?itemID=123&t=embedded"));
}

TEST(BuiltAddresses, HostsAreConfigurable)
{
    // Hosts reach the rules as an argument, so changing two fields here leaves kHosts alone. A
    // host may carry a port, as it goes into the address unaltered.
    RuleHosts hosts;
    hosts.YouTube = S("yt.test:8080");
    hosts.MySpaceMedia = S("media.test");
    EXPECT_EQ(CutYouTube(u"watch_fullscreen?video_id=k\"", hosts), S("http://yt.test:8080/get_video.php?video_id=k"));
    EXPECT_EQ(MySpaceVideoUrl(u"?videoid=123456", hosts).Address, S("http://media.test/0012345/65/43/123456.flv"));
}

}  // namespace
}  // namespace kavio
