/*
 * Exercises the readers that turn HLS playlists and DASH manifests into lists of pieces to fetch.
 * For HLS the work has two stages: ChooseHlsVariant picks the video and audio playlists from a
 * master, and ReadHlsTrack turns a media playlist into pieces, adding to a key list that the
 * caller passes in. ReadDashTracks does the choosing and the listing in one call. The track
 * readers return either a value or a cause, and the tests compare both. Describe flattens pieces
 * into strings so that whole tracks can be compared at once.
 */
#include "streams/dash_segments.h"
#include "streams/stream_playlist.h"
#include "streams/stream_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavio {
namespace {

QString S(const char *text) { return QString::fromUtf8(text); }

// The query is there to show that it belongs to the master alone: addresses resolved against this
// base are expected without the token.
const QUrl kBase(QStringLiteral("http://media.test/show/master.m3u8?token=1"));

TEST(HlsPlaylist, TheBestVariantAndItsAudio)
{
    // The text mixes what a line reader can trip over: a byte order mark, both kinds of line
    // ending, a blank line between a tag and its address, and commas inside quoted values.
    // Splitting attributes at each comma would cut CODECS in two ahead of BANDWIDTH. The I-frame
    // entry has the highest bandwidth, 9000000, but must not compete as a variant.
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
    // Two variants share 900000, and the one listed first wins. Its group "aud" then selects the
    // sound, where the rendition marked DEFAULT=YES goes before the one listed earlier; the
    // default of group "hi" belongs to the losing variant.
    EXPECT_EQ(choice->Video, QUrl(S("http://media.test/abs/high.m3u8")));
    EXPECT_EQ(choice->Audio, QUrl(S("http://media.test/show/audio/en.m3u8")));
    EXPECT_EQ(choice->Bandwidth, 900000);
}

TEST(HlsPlaylist, AudioInsideTheVariant)
{
    // An empty Audio address means that there is no separate sound to fetch. In the second case
    // the default rendition decides although it has no address, so the dub that does have one must
    // not be taken in its place. In the third the playlist lists no audio at all, so an unknown
    // group has nothing to fall back on.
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
    // ReadHlsMedia is lenient: a length that is no number, negative or nan adds nothing to the
    // total, so the third text sums to 0 yet still counts as ended. The first adds 4.5 and 2 to
    // 6.5. The end depends on the ENDLIST tag, with spaces around it allowed; an EVENT playlist
    // without the tag is still open.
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
    // The header counts only at the start of the text, so a web page that quotes it is no
    // playlist.
    EXPECT_FALSE(IsHlsPlaylist(S("<html>#EXTM3U</html>")));
    // A media playlist lists segments, not variants, so there is nothing to choose and the result
    // is empty.
    EXPECT_FALSE(ChooseHlsVariant(S("#EXTM3U\n#EXTINF:1,\na.ts\n"), kBase));
}

// A variant taller than the quality asked for is left out while one fits;
// an audio group the playlist never lists takes the best audio there is.
TEST(HlsPlaylist, TheQualityBoundAndAudioOfAnUnlistedGroup)
{
    const QString master = S("#EXTM3U\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"x\",NAME=\"a\",URI=\"a.m3u8\"\n"
                             "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"y\",NAME=\"b\",DEFAULT=YES,URI=\"b.m3u8\"\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=3840x2160,AUDIO=\"z\"\nuhd.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"z\"\nfhd.m3u8\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720,AUDIO=\"z\"\nhd.m3u8\n");
    const struct {
        int maxHeight;
        // A bound of 0 means no bound. At 1080 both the 1080 and 720 variants fit and the higher
        // bandwidth wins. At 480 none fits, and the choice returns to the best of all instead of
        // failing.
        const char *video;
    } cases[] = {{0, "uhd.m3u8"}, {1080, "fhd.m3u8"}, {720, "hd.m3u8"}, {480, "uhd.m3u8"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxHeight);
        const auto choice = ChooseHlsVariant(master, kBase, c.maxHeight);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->Video, kBase.resolved(QUrl(S(c.video))));
        // Group "z" is not defined, so both listed renditions are candidates; b.m3u8 wins over the
        // earlier a.m3u8 because it is marked as default.
        EXPECT_EQ(choice->Audio, kBase.resolved(QUrl(S("b.m3u8"))));
    }
}

