// The conversion job with the real ffmpeg: the converter's exact arguments,
// every kind converting both kinds of Flash video, today's kinds from
// today's inputs (codecs by ffprobe, copies compared stream by stream),
// progress and pace, stop, failures, refusals before anything runs, existing
// outputs, file names that try to break out, a job outliving Kavio while the
// next run waits for it, and the queue: order, moves, removal, Stop moving
// on, and a restart in the middle of it.
#include "converter/conversion_job.h"
#include "converter/conversion_queue.h"
#include "converter/conversion_queue_model.h"
#include "converter/conversion_script.h"
#include "converter/converter_report.h"
#include "converter/output_kinds.h"
#include "core/paths.h"
#include "core/workspace.h"

#include "support/converter_media.h"
#include "support/event_wait.h"
#include "support/small_disk.h"
#include "support/test_files.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {
namespace {

using State = ConversionJob::State;
using test::FedInput;
using test::FlvCodecs;
using test::MakeFlv;
using test::ProbeFile;

bool Exists(const char *workspaceName)
{
    const QFileInfo info(Workspace::FilePath(workspaceName));
    return info.exists() || info.isSymLink();
}

// Polls as the window's timer does until the job ends (or a generous
// deadline passes, which fails the caller's checks), noting every new
// progress value on the way.
State RunToEnd(ConversionJob &job, QList<int> *progress = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const State state = job.Poll();
        if (state != State::Running)
            return state;
        if (progress && (progress->isEmpty() || progress->back() != job.Progress()))
            progress->append(job.Progress());
        if (std::chrono::steady_clock::now() > deadline)
            return state;
        QThread::msleep(20);
    }
}

template <typename Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// ------------------------------------------------------------ the arguments

struct ArgumentsCase {
    int kind;
    bool sameQuality;
    const char *options;
    const char *extension;
};

TEST(ConversionArguments, EveryKindAndQualityGivesItsOptionsAndOnlyAnAgreedReplaceGetsYes)
{
    const ArgumentsCase cases[] = {
        {KindAvi, true, "-f avi -q:v 1 -acodec libmp3lame -vcodec msmpeg4", ".avi"},
        {KindAvi, false, "-f avi -acodec libmp3lame -vcodec msmpeg4", ".avi"},
        {KindMpeg, true, "-q:v 1 -acodec mp2 -vcodec mpeg2video", ".mpg"},
        {KindMpeg, false, "-acodec mp2 -vcodec mpeg2video", ".mpg"},
        {KindWmv, true, "-q:v 1 -acodec libmp3lame -vcodec wmv2", ".wmv"},
        {KindWmv, false, "-acodec libmp3lame -vcodec wmv2", ".wmv"},
        {KindMov, true, "-crf 18", ".mov"},
        {KindMov, false, "", ".mov"},
        {KindMp4, true, "-crf 18 -acodec mp2", ".mp4"},
        {KindMp4, false, "-acodec mp2", ".mp4"},
        {Kind3gp, true, "-q:v 1 -acodec aac -vcodec mpeg4", ".3gp"},
        {Kind3gp, false, "-acodec aac -vcodec mpeg4", ".3gp"},
        {KindPsp, true, "-q:v 1 -acodec libmp3lame -vcodec mpeg4", ".psp"},
        {KindPsp, false, "-acodec libmp3lame -vcodec mpeg4", ".psp"},
        {KindMp4H264, true, "-c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac -b:a 256k -movflags +faststart -f mp4", ".mp4"},
        {KindMp4H264, false, "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart -f mp4", ".mp4"},
        {KindWebm, true, "-c:v libvpx-vp9 -crf 15 -b:v 0 -deadline good -cpu-used 2 -row-mt 1 -pix_fmt yuv420p "
                         "-c:a libopus -b:a 256k -f webm", ".webm"},
        {KindWebm, false, "-c:v libvpx-vp9 -crf 31 -b:v 0 -deadline good -cpu-used 2 -row-mt 1 -pix_fmt yuv420p "
                          "-c:a libopus -f webm", ".webm"},
        {KindMkvCopy, true, "-map 0 -map -0:s -map -0:d -c copy -f matroska", ".mkv"},
        {KindMkvCopy, false, "-map 0 -map -0:s -map -0:d -c copy -f matroska", ".mkv"},
        {KindMp3, true, "-map 0:a:0 -c:a libmp3lame -q:a 0 -f mp3", ".mp3"},
        {KindMp3, false, "-map 0:a:0 -c:a libmp3lame -f mp3", ".mp3"},
        {KindM4a, true, "-map 0:a:0 -c:a aac -b:a 256k -movflags +faststart -f ipod", ".m4a"},
        {KindM4a, false, "-map 0:a:0 -c:a aac -movflags +faststart -f ipod", ".m4a"},
    };
    for (const ArgumentsCase &c : cases) {
        for (const bool replace : {false, true}) {
            const QString output = QStringLiteral("/videos/out") + QLatin1String(c.extension);
            const QStringList expected =
                QStringList{"-nostdin", "-progress", "~tmp.prg", "-format_whitelist",
                            "flv,mov,matroska,avi,asf,mpeg,mpegts,ogg,mp3,wav", "-protocol_whitelist", "file", "-i",
                            "/videos/in.flv"}
                + QString::fromLatin1(c.options).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                + QStringList{replace ? "-y" : "-n", output};
            EXPECT_EQ(ConversionArguments(QStringLiteral("/videos/in.flv"), output, c.kind, c.sameQuality, replace),
                      expected)
                << "kind " << c.kind << (c.sameQuality ? " with" : " without") << " same quality";
        }
        EXPECT_EQ(QLatin1String(KindInfo(c.kind).Extension), QLatin1String(c.extension));
    }
    // Sound that is AAC already is copied into M4A, with or without same quality.
    for (const bool sameQuality : {false, true})
        EXPECT_EQ(ConversionArguments("/v/in.mp4", "/v/out.m4a", KindM4a, sameQuality, false, "aac").mid(9),
                  QStringList({"-map", "0:a:0", "-c:a", "copy", "-movflags", "+faststart", "-f", "ipod", "-n",
                               "/v/out.m4a"}));
    EXPECT_EQ(ConversionArguments("/v/in.mp4", "/v/out.mp4", KindMp4H264, false, false, "aac"),
              ConversionArguments("/v/in.mp4", "/v/out.mp4", KindMp4H264, false, false));
}

