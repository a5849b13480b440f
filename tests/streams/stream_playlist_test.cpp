#include "streams/dash_segments.h"
#include "streams/stream_playlist.h"
#include "streams/stream_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavio {
namespace {

QString S(const char *text) { return QString::fromUtf8(text); }

const QUrl kBase(QStringLiteral("http://media.test/show/master.m3u8?token=1"));

TEST(HlsPlaylist, TheBestVariantAndItsAudio)
{
    const QString master = S("\xef\xbb\xbf#EXTM3U\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"other\",URI=\"other.m3u8\"\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main, en\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"hi\",NAME=\"x\",DEFAULT=YES,URI=\"hi.m3u8\"\n"
                             "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI=\"iframes.m3u8\"\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,AUDIO=\"aud\"\r\n"
                             "low.m3u8\r\n"
                             "#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=900000,AUDIO=\"aud\"\n"
                             "\n"
                             "/abs/high.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"hi\"\n"
                             "same.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=500000\n");  // no address line: not a variant
    ASSERT_TRUE(IsHlsPlaylist(master));
    ASSERT_TRUE(IsHlsMaster(master));
    const auto choice = ChooseHlsVariant(master, kBase);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->Video, QUrl(S("http://media.test/abs/high.m3u8")));
    EXPECT_EQ(choice->Audio, QUrl(S("http://media.test/show/audio/en.m3u8")));
    EXPECT_EQ(choice->Bandwidth, 900000);
}