// A piece as the tests write it: "URL", "URL@FIRST+LENGTH", with " key K iv HEX"
// and " at SECONDS" where they matter.
std::string Describe(const StreamPiece &p)
{
    std::string text = p.Url.toStdString();
    // A length of 0 stands for a piece without a byte range, so only the address is written.
    if (p.Length > 0)
        text += "@" + std::to_string(p.First) + "+" + std::to_string(p.Length);
    // Keys are held by their index in the caller's key list, and a negative index means the piece
    // is not encrypted.
    if (p.Key >= 0)
        text += " key " + std::to_string(p.Key) + " iv " + p.Iv.toHex().toStdString();
    if (p.WholeFile)
        text += " whole";
    // Start is not part of the text, so tests that care about times check that field on its own.
    return text;
}

std::vector<std::string> Describe(const StreamTrack &track)
{
    std::vector<std::string> pieces;
    for (const StreamPiece &p : track.Pieces)
        pieces.push_back(Describe(p));
    return pieces;
}

TEST(HlsTrack, PiecesWithTheirKeysSectionsAndRanges)
{
    const QUrl base(S("http://media.test/show/v.m3u8?token=1"));
    // The list already holds a key, as it would after another track was read. New keys have to be
    // appended behind it, so this playlist's first key gets index 1.
    QStringList keys{S("http://media.test/old.key")};
    double seconds = 0;
    // Tags apply to what follows them. The first init section stands before any key and the second
    // after METHOD=NONE, so neither is encrypted. The range 1000@720 ends at 1720, where the next
    // range without an offset begins. Numbering starts at 7, so the second segment is 8 and the
    // fourth is 10, which gives the IV ending in 0a. The given IV 0x0102 is padded on the left to
    // 16 bytes. Repeating the same init section after the discontinuity adds no second fetch.
    const auto track = ReadHlsTrack(S("\xef\xbb\xbf#EXTM3U\n"
                                      "#EXT-X-MEDIA-SEQUENCE:7\n"
                                      "#EXT-X-MAP:URI=\"/init.mp4\",BYTERANGE=\"720@0\"\r\n"
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x0102\n"
                                      "#EXTINF:4.0,title, with comma\n"
                                      "#EXT-X-BYTERANGE:1000@720\n"
                                      "  all.mp4  \n"
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"key2.bin\"\n"
                                      "#EXTINF:4.0,\n"
                                      "#EXT-X-BYTERANGE:500\n"
                                      "all.mp4\n"
                                      "#EXT-X-DISCONTINUITY\n"
                                      "#EXT-X-KEY:METHOD=NONE\n"
                                      "#EXT-X-MAP:URI=\"/init.mp4\",BYTERANGE=\"720@0\"\n"
                                      "#EXTINF:2.5,\n"
                                      "https://cdn.test/seg%201.ts\n"
                                      "#EXT-X-MAP:URI=\"/other-init.mp4\"\n"
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
                                      "#EXTINF:1,\n"
                                      "last.ts\n"
                                      "#EXT-X-ENDLIST\n"),
                                    base, S("video"), keys, seconds);
    ASSERT_TRUE(track.Value) << track.Cause.toStdString();
    EXPECT_EQ(Describe(*track.Value),
              (std::vector<std::string>{
                  "http://media.test/init.mp4@0+720",
                  "http://media.test/show/all.mp4@720+1000 key 1 iv 00000000000000000000000000000102",
                  // Without an IV: the segment's sequence number.
                  "http://media.test/show/all.mp4@1720+500 key 2 iv 00000000000000000000000000000008",
                  "https://cdn.test/seg%201.ts",
                  "http://media.test/other-init.mp4",
                  "http://media.test/show/last.ts key 1 iv 0000000000000000000000000000000a",
              }));
    // Keys stand in order of first use, and key.bin is listed once although two KEY tags name it.
    // The last segment therefore refers back to index 1.
    EXPECT_EQ(keys, (QStringList{S("http://media.test/old.key"), S("http://media.test/show/key.bin"),
                                 S("http://media.test/show/key2.bin")}));
    EXPECT_DOUBLE_EQ(seconds, 11.5);
    const QList<StreamPiece> &pieces = track.Value->Pieces;
    // The opening init section carries a negative start. The later one shares the time of the
    // segment it precedes: 4 + 4 + 2.5 = 10.5.
    EXPECT_LT(pieces[0].Start, 0);
    EXPECT_DOUBLE_EQ(pieces[2].Start, 4.0);
    EXPECT_DOUBLE_EQ(pieces[4].Start, 10.5);
    EXPECT_DOUBLE_EQ(pieces[5].Start, 10.5);
}

