// Stream downloads through a real worker, the real transfer engine and the
// real ffmpeg. The streams are made here by ffmpeg from a generated clip
// (and written by hand where ffmpeg makes no such shape) and served by the
// local server, which is also the proxy: the addresses are on a host that
// exists only behind it, so every fetch has to go through it. Besides the
// copies of every shape: refusals, playlists that change between reads, the
// bounds of a copy, tracks that advance together, stops and later starts,
// a full disk, and the merger's end with a killed kavio-get.

#include "core/paths.h"
#include "support/process_state.h"
#include "support/http_test_server.h"
#include "support/event_wait.h"
#include "support/worker_recorder.h"
#include "session/download_job.h"
#include "resolve/site_rules.h"
#include "streams/stream_transfer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;
using test::WorkerRecorder;

const std::string kHost = "http://media.test";
constexpr double kClipSeconds = 4.0;

bool RunFfmpeg(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y", "-nostdin"} + arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool WriteText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The media every test serves, made once: a clip of a test picture and a
// tone; HLS in two sizes with the audio apart, AES-128, muxed, fragmented
// MP4 by byte ranges; DASH in two sizes with audio, by time line, by list,
// by time under a BaseURL, named by bandwidth with repeated ids, muxed, one
// file a track, two periods.
class Media {
public:
    static Media &Get()
    {
        static Media media;
        return media;
    }

    bool ok = false;
    QTemporaryDir dir;

    QString Path(const QString &name) const { return dir.filePath(name); }
    QString Path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

private:
    Media()
    {
        const QString d = dir.path();
        for (const char *sub : {"hls", "aes", "plain", "fmp4", "dash", "dash-timeline", "dash-list", "dash-ids", "dt",
                                "dt-manifest", "base", "long"})
            QDir(d).mkpath(QString::fromLatin1(sub));
        ok = RunFfmpeg(d, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                           "-c:a", "aac", "-shortest", "clip.mp4"}) &&
             // 0.m3u8 small, 1.m3u8 large, 2.m3u8 the audio; the master is written by each test.
             RunFfmpeg(d, {"-i", "clip.mp4", "-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "25", "-s:v:0", "160x120", "-b:v:0", "200k", "-s:v:1",
                           "320x240", "-b:v:1", "800k", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
                           "-hls_playlist_type", "vod", "-hls_segment_filename", "hls/%v_%03d.ts", "-var_stream_map",
                           "v:0 v:1 a:0", "hls/%v.m3u8"}) &&
             WriteText(Path("aes/key.bin"), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")) &&
             WriteText(Path("keyinfo"), "key.bin\n" + QFile::encodeName(Path("aes/key.bin")) + "\n") &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                           "vod", "-hls_key_info_file", "keyinfo", "-hls_segment_filename", "aes/%03d.ts",
                           "aes/index.m3u8"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "25", "-s:v:0", "160x120", "-b:v:0", "200k", "-s:v:1",
                           "320x240", "-b:v:1", "800k", "-c:a", "aac", "-f", "dash", "-seg_duration", "1",
                           "-use_template", "1", "-use_timeline", "0", "-adaptation_sets",
                           "id=0,streams=v id=1,streams=a", "dash/manifest.mpd"}) &&
             // The same presentation by a time line, and by lists of segments.
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "dash", "-seg_duration", "1", "-use_template", "1",
                           "-use_timeline", "1", "dash-timeline/manifest.mpd"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "dash", "-seg_duration", "1", "-use_template", "0",
                           "dash-list/manifest.mpd"}) &&
             // Two minutes in one segment, for a playlist that says two seconds.
             RunFfmpeg(d, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=120", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "10", "-f", "mpegts", "long/endless.ts"}) &&
             // The clip's own packets: muxed in MPEG-TS; fragmented MP4 in one
             // file named by byte ranges; DASH by time under a BaseURL; DASH
             // named by bandwidth, whose ids the test makes repeat; one file a track.
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                           "vod", "-hls_segment_filename", "plain/%03d.ts", "plain/index.m3u8"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type",
                           "vod", "-hls_segment_type", "fmp4", "-hls_flags", "single_file", "fmp4/index.m3u8"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-c", "copy", "-f", "dash", "-seg_duration", "1", "-use_template", "1",
                           "-use_timeline", "1", "-media_seg_name", "chunk-$RepresentationID$-$Time$.$ext$",
                           "dt/manifest.mpd"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264",
                           "-preset", "ultrafast", "-g", "25", "-s:v:0", "160x120", "-b:v:0", "200k", "-s:v:1",
                           "320x240", "-b:v:1", "800k", "-c:a", "aac", "-f", "dash", "-seg_duration", "1",
                           "-use_template", "1", "-use_timeline", "0", "-init_seg_name", "init-$Bandwidth$.$ext$",
                           "-media_seg_name", "chunk-$Bandwidth$-$Number%05d$.$ext$", "-adaptation_sets",
                           "id=0,streams=v id=1,streams=a", "dash-ids/manifest.mpd"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-map", "0:v", "-c", "copy", "base/v.mp4"}) &&
             RunFfmpeg(d, {"-i", "clip.mp4", "-map", "0:a", "-c", "copy", "base/a.m4a"}) && WriteShapes();
    }

    // The shapes written by hand, from what ffmpeg made.
    bool WriteShapes()
    {
        const auto read = [this](const char *name) {
            QFile file(Path(QString::fromLatin1(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The muxer names the audio's first segment by its priming time, its manifest by 0.
        QDir(Path("dt")).rename(QStringLiteral("chunk-1--1024.m4s"), QStringLiteral("chunk-1-0.m4s"));
        // By time under a BaseURL, the video's time line repeated to the period's end.
        QByteArray timed = read("dt/manifest.mpd");
        timed.replace("<Period ", "<BaseURL>../dt/</BaseURL><Period ").replace("r=\"3\"", "r=\"-1\"");
        // Whole numbers written as decimals and with exponents; every id the same.
        QByteArray ids = read("dash-ids/manifest.mpd");
        static const QRegularExpression id(QStringLiteral("id=\"[0-9]+\" mimeType"));
        ids = QString::fromUtf8(ids).replace(id, QStringLiteral("id=\"318597\" mimeType")).toUtf8();
        ids.replace("duration=\"1000000\"", "duration=\"1000000.0\"").replace("startNumber=\"1\"", "startNumber=\"1e0\"");
        const QByteArray head = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                                "mediaPresentationDuration=\"PT4.0S\">";
        // Video and sound in one representation, listed.
        QByteArray muxed = head + "<Period><AdaptationSet contentType=\"video\"><Representation id=\"1\" "
                                  "mimeType=\"video/mp2t\" codecs=\"avc1.f4000d,mp4a.40.2\" bandwidth=\"1\">"
                                  "<SegmentList timescale=\"1\" duration=\"1\">";
        for (int i = 0; i < 4; ++i)
            muxed += "<SegmentURL media=\"00" + QByteArray::number(i) + ".ts\"/>";
        muxed += "</SegmentList></Representation></AdaptationSet></Period></MPD>";
        // One file a track, indexed.
        const QByteArray base = head + "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" "
                                       "bandwidth=\"2\"><BaseURL>v.mp4</BaseURL><SegmentBase indexRange=\"0-99\"/>"
                                       "</Representation></AdaptationSet><AdaptationSet contentType=\"audio\">"
                                       "<Representation id=\"a\" bandwidth=\"1\"><BaseURL>a.m4a</BaseURL>"
                                       "<SegmentBase indexRange=\"0-99\"/></Representation></AdaptationSet></Period></MPD>";
        // Two periods of the listed segments, one initialisation section each track.
        QByteArray periods = head;
        for (int p = 0; p < 2; ++p) {
            periods += "<Period start=\"PT" + QByteArray::number(2 * p) + "S\">";
            for (int stream = 0; stream < 2; ++stream) {
                const QByteArray n = QByteArray::number(stream);
                periods += "<AdaptationSet contentType=\"" + QByteArray(stream ? "audio" : "video") +
                           "\"><Representation id=\"" + n + "\" bandwidth=\"1\"><SegmentList timescale=\"1\" duration=\"1\">"
                           "<Initialization sourceURL=\"init-stream" + n + ".m4s\"/>";
                for (int i = 1; i <= 2; ++i)
                    periods += "<SegmentURL media=\"chunk-stream" + n + "-0000" + QByteArray::number(2 * p + i) + ".m4s\"/>";
                periods += "</SegmentList></Representation></AdaptationSet>";
            }
            periods += "</Period>";
        }
        periods += "</MPD>";
        // AES-128 for two segments, then in the clear: the key changes mid-list.
        QByteArray mixed = read("aes/index.m3u8");
        mixed.replace("#EXTINF:1.000000,\n002.ts", "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1.000000,\n../plain/002.ts")
            .replace("003.ts", "../plain/003.ts");
        return WriteText(Path("dt-manifest/manifest.mpd"), timed) && WriteText(Path("dash-ids/manifest.mpd"), ids) &&
               WriteText(Path("plain/mux.mpd"), muxed) && WriteText(Path("base/manifest.mpd"), base) &&
               WriteText(Path("dash-list/periods.mpd"), periods) && WriteText(Path("aes/mixed.m3u8"), mixed) &&
               WriteText(Path("plain/master.m3u8"),
                         "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"main\",DEFAULT=YES\n"
                         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nindex.m3u8\n");
    }
};

// The best variant (900k) stands between two lesser ones, and the default
// audio rendition after one that does not exist.
const char *const kMaster = "#EXTM3U\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"dub\",URI=\"missing.m3u8\"\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,URI=\"2.m3u8\"\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,AUDIO=\"aud\"\n0.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240,AUDIO=\"aud\"\n1.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=160x120,AUDIO=\"aud\"\n0.m3u8\n";

QByteArray ReadMedia(const char *name)
{
    QFile file(Media::Get().Path(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What ffprobe says of a file.
struct Probe {
    int videoWidth = 0;
    int videoStreams = 0;
    int audioStreams = 0;
    double seconds = 0;
};

Probe ProbeFile(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_type,width:format=duration",
                                              "-of", "json", path});
    Probe probe;
    if (!process.waitForFinished(60'000))
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    for (const QJsonValue &s : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("video")) {
            ++probe.videoStreams;
            probe.videoWidth = stream.value(QStringLiteral("width")).toInt();
        } else if (stream.value(QStringLiteral("codec_type")).toString() == QLatin1String("audio")) {
            ++probe.audioStreams;
        }
    }
    probe.seconds = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return probe;
}

// A worker whose run is one stream fetch of its PageUrl into its FileName.
class StreamWorker : public TDownloadJob {
public:
    std::atomic<int> result{-1};

protected:
    void Execute() override { result = FetchStreamToFile(FileName, PageUrl) ? 1 : 0; }
};

using test::HoldsWithoutEvents;

// A child process of parent running the program of that name; 0 when none.
pid_t ChildNamed(pid_t parent, const char *name)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent && text.mid(open + 1, close - open - 1) == name)
            return entry.toInt();
    }
    return 0;
}

using test::Alive;

class StreamTest : public testing::Test {
protected:
    // What streams keep in the private temporary folder while they are copied.
    static QStringList StreamFiles()
    {
        return QDir(GetTempDir()).entryList({QStringLiteral("stream-*")}, QDir::AllEntries | QDir::Hidden);
    }

    void SetUp() override
    {
        ASSERT_TRUE(Media::Get().ok) << "ffmpeg could not make the test media";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(temporary.isValid());
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // A private folder of this test's own, so that what the streams
        // keep there is theirs alone, also what a killed run leaves.
        hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        previousTmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    }
    void TearDown() override
    {
        qunsetenv("http_proxy");
        if (hadTmpdir)
            qputenv("TMPDIR", previousTmpdir);
        else
            qunsetenv("TMPDIR");
    }

    // Serves every file of the media folder under kHost, at most
    // bytesPerSecond per answer (0: at once).
    void ServeMedia(std::int64_t bytesPerSecond = 0)
    {
        const QDir media(Media::Get().dir.path());
        QDirIterator it(media.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            ServeMediaFile(media.relativeFilePath(it.next()), bytesPerSecond);
        server.Route(kHost + "/hls/master.m3u8", Reply::Ok(kMaster));
    }

    void ServeMediaFile(const QString &name, std::int64_t bytesPerSecond)
    {
        QFile file(Media::Get().Path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        Reply reply = Reply::Ok(file.readAll().toStdString());
        reply.bytesPerSecond = bytesPerSecond;
        reply.ranges = true;
        server.Route(kHost + "/" + name.toStdString(), reply);
    }

    template <typename Worker = StreamWorker>
    std::unique_ptr<Worker> Start(const std::string &url, int stallSeconds = 60,
                                  ExistingFileRule existing = ExistingFileRule::Refuse)
    {
        auto worker = std::make_unique<Worker>();
        worker->ExistingFile = existing;
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(url);
        worker->FileName = Output();
        worker->StallTimeoutSeconds = stallSeconds;
        recorder.Attach(*worker);
        worker->Start();
        return worker;
    }

    QString Output() const { return dir.filePath(QStringLiteral("clip.mp4")); }

    // The addresses asked for, the default port the copier names left out.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const auto &r : server.Requests()) {
            std::string target = r.target;
            if (target.rfind(kHost + ":80/", 0) == 0)
                target.erase(kHost.size(), 3);
            targets.push_back(target);
        }
        return targets;
    }

    int Requested(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &target : Targets())
            n += target.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    const WorkerRecorder::Event *LastError() const
    {
        static WorkerRecorder::Event none;
        const auto events = recorder.Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == WorkerRecorder::Event::Error) {
                none = *it;
                return &none;
            }
        }
        return nullptr;
    }

    QTemporaryDir dir;
    QTemporaryDir temporary;
    bool hadTmpdir = false;
    QByteArray previousTmpdir;
    HttpTestServer server;
    WorkerRecorder recorder;
};

struct CopyCase {
    const char *name;
    std::string url;
    std::string neverRequested;  // a prefix no request may have: what was not chosen
    std::string requested;       // a prefix some request must have
    int videoWidth = 320;
    // The file holds the clip's own packets, each track joined byte for byte.
    bool clipPackets = false;
};

void PrintTo(const CopyCase &c, std::ostream *os) { *os << c.name; }

// Each stream's packets, hashed: "0,v,MD5=..." a stream.
QByteArray PacketHashes(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-map", "0", "-c", "copy", "-f",
                                             "streamhash", "-hash", "md5", "-"});
    return process.waitForFinished(60'000) ? process.readAllStandardOutput() : QByteArray();
}

