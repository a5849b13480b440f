// Real playback in the real main window, under Xvfb (a video surface draws
// nothing offscreen): short files made by ffmpeg, FLV of both kinds and
// today's MP4, WEBM and MKV, a picture of a red left half and a blue right
// half with a tone, and an MP3 of the tone alone. The document is
// driven by the mouse and the keys as a user would; its state is read from
// its properties and what it shows from the screen.
#include "app/entry.h"
#include "app/main_frm.h"
#include "player/forms/player_tab.h"
#include "player/forms/tempo_stage.h"

#include "support/fake_message_box.h"
#include "support/event_wait.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>


// Readable texts in GoogleTest's messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

// A control of the window by its object name.
template <typename Widget>
Widget *Child(const QObject *root, const char *name)
{
    return root->findChild<Widget *>(QLatin1String(name));
}

using test::Settles;

constexpr int kWait = 30000;
constexpr qint64 kLengthMs = 6000;
// Seeks may land on the nearest key frame, one a second.
constexpr qint64 kSeekSlack = 1100;

struct VideoKind {
    const char *name;
    QStringList codecs;
    const char *extension = ".flv";
};

const VideoKind kKinds[] = {
    {"spark_mp3", {"-c:v", "flv", "-q:v", "3", "-c:a", "libmp3lame", "-ar", "44100"}},
    {"h264_aac", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
};

const VideoKind kTodaysKinds[] = {
    {"mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, ".mp4"},
    {"webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}, ".webm"},
    {"mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}, ".mkv"},
};

QString MakeVideo(const QString &folder, const VideoKind &kind)
{
    const QString path = folder + QLatin1Char('/') + QString::fromLatin1(kind.name) + QLatin1String(kind.extension);
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=red:s=320x240:r=25,"
                                    "drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                     QString::number(kLengthMs / 1000.0)};
    // A key frame every second, so that seeks land near where they aim.
    args << kind.codecs << QStringLiteral("-g") << QStringLiteral("25") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !QFileInfo(path).isFile())
        return {};
    return path;
}

// The share of a picture's pixels near red and near blue.
struct Colours {
    double red = 0;
    double blue = 0;
};

Colours Measure(const QImage &image)
{
    qint64 red = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
                ++red;
            else if (c.blue() > 180 && c.red() < 80 && c.green() < 80)
                ++blue;
        }
    }
    const double all = double(image.width()) * image.height();
    return {red / all, blue / all};
}

class Playback : public testing::TestWithParam<VideoKind> {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        for (const VideoKind &kind : kKinds)
            MakeVideo(folder->path(), kind);
        for (const VideoKind &kind : kTodaysKinds)
            MakeVideo(folder->path(), kind);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        video = folder->path() + QLatin1Char('/') + QString::fromLatin1(GetParam().name)
                + QLatin1String(GetParam().extension);
        ASSERT_TRUE(QFileInfo(video).isFile()) << "ffmpeg made no " << GetParam().name;
        mainFrm = CreateWindows();
        mainFrm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainFrm.get()));
        mainFrm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrm.get()));
        Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
    }

    void TearDown() override { mainFrm.reset(); }

    TPlayerTab &Tab() { return mainFrm->PlayerTab(); }
    QWidget *Surface() { return Tab().PlayerSurface; }
    // The view inside the surface, which the mouse reaches.
    QQuickView *View() { return Tab().PlayerView; }
    QQuickItem *Document() { return Tab().Document(); }
    QObject *Player() { return Document()->findChild<QObject *>(QStringLiteral("player")); }
    QQuickItem *Item(const char *name) { return Document()->findChild<QQuickItem *>(QLatin1String(name)); }
    qint64 Position() { return Player()->property("position").toLongLong(); }
    bool Playing() { return Document()->property("playing").toBool(); }
    QPoint Centre(QQuickItem *item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // A point on the seek track by the thumb's place, -72 to 72 from its
    // centre, whatever the track's length on the screen.
    QPoint OnSeekTrack(int place)
    {
        const double scale = Item("seekTrack")->property("scale").toDouble();
        return Centre(Item("seekTrack")) + QPoint(int(std::lround(place * scale)), 0);
    }

    void StartPlaying()
    {
        QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
        mainFrm->PlayerTab().PlayFile(video);
        ASSERT_TRUE(started.wait(kWait));
        ASSERT_TRUE(Document());
        ASSERT_TRUE(Settles([&] { return Playing() && Position() > 300; }));
    }

    // What the screen shows in the surface's picture area (above its bar).
    QImage Picture()
    {
        QWidget *surface = Surface();
        const QPoint origin = surface->mapToGlobal(QPoint(0, 0));
        const int barHeight = 44;
        return surface->screen()
            ->grabWindow(0, origin.x(), origin.y(), surface->width(), surface->height() - barHeight)
            .toImage();
    }

    void SaveScreen(const QString &what)
    {
        const QString path = QStringLiteral(KAVIO_SHOT_DIR "/player-%1-%2.png")
                                 .arg(QString::fromLatin1(GetParam().name), what);
        mainFrm->screen()->grabWindow(0).save(path);
    }

    static QTemporaryDir *folder;
    QString video;
    FakeMessageBox box;
    std::unique_ptr<TMainFrm> mainFrm;
};