// Whatever a playlist says, it is read in time linear in its size and
// refused with its cause when it is no recorded stream Kavio can join.
TEST(HlsTrack, RefusalsWithTheirCauses)
{
    // Builds a playlist that is well formed in each line, so its length is the only ground for
    // refusing it.
    std::string many = "#EXTM3U\n";
    for (int i = 0; i < 400000; ++i)
        many += "#EXTINF:2,\ns" + std::to_string(i) + ".ts\n";
    many += "#EXT-X-ENDLIST\n";
    // Three hundred nines still fit in a double, so a check for infinity alone would let this
    // length through.
    const std::string digits(300, '9');
    // Each text is meant to break one rule, and the address rule covers keys and init sections as
    // well as segments. The offset 9223372036854775800 fits in 64 signed bits, but adding the
    // length 10 goes past the maximum of 9223372036854775807. A range without an offset needs an
    // earlier range to continue from. Unlike ReadHlsMedia, which skips lengths it cannot use, this
    // reader refuses the whole track for an infinite one.
    const struct {
        const char *what;
        std::string text;
        QString cause;
    } cases[] = {
        {"a file", "#EXTM3U\n#EXTINF:1,\nfile:///home/user/secret.ts\n#EXT-X-ENDLIST\n", OffWebAddressText()},
        {"data", "#EXTM3U\n#EXTINF:1,\ndata:video/mp2t;base64,R0==\n#EXT-X-ENDLIST\n", OffWebAddressText()},
        {"a key file", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/key\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
         OffWebAddressText()},
        {"a section from a pipe", "#EXTM3U\n#EXT-X-MAP:URI=pipe:0\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
         OffWebAddressText()},
        {"no host", "#EXTM3U\n#EXTINF:1,\nhttp:///no-host.ts\n#EXT-X-ENDLIST\n", OffWebAddressText()},
        {"live", "#EXTM3U\n#EXTINF:1,\na.ts\n", LiveStreamText()},
        {"sample encryption", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
         UnknownEncryptionText(S("SAMPLE-AES"))},
        {"an IV that is none", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=12\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n",
         UnreadablePlaylistText()},
        {"an infinite length", "#EXTM3U\n#EXTINF:inf,\na.ts\n#EXT-X-ENDLIST\n", UnreadablePlaylistText()},
        {"300 digits", "#EXTM3U\n#EXTINF:" + digits + ",\na.ts\n#EXT-X-ENDLIST\n", UnreadablePlaylistText()},
        {"a range that follows nothing", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10\na.ts\n#EXT-X-ENDLIST\n",
         UnreadablePlaylistText()},
        {"a range past 64 bits", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:10@9223372036854775800\na.ts\n#EXT-X-ENDLIST\n",
         UnreadablePlaylistText()},
        {"no segment", "#EXTM3U\n#EXT-X-ENDLIST\n", UnreadablePlaylistText()},
        {"400,000 segments", many, TooManySegmentsText(MaxStreamSegments)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList keys;
        double seconds = 0;
        const auto track =
            ReadHlsTrack(QString::fromStdString(c.text), QUrl(S("http://media.test/v.m3u8")), S("video"), keys, seconds);
        EXPECT_FALSE(track.Value);
        // Comparing the cause as well as the missing value keeps a text from passing because it
        // was refused for some other reason.
        EXPECT_EQ(track.Cause, c.cause);
    }
}

// The tracks of a manifest as Kavio fetches them, however it names its
// segments; or the cause of what cannot be joined.
TEST(DashManifest, TracksOfEveryShape)
{
    const QUrl base(S("http://media.test/show/manifest.mpd"));
    const auto mpd = [](const char *period, const char *top = "") {
        // Both strings go into a single arg call, which does not scan inserted text for place
        // markers. Chained calls could take the % in $Number%03d$ for a marker and damage the
        // manifest.
        return QStringLiteral("<MPD type=\"static\" mediaPresentationDuration=\"PT5S\">%1<Period>%2</Period></MPD>")
            .arg(S(top), S(period));
    };
    using Tracks = std::vector<std::vector<std::string>>;
    // The manifest lasts 5 seconds, which sets the counts. A duration of 20 at timescale 10 is 2
    // seconds, so 2.5 segments round up to 3, numbered from 3 and written as 003 to 005. In the
    // time line, r="1" means one repeat: 100 and 2100, after which the entry without a time goes
    // on at 4100. With r="-1" the entry repeats to the end of the period, at 0, 2 and 4 seconds.
    const struct {
        const char *what;
        // Byte ranges in a manifest include both ends, so 0-99 becomes first 0 with length 100,
        // and 100-199 becomes 100+100. A representation with only a BaseURL and a SegmentBase is a
        // single piece marked as the whole file. BaseURLs build on one another from the manifest
        // down to the set: m/, then p/, then v/.
        QString manifest;
        Tracks tracks;  // the video's pieces, then the audio's
        // Limits apply to calculated values too. Five one-second segments from 9223372036854775806
        // would run past the 64-bit maximum at the third. At timescale 100000, a duration of 1
        // would yield 500,000 segments. A manifest with nothing but text is refused as well, since
        // it holds neither video nor sound.
        QString cause;  // when refused
    } cases[] = {
        {"a template by number, its width and a fixed duration, from the set",
         mpd(R"(<AdaptationSet contentType="video"><SegmentTemplate timescale="10" duration="20" startNumber="3"
                 initialization="$RepresentationID$/init.mp4" media="$RepresentationID$/$Number%03d$.m4s"/>
                 <Representation id="hd" bandwidth="900"/><Representation id="sd" bandwidth="100"/></AdaptationSet>)"),
         {{"http://media.test/show/hd/init.mp4", "http://media.test/show/hd/003.m4s",
           "http://media.test/show/hd/004.m4s", "http://media.test/show/hd/005.m4s"}}},
        {"numbers written as decimals and with exponents",
         mpd(R"(<AdaptationSet contentType="video"><SegmentTemplate timescale="1e6" duration="2000000.0"
                 startNumber="1.0" media="$Number$.m4s"/><Representation id="v" bandwidth="1"/></AdaptationSet>)"),
         {{"http://media.test/show/1.m4s", "http://media.test/show/2.m4s", "http://media.test/show/3.m4s"}}},
        {"a time line with repeats, by time, below BaseURLs at each level",
         mpd(R"(<BaseURL>p/</BaseURL><AdaptationSet mimeType="video/mp4"><BaseURL>v/</BaseURL>
                 <Representation id="1" bandwidth="5"><SegmentTemplate timescale="1000" media="t$Time$-$Bandwidth$.m4s">
                 <SegmentTimeline><S t="100" d="2000" r="1"/><S d="1000"/></SegmentTimeline></SegmentTemplate>
                 </Representation></AdaptationSet>)",
             "<BaseURL>https://cdn.test/m/</BaseURL>"),
         {{"https://cdn.test/m/p/v/t100-5.m4s", "https://cdn.test/m/p/v/t2100-5.m4s",
           "https://cdn.test/m/p/v/t4100-5.m4s"}}},
        {"ids repeated across sets: each set its own track",
         mpd(R"(<AdaptationSet contentType="video"><Representation id="318597" bandwidth="9">
                 <SegmentTemplate timescale="1" media="v$Number$"><SegmentTimeline><S t="0" d="2" r="-1"/>
                 </SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>
                 <AdaptationSet contentType="audio"><Representation id="318597" bandwidth="1">
                 <SegmentList duration="5"><Initialization sourceURL="a/i"/><SegmentURL media="a/1"/></SegmentList>
                 </Representation></AdaptationSet>)"),
         {{"http://media.test/show/v1", "http://media.test/show/v2", "http://media.test/show/v3"},
          {"http://media.test/show/a/i", "http://media.test/show/a/1"}}},
        {"one file a track, and byte ranges of one",
         mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <BaseURL>v.mp4</BaseURL><SegmentBase indexRange="0-99"/></Representation></AdaptationSet>
                 <AdaptationSet contentType="audio"><Representation id="a" bandwidth="1"><BaseURL>a.mp4</BaseURL>
                 <SegmentList duration="5"><Initialization range="0-99"/><SegmentURL mediaRange="100-199"/>
                 </SegmentList></Representation></AdaptationSet>)"),
         {{"http://media.test/show/v.mp4 whole"},
          {"http://media.test/show/a.mp4@0+100", "http://media.test/show/a.mp4@100+100"}}},
        {"an address off the web", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" media="file:///etc/$Number$"/></Representation></AdaptationSet>)"),
         {}, OffWebAddressText()},
        {"an identifier not known", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" media="$SubNumber$"/></Representation></AdaptationSet>)"),
         {}, UnreadablePlaylistText()},
        {"times past 64 bits", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate media="$Time$"><SegmentTimeline><S t="9007199254740000" d="1000" r="2"/>
                 </SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>)"),
         {{"http://media.test/show/9007199254740000", "http://media.test/show/9007199254741000",
           "http://media.test/show/9007199254742000"}}},
        {"a start number near the 64-bit limit",
         mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate duration="1" startNumber="9223372036854775806" media="$Number$"/>
                 </Representation></AdaptationSet>)"),
         {}, UnreadablePlaylistText()},
        {"a time scale past 64 bits", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate timescale="9223372036854775807" duration="9223372036854775807" media="$Number$"/>
                 </Representation></AdaptationSet>)"),
         {}, UnreadablePlaylistText()},
        {"too many segments", mpd(R"(<AdaptationSet contentType="video"><Representation id="v" bandwidth="1">
                 <SegmentTemplate timescale="100000" duration="1" media="$Number$"/></Representation></AdaptationSet>)"),
         {}, TooManySegmentsText(MaxStreamSegments)},
        {"nothing to fetch", mpd(R"(<AdaptationSet contentType="text"><Representation id="t" bandwidth="1">
                 <BaseURL>t.vtt</BaseURL></Representation></AdaptationSet>)"),
         {}, UnreadablePlaylistText()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = ReadDashTracks(c.manifest, base);
        // An empty track list marks a case that must be refused; it has no value to look at, so
        // the loop moves on after checking the cause.
        if (c.tracks.empty()) {
            EXPECT_FALSE(read.Value);
            EXPECT_EQ(read.Cause, c.cause);
            continue;
        }
        // A failure here leaves the whole test, not just this case, because the value is
        // dereferenced right below.
        ASSERT_TRUE(read.Value) << read.Cause.toStdString();
        Tracks tracks;
        for (const StreamTrack &track : read.Value->Tracks)
            tracks.push_back(Describe(track));
        EXPECT_EQ(tracks, c.tracks);
    }
}