// The script, run by sh as the job runs it with a stand-in converter: the
// output's name is taken only on success, over a file there only when
// replacing was agreed, and the temporary file never stays behind.
TEST(ConversionScript, TheOutputsNameIsTakenOnlyOnSuccessAndTheTemporaryFileNeverStays)
{
    const struct {
        const char *what;
        const char *converter;  // writes its last argument, then ends so
        const char *before;     // what the output's place holds: "", "file" or "folder"
        bool replace;
        int status;
        const char *after;      // the output's content afterwards, "" for none
    } cases[] = {
        {"success", "echo new > \"$1\"", "", false, 0, "new\n"},
        {"success over a file, not agreed", "echo new > \"$1\"", "file", false, 1, "old\n"},
        {"success over a file, agreed", "echo new > \"$1\"", "file", true, 0, "new\n"},
        {"success over a folder, agreed", "echo new > \"$1\"", "folder", true, 1, ""},
        {"failure", "echo half > \"$1\"; exit 3", "", false, 3, ""},
        {"failure over a file, agreed", "echo half > \"$1\"; exit 3", "file", true, 3, "old\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("out put.mkv"));
        const QString temporary = TemporaryOutputName(output);
        EXPECT_EQ(temporary, dir.filePath(QStringLiteral("out put.kavio-converting.mkv")));
        if (QLatin1String(c.before) == QLatin1String("file"))
            test::Write(output, "old\n");
        else if (QLatin1String(c.before) == QLatin1String("folder"))
            QDir().mkdir(output);
        test::Write(dir.filePath(QStringLiteral("~tmp.sh")), ConversionScript());
        test::Write(dir.filePath(QStringLiteral("~tmp.cnv")), "");
        QProcess sh;
        sh.setWorkingDirectory(dir.path());
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("~tmp.sh"), temporary, output,
                                             c.replace ? QStringLiteral("replace") : QStringLiteral("keep"),
                                             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                             QString::fromLatin1(c.converter), QStringLiteral("cnvrt"), temporary});
        ASSERT_TRUE(sh.waitForFinished(10'000));
        EXPECT_EQ(sh.exitCode(), c.status);
        EXPECT_EQ(QFileInfo(output).isFile() ? test::ReadAll(output) : QByteArray(), QByteArray(c.after));
        EXPECT_FALSE(QFileInfo::exists(temporary));
        EXPECT_EQ(test::ReadAll(dir.filePath(QStringLiteral("~tmp.end"))).trimmed(), QByteArray::number(c.status));
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("~tmp.cnv"))));
    }
    // The first temporary name free is taken.
    QTemporaryDir dir;
    test::Write(dir.filePath(QStringLiteral("a.kavio-converting.mp4")), "someone's");
    EXPECT_EQ(TemporaryOutputName(dir.filePath(QStringLiteral("a.mp4"))),
              dir.filePath(QStringLiteral("a.kavio-converting (2).mp4")));
}

TEST(ConversionArguments, PathsAreAbsolute)
{
    // Run in the workspace a relative name would name another file, and
    // "-x" would read as an option.
    EXPECT_EQ(AbsolutePath(QStringLiteral("-x.flv")), QDir::currentPath() + QStringLiteral("/-x.flv"));
    EXPECT_EQ(AbsolutePath(QStringLiteral("/v/a b.flv")), QStringLiteral("/v/a b.flv"));
}

// Counts the openings of one file from the moment it is made.
class OpenWatch {
public:
    explicit OpenWatch(const QString &path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN), 0);
    }
    ~OpenWatch() { ::close(m_fd); }
    int Openings()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            m_openings += int(n / qsizetype(sizeof(inotify_event)));
        return m_openings;
    }

private:
    int m_fd;
    int m_openings = 0;
};

// A file named .flv that is a list of further files: FFmpeg's readers for
// such lists would open the segment. The input whitelists keep FFmpeg from
// it even when nothing looks at the file first.
TEST(ConversionArguments, TheConverterOpensNoFileAnInputNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString segment = dir.filePath(QStringLiteral("local.ts"));
    test::RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1", "-f", "mpegts",
                                            segment});
    const struct {
        const char *what;
        QByteArray text;
    } lists[] = {
        {"an HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + QFile::encodeName(segment)
                                + "\n#EXT-X-ENDLIST\n"},
        {"a concat list", "ffconcat version 1.0\nfile " + QFile::encodeName(segment) + "\n"},
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.what);
        const QString input = dir.filePath(QStringLiteral("list.flv"));
        test::Write(input, list.text);
        OpenWatch watch(segment);
        QProcess converter;
        converter.start(QStringLiteral("ffmpeg"),
                        ConversionArguments(input, dir.filePath(QStringLiteral("out.avi")), KindAvi, false, false)
                            .replaceInStrings(QStringLiteral("~tmp.prg"), dir.filePath(QStringLiteral("p"))));
        ASSERT_TRUE(converter.waitForFinished(60'000));
        EXPECT_NE(converter.exitCode(), 0);
        EXPECT_TRUE(converter.readAllStandardError().contains("Format not on whitelist"));
        EXPECT_EQ(watch.Openings(), 0);
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.avi"))));
    }
}

// --------------------------------------------------- names without a question

// The output of a conversion no one is asked about: beside the input, never
// a path in use, whatever the name holds.
TEST(FreeOutputName, TakesTheKindsExtensionOrTheFirstFreeNumberedName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&](const char *name) { return dir.filePath(QString::fromUtf8(name)); };
    test::Write(path("clip.mp4"), "the download");
    test::Write(path("taken.mp3"), "x");
    test::Write(path("taken (2).mp3"), "x");
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling.mkv")));
    test::Write(path("100% %1 %2.webm"), "x");
    const struct {
        const char *input;
        int kind;
        QStringList takenElsewhere;
        const char *expected;
    } cases[] = {
        {"clip.flv", KindMp3, {}, "clip.mp3"},
        {"clip.mp4", KindMp4H264, {}, "clip (2).mp4"},  // the download itself
        {"taken.flv", KindMp3, {}, "taken (3).mp3"},
        {"dangling.flv", KindMkvCopy, {}, "dangling (2).mkv"},
        {"queued.flv", KindM4a, {"queued.m4a", "queued (2).m4a"}, "queued (3).m4a"},
        {"100% %1 %2.webm", KindWebm, {}, "100% %1 %2 (2).webm"},
        {"no dot", KindAvi, {}, "no dot.avi"},
        {"two.dots.flv", KindMkvCopy, {}, "two.dots.mkv"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        QStringList taken;
        for (const QString &name : c.takenElsewhere)
            taken << dir.filePath(name);
        EXPECT_EQ(FreeOutputName(path(c.input), c.kind, [&](const QString &p) { return taken.contains(p); }),
                  path(c.expected));
    }
    EXPECT_EQ(FreeOutputName(path("full.flv"), KindMp3, [](const QString &) { return true; }), QString());
}

