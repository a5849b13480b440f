/*
 * Checks the search that finds a playable video address in a page and names its kind. Most tests
 * are tables of small pages that RunSearchCases passes to FindPageMedia together with the page's
 * own address, which relative finds are resolved against. The tables fix the order of the
 * searches, the resolving and decoding of what they find, and the refusal of addresses that are
 * not http or https. MediaKindOf and the two decoders are also called directly, and a last test
 * feeds in very large pages to show that the time taken stays bounded.
 */
#include "resolve/page_media_search.h"

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace kavio {
namespace {

// UTF-8, because some rows carry characters beyond ASCII as bytes, both in pages and in expected
// results.
QString S(const char *text) { return QString::fromUtf8(text); }

const char *KindName(MediaKind kind)
{
    // Without a default label, compilers can warn here when MediaKind gains a value; until it is
    // named it prints as a question mark.
    switch (kind) {
    case MediaKind::Mp4: return "mp4";
    case MediaKind::Webm: return "webm";
    case MediaKind::Hls: return "hls";
    case MediaKind::Dash: return "dash";
    }
    return "?";
}

struct SearchCase {
    const char *what;
    const char *page;
    const char *address;  // nullptr: nothing found
    // Mp4 is also the kind given to an address whose extension tells nothing, so rows for such
    // addresses leave it out.
    MediaKind kind = MediaKind::Mp4;
    // The folder /videos/ matters: a relative clips/v.mp4 has to land in it, while /clips/v.mp4
    // must not.
    const char *pageUrl = "http://www.example.com/videos/watch.html?id=7";
};

void RunSearchCases(const std::vector<SearchCase> &cases)
{
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.page);
        const std::optional<PageMedia> found = FindPageMedia(S(c.page), S(c.pageUrl));
        // An unexpected find is printed with its address. Rows that expect nothing leave through
        // the continue below, so S is not called on their null address.
        ASSERT_EQ(found.has_value(), c.address != nullptr) << (found ? found->Address.toStdString() : "");
        if (!found)
            continue;
        EXPECT_EQ(found->Address, S(c.address));
        EXPECT_STREQ(KindName(found->Kind), KindName(c.kind));
    }
}