// Several periods are one track each kind, when they can be joined.
TEST(DashManifest, PeriodsJoinedOrRefused)
{
    const QUrl base(S("http://media.test/m.mpd"));
    const auto period = [](const char *start, const char *init, const char *media) {
        return QStringLiteral(R"(<Period start="%1"><AdaptationSet contentType="video"><Representation id="v"
            bandwidth="1"><SegmentTemplate timescale="1" duration="2" initialization="%2" media="%3"/>
            </Representation></AdaptationSet></Period>)")
            .arg(S(start), S(init), S(media));
    };
    // The first period runs until the second starts at 4 seconds, so each holds two segments of 2
    // seconds, and numbering begins again at 1 in each. Both name the same init section, which is
    // fetched once at the front of the joined track.
    const QString joined = QStringLiteral(R"(<MPD type="static" mediaPresentationDuration="PT8S">%1%2</MPD>)")
                               .arg(period("PT0S", "i.mp4", "a$Number$"), period("PT4S", "i.mp4", "b$Number$"));
    const auto read = ReadDashTracks(joined, base);
    ASSERT_TRUE(read.Value) << read.Cause.toStdString();
    ASSERT_EQ(read.Value->Tracks.size(), 1);
    EXPECT_EQ(Describe(read.Value->Tracks[0]),
              (std::vector<std::string>{"http://media.test/i.mp4", "http://media.test/a1", "http://media.test/a2",
                                        "http://media.test/b1", "http://media.test/b2"}));
    // Piece 3 is b1, the first of the second period. Its time counts from the start of the
    // presentation, not from its own period.
    EXPECT_DOUBLE_EQ(read.Value->Tracks[0].Pieces[3].Start, 4.0);

    // Only the init section of the second period differs here, and that is enough to refuse the
    // join.
    const QString changing = QStringLiteral(R"(<MPD type="static" mediaPresentationDuration="PT8S">%1%2</MPD>)")
                                 .arg(period("PT0S", "i.mp4", "a$Number$"), period("PT4S", "j.mp4", "b$Number$"));
    EXPECT_EQ(ReadDashTracks(changing, base).Cause, UnjoinablePeriodsText());
}

