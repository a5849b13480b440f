// What a user chooses of a video yt-dlp reads, through the download session
// as every front end drives it, with the real yt-dlp on pages served from
// this machine: the format of one row, the name a template gives it, its
// subtitles in the file or beside it, and the title, date, description,
// uploader, thumbnail and chapters put into the file. Each file is looked
// at with ffprobe.
#include "session/download_session.h"
#include "support/converter_media.h"
#include "support/http_test_server.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;

using test::ReadAll;

// Two sizes of one clip, its subtitles and a picture, made once by ffmpeg.
class Media {
public:
    static Media &Get()
    {
        static Media media;
        return media;
    }
    bool ok = false;
    QTemporaryDir dir;
    // The manifests' files, as "dash/manifest.mpd".
    QStringList streamFiles;
    QByteArray File(const char *name) const { return ReadAll(dir.filePath(QLatin1String(name))); }

private:
    Media()
    {
        try {
            const QString d = dir.path();
            test::RunTool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f",
                           "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                           "-c:a", "aac", "-shortest", d + "/a240.mp4"});
            test::RunTool(QStringLiteral("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-f",
                           "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                           "-c:a", "aac", "-shortest", d + "/a120.mp4"});
            test::RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36",
                                                     "-frames:v", "1", d + "/thumb.jpg"});
            // The same clip at two sizes as a DASH manifest (video apart from
            // the sound) and an HLS master playlist (each variant with it).
            const QStringList clip{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=3",
                                   "-f", "lavfi", "-i", "sine=duration=3"};
            const QStringList sizes{"-s:v:0", "320x240", "-s:v:1", "160x120", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-g", "10", "-c:a", "aac"};
            QDir(d).mkpath(QStringLiteral("dash"));
            QDir(d).mkpath(QStringLiteral("hls"));
            test::RunTool(QStringLiteral("ffmpeg"),
                          QStringList(clip) << "-map" << "0:v" << "-map" << "0:v" << "-map" << "1:a" << sizes << "-f"
                                            << "dash" << "-seg_duration" << "1" << "-use_template" << "1"
                                            << "-use_timeline" << "0" << "-adaptation_sets"
                                            << "id=0,streams=v id=1,streams=a" << d + "/dash/manifest.mpd");
            test::RunTool(QStringLiteral("ffmpeg"),
                          QStringList(clip) << "-map" << "0:v" << "-map" << "1:a" << "-map" << "0:v" << "-map" << "1:a"
                                            << sizes << "-f" << "hls" << "-hls_time" << "1" << "-hls_playlist_type"
                                            << "vod" << "-master_pl_name" << "master.m3u8" << "-var_stream_map"
                                            << "v:0,a:0 v:1,a:1" << "-hls_segment_filename" << d + "/hls/v%v_%03d.ts"
                                            << d + "/hls/v%v.m3u8");
            for (const QString &folder : {QStringLiteral("dash"), QStringLiteral("hls")}) {
                for (const QString &name : QDir(d + QLatin1Char('/') + folder).entryList(QDir::Files))
                    streamFiles << folder + QLatin1Char('/') + name;
            }
            ok = true;
        } catch (const std::exception &) {
        }
    }
};

// A page of one video in two sizes with English subtitles: Kavio's page
// search would take its first source itself, so only a row that asks for
// more comes to yt-dlp.
constexpr const char *kTwoSizesPage = R"(<html><head><title>Two sizes</title></head><body>
<video poster="/thumb.jpg"><source src="/a240.mp4" type="video/mp4" res="240" label="240p">
<source src="/a120.mp4" type="video/mp4" res="120" label="120p">
<track kind="subtitles" srclang="en" src="/en.vtt" label="English"></video></body></html>)";
constexpr const char *kSubtitles = "WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello there\n";