TEST(PageMediaSearch, TheFourSearchesInTheirOrder)
{
    // Meta tags come first, then video elements, contentUrl and quoted addresses, and many rows
    // put the loser earlier in the page to prove that rank beats position. Among sources the
    // resolution decides, read from attributes such as res, size, label or title, then the
    // bitrate, then a playlist type over a file. 4K has to beat 1080p, which comparing the bare
    // numbers 4 and 1080 would get wrong. Raw strings keep backslashes, so the search sees \/ as
    // two characters.
    RunSearchCases({
        {"secure_url before og:video, wherever they stand",
         R"(<meta property="og:video" content="http://a.test/plain.mp4"><meta property="og:video:secure_url" content="https://a.test/secure.mp4">)",
         "https://a.test/secure.mp4"},
        {"og:video:url before og:video",
         R"(<meta property="og:video" content="http://a.test/1.mp4"><meta property="og:video:url" content="http://a.test/2.mp4">)",
         "http://a.test/2.mp4"},
        {"og:video by name, content first, single quotes",
         R"(<META content='http://a.test/v.webm' NAME='og:video'>)", "http://a.test/v.webm", MediaKind::Webm},
        {"twitter stream after every og tag",
         R"(<meta name="twitter:player:stream" content="http://a.test/t.mp4"><meta property="og:video" content="http://a.test/o.mp4">)",
         "http://a.test/o.mp4"},
        {"twitter stream alone", R"(<meta name="twitter:player:stream" content="http://a.test/t.m3u8">)",
         "http://a.test/t.m3u8", MediaKind::Hls},
        {"meta before a video element earlier in the page",
         R"(<video src="http://a.test/v.mp4"></video><meta property="og:video" content="http://a.test/m.mp4">)",
         "http://a.test/m.mp4"},
        {"a meta tag of another property is not taken",
         R"(<meta property="og:image" content="http://a.test/i.mp4"><video src="http://a.test/v.mp4">)",
         "http://a.test/v.mp4"},
        {"video src before a source that comes first",
         R"(<video><source src="http://a.test/s.mp4"></video><video src="http://a.test/v.mp4"></video>)",
         "http://a.test/v.mp4"},
        {"of sources that say nothing of themselves, the first",
         R"(<VIDEO controls><SOURCE type="video/webm" SRC="http://a.test/1.webm"><source src="http://a.test/2.mp4"></VIDEO>)",
         "http://a.test/1.webm", MediaKind::Webm},
        {"the best source by its resolution, not the first",
         R"(<video><source src="http://a.test/480.mp4" res="480"><source src="http://a.test/1080.mp4" label="1080p HD">
            <source src="http://a.test/720.mp4" size="720"></video>)", "http://a.test/1080.mp4"},
        {"4K above 1080p",
         R"(<video><source src="http://a.test/hd.mp4" data-quality="1080p"><source src="http://a.test/uhd.mp4" title="4K"></video>)",
         "http://a.test/uhd.mp4"},
        {"then by bitrate",
         R"(<video><source src="http://a.test/lo.mp4" data-bitrate="800"><source src="http://a.test/hi.mp4" data-bitrate="3000"></video>)",
         "http://a.test/hi.mp4"},
        {"then a playlist above a file, by its type",
         R"(<video><source src="http://a.test/v.mp4" type="video/mp4"><source src="http://a.test/play" type="application/x-mpegURL"></video>)",
         "http://a.test/play"},
        {"a source outside a video element is not taken",
         R"(<audio><source src="http://a.test/a"></audio><video></video><source src="http://a.test/b">)", nullptr},
        {"a source with no telling extension inside one is",
         R"(<video controls><source src="http://a.test/embed/1"></video>)", "http://a.test/embed/1"},
        {"contentUrl before quoted addresses earlier in the page",
         R"(x = "http://a.test/q.mp4"; {"@type":"VideoObject", "contentUrl" : "http:\/\/a.test\/c.mp4?a=1\u0026b=2"})",
         "http://a.test/c.mp4?a=1&b=2"},
        {"a contentUrl that is no string is passed over",
         R"({"contentUrl": null, "x": 1} {"contentUrl":"http://a.test/c2.mpd"})", "http://a.test/c2.mpd",
         MediaKind::Dash},
        {"a quoted HLS address with a query", R"(player.load('https://cdn.test/live/index.m3u8?token=a&b=1');)",
         "https://cdn.test/live/index.m3u8?token=a&b=1", MediaKind::Hls},
        {"quoted addresses in page order", R"(a="/x/1.webm" b="/x/2.mp4")", "http://www.example.com/x/1.webm",
         MediaKind::Webm},
        {"an unquoted address is not taken", "see http://a.test/v.mp4 here", nullptr},
        {"quotes must match", R"(a="http://a.test/v.mp4')", nullptr},
        {"escaped quotes of an outer string", R"(cfg = "{\"file\":\"https:\/\/a.test\/v.MP4\"}";)",
         "https://a.test/v.MP4"},
        {"the extension ends the path, not the query", R"(u = "http://a.test/v.php?f=v.mp4";)", nullptr},
        {"a fragment after the extension", R"(u = "http://a.test/v.mpd#t=10";)", "http://a.test/v.mpd",
         MediaKind::Dash},
        {"m4v", R"(u = "http://a.test/v.m4v";)", "http://a.test/v.m4v"},
        {"nothing at all", "<html><body>no video</body></html>", nullptr},
        {"an empty page", "", nullptr},
    });
}

TEST(PageMediaSearch, AddressesAreResolvedAndDecoded)
{
    // Against /videos/watch.html, clips/v.mp4 becomes /videos/clips/v.mp4. A base element takes
    // the page's place, and a relative one is itself resolved against the page first. The row with
    // é is a plain literal, since a raw string would not turn \xc3\xa9 into bytes; its two bytes
    // come out as %C3%A9.
    RunSearchCases({
        {"relative to the page's folder", R"(<video src="clips/v.mp4">)",
         "http://www.example.com/videos/clips/v.mp4"},
        {"relative to the host", R"(<video src="/clips/v.mp4">)", "http://www.example.com/clips/v.mp4"},
        {"protocol-relative takes the page's scheme", R"(<video src="//cdn.test/v.mp4">)",
         "https://cdn.test/v.mp4", MediaKind::Mp4, "https://www.example.com/watch"},
        {"against the base element", R"(<base href="http://cdn.test/media/"><video src="v.mp4">)",
         "http://cdn.test/media/v.mp4"},
        {"a relative base element", R"(<base href="/m/"><video src="v.mp4">)", "http://www.example.com/m/v.mp4"},
        {"a page address typed without its scheme", R"(<video src="/v.mp4">)", "http://www.example.com/v.mp4",
         MediaKind::Mp4, "www.example.com/watch"},
        {"character references", R"(<video src="http://a.test/v.mp4?a=1&amp;b=2&#38;c=3&#x26;d=&#47;">)",
         "http://a.test/v.mp4?a=1&b=2&c=3&d=/"},
        {"JSON escapes in a quoted address", R"(u = "http:\/\/a.test\/v.webm?a=1\u0026b=2";)",
         "http://a.test/v.webm?a=1&b=2", MediaKind::Webm},
        {"spaces inside are encoded, around are dropped", R"(<video src="  http://a.test/my clip.mp4 ">)",
         "http://a.test/my%20clip.mp4"},
        {"UTF-8 page bytes stay one character", "<video src=\"http://a.test/vid\xc3\xa9o.mp4\">",
         "http://a.test/vid%C3%A9o.mp4"},
        {"the fragment is dropped", R"(<video src="http://a.test/v.mp4#t=5">)", "http://a.test/v.mp4"},
        {"an unquoted attribute", R"(<video src=http://a.test/v.mp4 controls>)", "http://a.test/v.mp4"},
    });
}

TEST(PageMediaSearch, OnlyTheWebIsTaken)
{
    // A refused address must not end the search: the file address in the meta tag is skipped and
    // the video element after it is taken. An empty src has to be dropped before resolving,
    // because an empty reference resolves to the page itself.
    RunSearchCases({
        {"a file address alone", R"(<meta property="og:video" content="file:///etc/passwd">)", nullptr},
        {"a file address is passed over for the next find",
         R"(<meta property="og:video" content="file:///etc/passwd"><video src="http://a.test/v.mp4">)",
         "http://a.test/v.mp4"},
        {"a blob and a data address", R"(<video src="blob:http://a.test/1"><source src="data:video/mp4;base64,AAA.mp4">)",
         nullptr},
        {"other schemes in quotes", R"(a = "ftp://a.test/v.mp4"; b = "javascript:x.mp4";)", nullptr},
        {"a base element of another scheme is ignored", R"(<base href="file:///tmp/"><video src="v.mp4">)",
         "http://www.example.com/videos/v.mp4"},
        {"an empty address", R"(<video src=""><meta property="og:video" content="  ">)", nullptr},
    });
}

TEST(PageMediaSearch, KindFollowsThePathsExtension)
{
    // The .mp4 stands in the query and does not count; the path ends in .M3U8, matched in any
    // letter case.
    EXPECT_EQ(MediaKindOf(S("http://a.test/x/master.M3U8?x=1.mp4")), MediaKind::Hls);
    EXPECT_EQ(MediaKindOf(S("http://a.test/manifest.mpd")), MediaKind::Dash);
    EXPECT_EQ(MediaKindOf(S("http://a.test/v.WebM")), MediaKind::Webm);
    EXPECT_EQ(MediaKindOf(S("http://a.test/v.m4v")), MediaKind::Mp4);
    EXPECT_EQ(MediaKindOf(S("http://a.test/embed/12345")), MediaKind::Mp4);
}

TEST(PageMediaSearch, Decoders)
{
    struct Case {
        const char *in;
        const char *html;
        const char *json;
    };
    // Decoding is a single pass, so &amp;amp; yields &amp; and not a bare &. Numbers that are no
    // valid character, namely 0, 110000 hex and the surrogate D800, become U+FFFD, written here as
    // the bytes ef bf bd. The eleven-digit number exceeds 32 bits and is left as it stands, like
    // the incomplete forms. Neither decoder touches the other's escapes.
    const std::vector<Case> cases{
        {"a&amp;b", "a&b", "a&amp;b"},
        {"&amp;amp;", "&amp;", "&amp;amp;"},
        {"&#38;&#x26;&#X26;&quot;&apos;&lt;&gt;", "&&&\"'<>", "&#38;&#x26;&#X26;&quot;&apos;&lt;&gt;"},
        {"&unknown; &amp &#; &#x; &#12345678901;", "&unknown; &amp &#; &#x; &#12345678901;",
         "&unknown; &amp &#; &#x; &#12345678901;"},
        {"&#0;&#x110000;&#xD800;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "&#0;&#x110000;&#xD800;"},
        {R"(\/\\\"\u0026\u00e9)", R"(\/\\\"\u0026\u00e9)", "/\\\"&\xc3\xa9"},
        {R"(\u00 \q \)", R"(\u00 \q \)", R"(\u00 \q \)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(DecodeHtmlReferences(S(c.in)), S(c.html));
        EXPECT_EQ(DecodeJsonEscapes(S(c.in)), S(c.json));
    }
}

// Pages built to make a careless search go back and forth: each must be
// searched in one pass. A search that is not would not end within the
// test's time limit on pages of this size.
TEST(PageMediaSearch, HostilePagesAreSearchedInOnePass)
{
    // About four million characters. The piece of six characters repeats some 700,000 times, so a
    // search that rescanned the rest from each copy would need over 200 billion steps.
    const qsizetype size = 4 * 1024 * 1024;
    // Most pieces leave something open, such as a tag, a quote or an escape, which tempts a search
    // to look to the page's end from each copy. Others are complete finds with a refused scheme,
    // so the search has to go on through all of them.
    const std::vector<const char *> pieces{
        "<meta ",
        "<meta content=\"",
        "<video src='",
        "<video><source src=",
        "\"contentUrl\"",
        "\"contentUrl\": \"\\",
        "'.mp4",
        "\"a.mp4?",
        "&#x1234567",
        "<base href=\"",
        "\\u00",
        "'ftp://a.test/../../b.mp4' ",
        "<meta property=og:video content=file:///x><video src=file:///y><source src=file:///z>",
        "{\"contentUrl\":\"file:///c.mp4\"}",
    };
    // The result is discarded, since finishing in time is what counts; the trace names the piece
    // that was slow or crashed only if an expectation fails.
    for (const char *piece : pieces) {
        SCOPED_TRACE(piece);
        QString page;
        page.reserve(size);
        const QString p = S(piece);
        while (page.size() < size)
            page += p;
        (void)FindPageMedia(page, S("http://www.example.com/"));
    }
}

}  // namespace
}  // namespace kavio