TEST(KindShortNames, NameEachKindOnceInAnyLetterCase)
{
    QSet<QString> names;
    for (int kind = 0; kind < OutputKindCount; ++kind) {
        const QString name = QString::fromLatin1(KindShortName(kind));
        names << name;
        EXPECT_EQ(KindOfShortName(name), kind);
        EXPECT_EQ(KindOfShortName(name.toUpper()), kind);
    }
    EXPECT_EQ(names.size(), OutputKindCount);
    EXPECT_EQ(KindOfShortName(QStringLiteral("mp4")), KindMp4H264);
    EXPECT_EQ(KindOfShortName(QStringLiteral("mkv")), KindMkvCopy);
    for (const char *unknown : {"", "flv", "mp4 ", ".mp4"})
        EXPECT_EQ(KindOfShortName(QLatin1String(unknown)), -1) << unknown;
}

// ------------------------------------------------------------- sizes, progress

TEST(FileSizes, AreCountedIn64BitsFromTheCurrentFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile big(dir.filePath(QStringLiteral("big.flv")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(5) << 30));  // sparse: no disk used
    big.close();
    EXPECT_EQ(FileSizeOf(big.fileName()), qint64(5) << 30);
    EXPECT_EQ(FileSizeOf(dir.filePath(QStringLiteral("none.flv"))), -1);
    EXPECT_EQ(FileSizeOf(dir.path()), 0);

    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_EQ(FileSizeOf(QStringLiteral("big.flv")), qint64(5) << 30);
    QDir::setCurrent(before);
}

TEST(Progress, ThePaceIsTheVideosTimeAgainstRealTimeOverTheLastSeconds)
{
    constexpr qint64 s = 1'000'000'000;  // ns
    PaceMeter meter;
    EXPECT_EQ(PaceText(meter.Pace(), 60'000'000, 0), QString());
    meter.Sample(0, 0);
    meter.Sample(s / 2, 1'600'000);
    EXPECT_EQ(meter.Pace(), std::nullopt) << "not before a second";
    meter.Sample(s, 3'200'000);
    meter.Sample(s + s / 10, 3'200'000);  // the same report read again
    EXPECT_EQ(PaceText(meter.Pace(), 134'400'000, 3'200'000), QStringLiteral("3.2x, 0:41 left"));
    EXPECT_EQ(PaceText(meter.Pace(), std::nullopt, 3'200'000), QStringLiteral("3.2x"));
    // A slower stretch shows within the window, not after the whole job.
    for (int second = 2; second <= 8; ++second)
        meter.Sample(second * s, 3'200'000 + (second - 1) * 500'000);
    EXPECT_EQ(PaceText(meter.Pace(), 3'600'000'000, 6'200'000), QStringLiteral("0.5x, 1:59:48 left"));
}

TEST(Progress, FollowsTimeWhenTheDurationIsKnownElseTheSizeIn64Bits)
{
    constexpr qint64 MiB = 1 << 20;
    struct Case {
        std::optional<qint64> duration, outTime;
        qint64 outputSize, expectedSize;
        int permille;
    } const cases[] = {
        {10'000'000, 2'500'000, 0, 0, 250},
        {10'000'000, std::nullopt, 5 * MiB, 10 * MiB, 0},  // no time reported yet
        {10'000'000, 10'400'000, 0, 0, 1000},               // past the banner's duration
        {std::nullopt, std::nullopt, 1200 * MiB, 4 * 600 * MiB, 500},
        {std::nullopt, 1'000'000, 3072 * MiB, 2400 * MiB, 1000},
        {std::nullopt, std::nullopt, -1, 2400 * MiB, 0},  // no output yet
        {std::nullopt, std::nullopt, 5 * MiB, 0, 0},      // an empty input
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressPermille(c.duration, c.outTime, c.outputSize, c.expectedSize), c.permille)
            << c.outputSize << " of " << c.expectedSize;
}

// ------------------------------------------------------------------ the job

class ConversionJobTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Workspace::Create();
        Workspace::WriteConverter();
    }

    void TearDown() override
    {
        m_job.Stop();
        Workspace::Clean();
    }

    QString Path(const QString &name) const { return m_dir.filePath(name); }

    // A Flash video of a few seconds, made once per test.
    QString Flv(FlvCodecs codecs = FlvCodecs::H264Aac, int seconds = 1)
    {
        const QString path = Path(QStringLiteral("source-%1-%2.flv").arg(int(codecs)).arg(seconds));
        if (!QFileInfo::exists(path))
            MakeFlv(path, codecs, seconds);
        return path;
    }

    QString Why() const { return m_job.ErrorLines().join(QLatin1Char('\n')); }

    QTemporaryDir m_dir;
    ConversionJob m_job;
};

struct Expected {
    const char *format;
    const char *brand;
    const char *video;  // nullptr: the input's, copied
    const char *audio;
};

// What the converter reads of a file's streams, packet by packet: equal for
// streams copied without a change of a byte.
QByteArray StreamHashes(const QString &path, const char *streams = "0")
{
    return test::RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", streams, "-c", "copy", "-f",
                                                    "streamhash", "-"});
}

// The index (moov) of an MP4 file comes before its data (mdat).
bool IndexAtTheFront(const QString &path)
{
    const QByteArray head = test::ReadAll(path).left(1 << 20);
    const qsizetype moov = head.indexOf("moov");
    return moov >= 0 && (head.indexOf("mdat") < 0 || moov < head.indexOf("mdat"));
}