class StreamCopy : public StreamTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(StreamCopy, TakesTheBestStreamsIntoAnMp4)
{
    const CopyCase &c = GetParam();
    // Slow enough for progress to be reported several times. Segments are
    // fetched several at a time: each later one comes slower, so that they
    // end one after another, as a long stream's do.
    ServeMedia(160 * 1024);
    QDirIterator segments(Media::Get().dir.path(), {QStringLiteral("*.ts"), QStringLiteral("*.m4s")}, QDir::Files,
                          QDirIterator::Subdirectories);
    static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\.[a-z0-9]+$"));
    while (segments.hasNext()) {
        const QString name = QDir(Media::Get().dir.path()).relativeFilePath(segments.next());
        const int number = trailingNumber.match(name).captured(1).toInt() % 1000;
        ServeMediaFile(name, 160 * 1024 / (number + 1));
    }
    const auto worker = Start(c.url);
    ASSERT_TRUE(worker->WaitForEnd(120'000));

    EXPECT_EQ(worker->result, 1);
    EXPECT_EQ(recorder.Signature(), "start progress end") << (LastError() ? LastError()->cause : std::string());
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_FALSE(worker->Item->PagePhase);

    const Probe probe = ProbeFile(Output());
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.videoWidth, c.videoWidth);
    EXPECT_EQ(probe.audioStreams, 1);
    // Within a frame of the clip's length (and the sound's priming).
    EXPECT_NEAR(probe.seconds, kClipSeconds, 0.1);
    if (c.clipPackets)
        EXPECT_EQ(PacketHashes(Output()), PacketHashes(Media::Get().Path("clip.mp4")));

    // Progress moves on in steps while the tracks come; the last counts are the file's.
    const auto progress = recorder.Progress();
    ASSERT_GE(progress.size(), 3u);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i].received, progress[i - 1].received);
    EXPECT_EQ(progress.back().received, QFileInfo(Output()).size());
    EXPECT_EQ(progress.back().total, progress.back().received);
    EXPECT_EQ(worker->Item->TotalSize, QFileInfo(Output()).size());

    if (!c.neverRequested.empty())
        EXPECT_EQ(Requested(c.neverRequested), 0);
    EXPECT_GT(Requested(c.requested), 0);
    // Every fetch went through the proxy, and no address was asked for twice.
    std::map<std::string, int> asked;
    for (const auto &r : server.Requests()) {
        const auto range = r.headers.find("range");
        ++asked[r.target + " " + (range == r.headers.end() ? std::string() : range->second)];
    }
    for (const auto &[target, count] : asked) {
        EXPECT_EQ(target.rfind(kHost + "/", 0), 0u) << target;
        EXPECT_EQ(count, 1) << target;
    }
    // Nothing of the tracks stays beside the video.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("clip.mp4")});
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamCopy,
    testing::Values(CopyCase{"HlsMaster", kHost + "/hls/master.m3u8", kHost + "/hls/0", kHost + "/hls/2_"},
                    CopyCase{"HlsAes128", kHost + "/aes/index.m3u8", kHost + "/hls/", kHost + "/aes/key.bin"},
                    CopyCase{"HlsKeyChangesMidList", kHost + "/aes/mixed.m3u8", kHost + "/aes/002",
                             kHost + "/plain/003"},
                    CopyCase{"HlsFmp4ByteRanges", kHost + "/fmp4/index.m3u8", "", kHost + "/fmp4/index.m4s", 320,
                             true},
                    CopyCase{"HlsAudioRenditionWithoutAddress", kHost + "/plain/master.m3u8", "",
                             kHost + "/plain/000.ts"},
                    // Nothing of the representations not chosen is fetched.
                    CopyCase{"Dash", kHost + "/dash/manifest.mpd", kHost + "/dash/chunk-stream0",
                             kHost + "/dash/chunk-stream1-00004"},
                    CopyCase{"DashTimeline", kHost + "/dash-timeline/manifest.mpd", kHost + "/hls/",
                             kHost + "/dash-timeline/chunk-stream1-00004", 320, true},
                    CopyCase{"DashTimeUnderABaseUrl", kHost + "/dt-manifest/manifest.mpd", kHost + "/dt-manifest/c",
                             kHost + "/dt/chunk-0-38400.m4s", 320, true},
                    CopyCase{"DashDecimalsAndRepeatedIds", kHost + "/dash-ids/manifest.mpd",
                             kHost + "/dash-ids/chunk-2", kHost + "/dash-ids/chunk-8"},
                    CopyCase{"DashList", kHost + "/dash-list/manifest.mpd", kHost + "/hls/",
                             kHost + "/dash-list/chunk-stream0-00004", 320, true},
                    CopyCase{"DashListMuxed", kHost + "/plain/mux.mpd", "", kHost + "/plain/003.ts"},
                    CopyCase{"DashOneFileATrack", kHost + "/base/manifest.mpd", "", kHost + "/base/a.m4a", 320, true},
                    CopyCase{"DashTwoPeriods", kHost + "/dash-list/periods.mpd", "",
                             kHost + "/dash-list/chunk-stream1-00004", 320, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A stop keeps the complete leading segments of each track; a later start
// of the same stream fetches only the rest and makes the whole video.
TEST_F(StreamTest, AStartAfterAStopTakesUpTheLeadingSegments)
{
    ServeMedia();
    // The third video segment waits for the test: the first two of each
    // track are in when the download is stopped.
    const auto gate = std::make_shared<test::Gate>();
    server.Route(kHost + "/hls/1_002.ts", Reply::Ok(ReadMedia("hls/1_002.ts").toStdString()).HeldAt(-1, gate));
    auto first = Start(kHost + "/hls/master.m3u8");
    const QString state = StreamTracksFolderOf(Output()) + QStringLiteral("/state");
    // Each track's state: "PIECES BYTES" a line, the video's first.
    const auto videoPieces = [&] {
        QFile file(state);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> lines = file.readAll().split('\n');
        return lines.size() > 2 ? lines[2].split(' ').value(0).toInt() : -1;
    };
    ASSERT_TRUE(HoldsWithoutEvents([&] { return videoPieces() == 2 && server.CountRequests(kHost + "/hls/1_002.ts") == 1; },
                                   60'000));
    first->Stop();
    ASSERT_TRUE(first->WaitForEnd(20'000));
    gate->Open();
    EXPECT_FALSE(first->Item->Downloaded);
    EXPECT_EQ(videoPieces(), 2);

    const auto before = [&](const char *name) { return server.CountRequests(kHost + "/hls/" + name); };
    const int firstSegments = before("1_000.ts") + before("1_001.ts");
    const int fourth = before("1_003.ts");
    server.Route(kHost + "/hls/1_002.ts", Reply::Ok(ReadMedia("hls/1_002.ts").toStdString()));
    // The row's own file, as a later start of it takes it.
    auto second = Start(kHost + "/hls/master.m3u8", 60, ExistingFileRule::Replace);
    ASSERT_TRUE(second->WaitForEnd(60'000));
    EXPECT_EQ(second->result, 1) << (LastError() ? LastError()->cause : std::string());
    EXPECT_TRUE(second->Item->Downloaded);
    EXPECT_EQ(before("1_000.ts") + before("1_001.ts"), firstSegments);
    EXPECT_LE(before("1_003.ts"), fourth + 1);
    const Probe probe = ProbeFile(Output());
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_EQ(probe.audioStreams, 1);
    EXPECT_NEAR(probe.seconds, kClipSeconds, 0.1);
    EXPECT_FALSE(QFileInfo::exists(StreamTracksFolderOf(Output())));
}

// A stream whose tracks change between the starts is fetched anew.
TEST_F(StreamTest, AChangedStreamIsFetchedAnew)
{
    ServeMedia();
    const QString folder = StreamTracksFolderOf(Output());
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteText(folder + QStringLiteral("/state"), "kavio-tracks 1\nsomething else\n4 100\n"));
    ASSERT_TRUE(WriteText(folder + QStringLiteral("/track-0"), QByteArray(100, 'x')));
    const auto worker = Start(kHost + "/hls/1.m3u8");
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(server.CountRequests(kHost + "/hls/1_000.ts"), 1);
    EXPECT_NEAR(ProbeFile(Output()).seconds, kClipSeconds, 0.1);
}

struct RefusalCase {
    const char *name;
    std::function<void(HttpTestServer &)> serve;
    const char *signature;
    QString cause;
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class StreamRefusal : public StreamTest, public testing::WithParamInterface<RefusalCase> {};

// Refusals before the copier runs: no transfer starts and no file is made.
TEST_P(StreamRefusal, ReportsWithoutCopying)
{
    const RefusalCase &c = GetParam();
    ServeMedia();
    c.serve(server);
    const auto worker = Start(kHost + "/s/index");
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 0);
    EXPECT_EQ(recorder.Signature(), c.signature);
    ASSERT_NE(LastError(), nullptr);
    EXPECT_EQ(QString::fromStdString(LastError()->cause), c.cause);
    EXPECT_FALSE(QFileInfo::exists(Output()));
    EXPECT_EQ(Requested(kHost + "/hls/1_"), 0);
    EXPECT_FALSE(worker->Item->Downloaded);
}

std::string WithoutEndTag(const char *name)
{
    return ReadMedia(name).replace("#EXT-X-ENDLIST\n", "").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamRefusal,
    testing::Values(
        RefusalCase{"LiveHls",
                    [](HttpTestServer &s) {
                        // A live playlist's segments are relative to it, as on the real road.
                        s.Route(kHost + "/s/index", Reply::Redirect(kHost + "/hls/live.m3u8"));
                        s.Route(kHost + "/hls/live.m3u8", Reply::Ok(WithoutEndTag("hls/1.m3u8")));
                    },
                    "error 1", "video: " + StreamTransfer::LiveStreamText()},
        RefusalCase{"LiveVariantOfAMaster",
                    [](HttpTestServer &s) {
                        s.Route(kHost + "/s/index", Reply::Ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/hls/live.m3u8\n"));
                        s.Route(kHost + "/hls/live.m3u8", Reply::Ok(WithoutEndTag("hls/1.m3u8")));
                    },
                    "error 1", "video: " + StreamTransfer::LiveStreamText()},
        RefusalCase{"LiveDash",
                    [](HttpTestServer &s) {
                        QByteArray mpd = ReadMedia("dash/manifest.mpd");
                        mpd.replace("type=\"static\"", "type=\"dynamic\"");
                        s.Route(kHost + "/s/index", Reply::Ok(mpd.toStdString()));
                    },
                    "error 1", "video: " + StreamTransfer::LiveStreamText()},
        RefusalCase{"NotAPlaylist",
                    [](HttpTestServer &s) { s.Route(kHost + "/s/index", Reply::Ok("<html>a page</html>")); },
                    "error 1", "video: " + StreamTransfer::UnreadablePlaylistText()},
        RefusalCase{"PlaylistNotFound", [](HttpTestServer &s) { s.Route(kHost + "/s/index", Reply::Status(404)); },
                    "error 2/404", QStringLiteral("video: server error 404")},
        RefusalCase{"VariantNotFound",
                    [](HttpTestServer &s) {
                        s.Route(kHost + "/s/index", Reply::Ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/gone.m3u8\n"));
                    },
                    "error 2/404", QStringLiteral("video: server error 404")},
        // A segment that exists on this disk, named by a file address: the
        // copier would be the one to open it.
        RefusalCase{"PlaylistNamingALocalFile",
                    [](HttpTestServer &s) {
                        const QByteArray local = QUrl::fromLocalFile(Media::Get().Path("hls/1_000.ts")).toEncoded();
                        s.Route(kHost + "/s/index", Reply::Ok("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                                              local.toStdString() + "\n#EXT-X-ENDLIST\n"));
                    },
                    "error 1", "video: " + StreamTransfer::OffWebAddressText()},
        RefusalCase{"DashWithoutALength",
                    [](HttpTestServer &s) {
                        QByteArray mpd = ReadMedia("dash/manifest.mpd");
                        mpd.replace("mediaPresentationDuration=\"PT4.0S\"", "");
                        s.Route(kHost + "/s/index", Reply::Ok(mpd.toStdString()));
                    },
                    "error 1", "video: " + StreamTransfer::UnreadablePlaylistText()}),
    [](const auto &info) { return std::string(info.param.name); });

// Failures met by the copier: the transfer has started and ends, then the failure.
TEST_F(StreamTest, AMissingSegmentIsAServerErrorNotAVideoWithAHole)
{
    ServeMedia();
    server.Route(kHost + "/hls/1_002.ts", Reply::Status(404));
    const auto worker = Start(kHost + "/hls/1.m3u8");
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 0);
    EXPECT_FALSE(worker->Item->Downloaded);
    const std::string signature = recorder.Signature();
    EXPECT_EQ(signature.rfind("start", 0), 0u) << signature;
    EXPECT_NE(signature.find("end error 2/404"), std::string::npos) << signature;
    ASSERT_NE(LastError(), nullptr);
    EXPECT_FALSE(LastError()->cause.empty());
}

struct AheadCase {
    const char *name;
    std::string playlist;
    std::vector<std::string> held;  // resources the server holds
    std::string prefix;             // of their addresses
    int requests;                   // with that prefix while the held ones are held
};

void PrintTo(const AheadCase &c, std::ostream *os) { *os << c.name; }

class SegmentsAhead : public StreamTest, public testing::WithParamInterface<AheadCase> {};

// A stream's pieces are fetched as many at a time as the download's
// connections, all tracks by their place in time: with the server holding
// the video's first pieces, the next are asked for up to that many (the
// audio's going on meanwhile); the one after them only once one is whole.
TEST_P(SegmentsAhead, AsManyAtATimeAsTheConnections)
{
    const AheadCase &c = GetParam();
    ServeMedia();
    std::vector<std::shared_ptr<test::Gate>> gates;
    for (const std::string &held : c.held) {
        gates.push_back(std::make_shared<test::Gate>());
        server.Route(kHost + "/" + held,
                     Reply::Ok(ReadMedia(held.c_str()).toStdString()).HeldAt(-1, gates.back()));
    }
    auto worker = std::make_unique<StreamWorker>();
    worker->Item = std::make_shared<TDownloadItem>();
    worker->PageUrl = QString::fromStdString(kHost + "/" + c.playlist);
    worker->FileName = Output();
    worker->ConnectionsPerDownload = 3;
    recorder.Attach(*worker);
    worker->Start();
    const std::string prefix = kHost + "/" + c.prefix;
    const auto asked = [&] {
        std::vector<test::Request> asked;
        for (const test::Request &request : server.Requests())
            if (request.target.rfind(prefix, 0) == 0)
                asked.push_back(request);
        return asked;
    };
    EXPECT_TRUE(HoldsWithoutEvents([&] { return Requested(prefix) == c.requests; }, 60'000)) << Requested(prefix);
    // The first whole: the next is asked for, and was not before.
    const std::int64_t released = test::NowNs();
    gates.front()->Open();
    ASSERT_TRUE(HoldsWithoutEvents([&] { return Requested(prefix) == c.requests + 1; }, 60'000)) << Requested(prefix);
    const std::vector<test::Request> requests = asked();
    EXPECT_LT(requests[std::size_t(c.requests) - 1].atNs, released);
    EXPECT_GT(requests.back().atNs, released) << requests.back().target << " was asked for before any was whole";
    EXPECT_EQ(requests.back().target, kHost + "/" + c.held.back());
    worker->Stop();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_FALSE(worker->Item->Downloaded);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SegmentsAhead,
    testing::Values(AheadCase{"Hls", "hls/1.m3u8", {"hls/1_000.ts", "hls/1_001.ts", "hls/1_002.ts", "hls/1_003.ts"},
                              "hls/1_00", 3},
                    // The manifest; both initialisation sections, the first
                    // two segments of the video and of the audio (whose second
                    // begins just before the video's); then the video's third.
                    AheadCase{"Dash", "dash-timeline/manifest.mpd",
                              {"dash-timeline/init-stream0.m4s", "dash-timeline/chunk-stream0-00001.m4s",
                               "dash-timeline/chunk-stream0-00002.m4s", "dash-timeline/chunk-stream0-00003.m4s"},
                              "dash-timeline/", 7}),
    [](const auto &info) { return std::string(info.param.name); });

// The audio is never starved behind the video: with every video segment
// after the first held by a slow server, the audio's segments are fetched
// beside them; once they come the video is whole.
TEST_F(StreamTest, TracksAdvanceTogether)
{
    ServeMedia();
    const auto gate = std::make_shared<test::Gate>();
    for (const char *segment : {"hls/1_001.ts", "hls/1_002.ts", "hls/1_003.ts"})
        server.Route(kHost + "/" + segment,
                     Reply::Ok(ReadMedia(segment).toStdString()).HeldAt(-1, gate));
    auto worker = std::make_unique<StreamWorker>();
    worker->Item = std::make_shared<TDownloadItem>();
    worker->PageUrl = QString::fromStdString(kHost + "/hls/master.m3u8");
    worker->FileName = Output();
    worker->ConnectionsPerDownload = 2;
    recorder.Attach(*worker);
    worker->Start();
    EXPECT_TRUE(HoldsWithoutEvents([&] { return Requested(kHost + "/hls/2_001.ts") == 1; }, 20'000));
    EXPECT_EQ(Requested(kHost + "/hls/2_000.ts"), 1);
    gate->Open();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 1) << (LastError() ? LastError()->cause : std::string());
    const Probe probe = ProbeFile(Output());
    EXPECT_EQ(probe.audioStreams, 1);
    EXPECT_NEAR(probe.seconds, kClipSeconds, 0.1);
}

// A segment whose answer breaks off before the copier has begun it is
// fetched again; the copy is whole.
TEST_F(StreamTest, ASegmentCutBeforeTheCopierTakesItIsFetchedAgain)
{
    ServeMedia();
    // The copier is held at the first segment until the third has been cut
    // and fetched again.
    const auto first = std::make_shared<test::Gate>();
    server.Route(kHost + "/hls/1_000.ts", Reply::Ok(ReadMedia("hls/1_000.ts").toStdString()).HeldAt(1000, first));
    Reply cut = Reply::Ok(ReadMedia("hls/1_002.ts").toStdString());
    cut.dropAfter = 1000;
    server.RouteSequence(kHost + "/hls/1_002.ts", {cut, Reply::Ok(ReadMedia("hls/1_002.ts").toStdString())});
    const auto worker = Start(kHost + "/hls/1.m3u8");
    ASSERT_TRUE(HoldsWithoutEvents([&] { return server.CountRequests(kHost + "/hls/1_002.ts") == 2; }, 60'000));
    first->Open();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 1);
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(server.CountRequests(kHost + "/hls/1_002.ts"), 2);
    EXPECT_NEAR(ProbeFile(Output()).seconds, kClipSeconds, 0.5);
}

struct StopCase {
    const char *name;
    void (TDownloadJob::*stop)();
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class StreamStop : public StreamTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StreamStop, EndsTheFetchAndKeepsTheTracks)
{
    // The first segment comes at once, so that the track has begun; at the
    // pace of the others the stream would take minutes.
    ServeMedia();
    for (const char *segment : {"hls/1_001.ts", "hls/1_002.ts", "hls/1_003.ts"})
        ServeMediaFile(QString::fromLatin1(segment), 2048);
    const auto worker = Start(kHost + "/hls/1.m3u8");
    ASSERT_TRUE(HoldsWithoutEvents([&] { return worker->Item->Received > 0 || worker->Ended(); }, 60'000));
    ASSERT_FALSE(worker->Ended());

    QElapsedTimer timer;
    timer.start();
    ((*worker).*GetParam().stop)();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    std::printf("the stream worker ended %lld ms after the stop\n", static_cast<long long>(timer.elapsed()));

    EXPECT_EQ(worker->result, 1);
    EXPECT_EQ(recorder.Signature(), "start progress end");
    EXPECT_FALSE(worker->Item->Downloaded);
    EXPECT_TRUE(QFileInfo::exists(Output()));
    // The complete first segment stays in its track, named in the state.
    const QString folder = StreamTracksFolderOf(Output());
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/track-0")).size(),
              QFileInfo(Media::Get().Path("hls/1_000.ts")).size());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/state")));
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamStop,
                         testing::Values(StopCase{"Stop", &TDownloadJob::Stop},
                                         StopCase{"Terminate", &TDownloadJob::Terminate}),
                         [](const auto &info) { return std::string(info.param.name); });

// The copier reads the playlists Kavio read, never the server's again: a
// server that answers the second read otherwise (live, dynamic) is not
// heard, and each listed segment is fetched once.
struct ChangingCase {
    const char *name;
    std::string address;
    std::function<std::vector<Reply>()> replies;  // the first read's answer, then every later one's
    std::string segments;                         // the prefix of the segments' addresses
    int mostRequests;
};

void PrintTo(const ChangingCase &c, std::ostream *os) { *os << c.name; }

class StreamChanging : public StreamTest, public testing::WithParamInterface<ChangingCase> {};

TEST_P(StreamChanging, ThePlaylistIsReadOnceAndTheCopyIsTheRecordedVideo)
{
    const ChangingCase &c = GetParam();
    ServeMedia();
    server.RouteSequence(c.address, c.replies());
    const auto worker = Start(c.address);
    ASSERT_TRUE(worker->WaitForEnd(120'000));
    EXPECT_EQ(worker->result, 1);
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_NEAR(ProbeFile(Output()).seconds, kClipSeconds, 0.5);
    EXPECT_EQ(server.CountRequests(c.address), 1);
    std::map<std::string, int> segments;
    for (const std::string &target : Targets())
        if (target.rfind(c.segments, 0) == 0)
            ++segments[target];
    EXPECT_FALSE(segments.empty());
    for (const auto &[target, count] : segments)
        EXPECT_EQ(count, 1) << target;
    EXPECT_LE(int(Targets().size()), c.mostRequests);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamChanging,
    testing::Values(
        ChangingCase{"HlsRecordedThenLive", kHost + "/hls/changing.m3u8",
                     [] {
                         return std::vector<Reply>{Reply::Ok(ReadMedia("hls/1.m3u8").toStdString()),
                                                   Reply::Ok(WithoutEndTag("hls/1.m3u8"))};
                     },
                     kHost + "/hls/1_", 1 + 5},
        ChangingCase{"DashStaticThenDynamic", kHost + "/dash/changing.mpd",
                     [] {
                         QByteArray mpd = ReadMedia("dash/manifest.mpd");
                         const std::string first = mpd.toStdString();
                         mpd.replace("type=\"static\"", "type=\"dynamic\" availabilityStartTime=\"2020-01-01T00:00:00Z\" "
                                                        "minimumUpdatePeriod=\"PT0S\"");
                         return std::vector<Reply>{Reply::Ok(first), Reply::Ok(mpd.toStdString())};
                     },
                     kHost + "/dash/chunk-stream", 1 + 2 * 2 + 2 * 6}),
    [](const auto &info) { return std::string(info.param.name); });

// The bounds of a copy: its length against the playlist's, and its progress.
struct BoundCase {
    const char *name;
    std::function<void(HttpTestServer &)> serve;  // serves kHost/s/index.m3u8 and what it names
    int stallSeconds;
    QString cause;  // a pattern: the copy's own length is measured
    int withinMs;   // the copy ends this soon: far sooner than it would run on unchecked
};

void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class StreamBound : public StreamTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(StreamBound, EndsTheCopyWithItsCause)
{
    const BoundCase &c = GetParam();
    ServeMedia();
    c.serve(server);
    QElapsedTimer timer;
    timer.start();
    const auto worker = Start(kHost + "/s/index.m3u8", c.stallSeconds);
    ASSERT_TRUE(worker->WaitForEnd(120'000));
    EXPECT_LT(timer.elapsed(), c.withinMs);
    EXPECT_EQ(worker->result, 0);
    EXPECT_FALSE(worker->Item->Downloaded);
    const std::string signature = recorder.Signature();
    EXPECT_EQ(signature.rfind("start", 0), 0u) << signature;
    ASSERT_NE(LastError(), nullptr);
    const QString cause = QString::fromStdString(LastError()->cause);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^video: ") + c.cause + u'$').match(cause).hasMatch())
        << cause.toStdString();
}

std::string Playlist(const std::vector<std::pair<double, std::string>> &segments)
{
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:20\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (const auto &[seconds, address] : segments)
        text += "#EXTINF:" + std::to_string(seconds) + ",\n" + address + "\n";
    return text + "#EXT-X-ENDLIST\n";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamBound,
    testing::Values(
        // Two minutes of video where two seconds were promised, coming at a
        // pace that would take a minute: ended once it runs past 5.2 s.
        BoundCase{"EndlessSegment",
                  [](HttpTestServer &s) {
                      s.Route(kHost + "/s/index.m3u8", Reply::Ok(Playlist({{2.0, kHost + "/long/endless.ts"}})));
                      QFile file(Media::Get().Path(QStringLiteral("long/endless.ts")));
                      file.open(QIODevice::ReadOnly);
                      s.Route(kHost + "/long/endless.ts", Reply::Ok(file.readAll().toStdString()));
                  },
                  60, QRegularExpression::escape(StreamTransfer::OverrunText(2.0)), 60'000},
        // Four seconds of video where eighty were promised: the copier ends
        // well, but this is not the video the playlist describes.
        BoundCase{"ShorterThanItsPlaylist",
                  [](HttpTestServer &s) {
                      std::vector<std::pair<double, std::string>> segments;
                      for (int i = 0; i < 4; ++i)
                          segments.emplace_back(20.0, kHost + "/hls/1_00" + std::to_string(i) + ".ts");
                      s.Route(kHost + "/s/index.m3u8", Reply::Ok(Playlist(segments)));
                  },
                  60,
                  QRegularExpression::escape(StreamTransfer::WrongLengthText(4.0, 80.0))
                      .replace(QStringLiteral("4\\.0"), QStringLiteral("(3\\.9|4\\.0|4\\.1)")),
                  60'000},
        // A segment that holds no packet: nothing can be joined, and ffmpeg says why.
        BoundCase{"NoMedia",
                  [](HttpTestServer &s) {
                      s.Route(kHost + "/s/index.m3u8", Reply::Ok(Playlist({{4.0, kHost + "/hls/noise.ts"}})));
                      s.Route(kHost + "/hls/noise.ts", Reply::Generated(64 * 1024));
                  },
                  60, QRegularExpression::escape(StreamTransfer::CannotMergeText(QString())).replace(
                          QRegularExpression::escape(QStringLiteral("it ended with an error")), QStringLiteral(".+")),
                  60'000}),
    [](const auto &info) { return std::string(info.param.name); });

// The merger dies with the program that started it, also when that is
// killed outright: kavio-get whose merger never ends (a stand-in for
// ffmpeg that waits) is killed with -9.
TEST_F(StreamTest, TheMergerDiesWithKavioGetKilledOutright)
{
    ServeMedia();
    const std::string page = "http://www.example.com/watch/orphan";
    server.Route(page, Reply::Ok("<video src=\"" + kHost + "/hls/1.m3u8\"></video>"));
    QTemporaryDir bin;
    ASSERT_TRUE(WriteText(bin.filePath(QStringLiteral("ffmpeg")), "#!/bin/sh\nexec sleep 600\n"));
    ASSERT_TRUE(QFile::setPermissions(bin.filePath(QStringLiteral("ffmpeg")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess get;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), bin.path() + u':' + environment.value(QStringLiteral("PATH")));
    get.setProcessEnvironment(environment);
    get.start(QStringLiteral(KAVIO_GET_PATH), {QStringLiteral("--dir"), dir.path(), QStringLiteral("--name"),
                                               QStringLiteral("orphan"), QString::fromStdString(page)});
    ASSERT_TRUE(get.waitForStarted());
    const pid_t parent = pid_t(get.processId());
    pid_t merger = 0;
    ASSERT_TRUE(HoldsWithoutEvents([&] { return (merger = ChildNamed(parent, "sleep")) > 0; }, 60'000));

    ::kill(parent, SIGKILL);
    ASSERT_TRUE(get.waitForFinished(60'000));
    EXPECT_TRUE(HoldsWithoutEvents([&] { return !Alive(merger); }, 60'000)) << "the merger " << merger << " lives on";
}

// The whole road: a page of today names its stream, the generic rule finds
// it and the worker copies it into an MP4 beside where the FLV would be.
TEST_F(StreamTest, AVideoPageWithAStreamThroughTheGenericRule)
{
    ServeMedia();
    const std::string page = "http://www.example.com/watch/1";
    server.Route(page, Reply::Ok("<video controls><source src=\"" + kHost +
                                 "/hls/master.m3u8\" type=\"application/x-mpegURL\"></video>"));
    auto worker = std::make_unique<TDownloadJob>();
    worker->Item = std::make_shared<TDownloadItem>();
    worker->PageUrl = QString::fromStdString(page);
    worker->FileName = dir.filePath(QStringLiteral("clip.flv"));
    recorder.Attach(*worker);
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(120'000));

    EXPECT_EQ(recorder.Signature(), "start progress end start progress end");
    EXPECT_TRUE(worker->Item->Downloaded);
    EXPECT_EQ(int(worker->Item->Format), int(FormatMp4));
    EXPECT_EQ(worker->FileName, Output());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("clip.mp4")});
    const Probe probe = ProbeFile(Output());
    EXPECT_EQ(probe.videoWidth, 320);
    EXPECT_EQ(probe.audioStreams, 1);
}


// A playlist's own address, typed or handed over, is the stream: read by
// Kavio's stream path whatever the address or its type says.
TEST_F(StreamTest, APlaylistsOwnAddressIsTheStream)
{
    ServeMedia();
    Reply manifest = Reply::Ok(ReadMedia("dash/manifest.mpd").toStdString());
    manifest.headers.emplace_back("Content-Type", "application/dash+xml");
    // Its segments are relative to the manifest, as the address it came from says.
    server.Route(kHost + "/dash/watch?v=1", manifest);
    // A page whose video tag names such an address, read as a video first.
    const std::string page = "http://www.example.com/watch/2";
    server.Route(page, Reply::Ok("<meta property=\"og:video\" content=\"" + kHost + "/dash/watch?v=1\">"));
    for (const std::string address : {kHost + "/hls/master.m3u8", kHost + "/dash/watch?v=1", page}) {
        SCOPED_TRACE(address);
        QFile::remove(Output());
        auto worker = std::make_unique<TDownloadJob>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(address);
        worker->FileName = dir.filePath(QStringLiteral("clip.flv"));
        recorder.Attach(*worker);
        worker->Start();
        ASSERT_TRUE(worker->WaitForEnd(120'000));
        EXPECT_TRUE(worker->Item->Downloaded) << (LastError() ? LastError()->cause : std::string());
        EXPECT_EQ(int(worker->Item->Format), int(FormatMp4));
        EXPECT_EQ(worker->FileName, Output());
        const Probe probe = ProbeFile(Output());
        EXPECT_EQ(probe.videoWidth, 320);
        EXPECT_EQ(probe.audioStreams, 1);
    }
}

// A full disk is said as such, and nothing broken lies under the video's
// name: the tracks (on a file system of 160 KiB) cannot take the stream.
TEST_F(StreamTest, AFullDiskIsSaidAndLeavesNoBrokenVideo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of the test's own needs root to mount";
    QTemporaryDir small;
    ASSERT_TRUE(small.isValid());
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=160k", "tmpfs", small.path()});
    if (!mount.waitForFinished(10'000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {"-l", small.path()}); });
    ServeMedia();
    auto worker = std::make_unique<StreamWorker>();
    worker->Item = std::make_shared<TDownloadItem>();
    worker->PageUrl = QString::fromStdString(kHost + "/hls/master.m3u8");
    worker->FileName = small.filePath(QStringLiteral("clip.mp4"));
    recorder.Attach(*worker);
    worker->Start();
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 0);
    EXPECT_FALSE(worker->Item->Downloaded);
    ASSERT_NE(LastError(), nullptr);
    EXPECT_NE(LastError()->cause.find("no space left on device"), std::string::npos) << LastError()->cause;
    EXPECT_EQ(QFileInfo(worker->FileName).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(worker->FileName + QStringLiteral(".kavio-merge")));
}

// A playlist of 400,000 segments (12 MB) is read in time linear in its size
// and refused with its cause at once, by the real kavio-get.
TEST_F(StreamTest, AHugePlaylistIsRefusedAtOnce)
{
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 400000; ++i)
        playlist += "#EXTINF:2.0,\nsegments/" + std::to_string(i) + ".ts\n";
    playlist += "#EXT-X-ENDLIST\n";
    server.Route(kHost + "/huge.m3u8", Reply::Ok(playlist));
    QProcess get;
    QElapsedTimer timer;
    timer.start();
    get.start(QStringLiteral(KAVIO_GET_PATH), {QStringLiteral("--dir"), dir.path(), QStringLiteral("--name"),
                                               QStringLiteral("huge"), QString::fromStdString(kHost + "/huge.m3u8")});
    ASSERT_TRUE(get.waitForFinished(120'000));
    // Quadratic reading took minutes; linear reading takes a moment.
    EXPECT_LT(timer.elapsed(), 30'000);
    EXPECT_EQ(get.exitCode(), 1);
    const QByteArray said = get.readAllStandardOutput() + get.readAllStandardError();
    EXPECT_TRUE(said.contains(TooManySegmentsText(MaxStreamSegments).toUtf8())) << said.toStdString();
    EXPECT_EQ(Requested(kHost + "/segments/"), 0);
}

// A discontinuity joins two recordings whose times both start anew: the
// video is both, one after the other, with its sound.
TEST_F(StreamTest, ADiscontinuityJoinsTwoRecordings)
{
    ServeMedia();
    QByteArray joined = ReadMedia("plain/index.m3u8");
    const QByteArray second = ReadMedia("hls/1.m3u8");
    joined.replace("#EXT-X-ENDLIST\n", "#EXT-X-DISCONTINUITY\n");
    // The second recording's segments, named from the first's folder; its
    // own sound is left out (its playlist is the video alone).
    QByteArray rest = second.mid(second.indexOf("#EXTINF"));
    rest.replace("1_0", "../hls/1_0");
    server.Route(kHost + "/plain/joined.m3u8", Reply::Ok((joined + rest).toStdString()));
    const auto worker = Start(kHost + "/plain/joined.m3u8");
    ASSERT_TRUE(worker->WaitForEnd(60'000));
    EXPECT_EQ(worker->result, 1) << (LastError() ? LastError()->cause : std::string());
    const Probe probe = ProbeFile(Output());
    EXPECT_EQ(probe.videoStreams, 1);
    EXPECT_NEAR(probe.seconds, 2 * kClipSeconds, 0.2);
}

}  // namespace
}  // namespace kavio