QTemporaryDir *Playback::folder = nullptr;

TEST_P(Playback, PlaysPictureAndSoundAndFollowsThePosition)
{
    StartPlaying();
    EXPECT_NEAR(Document()->property("totalTime").toDouble(), kLengthMs / 1000.0, 0.3);
    EXPECT_TRUE(Player()->property("hasVideo").toBool());
    EXPECT_TRUE(Player()->property("hasAudio").toBool());

    ASSERT_TRUE(Settles([&] { return Document()->property("timeText").toString() != QStringLiteral("0:00:00"); }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^0:00:0[1-6]$"))
                    .match(Document()->property("timeText").toString())
                    .hasMatch());
    EXPECT_GT(Document()->property("percentage").toInt(), 0);
    EXPECT_GT(Document()->property("thumbPos").toDouble(), -72);

    // The picture's two halves fill the picture area.
    Colours shown;
    ASSERT_TRUE(Settles([&] { return (shown = Measure(Picture())).red > 0.3 && shown.blue > 0.3; }))
        << "red " << shown.red << ", blue " << shown.blue;
    SaveScreen(QStringLiteral("playing"));
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_P(Playback, TheSeekThumbAndStopMoveThePosition)
{
    StartPlaying();
    // Taken, dragged to the middle of the track and let go.
    QTest::mousePress(View(), Qt::LeftButton, {}, OnSeekTrack(-72));
    EXPECT_EQ(Document()->property("percentage").toInt(), 0);
    QTest::mouseMove(View(), OnSeekTrack(-20));
    QTest::mouseMove(View(), OnSeekTrack(0));
    EXPECT_EQ(Document()->property("percentage").toInt(), 50);
    EXPECT_EQ(Document()->property("timeText").toString(), QStringLiteral("0:00:03"));
    EXPECT_TRUE(Playing()) << "the button keeps the state the thumb was taken in";
    QTest::mouseRelease(View(), Qt::LeftButton, {}, OnSeekTrack(0));
    EXPECT_TRUE(Playing());
    ASSERT_TRUE(Settles([&] { return Position() >= kLengthMs / 2 - kSeekSlack; }));

    // To the end of the track: at the end, the play button shows and stays.
    QTest::mousePress(View(), Qt::LeftButton, {}, OnSeekTrack(0));
    QTest::mouseMove(View(), OnSeekTrack(80));
    EXPECT_EQ(Document()->property("percentage").toInt(), 100);
    EXPECT_TRUE(Document()->property("atEnd").toBool());
    EXPECT_FALSE(Playing());
    QTest::mouseRelease(View(), Qt::LeftButton, {}, OnSeekTrack(80));
    EXPECT_FALSE(Playing());

    // Play at the end starts from the beginning.
    QTest::mouseClick(View(), Qt::LeftButton, {}, Centre(Item("playButton")));
    EXPECT_TRUE(Playing());
    EXPECT_FALSE(Document()->property("atEnd").toBool());
    EXPECT_LT(Position(), kSeekSlack);
    ASSERT_TRUE(Settles([&] { return Position() > 300; }));

    // Near the end, let go while playing: it plays to the end and says so.
    QTest::mousePress(View(), Qt::LeftButton, {}, OnSeekTrack(65));
    QTest::mouseRelease(View(), Qt::LeftButton, {}, OnSeekTrack(65));
    ASSERT_TRUE(Settles([&] { return Document()->property("atEnd").toBool(); }));
    EXPECT_FALSE(Playing());
    EXPECT_EQ(Document()->property("percentage").toInt(), 100);

    QTest::mouseClick(View(), Qt::LeftButton, {}, Centre(Item("stopButton")));
    EXPECT_FALSE(Playing());
    EXPECT_EQ(Document()->property("thumbPos").toDouble(), -72);
    EXPECT_EQ(Document()->property("timeText").toString(), QStringLiteral("0:00:00"));
    ASSERT_TRUE(Settles([&] { return Position() == 0; }));
    QTest::qWait(1000);
    SaveScreen(QStringLiteral("stopped"));
}

TEST_P(Playback, KeysPauseResumeAndSeekFiveSeconds)
{
    StartPlaying();
    // A click on the picture gives the keys to the surface.
    Tab().btnLoadVideo->setFocus();
    QTest::mouseClick(View(), Qt::LeftButton, {}, QPoint(195, 150));
    ASSERT_TRUE(Settles([&] { return Surface()->hasFocus(); }));
    QTest::keyClick(Surface(), Qt::Key_Space);
    EXPECT_FALSE(Playing());
    ASSERT_TRUE(Settles([&] { return Player()->property("playbackState").toInt() == 2 /* paused */; }));
    const qint64 paused = Position();

    const qint64 ahead = std::min(paused + 5000, Player()->property("duration").toLongLong());
    QTest::keyClick(Surface(), Qt::Key_Right);
    ASSERT_TRUE(Settles([&] { return qAbs(Position() - ahead) < kSeekSlack; }));
    QTest::keyClick(Surface(), Qt::Key_Left);
    ASSERT_TRUE(Settles([&] { return qAbs(Position() - paused) < kSeekSlack; }));
    // Not past either end.
    QTest::keyClick(Surface(), Qt::Key_Left);
    ASSERT_TRUE(Settles([&] { return Position() == 0; }));
    QTest::keyClick(Surface(), Qt::Key_Right);
    QTest::keyClick(Surface(), Qt::Key_Right);
    ASSERT_TRUE(Settles([&] { return Position() > kLengthMs - kSeekSlack && Position() <= kLengthMs + 100; }));
    QTest::keyClick(Surface(), Qt::Key_Left);
    ASSERT_TRUE(Settles([&] { return Position() < kLengthMs - 5000 + kSeekSlack; }));
    EXPECT_FALSE(Playing());

    // Keys that reach the picture's own window (no window focused: the one
    // under the pointer gets them) act the same.
    QTest::keyClick(View(), Qt::Key_Space);
    EXPECT_TRUE(Playing());
    ASSERT_TRUE(Settles([&] { return Player()->property("playbackState").toInt() == 1 /* playing */; }));
}

TEST_P(Playback, TheVolumeFollowsItsSlider)
{
    StartPlaying();
    QQuickItem *panel = Item("volumePanel");
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(View(), Qt::LeftButton, {}, Centre(Item("volumeButton")));
    ASSERT_TRUE(panel->isVisible());

    QObject *audio = Document()->findChild<QObject *>(QStringLiteral("audio"));
    const QPoint middle = Centre(Item("volumeTrack"));
    const struct {
        int offset;  // from the track's middle; -60 is the top
        int volume;
    } steps[] = {{-60, 100}, {60, 0}, {90, 0}, {0, 50}, {-30, 75}, {-100, 100}};
    QTest::mousePress(View(), Qt::LeftButton, {}, middle);
    for (const auto &step : steps) {
        QTest::mouseMove(View(), middle + QPoint(0, step.offset));
        EXPECT_EQ(Document()->property("volume").toInt(), step.volume) << step.offset;
        EXPECT_NEAR(audio->property("volume").toDouble(), step.volume / 100.0, 1e-6) << step.offset;
    }
    QTest::mouseRelease(View(), Qt::LeftButton, {}, middle + QPoint(0, -100));
    EXPECT_TRUE(Playing());
}

TEST_P(Playback, ADoubleClickOnThePictureGoesFullScreenAndEscapeComesBack)
{
    StartPlaying();
    const QPointer<QQuickItem> document = Document();
    const QRect onThePage = Surface()->geometry();
    QTest::mouseDClick(View(), Qt::LeftButton, {}, QPoint(195, 150));
    ASSERT_TRUE(Settles([&] { return Tab().IsFullScreen(); }));
    ASSERT_TRUE(Settles([&] { return Surface()->geometry() == Surface()->screen()->geometry(); }));
    Colours shown;
    const bool drawn = Settles([&] { return (shown = Measure(Picture())).red > 0.2 && shown.blue > 0.2; });
    SaveScreen(QStringLiteral("full-screen"));
    ASSERT_TRUE(drawn) << "red " << shown.red << ", blue " << shown.blue;

    QTest::keyClick(Surface(), Qt::Key_Escape);
    ASSERT_TRUE(Settles([&] { return !Tab().IsFullScreen(); }));
    EXPECT_EQ(Surface()->parentWidget(), &mainFrm->PlayerTab());
    EXPECT_EQ(Surface()->geometry(), onThePage);
    EXPECT_EQ(Document(), document.data()) << "the same video plays on";
    EXPECT_TRUE(Playing());
    ASSERT_TRUE(Settles([&] { return (shown = Measure(Picture())).red > 0.3 && shown.blue > 0.3; }))
        << "red " << shown.red << ", blue " << shown.blue;
    SaveScreen(QStringLiteral("back"));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Playback, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<VideoKind> &info) {
                             return std::string(info.param.name);
                         });

// Today's kinds play the same; the seek bar tells the time under the
// pointer, S saves the picture as PNG, and at full screen the seek bar
// spans the width.
class TodaysKind : public Playback {};

TEST_P(TodaysKind, PlaysWithTheTimeUnderThePointerASnapshotAndAWideSeekBarAtFullScreen)
{
    StartPlaying();
    EXPECT_EQ(Player()->property("source").toUrl().fileName(),
              QStringLiteral("content") + QLatin1String(GetParam().extension));
    EXPECT_NEAR(Document()->property("totalTime").toDouble(), kLengthMs / 1000.0, 0.3);
    EXPECT_TRUE(Player()->property("hasVideo").toBool());
    EXPECT_TRUE(Player()->property("hasAudio").toBool());
    Colours shown;
    ASSERT_TRUE(Settles([&] { return (shown = Measure(Picture())).red > 0.3 && shown.blue > 0.3; }))
        << "red " << shown.red << ", blue " << shown.blue;

    // At double speed the video's time runs twice as fast as at its own,
    // through the sound stage that keeps the pitch. Both paces are taken the
    // same way on the same machine: a busy one slows them alike.
    EXPECT_GT(TempoStagesMade(), 0);
    const auto pace = [&] {
        const qint64 from = Position();
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(1000);
        return double(Position() - from) / double(clock.elapsed());
    };
    // From the start again, so that both paces fit into the six seconds.
    QMetaObject::invokeMethod(Player(), "setPosition", Q_ARG(qint64, 0));
    ASSERT_TRUE(Settles([&] { return Position() > 0 && Position() < 1000; }));
    const double normal = pace();
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(Surface(), Qt::Key_BracketRight);
    ASSERT_DOUBLE_EQ(Player()->property("playbackRate").toDouble(), 2.0);
    QTest::qWait(300);  // at least that long for the new rate to reach the sound
    const double fast = pace();
    EXPECT_GT(fast, 1.5 * normal) << fast << " against " << normal;
    EXPECT_LT(fast, 2.5 * normal) << fast << " against " << normal;
    for (int step = 0; step < 4; ++step)
        QTest::keyClick(Surface(), Qt::Key_BracketLeft);
    QMetaObject::invokeMethod(Player(), "setPosition", Q_ARG(qint64, 500));

    // Three quarters along the track: three quarters of six seconds.
    QTest::mouseMove(View(), OnSeekTrack(-72));
    QTest::mouseMove(View(), OnSeekTrack(36));
    QQuickItem *tip = Item("seekTip");
    ASSERT_TRUE(Settles([&] { return tip->isVisible(); }));
    EXPECT_EQ(Document()->property("hoverText").toString(), QStringLiteral("0:00:04"));
    QTest::qWait(300);  // drawn on the screen
    SaveScreen(QStringLiteral("playing"));
    QTest::mouseMove(View(), QPoint(195, 100));
    ASSERT_TRUE(Settles([&] { return !tip->isVisible(); }));

    // S: the picture at its own size, red left and blue right.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    QDir(pictures).removeRecursively();
    Tab().btnLoadVideo->setFocus();
    QTest::mouseClick(View(), Qt::LeftButton, {}, QPoint(195, 150));
    ASSERT_TRUE(Settles([&] { return Surface()->hasFocus(); }));
    QTest::keyClick(Surface(), Qt::Key_S);
    const QStringList saved = QDir(pictures).entryList({QStringLiteral("%1 0-00-0?.png").arg(GetParam().name)});
    ASSERT_EQ(saved.size(), 1) << QDir(pictures).entryList().join(QLatin1Char(' ')).toStdString();
    const QImage snapshot(QDir(pictures).filePath(saved[0]));
    EXPECT_EQ(snapshot.size(), QSize(320, 240));
    const Colours taken = Measure(snapshot);
    EXPECT_GT(taken.red, 0.4);
    EXPECT_GT(taken.blue, 0.4);

    const qreal trackOnThePage = Item("seekTrack")->width();
    QTest::mouseDClick(View(), Qt::LeftButton, {}, QPoint(195, 150));
    ASSERT_TRUE(Settles([&] { return Tab().IsFullScreen(); }));
    ASSERT_TRUE(Settles([&] { return Item("seekTrack")->width() > Surface()->width() / 2.0; }))
        << Item("seekTrack")->width() << " of " << Surface()->width();
    // The ends of the track are still the start and the end.
    QTest::mouseClick(View(), Qt::LeftButton, {}, OnSeekTrack(72));
    EXPECT_EQ(Document()->property("percentage").toInt(), 100);
    SaveScreen(QStringLiteral("full-screen"));
    QTest::keyClick(Surface(), Qt::Key_Escape);
    ASSERT_TRUE(Settles([&] { return !Tab().IsFullScreen(); }));
    EXPECT_TRUE(Settles([&] { return Item("seekTrack")->width() == trackOnThePage; }))
        << Item("seekTrack")->width() << " after " << trackOnThePage;
}

INSTANTIATE_TEST_SUITE_P(Today, TodaysKind, testing::ValuesIn(kTodaysKinds),
                         [](const testing::TestParamInfo<VideoKind> &info) {
                             return std::string(info.param.name);
                         });

// A video with two chapters and English subtitles in it, and German ones
// beside it (clip.de.srt): the seek bar marks where the second chapter
// begins and its tip names the chapter under the pointer; the first track
// shows over the picture, V takes the next and then none.
class ChaptersAndSubtitles : public Playback {
protected:
    static void SetUpTestSuite()
    {
        Playback::SetUpTestSuite();
        const QString d = folder->path();
        const VideoKind plain{"plain", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, ".mp4"};
        const QString base = MakeVideo(d, plain);
        QFile english(d + "/en.srt");
        english.open(QIODevice::WriteOnly);
        english.write("1\n00:00:00,000 --> 00:00:03,000\nHello there\n\n2\n00:00:03,500 --> 00:00:05,000\n<i>Later</i>\n");
        english.close();
        QFile german(d + "/chaptered.de.srt");
        german.open(QIODevice::WriteOnly);
        german.write("1\r\n00:00:00,000 --> 00:00:03,000\r\nHallo\r\n");
        german.close();
        QFile chapters(d + "/chapters.txt");
        chapters.open(QIODevice::WriteOnly);
        chapters.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=6000\ntitle=Main part\n");
        chapters.close();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-loglevel", "error", "-y", "-i", base, "-i", d + "/en.srt", "-i", d + "/chapters.txt", "-map", "0",
                      "-map", "1", "-map_chapters", "2", "-c", "copy", "-c:s", "mov_text", "-metadata:s:s:0",
                      "language=eng", d + "/chaptered.mp4"});
        ffmpeg.waitForFinished(60000);
    }
};