class EveryKind : public ConversionJobTest, public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(EveryKind, ConvertsBothKindsOfFlashVideoIntoItsContainerAndCodecs)
{
    static const Expected expected[OutputKindCount] = {
        {"avi", "", "msmpeg4v3", "mp3"},
        {"mpeg", "", "mpeg2video", "mp2"},
        {"asf", "", "wmv2", "mp3"},
        {"mov,mp4,m4a,3gp,3g2,mj2", "qt  ", "h264", "aac"},
        {"mov,mp4,m4a,3gp,3g2,mj2", "isom", "h264", "mp3"},  // MP2 audio, named by MP4's shared tag
        {"mov,mp4,m4a,3gp,3g2,mj2", "3gp4", "mpeg4", "aac"},
        {"mov,mp4,m4a,3gp,3g2,mj2", "MSNV", "mpeg4", "mp3"},
        {"mov,mp4,m4a,3gp,3g2,mj2", "isom", "h264", "aac"},
        {"matroska,webm", "", "vp9", "opus"},
        {"matroska,webm", "", nullptr, nullptr},
        {"mp3", "", "", "mp3"},
        {"mov,mp4,m4a,3gp,3g2,mj2", "M4A ", "", "aac"},
    };
    const auto [kind, sameQuality] = GetParam();
    for (FlvCodecs codecs : {FlvCodecs::SorensonMp3, FlvCodecs::H264Aac}) {
        SCOPED_TRACE(codecs == FlvCodecs::SorensonMp3 ? "Sorenson and MP3" : "H.264 and AAC");
        const QString output = Path(QStringLiteral("out") + QLatin1String(KindInfo(kind).Extension));
        ASSERT_TRUE(m_job.Start({Flv(codecs), output, kind, sameQuality})) << Why().toStdString();
        ASSERT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
        EXPECT_EQ(m_job.Progress(), 1000);
        EXPECT_FALSE(Exists(Workspace::MarkerName));

        const test::Probe probe = ProbeFile(output);
        const test::Probe source = ProbeFile(Flv(codecs));
        EXPECT_EQ(probe.format, QLatin1String(expected[kind].format));
        EXPECT_EQ(probe.brand, QLatin1String(expected[kind].brand));
        EXPECT_EQ(probe.video, expected[kind].video ? QLatin1String(expected[kind].video) : source.video);
        EXPECT_EQ(probe.audio, expected[kind].audio ? QLatin1String(expected[kind].audio) : source.audio);
        EXPECT_GT(probe.seconds, 0.5);
        if (kind == KindMp4) {
            EXPECT_EQ(test::BareAudioCodec(output, m_dir.path()), QStringLiteral("mp2"));
        }
        if (kind == KindMkvCopy) {
            EXPECT_EQ(StreamHashes(output), StreamHashes(Flv(codecs)));
        }
        if (kind == KindMp4H264 || kind == KindM4a) {
            EXPECT_TRUE(IndexAtTheFront(output));
        }
        // AAC sound goes into M4A as it is.
        if (kind == KindM4a && codecs == FlvCodecs::H264Aac) {
            EXPECT_EQ(StreamHashes(output, "0:a"), StreamHashes(Flv(codecs), "0:a"));
        }
        QFile::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, testing::Combine(testing::Range(0, OutputKindCount), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>> &info) {
                             // MP4 twice: the seven's and today's.
                             return QString::fromLatin1(KindInfo(std::get<0>(info.param)).Extension)
                                        .mid(1)
                                        .toUpper()
                                        .toStdString()
                                    + (std::get<0>(info.param) == KindMp4H264 ? "H264" : "")
                                    + (std::get<1>(info.param) ? "SameQuality" : "DefaultQuality");
                         });

TEST_F(ConversionJobTest, ProgressFollowsTheConverterInSeveralStepsToTheEnd)
{
    // The input arrives in six parts. The converter reports at most every
    // half second, when it has something to convert: each part comes more
    // than half a second after the converter's last report, so that its
    // first bytes bring a report of its own, and the report moves part by part.
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 8)));
    ASSERT_TRUE(m_job.Start({Path(QStringLiteral("fed.flv")), Path(QStringLiteral("out.avi")), KindAvi, false}));
    const auto reports = [] { return test::ReadAll(Workspace::FilePath(Workspace::ProgressName)).count("progress="); };
    QList<int> progress;
    const auto note = [&] {
        ASSERT_EQ(m_job.Poll(), State::Running) << Why().toStdString();
        if (progress.isEmpty() || progress.back() != m_job.Progress())
            progress.append(m_job.Progress());
    };
    for (int part = 0; part < 6; ++part) {
        const qsizetype before = reports();
        input.Feed(input.Size() / 6 + 1);
        if (part > 0)
            ASSERT_TRUE(Eventually([&] { return reports() > before; })) << "no report after part " << part;
        note();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    input.Finish();
    ASSERT_EQ(RunToEnd(m_job, &progress), State::Completed) << Why().toStdString();
    EXPECT_EQ(m_job.Progress(), 1000);

    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    const QList<int> between = [&] {
        QList<int> values;
        for (int value : progress)
            if (value > 0 && value < 1000)
                values << value;
        return values;
    }();
    EXPECT_GE(between.size(), 3) << "progress seen: " << QStringList([&] {
        QStringList texts;
        for (int value : progress)
            texts << QString::number(value);
        return texts;
    }()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(ConversionJobTest, AStartWhileAJobRunsIsRefusedAndLeavesThatJobAlone)
{
    // Half the input: the job runs until the test feeds the rest.
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 8)));
    ASSERT_TRUE(m_job.Start({Path(QStringLiteral("fed.flv")), Path(QStringLiteral("out.mp4")), KindMp4, false}));
    input.Feed(input.Size() / 2);
    ASSERT_TRUE(Eventually([&] { return m_job.Poll() == State::Running && m_job.Progress() > 0; }));
    const pid_t group = m_job.ProcessGroup();

    EXPECT_FALSE(m_job.Start({Flv(), Path(QStringLiteral("other.avi")), KindAvi, false}));
    EXPECT_EQ(m_job.ProcessGroup(), group);
    EXPECT_TRUE(m_job.ErrorLines().isEmpty()) << Why().toStdString();
    EXPECT_TRUE(Exists(Workspace::MarkerName));

    input.FeedRest();
    input.Finish();
    EXPECT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
    EXPECT_TRUE(m_job.ErrorLines().isEmpty()) << Why().toStdString();
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("out.mp4"))).video, QStringLiteral("h264"));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("other.avi"))));
}

TEST_F(ConversionJobTest, StopEndsTheScriptAndTheConverterAndLeavesTheMarker)
{
    // Half the input, then none: the converter is mid-job for as long as the
    // test likes.
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 8)));
    ASSERT_TRUE(m_job.Start({Path(QStringLiteral("fed.flv")), Path(QStringLiteral("out.mp4")), KindMp4, false}));
    input.Feed(input.Size() / 2);
    const pid_t group = m_job.ProcessGroup();
    ASSERT_TRUE(Eventually([&] { return m_job.Poll() == State::Running && m_job.Progress() > 0; }));
    ASSERT_EQ(test::LiveProcessesInGroup(group), 2);  // the script and the converter

    m_job.Stop();
    EXPECT_FALSE(m_job.IsRunning());
    EXPECT_EQ(m_job.Poll(), State::Idle);
    EXPECT_TRUE(Eventually([&] { return test::LiveProcessesInGroup(group) == 0; }));
    EXPECT_TRUE(Exists(Workspace::MarkerName));
    EXPECT_FALSE(Exists(Workspace::BatchName));
    // The partial output stays, under its temporary name only.
    EXPECT_EQ(m_job.PartialOutput(), Path(QStringLiteral("out.kavio-converting.mp4")));
    EXPECT_TRUE(QFileInfo::exists(m_job.PartialOutput()));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.mp4"))));

    // The next job overwrites the marker and runs as usual.
    ASSERT_TRUE(m_job.Start({Flv(), Path(QStringLiteral("out.mp4")), KindMp4, false, true}));
    EXPECT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
    EXPECT_FALSE(Exists(Workspace::MarkerName));
}