// A page whose data names the video, its date, author, description,
// thumbnail and two chapters (by whole addresses, as yt-dlp reads them:
// ADDRESS stands for the server's).
constexpr const char *kChapteredPage = R"(<html><head><title>Chaptered</title>
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "VideoObject",
 "name": "Chaptered clip", "description": "A clip in two parts", "uploadDate": "2024-05-31", "duration": "PT3S",
 "thumbnailUrl": "ADDRESS/thumb.jpg", "contentUrl": "ADDRESS/a240.mp4", "author": {"@type": "Person", "name": "Ann"},
 "hasPart": [{"@type": "Clip", "name": "Opening", "startOffset": 0, "endOffset": 1},
             {"@type": "Clip", "name": "Rest", "startOffset": 1, "endOffset": 3}]}</script>
</head><body><p>hi</p></body></html>)";

// What ffprobe tells of a file: its streams by kind and codec (a picture
// as "cover"), the lines' count of its video, its tags and its chapters.
struct FileLook {
    QStringList streams;
    int height = 0;
    QJsonObject tags;
    QStringList chapters;
};

FileLook Look(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
                 QStringLiteral("-show_format"), QStringLiteral("-show_chapters"), QStringLiteral("-of"),
                 QStringLiteral("json"), path});
    probe.waitForFinished(60'000);
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    FileLook look;
    for (const QJsonValue &value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const bool cover = stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("data"))
            continue;
        look.streams << (cover ? QStringLiteral("cover") : type + QLatin1Char(':') +
                                                               stream.value(QStringLiteral("codec_name")).toString());
        if (type == QLatin1String("video") && !cover)
            look.height = stream.value(QStringLiteral("height")).toInt();
    }
    look.tags = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
    for (const QJsonValue &chapter : root.value(QStringLiteral("chapters")).toArray())
        look.chapters << chapter.toObject().value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString();
    return look;
}

class YtdlpChoicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Media::Get().ok) << "ffmpeg could not make the media";
        ASSERT_TRUE(out.isValid());
        qputenv("no_proxy", "127.0.0.1");
        for (const char *name : {"a240.mp4", "a120.mp4", "thumb.jpg"})
            server.Route(std::string("/") + name, Reply::Ok(Media::Get().File(name).toStdString()));
        server.Route("/en.vtt", Reply::Ok(kSubtitles));
        for (const QString &name : Media::Get().streamFiles)
            server.Route("/" + name.toStdString(), Reply::Ok(Media::Get().File(name.toLatin1().constData()).toStdString()));
        for (const char *manifest : {"dash/manifest.mpd", "hls/master.m3u8"})
            server.Route(std::string("/player-") + manifest,
                         Reply::Ok(std::string(R"(<html><head><title>Streams</title></head><body><div id="p"></div>)"
                                               R"(<script>jwplayer("p").setup({"file": "/)") +
                                   manifest + R"(", "title": "Two streams"});</script></body></html>)"));
        server.Route("/two", Reply::Ok(kTwoSizesPage));
        server.Route("/chaptered", Reply::Ok(QString::fromLatin1(kChapteredPage)
                                                 .replace(QStringLiteral("ADDRESS"), Url(""))
                                                 .toStdString()));
        SessionOptions &options = session.OptionsInPlace();
        options.UseYtdlp = true;
        options.Ytdlp.Program = FindYtdlpOnPath();
        ASSERT_FALSE(options.Ytdlp.Program.isEmpty()) << "yt-dlp is not installed";
    }
    void TearDown() override { qunsetenv("no_proxy"); }

    QString Url(const std::string &path) const { return QString::fromStdString(server.Url(path)); }

    // A row as the Add dialog makes one with the name left empty.
    DownloadItemPtr Row(const std::string &path, const QString &name = QStringLiteral("Video10001"))
    {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = name;
        item->Url = Url(path);
        item->FilePath = out.filePath(name + QStringLiteral(".flv"));
        item->TakesTitle = true;
        return item;
    }

    // Downloads the row to its end; its file.
    QString Download(const DownloadItemPtr &item)
    {
        bool ended = false;
        const QMetaObject::Connection told =
            QObject::connect(&session, &DownloadSession::Ended, [&](const DownloadItemPtr &done, const DownloadEnd &) {
                ended = ended || done == item;
            });
        session.Add({item});
        session.Start(item);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 120'000));
        QObject::disconnect(told);
        EXPECT_TRUE(item->Downloaded) << item->Cause.toStdString();
        return item->FilePath;
    }

    // The selector of the page's video of that height.
    QString FormatOfHeight(int height, const std::string &page = "/two")
    {
        YtdlpSetup setup = session.Options().Ytdlp;
        const YtdlpReading reading = ReadWithYtdlp(Url(page), setup, [] { return false; });
        EXPECT_EQ(reading.Result, YtdlpReading::Outcome::Read) << reading.Cause.toStdString();
        for (const YtdlpFormatChoice &choice : reading.Answer.Choices) {
            if (choice.Height == height)
                return choice.Selector();
        }
        return {};
    }

    HttpTestServer server;
    QTemporaryDir out;
    DownloadSession session;
};