TEST(DashManifest, ChoosesTheBestRepresentations)
{
    // The template sits on the set and gets each representation's id filled in, so the address
    // shows which one was chosen. The text track has the highest bandwidth of all, and its type is
    // given on the representation instead of the set; it must not be taken for video or sound.
    const QString mpd = S(R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1M2.5S">
  <Period>
    <AdaptationSet contentType="video">
      <SegmentTemplate duration="10" media="$RepresentationID$-$Number$"/>
      <Representation id="v-low" bandwidth="200000" height="480"/>
      <Representation id="v-high" bandwidth="800000" height="1080"/>
      <Representation id="v-same" bandwidth="800000" height="1080"/>
      <Representation id="v-mid" bandwidth="400000" height="720"/>
    </AdaptationSet>
    <AdaptationSet mimeType="audio/mp4">
      <SegmentTemplate duration="10" media="$RepresentationID$-$Number$"/>
      <Representation id="a1" bandwidth="64000"/>
      <Representation id="a2" bandwidth="128000"/>
    </AdaptationSet>
    <AdaptationSet>
      <Representation id="t" mimeType="text/vtt" bandwidth="9000000"><BaseURL>t.vtt</BaseURL></Representation>
    </AdaptationSet>
  </Period>
</MPD>)");
    const struct {
        int maxHeight;
        // The first of two equal representations wins, so v-same is never expected. With a bound
        // of 360 nothing fits, and the best one is used as if there were no bound.
        const char *video;
    } cases[] = {{0, "v-high-1"}, {720, "v-mid-1"}, {360, "v-high-1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxHeight);
        const auto read = ReadDashTracks(mpd, QUrl(S("http://m.test/")), c.maxHeight);
        ASSERT_TRUE(read.Value) << read.Cause.toStdString();
        EXPECT_DOUBLE_EQ(read.Value->TotalSeconds, 62.5);
        ASSERT_EQ(read.Value->Tracks.size(), 2);
        // PT1M2.5S is 62.5 seconds; at 10 seconds a segment that is 6.25, rounded up to 7 so that
        // the short tail is not lost.
        EXPECT_EQ(read.Value->Tracks[0].Pieces.size(), 7);
        EXPECT_EQ(read.Value->Tracks[0].Pieces[0].Url, S("http://m.test/") + S(c.video));
        EXPECT_EQ(read.Value->Tracks[1].Pieces[0].Url, S("http://m.test/a2-1"));
    }
}

TEST(DashManifest, LiveAndOtherDocuments)
{
    // The representation names no segments, yet the cause must be the live stream, so that check
    // may not give way to a complaint about missing addresses.
    EXPECT_EQ(ReadDashTracks(S(R"(<MPD type="dynamic"><Period><AdaptationSet contentType="audio">
        <Representation bandwidth="1"/></AdaptationSet></Period></MPD>)"), QUrl()).Cause, LiveStreamText());
    // The root element has to be MPD and the XML well formed, and an MPD without any period is
    // refused as unreadable too.
    for (const char *other : {"<html><MPD></MPD></html>", "<MPD><Period></MPD>", "#EXTM3U", "<MPD/>"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ReadDashTracks(S(other), QUrl()).Cause, UnreadablePlaylistText());
    }
    // An XML declaration and a comment may stand ahead of the root element; an MPD nested inside
    // another root does not count.
    EXPECT_TRUE(IsDashManifest(S("<?xml version=\"1.0\"?><!-- x --><MPD/>")));
    EXPECT_FALSE(IsDashManifest(S("<html><MPD/></html>")));
}

TEST(DashManifest, IsoDurations)
{
    // A month counts as 30 days: 30 * 86400 = 2592000. One hour, two minutes and three seconds
    // make 3600 + 120 + 3 = 3723. Outer spaces are ignored. A number without a unit, a unit
    // without a number and a duration without any part give no value, which stays distinct from a
    // duration of zero.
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

TEST(CopierMessages, TheLastMeaningfulLine)
{
    // A bracketed prefix is dropped only when it holds an @ and a pointer, and several in a row
    // are all removed. Other brackets are part of the message and stay. A line of spaces gives an
    // empty message.
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"[mp4 @ 0x55d0c0a2c300] Could not find tag for codec", "Could not find tag for codec"},
        {"[in#0/mov @ 0x1] [mov @ 0x2] moov atom not found", "moov atom not found"},
        {"[no pointer] stays", "[no pointer] stays"},
        {"   ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CopierMessage(S(c.line)), S(c.message));
    }
}

}  // namespace
}  // namespace kavio