TEST_P(ChaptersAndSubtitles, TheSeekBarMarksTheChaptersAndVChoosesTheSubtitles)
{
    StartPlaying();
    ASSERT_TRUE(Settles([&] { return Document()->property("subtitleTracks").toList().size() == 2; }));
    const QVariantList chapters = Document()->property("chapters").toList();
    ASSERT_EQ(chapters.size(), 2);
    EXPECT_EQ(chapters[1].toMap().value("title").toString(), QStringLiteral("Main part"));
    EXPECT_NEAR(chapters[1].toMap().value("start").toDouble(), 2.0, 0.01);
    QStringList tracks;
    for (const QVariant &track : Document()->property("subtitleTracks").toList())
        tracks << track.toMap().value("name").toString();
    EXPECT_EQ(tracks, (QStringList{"eng", "de"}));
    EXPECT_EQ(Document()->property("subtitleTrack").toInt(), 0);

    // One mark, a third along the track: the first chapter begins at its start.
    int marks = 0;
    for (QQuickItem *mark : Item("seekTrack")->childItems()) {
        if (mark->objectName() != QLatin1String("chapterMark") || !mark->isVisible())
            continue;
        ++marks;
        const QQuickItem *track = Item("seekTrack");
        const double length = track->property("length").toDouble();
        EXPECT_NEAR(mark->x() + 1 - 7, length / 3, 2.0);
    }
    EXPECT_EQ(marks, 1);
    QTest::mouseMove(View(), OnSeekTrack(-72));
    QTest::mouseMove(View(), OnSeekTrack(30));  // four and a quarter seconds in
    ASSERT_TRUE(Settles([&] { return Item("seekTip")->isVisible(); }));
    EXPECT_EQ(Document()->property("hoverText").toString(), QStringLiteral("0:00:04  Main part"));
    QTest::mouseMove(View(), QPoint(195, 100));

    // Stopped at the start: the first cue, on the screen.
    Surface()->setFocus();
    QTest::keyClick(Surface(), Qt::Key_X);
    ASSERT_TRUE(Settles([&] { return Document()->property("subtitleText").toString() == QStringLiteral("Hello there"); }));
    EXPECT_TRUE(Item("subtitle")->isVisible());
    QTest::qWait(300);  // drawn on the screen
    SaveScreen(QStringLiteral("subtitles"));
    struct Step {
        int track;
        const char *text;
        const char *note;
    };
    for (const Step &step : {Step{1, "Hallo", "Subtitles: de"}, Step{-1, "", "Subtitles off"},
                             Step{0, "Hello there", "Subtitles: eng"}}) {
        SCOPED_TRACE(step.note);
        QTest::keyClick(Surface(), Qt::Key_V);
        EXPECT_EQ(Document()->property("subtitleTrack").toInt(), step.track);
        EXPECT_EQ(Document()->property("subtitleText").toString(), QString::fromLatin1(step.text));
        EXPECT_EQ(Document()->property("note").toString(), QString::fromLatin1(step.note));
    }
    // The markup of a cue is not shown.
    QVariant later;
    QMetaObject::invokeMethod(Document(), "cueAt", Q_RETURN_ARG(QVariant, later), Q_ARG(QVariant, 4.0));
    EXPECT_EQ(later.toString(), QStringLiteral("Later"));
}