// A row's chosen format or quality is what it downloads, under the name the
// template gives it; a row without a choice follows the session's quality.
TEST_F(YtdlpChoicesTest, ARowDownloadsItsChosenFormatNamedByTheTemplate)
{
    const QString small = FormatOfHeight(120);
    ASSERT_FALSE(small.isEmpty());
    session.OptionsInPlace().NameTemplate = QStringLiteral("{title} [{height}] {site}");
    struct Case {
        const char *name;
        int quality;
        QString format;
        int sessionQuality;
        int height;
    };
    const Case cases[] = {
        {"a chosen format", -1, small, QualityBest, 120},
        {"a chosen quality", QualityBest, QString(), QualityUpTo480, 240},
        {"a chosen quality below the largest", QualityUpTo480, QString(), QualityBest, 240},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.OptionsInPlace().Ytdlp.Quality = c.sessionQuality;
        const DownloadItemPtr item = Row("/two", QStringLiteral("Video1000%1").arg(++row));
        item->ChosenQuality = c.quality;
        item->ChosenFormat = c.format;
        const QString file = Download(item);
        const FileLook look = Look(file);
        EXPECT_EQ(look.height, c.height);
        EXPECT_TRUE(look.streams.contains(QStringLiteral("audio:aac"))) << look.streams.join(' ').toStdString();
        // yt-dlp's title of a page it read by its <video> element.
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Two sizes")));
        // The second of 240 lines takes a free name beside the first.
        EXPECT_TRUE(QFileInfo(file).fileName().contains(QStringLiteral(" [%1] 127.0.0.1").arg(c.height)))
            << file.toStdString();
        EXPECT_TRUE(file.endsWith(QStringLiteral(".mp4")));
        EXPECT_EQ(item->Name, QFileInfo(file).completeBaseName());
        EXPECT_FALSE(item->TakesTitle);
    }
    // Each took a name of its own beside the others.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 3);
}