TEST_F(ConversionJobTest, ACorruptInputFailsWithTheConvertersReasonEvenOverAnEarlierOutput)
{
    // A Flash video's header, then nothing a converter can read.
    const QString corrupt = Path(QStringLiteral("corrupt.flv"));
    test::Write(corrupt, QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13) + QByteArray(20'000, '\x5a'));
    // An output left by an earlier run, agreed to be replaced, is no sign of
    // this run's success.
    const QString earlier = Path(QStringLiteral("out.avi"));
    test::Write(earlier, "an earlier run's output");

    ASSERT_TRUE(m_job.Start({corrupt, earlier, KindAvi, false, true})) << Why().toStdString();
    EXPECT_EQ(RunToEnd(m_job), State::Failed);
    EXPECT_FALSE(m_job.IsRunning());
    ASSERT_FALSE(m_job.ErrorLines().isEmpty());
    EXPECT_EQ(m_job.ErrorLines(), QStringList{corrupt + QStringLiteral(": could not find codec parameters")});
    EXPECT_FALSE(Exists(Workspace::MarkerName));
}

TEST_F(ConversionJobTest, AnExistingOutputIsReplacedOnlyWhenAgreed)
{
    const QString output = Path(QStringLiteral("out.avi"));
    test::Write(output, "the user's own file");
    EXPECT_FALSE(m_job.Start({Flv(), output, KindAvi, false, false}));
    EXPECT_EQ(m_job.ErrorLines(), QStringList{QStringLiteral("%1 already exists.").arg(output)});
    EXPECT_EQ(test::ReadAll(output), QByteArray("the user's own file"));

    ASSERT_TRUE(m_job.Start({Flv(), output, KindAvi, false, true}));
    EXPECT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
    EXPECT_EQ(ProbeFile(output).video, QStringLiteral("msmpeg4v3"));
}

// What cannot be converted is refused before anything runs: no marker, no
// converter, no output, the input as it was.
TEST_F(ConversionJobTest, WhatCannotBeConvertedIsRefusedBeforeAnythingRuns)
{
    const QString source = Flv();
    const QByteArray sourceBytes = test::ReadAll(source);
    const QString segment = Path(QStringLiteral("local.ts"));
    test::RunTool(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1", "-f", "mpegts",
                                            segment});
    const QString playlist = Path(QStringLiteral("playlist.flv"));
    test::Write(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + QFile::encodeName(segment)
                              + "\n#EXT-X-ENDLIST\n");
    const QString page = Path(QStringLiteral("denied.flv"));
    test::Write(page, "<!DOCTYPE html><html><body>Access denied</body></html>");
    const QString unknown = Path(QStringLiteral("noise.flv"));
    test::Write(unknown, QByteArray(4096, '\0') + QByteArray(4096, '\x7f'));
    // The source reached again through a linked folder, and by a second hard link.
    ASSERT_TRUE(QFile::link(m_dir.path(), Path(QStringLiteral("linked"))));
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(Path(QStringLiteral("again.flv"))).constData()), 0);

    const QString sameFile =
        QStringLiteral("Cannot convert - the output file is the input file itself! Choose another output file.");
    const struct {
        const char *what;
        QString input, output, refusal;
    } cases[] = {
        {"a playlist named .flv", playlist, Path(QStringLiteral("p.avi")),
         QStringLiteral("Cannot convert - the file is a playlist, not a video!")},
        {"a web page", page, Path(QStringLiteral("w.avi")), QStringLiteral("Cannot convert - the file is a web page, not a video!")},
        {"bytes of no known kind", unknown, Path(QStringLiteral("u.avi")),
         QStringLiteral("Cannot convert - the file is not a video Kavio can read!")},
        {"the same path", source, source, sameFile},
        {"through a linked folder", source, Path(QStringLiteral("linked/")) + QFileInfo(source).fileName(), sameFile},
        {"a second hard link", source, Path(QStringLiteral("again.flv")), sameFile},
    };
    OpenWatch watch(segment);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ConversionJob::Request request{c.input, c.output, KindAvi, false, true};
        EXPECT_EQ(ConversionJob::Refusal(request), c.refusal);
        EXPECT_FALSE(m_job.Start(request));
        EXPECT_FALSE(m_job.IsRunning());
        EXPECT_EQ(m_job.ErrorLines(), QStringList{c.refusal});
        EXPECT_FALSE(Exists(Workspace::MarkerName));
        EXPECT_FALSE(Exists(Workspace::LogName));
    }
    EXPECT_EQ(watch.Openings(), 0);
    EXPECT_EQ(test::ReadAll(source), sourceBytes);
    for (const char *output : {"p.avi", "w.avi", "u.avi"})
        EXPECT_FALSE(QFileInfo::exists(Path(QLatin1String(output))));
    // A video named otherwise is a video.
    EXPECT_EQ(ConversionJob::Refusal({source, Path(QStringLiteral("fine.avi"))}), QString());
}

TEST_F(ConversionJobTest, AnOutputThatCannotBeMadeFailsWithTheConvertersReason)
{
    test::Write(Path(QStringLiteral("file")), {});
    ASSERT_TRUE(m_job.Start({Flv(), Path(QStringLiteral("file/out.avi")), KindAvi, false}));
    EXPECT_EQ(RunToEnd(m_job), State::Failed);
    EXPECT_EQ(m_job.ErrorLines(), QStringList{Path(QStringLiteral("file/out.avi")) + QStringLiteral(": Not a directory")});
}

TEST_F(ConversionJobTest, NamesThatTryToBreakOutConvertAndRunNothingElse)
{
    // The script runs in the workspace, so an injected command would leave
    // "ran" there; the test's own folder is checked as well.
    const QString trap = Path(QStringLiteral("ran"));
    const QString shell = QStringLiteral("touch ran");
    const QString names[] = {
        QStringLiteral("it's a 'quoted' clip"),
        QStringLiteral("$(") + shell + QStringLiteral(")"),
        QStringLiteral("`") + shell + QStringLiteral("`"),
        QStringLiteral("x; ") + shell + QStringLiteral("; y"),
        QStringLiteral("two  spaces and\ttab"),
        QStringLiteral("line\n") + shell + QStringLiteral("\nbreak"),
        QStringLiteral("-y -i -"),
        QStringLiteral("Vidéo ünïcödé 動画"),
        QStringLiteral("'; ") + shell + QStringLiteral("; echo '"),
    };
    const QString source = Flv();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // The names stand as the whole file name, folder names included.
        const QString folder = Path(QStringLiteral("in ") + name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString input = folder + QLatin1Char('/') + name + QStringLiteral(".flv");
        ASSERT_TRUE(QFile::copy(source, input));
        const QString output = folder + QStringLiteral("/out ") + name + QStringLiteral(".mp4");
        ASSERT_TRUE(m_job.Start({input, output, KindMp4, false}));
        ASSERT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
        EXPECT_EQ(ProbeFile(output).video, QStringLiteral("h264"));
    }
    // A name that starts with "-", given relative to the current folder.
    const QString before = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    ASSERT_TRUE(QFile::copy(source, QStringLiteral("-i.flv")));
    ASSERT_TRUE(m_job.Start({QStringLiteral("-i.flv"), QStringLiteral("-y.avi"), KindAvi, false}));
    EXPECT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
    QDir::setCurrent(before);
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("-y.avi"))).video, QStringLiteral("msmpeg4v3"));

    EXPECT_FALSE(QFileInfo::exists(trap));
    EXPECT_FALSE(QFileInfo::exists(Workspace::FilePath("ran")));
}