INSTANTIATE_TEST_SUITE_P(Chaptered, ChaptersAndSubtitles,
                         testing::Values(VideoKind{"chaptered", {}, ".mp4"}),
                         [](const testing::TestParamInfo<VideoKind> &info) { return std::string(info.param.name); });


// Sound alone plays behind a still card with its title.
TEST(SoundFile, PlaysBehindAStillCardWithItsTitle)
{
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("A Song.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "6",
                                            "-c:a", "libmp3lame", song});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    FakeMessageBox box;
    std::unique_ptr<TMainFrm> mainFrm = CreateWindows();
    mainFrm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainFrm.get()));
    Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
    QSignalSpy started(&mainFrm->PlayerTab(), &TPlayerTab::MovieStarted);
    mainFrm->PlayerTab().PlayFile(song);
    ASSERT_TRUE(started.wait(kWait));
    QQuickItem *document = mainFrm->PlayerTab().Document();
    QQuickItem *card = document->findChild<QQuickItem *>(QStringLiteral("soundCard"));
    ASSERT_TRUE(card);
    ASSERT_TRUE(Settles([&] { return card->isVisible() && document->property("playing").toBool(); }));
    ASSERT_TRUE(Settles([&] {
        return document->findChild<QObject *>(QStringLiteral("player"))->property("position").toLongLong() > 500;
    }));
    EXPECT_EQ(document->findChild<QQuickItem *>(QStringLiteral("soundTitle"))->property("text").toString(),
              QStringLiteral("A Song"));
    QTest::qWait(500);
    mainFrm->screen()->grabWindow(0).save(QStringLiteral(KAVIO_SHOT_DIR "/player-sound-file.png"));
    EXPECT_TRUE(box.shown.isEmpty());
}

}  // namespace
}  // namespace kavio
