// The conversion job with the real ffmpeg: the converter's exact arguments,
// every kind converting both kinds of Flash video, progress, stop, failures,
// refusals before anything runs, existing outputs, file names that try to
// break out, and a job outliving Kavio while the next run waits for it.
#include "converter/conversion_job.h"
#include "converter/conversion_script.h"
#include "converter/converter_report.h"
#include "converter/output_kinds.h"
#include "core/workspace.h"

#include "support/converter_media.h"
#include "support/test_files.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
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

// Polls for a while without waiting on the job's end.
void PollFor(ConversionJob &job, std::chrono::milliseconds span, QList<int> *progress)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(job.Poll(), State::Running) << job.ErrorLines().join(QLatin1Char('\n')).toStdString();
        if (progress->isEmpty() || progress->back() != job.Progress())
            progress->append(job.Progress());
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
    // The script never holds a name: the converter and its arguments are its own.
    EXPECT_EQ(ConversionScript(), QByteArray("\"$@\"\nstatus=$?; rm -f '~tmp.cnv'; exit $status\n"));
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
    const char *video;
    const char *audio;
};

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
        EXPECT_EQ(probe.format, QLatin1String(expected[kind].format));
        EXPECT_EQ(probe.brand, QLatin1String(expected[kind].brand));
        EXPECT_EQ(probe.video, QLatin1String(expected[kind].video));
        EXPECT_EQ(probe.audio, QLatin1String(expected[kind].audio));
        EXPECT_GT(probe.seconds, 0.5);
        if (kind == KindMp4) {
            EXPECT_EQ(test::BareAudioCodec(output, m_dir.path()), QStringLiteral("mp2"));
        }
        QFile::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, testing::Combine(testing::Range(0, OutputKindCount), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>> &info) {
                             return QString::fromLatin1(KindInfo(std::get<0>(info.param)).Extension)
                                        .mid(1)
                                        .toUpper()
                                        .toStdString()
                                    + (std::get<1>(info.param) ? "SameQuality" : "DefaultQuality");
                         });

TEST_F(ConversionJobTest, ProgressFollowsTheConverterInSeveralStepsToTheEnd)
{
    // The input arrives in six parts, each after the converter's half
    // second between reports, so its report moves part by part.
    FedInput input(Path(QStringLiteral("fed.flv")), test::ReadAll(Flv(FlvCodecs::H264Aac, 8)));
    ASSERT_TRUE(m_job.Start({Path(QStringLiteral("fed.flv")), Path(QStringLiteral("out.avi")), KindAvi, false}));
    QList<int> progress;
    for (int part = 0; part < 6; ++part) {
        input.Feed(input.Size() / 6 + 1);
        PollFor(m_job, std::chrono::milliseconds(700), &progress);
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
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("out.mp4"))));  // the partial output stays

    // The next job overwrites the marker and runs as usual (replacing the
    // partial output, as the user agreed).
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
    ASSERT_TRUE(m_job.Start({Flv(), output, KindAvi, false, false}));
    EXPECT_EQ(RunToEnd(m_job), State::Failed);
    EXPECT_EQ(m_job.ErrorLines().value(0), QStringLiteral("File '%1' already exists. Exiting.").arg(output));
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