TEST(HlsPlaylist, AudioInsideTheVariant)
{
    const struct {
        const char *what;
        const char *master;
    } cases[] = {
        {"no audio group", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"},
        {"the default rendition has no address",
         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES\n"
         "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"dub.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n"},
        {"a group nobody defines", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"none\"\nv.m3u8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto choice = ChooseHlsVariant(S(c.master), kBase);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->Video, QUrl(S("http://media.test/show/v.m3u8")));
        EXPECT_TRUE(choice->Audio.isEmpty());
    }
}

TEST(HlsPlaylist, MediaPlaylists)
{
    const struct {
        const char *text;
        double seconds;
        bool ended;
    } cases[] = {
        {"#EXTM3U\n#EXTINF:4.5,\na.ts\n#EXTINF:2,title, with comma\nb.ts\n#EXT-X-ENDLIST\n", 6.5, true},
        {"#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:4,\na.ts\n", 4, false},
        {"#EXTM3U\n#EXTINF:x,\na.ts\n#EXTINF:-3,\nb.ts\n#EXTINF:nan,\nc.ts\n  #EXT-X-ENDLIST  \n", 0, true},
        {"#EXTM3U\n", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(IsHlsMaster(S(c.text)));
        const HlsMedia media = ReadHlsMedia(S(c.text));
        EXPECT_DOUBLE_EQ(media.TotalSeconds, c.seconds);
        EXPECT_EQ(media.Ended, c.ended);
    }
    EXPECT_FALSE(IsHlsPlaylist(S("<html>#EXTM3U</html>")));
    EXPECT_FALSE(ChooseHlsVariant(S("#EXTM3U\n#EXTINF:1,\na.ts\n"), kBase));
}

// The copy the stream copier reads names every address absolutely, on the
// web, and as the copier will read it; one address off the web refuses the
// whole playlist.
TEST(HlsPlaylist, TheCopiersCopyNamesOnlyWebAddresses)
{
    const QUrl base(S("http://media.test/show/v.m3u8?token=1"));
    const auto copy = HlsPlaylistForCopier(S("#EXTM3U\n"
                                             "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x0102\n"
                                             "#EXT-X-MAP:URI=/init.mp4,BYTERANGE=\"720@0\"\r\n"
                                             "#EXTINF:4.0,title, with comma\n"
                                             "  seg 1.ts?x=\"y\"  \n"
                                             "#EXT-X-KEY:METHOD=AES-128 ,  URI=\"k\\\"2\",KEYFORMAT=\"identity\"\n"
                                             "#EXTINF:4.0,\n"
                                             "https://cdn.test/2.ts\n"
                                             "#EXT-X-ENDLIST\n"),
                                           base);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, S("#EXTM3U\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"http://media.test/show/key.bin\",IV=0x0102\n"
                       "#EXT-X-MAP:URI=\"http://media.test/init.mp4\",BYTERANGE=\"720@0\"\n"
                       "#EXTINF:4.0,title, with comma\n"
                       "http://media.test/show/seg%201.ts?x=%22y%22\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"http://media.test/show/k%222\",KEYFORMAT=\"identity\"\n"
                       "#EXTINF:4.0,\n"
                       "https://cdn.test/2.ts\n"
                       "#EXT-X-ENDLIST\n"));

    const char *const offWeb[] = {
        "#EXTM3U\n#EXTINF:1,\nfile:///home/user/secret.ts\n",
        "#EXTM3U\n#EXTINF:1,\ndata:video/mp2t;base64,R0==\n",
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/key\"\n#EXTINF:1,\na.ts\n",
        "#EXTM3U\n#EXT-X-MAP:URI=pipe:0\n#EXTINF:1,\na.ts\n",
        "#EXTM3U\n#EXTINF:1,\nhttp:///no-host.ts\n",
    };
    for (const char *text : offWeb)
        EXPECT_FALSE(HlsPlaylistForCopier(S(text), base)) << text;
}

TEST(DashManifest, TheCopiersCopyResolvesAgainstTheWeb)
{
    const QUrl base(S("http://media.test/show/manifest.mpd?token=1"));
    const struct {
        const char *what;
        const char *manifest;
        const char *copy;  // nullptr: refused
    } cases[] = {
        {"no BaseURL: the manifest's folder",
         "<?xml version=\"1.0\"?>\n<MPD type=\"static\"><Period><BaseURL>p/</BaseURL></Period></MPD>",
         "<?xml version=\"1.0\"?>\n<MPD type=\"static\"><BaseURL>http://media.test/show/</BaseURL>"
         "<Period><BaseURL>p/</BaseURL></Period></MPD>"},
        {"a relative BaseURL made absolute",
         "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\"><mpd:BaseURL> ../media/ </mpd:BaseURL>"
         "<mpd:Period/></mpd:MPD>",
         "<mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\"><mpd:BaseURL>http://media.test/media/</mpd:BaseURL>"
         "<mpd:Period/></mpd:MPD>"},
        {"an absolute one kept, escaped",
         "<MPD><BaseURL>https://cdn.test/a?b=1&amp;c=2</BaseURL></MPD>",
         "<MPD><BaseURL>https://cdn.test/a?b=1&amp;c=2</BaseURL></MPD>"},
        {"a file BaseURL", "<MPD><BaseURL>file:///home/user/</BaseURL></MPD>", nullptr},
        {"not a manifest", "<html><body/></html>", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto copy = DashManifestForCopier(S(c.manifest), base);
        if (c.copy) {
            ASSERT_TRUE(copy);
            EXPECT_EQ(*copy, S(c.copy));
        } else {
            EXPECT_FALSE(copy);
        }
    }
}

// The segments of the chosen representations, listed out as the web
// addresses Kavio fetches; what is beyond a listing is left to the copier.
TEST(DashManifest, SegmentsAreListedOutOrLeftToTheCopier)
{
    const QUrl base(S("http://media.test/show/manifest.mpd"));
    const auto mpd = [](const char *period, const char *top = "") {
        return QStringLiteral("<MPD type=\"static\" mediaPresentationDuration=\"PT5S\">%1<Period>%2</Period></MPD>")
            .arg(S(top), S(period));
    };
    const struct {
        const char *what;
        QString manifest;
        std::vector<const char *> urls;  // the video's, then the audio's; empty: left to the copier
    } cases[] = {
        {"a template by number, its width and a fixed duration, from the set",
         mpd(R"(<AdaptationSet contentType="video"><SegmentTemplate timescale="10" duration="20" startNumber="3"
                 initialization="$RepresentationID$/init.mp4" media="$RepresentationID$/$Number%03d$.m4s"/>
                 <Representation id="hd" bandwidth="900"/><Representation id="sd" bandwidth="100"/></AdaptationSet>)"),
         {"http://media.test/show/hd/init.mp4", "http://media.test/show/hd/003.m4s",
          "http://media.test/show/hd/004.m4s", "http://media.test/show/hd/005.m4s"}},
        {"a time line with repeats, by time, below BaseURLs at each level",
         mpd(R"(<BaseURL>p/</BaseURL><AdaptationSet mimeType="video/mp4"><BaseURL>v/</BaseURL>
                 <Representation id="1" bandwidth="5"><SegmentTemplate timescale="1000" media="t$Time$-$Bandwidth$.m4s">
                 <SegmentTimeline><S t="100" d="2000" r="1"/><S d="1000"/></SegmentTimeline></SegmentTemplate>
                 </Representation></AdaptationSet>)",
             "<BaseURL>https://cdn.test/m/</BaseURL>"),
         {"https://cdn.test/m/p/v/t100-5.m4s", "https://cdn.test/m/p/v/t2100-5.m4s",
          "https://cdn.test/m/p/v/t4100-5.m4s"}},
        {"a time line repeated to the end, and an audio list",
         mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate timescale="1" media="v$Number$"><SegmentTimeline><S t="0" d="2" r="-1"/>
                 </SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>
                 <AdaptationSet contentType="audio"><Representation id="a" bandwidth="1">
                 <SegmentList duration="5"><Initialization sourceURL="a/i"/><SegmentURL media="a/1"/></SegmentList>
                 </Representation></AdaptationSet>)"),
         {"http://media.test/show/v1", "http://media.test/show/v2", "http://media.test/show/v3",
          "http://media.test/show/a/i", "http://media.test/show/a/1"}},
        {"two periods",
         mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" media="$Number$"/></Representation></AdaptationSet></Period><Period>)"),
         {}},
        {"one indexed file", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <BaseURL>v.mp4</BaseURL><SegmentBase indexRange="0-99"/></Representation></AdaptationSet>)"), {}},
        {"byte ranges", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentList duration="5"><SegmentURL media="v.mp4" mediaRange="0-99"/></SegmentList>
                 </Representation></AdaptationSet>)"), {}},
        {"an address off the web", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" media="file:///etc/$Number$"/></Representation></AdaptationSet>)"), {}},
        {"an identifier not known", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" media="$SubNumber$"/></Representation></AdaptationSet>)"), {}},
        {"times past 64 bits", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate media="$Time$"><SegmentTimeline><S t="9223372036854775000" d="1000" r="2"/>
                 </SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>)"), {}},
        {"a time scale past 64 bits", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate timescale="9223372036854775807" duration="9223372036854775807" media="$Number$"/>
                 </Representation></AdaptationSet>)"), {}},
        {"too many segments", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate timescale="100000" duration="1" media="$Number$"/></Representation></AdaptationSet>)"),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<DashChoice> choice = ReadDashManifest(c.manifest);
        ASSERT_TRUE(choice);
        const std::optional<DashListing> listing = ListDashSegments(c.manifest, base, *choice);
        if (c.urls.empty()) {
            EXPECT_FALSE(listing);
            continue;
        }
        ASSERT_TRUE(listing);
        QStringList expected;
        for (const char *url : c.urls)
            expected << S(url);
        EXPECT_EQ(listing->Urls(), expected);
    }
}

// The copier's manifest names the chosen tracks alone, each segment by the
// address it is given, with their time lines.
TEST(DashManifest, TheCopiersManifestListsTheLocalAddresses)
{
    DashListing listing;
    listing.TotalSeconds = 4;
    DashTrack video;
    video.Kind = S("video");
    video.Id = S("hd");
    video.Bandwidth = 900;
    video.MimeType = S("video/mp4");
    video.Initialization = S("http://media.test/i");
    video.Media = {S("http://media.test/1"), S("http://media.test/2")};
    video.Timescale = 10;
    video.Timeline = {DashTimelineEntry{0, 20, 1}};
    listing.Tracks << video;
    const QString copy = DashManifestForListing(listing, [](const QString &url) { return url + S("-local&"); });
    const std::optional<DashChoice> read = ReadDashManifest(copy);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->Live);
    EXPECT_DOUBLE_EQ(read->TotalSeconds, 4);
    ASSERT_TRUE(read->Video);
    EXPECT_EQ(read->Video->Id, S("hd"));
    EXPECT_FALSE(read->Audio);
    EXPECT_TRUE(copy.contains(S(R"(<Initialization sourceURL="http://media.test/i-local&amp;"/>)"))) << copy.toStdString();
    EXPECT_TRUE(copy.contains(S(R"(<SegmentURL media="http://media.test/2-local&amp;"/>)")));
    EXPECT_TRUE(copy.contains(S(R"(<S t="0" d="20" r="1"/>)")));
}

TEST(DashManifest, ChoosesTheBestRepresentations)
{
    const QString mpd = S(R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1M2.5S">
  <Period>
    <AdaptationSet contentType="video">
      <Representation id="v-low" bandwidth="200000"/>
      <Representation id="v-high" bandwidth="800000"/>
      <Representation id="v-same" bandwidth="800000"/>
    </AdaptationSet>
    <AdaptationSet mimeType="audio/mp4">
      <Representation id="a1" bandwidth="64000"/>
      <Representation id="a2" bandwidth="128000"/>
    </AdaptationSet>
    <AdaptationSet>
      <Representation id="v-mixed" mimeType="video/mp4" bandwidth="500000"/>
      <Representation id="t" mimeType="text/vtt" bandwidth="9000000"/>
    </AdaptationSet>
  </Period>
</MPD>)");
    const auto choice = ReadDashManifest(mpd);
    ASSERT_TRUE(choice);
    EXPECT_FALSE(choice->Live);
    EXPECT_DOUBLE_EQ(choice->TotalSeconds, 62.5);
    ASSERT_TRUE(choice->Video && choice->Audio);
    EXPECT_EQ(choice->Video->Id, S("v-high"));
    EXPECT_EQ(choice->Audio->Id, S("a2"));
}

TEST(DashManifest, LiveLengthAndOtherDocuments)
{
    const auto live = ReadDashManifest(S(R"(<MPD type="dynamic"><Period><AdaptationSet contentType="audio">
        <Representation bandwidth="1"/></AdaptationSet></Period></MPD>)"));
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->Live);
    ASSERT_TRUE(live->Audio);
    EXPECT_TRUE(live->Audio->Id.isEmpty());
    EXPECT_FALSE(live->Video);

    const auto periods = ReadDashManifest(S(R"(<MPD><Period duration="PT10S"/><Period duration="PT5S"/></MPD>)"));
    ASSERT_TRUE(periods);
    EXPECT_DOUBLE_EQ(periods->TotalSeconds, 15);

    EXPECT_FALSE(ReadDashManifest(S("<html><MPD></MPD></html>")));
    EXPECT_FALSE(ReadDashManifest(S("<MPD><Period></MPD>")));
    EXPECT_FALSE(ReadDashManifest(S("#EXTM3U")));
}

TEST(DashManifest, IsoDurations)
{
    const struct {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {
        {"PT4.0S", 4.0},    {"PT1H2M3S", 3723.0}, {"P1DT1S", 86401.0}, {" PT0.5S ", 0.5},
        {"P1M", 2592000.0}, {"PT", std::nullopt}, {"P", std::nullopt}, {"4S", std::nullopt},
        {"PT4", std::nullopt}, {"PT4X", std::nullopt}, {"PTS", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIsoDuration(S(c.text)), c.seconds);
    }
}

TEST(CopierMessages, LastLineAndHttpStatus)
{
    const struct {
        const char *line;
        const char *message;
        int status;
    } cases[] = {
        {"[http @ 0x55d0c0a2c300] HTTP error 404 Not Found", "HTTP error 404 Not Found", 404},
        {"[in#0/hls @ 0x1] [hls @ 0x2] Failed to open segment 3", "Failed to open segment 3", 0},
        {"http://a.test/x.m3u8: Server returned 403 Forbidden (access denied)",
         "http://a.test/x.m3u8: Server returned 403 Forbidden (access denied)", 403},
        {"x: Server returned 5XX Server Error reply", "x: Server returned 5XX Server Error reply", 500},
        {"[no pointer] stays", "[no pointer] stays", 0},
        {"HTTP error 200 is none", "HTTP error 200 is none", 0},
        {"   ", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CopierMessage(S(c.line)), S(c.message));
        EXPECT_EQ(HttpStatusInCopierMessage(CopierMessage(S(c.line))), c.status);
    }
}

}  // namespace
}  // namespace kavio