TEST_F(ConversionJobTest, ALaunchThatFailsEndsTheJobAtOnce)
{
    struct Case {
        const char *what;
        std::function<void()> breakIt;
        const char *reason;
    } const cases[] = {
        {"no converter in the workspace", [] { QFile::remove(Workspace::FilePath(Workspace::ConverterName)); },
         "The converter "},
        {"a script that cannot be written",
         [] {
             QFile::remove(Workspace::FilePath(Workspace::BatchName));
             QDir().mkdir(Workspace::FilePath(Workspace::BatchName));
         },
         "Cannot write "},
        {"a marker that cannot be written", [] { QDir().mkdir(Workspace::FilePath(Workspace::MarkerName)); },
         "Cannot write "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace::WriteConverter();
        c.breakIt();
        EXPECT_FALSE(m_job.Start({Flv(), Path(QStringLiteral("out.avi")), KindAvi, false}));
        EXPECT_FALSE(m_job.IsRunning());
        EXPECT_EQ(m_job.Poll(), State::Idle);
        ASSERT_EQ(m_job.ErrorLines().size(), 1);
        EXPECT_TRUE(m_job.ErrorLines().first().startsWith(QLatin1String(c.reason))) << Why().toStdString();
        EXPECT_FALSE(QFileInfo(Workspace::FilePath(Workspace::MarkerName)).isFile());
        QDir().rmdir(Workspace::FilePath(Workspace::BatchName));
        QDir().rmdir(Workspace::FilePath(Workspace::MarkerName));
    }
}

// ------------------------------------------------------- today's inputs

// A second of test pattern and tone in today's containers.
QString MakeMedia(const QString &path, const QStringList &codecs)
{
    QStringList arguments{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest"};
    test::RunTool(QStringLiteral("ffmpeg"), arguments + codecs + QStringList{path});
    return path;
}

TEST_F(ConversionJobTest, TodaysKindsTakeTodaysInputsCopyingWhatTheyMayAsItIs)
{
    const QString mp4 = MakeMedia(Path("in.mp4"), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    const QString webm = MakeMedia(Path("in.webm"), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"});
    const QString mp3 = MakeMedia(Path("in.mp3"), {"-vn", "-c:a", "libmp3lame"});
    const struct {
        QString input;
        int kind;
        const char *video, *audio;
        bool sameStreams;  // every stream copied as it is
        bool sameSound;    // the sound copied as it is
    } cases[] = {
        {mp4, KindMkvCopy, "h264", "aac", true, true},
        {webm, KindMkvCopy, "vp9", "opus", true, true},
        {mp4, KindM4a, "", "aac", false, true},
        {webm, KindM4a, "", "aac", false, false},
        {mp3, KindM4a, "", "aac", false, false},
        {webm, KindMp4H264, "h264", "aac", false, false},
        {mp4, KindWebm, "vp9", "opus", false, false},
        {mp4, KindMp3, "", "mp3", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((QFileInfo(c.input).fileName() + QStringLiteral(" to ") + KindInfo(c.kind).Caption).toStdString());
        const QString output = Path(QStringLiteral("out")) + QLatin1String(KindInfo(c.kind).Extension);
        ASSERT_TRUE(m_job.Start({c.input, output, c.kind, false, true})) << Why().toStdString();
        ASSERT_EQ(RunToEnd(m_job), State::Completed) << Why().toStdString();
        const test::Probe probe = ProbeFile(output);
        EXPECT_EQ(probe.video, QLatin1String(c.video));
        EXPECT_EQ(probe.audio, QLatin1String(c.audio));
        EXPECT_GT(probe.seconds, 1.5);
        if (c.sameStreams) {
            EXPECT_EQ(StreamHashes(output), StreamHashes(c.input));
        }
        EXPECT_EQ(StreamHashes(output, "0:a") == StreamHashes(c.input, "0:a"), c.sameSound);
    }
    // The sound's codec as the converter names it; none in a file without sound.
    EXPECT_EQ(FirstAudioCodec(Workspace::FilePath(Workspace::ConverterName), mp4), QStringLiteral("aac"));
    EXPECT_EQ(FirstAudioCodec(Workspace::FilePath(Workspace::ConverterName), webm), QStringLiteral("opus"));
    const QString silent = MakeMedia(Path("silent.mkv"), {"-an", "-c:v", "libx264"});
    EXPECT_EQ(FirstAudioCodec(Workspace::FilePath(Workspace::ConverterName), silent), QString());
    // A kind of sound alone from a file without sound says why.
    ASSERT_TRUE(m_job.Start({silent, Path("silent.mp3"), KindMp3, false}));
    EXPECT_EQ(RunToEnd(m_job), State::Failed);
    EXPECT_TRUE(Why().contains(QStringLiteral("matches no streams"))) << Why().toStdString();
}

// A full disk is said as such, not by the converter's last statistics, and
// leaves nothing under the output's name, nor the temporary file.
TEST_F(ConversionJobTest, AFullDiskIsSaidAsSuchAndLeavesNothingBehind)
{
    test::SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "no file system of the test's own can be mounted here";
    // All but a few bytes taken.
    QFile filler(disk.Path(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    filler.write(QByteArray(64 * 1024 - 512, 'f'));
    filler.close();
    const QString output = disk.Path(QStringLiteral("clip.mkv"));
    ASSERT_TRUE(m_job.Start({Flv(FlvCodecs::H264Aac, 4), output, KindMkvCopy, false})) << Why().toStdString();
    EXPECT_EQ(RunToEnd(m_job), State::Failed);
    EXPECT_EQ(Why(), QStringLiteral("Cannot write %1: no space left on device").arg(output));
    EXPECT_EQ(QDir(disk.Path(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("filler")});
}

// ---------------------------------------------------------------- the queue

class ConversionQueueTest : public ConversionJobTest {
protected:
    QString QueueFile() const { return Path(QStringLiteral("data/conversion-queue.json")); }

    static QStringList States(const ConversionQueue &queue)
    {
        QStringList states;
        for (const ConversionQueue::Entry &entry : queue.Entries())
            states << QFileInfo(entry.Request.Input).completeBaseName() + QLatin1Char(':')
                          + ConversionQueue::StateText(entry.State, 0).section(QLatin1Char(' '), 0, 0);
        return states;
    }

    ConversionJob::Request Request(const QString &input, const QString &name, int kind = KindMkvCopy)
    {
        return {input, Path(name) + QLatin1String(KindInfo(kind).Extension), kind, false, false};
    }
};

TEST_F(ConversionQueueTest, RunsOneAtATimeInOrderWithMovesRemovalAndStopMovingOn)
{
    FedInput fed(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 4)));
    const QString b = Flv(FlvCodecs::H264Aac, 1);
    const QString c = Flv(FlvCodecs::SorensonMp3, 1);
    ConversionQueue queue(QueueFile());
    QSignalSpy started(&queue, &ConversionQueue::Started);
    QSignalSpy ended(&queue, &ConversionQueue::Ended);
    queue.Add(Request(Path(QStringLiteral("fed.flv")), QStringLiteral("a"), KindAvi));  // runs until fed
    queue.Add(Request(b, QStringLiteral("b")));
    queue.Add(Request(c, QStringLiteral("c")));
    queue.Add(Request(b, QStringLiteral("d"), KindMp3));
    EXPECT_EQ(started.size(), 1);
    EXPECT_TRUE(queue.IsRunning());
    const QString bName = QFileInfo(b).completeBaseName();
    const QString cName = QFileInfo(c).completeBaseName();
    EXPECT_EQ(States(queue), QStringList({"fed:converting", bName + ":waiting", cName + ":waiting", bName + ":waiting"}));

    // Only what waits moves or goes; the running one stays.
    EXPECT_TRUE(queue.Move(3, -1));   // d before c
    EXPECT_FALSE(queue.Move(0, 1));   // running
    EXPECT_FALSE(queue.Move(3, 1));   // nowhere to go
    EXPECT_FALSE(queue.Remove(0));
    EXPECT_TRUE(queue.Remove(3));     // c
    EXPECT_EQ(queue.Entries().value(2).Request.Kind, KindMp3);
    EXPECT_EQ(queue.Entries().size(), 3);

    fed.Feed(fed.Size() / 2);
    ASSERT_TRUE(test::Settles([&] { return queue.Job().Progress() > 0; }, 60'000));
    // Stop ends the running one, silently, and the next starts.
    queue.StopCurrent();
    EXPECT_EQ(queue.Entries()[0].State, ConversionQueue::EntryState::Stopped);
    EXPECT_TRUE(queue.IsRunning());
    EXPECT_EQ(queue.RunningRow(), 1);
    ASSERT_TRUE(test::Settles([&] { return !queue.Busy(); }, 120'000));
    EXPECT_EQ(States(queue), QStringList({"fed:stopped", bName + ":done", bName + ":done"}));
    ASSERT_EQ(ended.size(), 2);  // not the stopped one
    EXPECT_TRUE(ended[0][1].toBool()) << "another one followed the first";
    EXPECT_FALSE(ended[1][1].toBool());
    EXPECT_EQ(started.size(), 3);
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("b.mkv"))).video, QStringLiteral("h264"));
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("d.mp3"))).audio, QStringLiteral("mp3"));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("c.mkv"))));
    fed.Finish();
}

// Kavio ends with one conversion running and two waiting: the running one
// goes on by itself, and the next run shows it running, waits for it, reads
// how it ended and goes on with the rest in their order.
TEST_F(ConversionQueueTest, IsKeptAcrossARestartAndGoesOnAfterTheJobThatOutlivedTheRun)
{
    FedInput fed(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 4)));
    const QString b = Flv(FlvCodecs::H264Aac, 1);
    pid_t script = 0;
    {
        ConversionQueue queue(QueueFile());
        queue.Add(Request(Path(QStringLiteral("fed.flv")), QStringLiteral("a"), KindMp4H264));
        queue.Add(Request(b, QStringLiteral("b")));
        queue.Add(Request(b, QStringLiteral("c"), KindM4a));
        script = queue.Job().ProcessGroup();
        fed.Feed(fed.Size() / 2);
        ASSERT_TRUE(test::Settles([&] { return queue.Job().Progress() > 0; }, 60'000));
    }  // Kavio ends

    ConversionQueue next(QueueFile());
    EXPECT_EQ(next.Load(), QString());
    const QString bName = QFileInfo(b).completeBaseName();
    EXPECT_EQ(States(next), QStringList({"fed:converting", bName + ":waiting", bName + ":waiting"}));
    // What waits runs once the user agrees (the window asks at start).
    EXPECT_EQ(next.Held(), 2);
    next.StartHeld();
    const ConversionQueueModel shown(next);
    EXPECT_EQ(shown.data(shown.index(0, ConversionQueueModel::ColumnState), Qt::DisplayRole).toString(),
              QStringLiteral("converting (started earlier)"));
    // The queue looks for the earlier job's end at each tick of its timer,
    // where it would start the next: after two of them nothing has started.
    int looks = 0;
    QObject::connect(next.findChild<QTimer *>(QStringLiteral("tmrFollow")), &QTimer::timeout, [&] { ++looks; });
    ASSERT_TRUE(test::Settles([&] { return looks >= 2; }, 60'000));
    EXPECT_FALSE(next.IsRunning());
    EXPECT_EQ(test::LiveProcessesInGroup(script), 2);

    fed.FeedRest();
    fed.Finish();
    ASSERT_TRUE(test::Settles([&] { return !next.Busy(); }, 120'000));
    EXPECT_EQ(States(next), QStringList({"fed:done", bName + ":done", bName + ":done"}));
    EXPECT_GT(ProbeFile(Path(QStringLiteral("a.mp4"))).seconds, 3.5);
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("c.m4a"))).audio, QStringLiteral("aac"));

    // And so on to a third run, which finds them all done.
    ConversionQueue third(QueueFile());
    third.Load();
    EXPECT_EQ(States(third), States(next));
}

// A kept queue is data: what waits in it is held until the user's word,
// replaces nothing, and an entry no user could have chosen is shown
// failed and never run.
TEST_F(ConversionQueueTest, AKeptQueueRunsOnlyOnTheUsersWordReplacesNothingAndRefusesWhatNoUserChose)
{
    const QString input = Flv(FlvCodecs::H264Aac, 1);
    const QString taken = Path(QStringLiteral("taken.mkv"));
    test::Write(taken, "the user's own file");
    const QString own = DataFolder() + QStringLiteral("download-list.mkv");
    const struct {
        QString input, output;
        const char *state;
    } kept[] = {
        {input, Path(QStringLiteral("fresh.mkv")), "waiting"},
        {input, taken, "waiting"},
        {QStringLiteral("relative.flv"), Path(QStringLiteral("r.mkv")), "failed"},
        {input, Path(QStringLiteral("a/../b.mkv")), "failed"},
        {input, Path(QStringLiteral("line\nbreak.mkv")), "failed"},
        {QStringLiteral("/dev/zero"), Path(QStringLiteral("zero.mkv")), "failed"},
        {input, own, "failed"},
        {input, GetTempDir() + QStringLiteral("kavXtmp/cnvrt.mkv"), "failed"},
    };
    QJsonArray conversions;
    for (const auto &c : kept)
        conversions.append(QJsonObject{{"input", c.input}, {"output", c.output}, {"kind", KindMkvCopy},
                                       {"sameQuality", false}, {"replaceOutput", true}, {"state", "waiting"}});
    QDir().mkpath(Path(QStringLiteral("data")));
    test::Write(QueueFile(), QJsonDocument(QJsonObject{{"kind", "kavio-conversion-queue"}, {"version", 1},
                                                       {"conversions", conversions}})
                                 .toJson());
    {
        ConversionQueue queue(QueueFile());
        EXPECT_EQ(queue.Load(), QString());
        EXPECT_EQ(queue.Held(), 2);
        for (int row = 0; row < int(std::size(kept)); ++row)
            EXPECT_EQ(ConversionQueue::StateText(queue.Entries()[row].State, 0).section(QLatin1Char(' '), 0, 0),
                      QLatin1String(kept[row].state)) << row;
        EXPECT_TRUE(queue.Entries()[2].Cause.value(0).startsWith(QStringLiteral("Not run: ")));
        QTest::qWait(200);  // the event loop turns: nothing starts unasked
        EXPECT_FALSE(queue.IsRunning());
        EXPECT_FALSE(queue.Busy());
        queue.StopHeld();
        EXPECT_EQ(queue.Entries()[0].State, ConversionQueue::EntryState::Stopped);
    }
    test::Write(QueueFile(), QJsonDocument(QJsonObject{{"kind", "kavio-conversion-queue"}, {"version", 1},
                                                       {"conversions", conversions}})
                                 .toJson());
    ConversionQueue queue(QueueFile());
    queue.Load();
    queue.StartHeld();
    ASSERT_TRUE(test::Settles([&] { return !queue.Busy(); }, 120'000));
    EXPECT_EQ(queue.Entries()[0].State, ConversionQueue::EntryState::Completed);
    EXPECT_EQ(ProbeFile(Path(QStringLiteral("fresh.mkv"))).video, QStringLiteral("h264"));
    EXPECT_EQ(queue.Entries()[1].State, ConversionQueue::EntryState::Failed);
    EXPECT_EQ(test::ReadAll(taken), "the user's own file");
    EXPECT_FALSE(QFileInfo::exists(own));
}

TEST_F(ConversionQueueTest, AKeptQueueThatCannotBeReadIsMovedAsideAndTheQueueStartsEmpty)
{
    QDir().mkpath(Path(QStringLiteral("data")));
    for (const QByteArray &damaged :
         {QByteArray("{ \"kind\": \"kavio-conversion-queue\", "), QByteArray("{\"kind\": \"something else\"}"),
          QByteArray("{\"kind\":\"kavio-conversion-queue\",\"version\":1,\"conversions\":[{\"input\":\"/a\","
                     "\"output\":\"/b\",\"kind\":99,\"state\":\"waiting\"}]}")}) {
        SCOPED_TRACE(damaged.toStdString());
        test::Write(QueueFile(), damaged);
        ConversionQueue queue(QueueFile());
        const QString said = queue.Load();
        EXPECT_TRUE(said.startsWith(QStringLiteral("The kept conversion queue could not be read."))) << said.toStdString();
        EXPECT_TRUE(queue.Entries().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(QueueFile()));
        const QStringList aside = QDir(Path(QStringLiteral("data"))).entryList({"conversion-queue-damaged-*.json"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::ReadAll(Path(QStringLiteral("data/")) + aside[0]), damaged);
        QFile::remove(Path(QStringLiteral("data/")) + aside[0]);
    }
}

// A job outlives the run that started it; the next run (here a fresh job
// object, and a clean-up that was not told of the job) leaves it and its
// files alone and waits for it with a clear message, then converts as usual.
TEST_F(ConversionJobTest, AJobLeftRunningAtExitFinishesByItselfAndTheNextRunWaitsForIt)
{
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::SorensonMp3, 4)));
    pid_t script = 0;
    {
        ConversionJob job;
        ASSERT_TRUE(job.Start({Path(QStringLiteral("fed.flv")), Path(QStringLiteral("out.wmv")), KindWmv, true}));
        input.Feed(input.Size() / 2);
        script = job.ProcessGroup();
        ASSERT_TRUE(Eventually([&] { return job.Poll() == State::Running && job.Progress() > 0; }));
    }  // Kavio's exit: the job object goes, then the workspace is cleaned
    Workspace::Clean(true);
    Workspace::Clean();  // the exit of a later run, which knows of no job
    for (const char *name : {Workspace::ConverterName, Workspace::BatchName, Workspace::MarkerName,
                             Workspace::ProgressName, Workspace::LogName})
        EXPECT_TRUE(Exists(name)) << name;

    const QString wait = QStringLiteral("A conversion started earlier is still running. Please wait until it has ended!");
    ConversionJob next;
    const ConversionJob::Request request{Flv(), Path(QStringLiteral("next.avi")), KindAvi, false};
    EXPECT_EQ(ConversionJob::Refusal(request), wait);
    EXPECT_FALSE(next.Start(request));
    EXPECT_EQ(next.ErrorLines(), QStringList{wait});
    EXPECT_TRUE(Exists(Workspace::MarkerName));
    EXPECT_EQ(test::LiveProcessesInGroup(script), 2);

    input.FeedRest();
    input.Finish();
    const int status = test::WaitForExit(script);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(Exists(Workspace::MarkerName));
    const test::Probe probe = ProbeFile(Path(QStringLiteral("out.wmv")));
    EXPECT_EQ(probe.video, QStringLiteral("wmv2"));
    EXPECT_GT(probe.seconds, 3.5);

    ASSERT_TRUE(next.Start(request)) << next.ErrorLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(RunToEnd(next), State::Completed);
}

}  // namespace
}  // namespace kavio