// Subtitles: in the video, or beside it as SRT; the page's data put into the
// file: title, date, description, uploader, the thumbnail as cover art and
// the chapters. No format is chosen: asking for them brings the page to
// yt-dlp before Kavio's own search.
TEST_F(YtdlpChoicesTest, SubtitlesMetadataThumbnailAndChaptersGoIntoTheFileOrBesideIt)
{
    struct Case {
        const char *name;
        std::string page;
        YtdlpExtras extras;
        QStringList streams;
        QStringList beside;
    };
    YtdlpExtras embedded;
    embedded.SubtitleLanguages = QStringLiteral("en");
    embedded.EmbedSubtitles = true;
    YtdlpExtras apart = embedded;
    apart.EmbedSubtitles = false;
    YtdlpExtras everything;
    everything.EmbedMetadata = everything.EmbedThumbnail = everything.EmbedChapters = true;
    const Case cases[] = {
        {"subtitles in the video", "/two", embedded, {"video:h264", "audio:aac", "subtitle:mov_text"}, {}},
        {"subtitles beside it", "/two", apart, {"video:h264", "audio:aac"}, {".en.srt"}},
        {"metadata, cover and chapters", "/chaptered", everything, {"video:h264", "audio:aac", "cover"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out.path()).removeRecursively();
        QDir().mkpath(out.path());
        session.OptionsInPlace().Ytdlp.Extras = c.extras;
        const QString file = Download(Row(c.page));
        const FileLook look = Look(file);
        EXPECT_EQ(look.streams, c.streams);
        QStringList expected{QFileInfo(file).fileName()};
        for (const QString &tail : c.beside)
            expected << QFileInfo(file).completeBaseName() + tail;
        expected.sort();
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
        for (const QString &tail : c.beside)
            EXPECT_TRUE(ReadAll(out.filePath(QFileInfo(file).completeBaseName() + tail)).contains("Hello there"));
        if (c.extras.EmbedChapters) {
            EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Chaptered clip.mp4"));
            EXPECT_EQ(look.tags.value(QStringLiteral("title")).toString(), QStringLiteral("Chaptered clip"));
            EXPECT_EQ(look.tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Ann"));
            EXPECT_EQ(look.tags.value(QStringLiteral("date")).toString(), QStringLiteral("20240531"));
            EXPECT_EQ(look.tags.value(QStringLiteral("description")).toString(), QStringLiteral("A clip in two parts"));
            EXPECT_EQ(look.chapters, (QStringList{"Opening", "Rest"}));
        }
    }
}

// A row whose name Kavio made and whose page Kavio's own search reads is
// named after the page's title by the template, on a free name; a name
// the user gave stays.
TEST_F(YtdlpChoicesTest, ThePageSearchNamesARowAfterThePagesTitle)
{
    server.Route("/page", Reply::Ok(R"(<html><head><meta property="og:title" content="Tom &amp; Jerry: part 1">
        <title>Site name</title></head><body><video src="/a240.mp4"></video></body></html>)"));
    session.OptionsInPlace().UseYtdlp = false;
    QDir().mkpath(out.path());
    const QString taken = out.filePath(QStringLiteral("Tom & Jerry_ part 1.mp4"));
    test::Write(taken, {});
    struct Case {
        const char *name;
        QString nameTemplate;
        bool takesTitle;
        QString file;
    };
    const Case cases[] = {
        {"the title, beside a file of that name", QStringLiteral("{title}"), true,
         QStringLiteral("Tom & Jerry_ part 1 (2).mp4")},
        {"the template", QStringLiteral("{site} - {title}"), true, QStringLiteral("127.0.0.1 - Tom & Jerry_ part 1.mp4")},
        {"a name the user gave", QStringLiteral("{title}"), false, QStringLiteral("mine.mp4")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session.OptionsInPlace().NameTemplate = c.nameTemplate;
        const DownloadItemPtr item = Row("/page", c.takesTitle ? QStringLiteral("Video10001") : QStringLiteral("mine"));
        item->TakesTitle = c.takesTitle;
        const QString file = Download(item);
        EXPECT_EQ(QFileInfo(file).fileName(), c.file);
        EXPECT_EQ(item->Name, QFileInfo(c.file).completeBaseName());
        EXPECT_FALSE(Look(file).streams.isEmpty());
    }
    // The file that was there first is as it was.
    EXPECT_EQ(QFileInfo(taken).size(), 0);
}

// A manifest's formats: the smaller of two sizes chosen is what downloads,
// from DASH (its video apart, the best sound taken along) and from HLS.
TEST_F(YtdlpChoicesTest, AManifestsChosenFormatIsTheOneDownloaded)
{
    for (const char *page : {"/player-dash/manifest.mpd", "/player-hls/master.m3u8"}) {
        SCOPED_TRACE(page);
        const QString small = FormatOfHeight(120, page);
        ASSERT_FALSE(small.isEmpty());
        EXPECT_EQ(small.contains(QLatin1Char('+')), QString::fromLatin1(page).contains(QLatin1String("dash")));
        const DownloadItemPtr item = Row(page, QStringLiteral("Video%1").arg(QString::fromLatin1(page).size()));
        item->ChosenFormat = small;
        const FileLook look = Look(Download(item));
        EXPECT_EQ(look.height, 120);
        EXPECT_TRUE(look.streams.contains(QStringLiteral("audio:aac"))) << look.streams.join(' ').toStdString();
    }
}

// Kavio's own page search takes the page's <track> subtitles in the
// languages wanted, beside the video as SRT; a track that cannot be had
// fails nothing, and a file already under a subtitle's name stays.
TEST_F(YtdlpChoicesTest, ThePageSearchKeepsThePagesSubtitlesBesideTheVideo)
{
    server.Route("/tracks", Reply::Ok(R"(<html><head><title>Words</title></head><body><video src="/a240.mp4">
        <track kind="subtitles" srclang="en" src="/en.vtt"><track kind="captions" srclang="de-DE" src="/de.vtt">
        <track kind="chapters" srclang="en" src="/chapters.vtt"><track srclang="fr" src="/missing.vtt">
        <track srclang="../x" src="/en.vtt"></video></body></html>)"));
    server.Route("/de.vtt", Reply::Ok("WEBVTT\n\n00:00.000 --> 00:01.000\nHallo\n"));
    server.Route("/missing.vtt", Reply::Status(404));
    session.OptionsInPlace().UseYtdlp = false;
    struct Case {
        const char *name;
        QString languages;
        QStringList beside;
    };
    const Case cases[] = {
        {"one language", QStringLiteral("en"), {"Words.en.srt"}},
        {"a region taken by its language, one that is missing left out", QStringLiteral("de,fr"), {"Words.de-DE.srt"}},
        {"all, every language once", QStringLiteral("all"), {"Words.de-DE.srt", "Words.en.srt", "Words.und.srt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out.path()).removeRecursively();
        QDir().mkpath(out.path());
        session.OptionsInPlace().Ytdlp.Extras.SubtitleLanguages = c.languages;
        const QString file = Download(Row("/tracks"));
        EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Words.mp4"));
        QStringList expected = c.beside;
        expected << QStringLiteral("Words.mp4");
        expected.sort();
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
    }
    EXPECT_EQ(ReadAll(out.filePath(QStringLiteral("Words.en.srt"))),
              QByteArray("1\n00:00:00,000 --> 00:00:02,000\nHello there\n\n"));

    // A file of the user's under a subtitle's name is not replaced.
    QDir(out.path()).removeRecursively();
    QDir().mkpath(out.path());
    const QString mine = out.filePath(QStringLiteral("Words.en.srt"));
    test::Write(mine, "mine");
    session.OptionsInPlace().Ytdlp.Extras.SubtitleLanguages = QStringLiteral("en");
    Download(Row("/tracks"));
    EXPECT_EQ(ReadAll(mine), QByteArray("mine"));
}

// Asking for what yt-dlp brings along sends a page to yt-dlp first; one it
// cannot read is Kavio's own search's as ever, and one neither reads says
// yt-dlp's word, read once.
TEST_F(YtdlpChoicesTest, APageYtdlpCannotReadFirstIsThePageSearchsAsEver)
{
    server.Route("/quoted", Reply::Ok(R"(<html><head><title>Quoted</title></head><body>
        <script>var clip = "/a240.mp4"; start(clip);</script></body></html>)"));
    server.Route("/nothing", Reply::Ok("<html><head><title>Nothing</title></head><body>Hello</body></html>"));
    session.OptionsInPlace().Ytdlp.Extras.EmbedMetadata = true;
    const QString file = Download(Row("/quoted"));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Quoted.mp4"));
    EXPECT_TRUE(Look(file).tags.value(QStringLiteral("title")).isUndefined());

    const DownloadItemPtr item = Row("/nothing", QStringLiteral("Video10002"));
    bool ended = false;
    QObject::connect(&session, &DownloadSession::Ended, [&](const DownloadItemPtr &done, const DownloadEnd &) {
        ended = ended || done == item;
    });
    session.Add({item});
    session.Start(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120'000));
    EXPECT_EQ(item->ResultCode, drCannotExtract);
    EXPECT_TRUE(item->Cause.contains(QStringLiteral("Unsupported URL"))) << item->Cause.toStdString();
    const std::vector<test::Request> requests = server.Requests();
    const auto readings = std::count_if(requests.begin(), requests.end(),
                                        [](const test::Request &r) { return r.target == "/nothing"; });
    // yt-dlp's reading and the rule's: the page is not read a third time.
    EXPECT_EQ(readings, 2);
}

}  // namespace
}  // namespace kavio
