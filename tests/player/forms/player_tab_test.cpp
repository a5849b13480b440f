// The Player tab in the real main window, offscreen: the checks of the
// list's Play, the slots and the counter, Copy To and the start-up load, the
// files it refuses to hand to GStreamer, with the message box and the
// pickers answered by fakes. A video surface draws nothing offscreen; what
// it shows is tested under Xvfb.
#include "downloads/forms/downloader_tab.h"
#include "app/entry.h"
#include "app/main_frm.h"
#include "core/download_item.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "player/forms/player_tab.h"
#include "player/play_positions.h"
#include "player/play_slots.h"

#include "support/fake_message_box.h"
#include "support/event_wait.h"
#include "support/fake_platform.h"
#include "support/temp_home.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QGroupBox>
#include <QProcess>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <sys/mount.h>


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

using test::ReadAll;
using test::Write;

using test::Settles;

using test::FakePickers;

constexpr int kWait = 30000;

const QString kMediaFilter = QStringLiteral(
    "Video and sound files (*.flv *.mp4 *.m4v *.webm *.mkv *.mov *.avi *.mpg *.mpeg *.wmv *.3gp *.mp3 *.m4a)"
    ";;FLV files (*.flv);;All files (*)");

// The Flash video in a slot.
QString SlotVideo(int counter)
{
    return PlaySlots::SlotOf(counter).Folder + QStringLiteral("content.flv");
}

// An FLV file's first bytes and then nothing of a video: handed to
// GStreamer, which finds nothing it can play in them.
const QByteArray kVideo("FLV\x01\x05\0\0\0\x09 not really a video", 28);
const QByteArray kOtherVideo("FLV\x01\x05\0\0\0\x09 another video", 23);

// Makes a short real video with ffmpeg; empty when it cannot.
QString MakeVideo(const QString &path, const QStringList &input)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                       QStringLiteral("error"), QStringLiteral("-y")}
                                               + input + QStringList{path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
}

QByteArray Resource(const QString &name)
{
    return ReadAll(name);
}

class PlayerTab : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        video = dir.filePath(QStringLiteral("clip.flv"));
        Write(video, kVideo);
    }

    void TearDown() override
    {
        mainFrm.reset();
        QDir(Workspace::Folder()).removeRecursively();
    }

    void Start()
    {
        mainFrm = CreateWindows();
        mainFrm->show();
    }

    TPlayerTab &Tab() { return mainFrm->PlayerTab(); }

    // An item of the download list, selected.
    DownloadItemPtr SelectItem(bool downloading, VideoFormat format, bool downloaded, const QString &path)
    {
        auto item = std::make_shared<TDownloadItem>();
        item->Name = QStringLiteral("item%1").arg(mainFrm->DownloaderTab().List().Count());
        item->Downloading = downloading;
        item->Format = format;
        item->Downloaded = downloaded;
        item->FilePath = path;
        mainFrm->DownloaderTab().List().AddItem(item);
        Child<QTableView>(mainFrm.get(), "lvDownloader")->clearSelection();
        Child<QTableView>(mainFrm.get(), "lvDownloader")->selectRow(mainFrm->DownloaderTab().List().Count() - 1);
        return item;
    }

    // Runs a play request and waits until its video is in its slot and the
    // surface has been started.
    template <typename Request>
    void PlayAndWait(Request request)
    {
        QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
        request();
        ASSERT_TRUE(started.wait(kWait));
    }

    // Runs a play request that the tab refuses and returns the reason it
    // gives; empty when it played instead.
    template <typename Request>
    QString RefusedFor(Request request)
    {
        QSignalSpy refused(&Tab(), &TPlayerTab::MovieRefused);
        QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
        request();
        if (!Settles([&] { return !refused.isEmpty() || !started.isEmpty(); }, kWait) || refused.isEmpty())
            return {};
        return refused[0][0].toString();
    }

    // The source the document handed to the media framework: empty while
    // it opened nothing.
    QUrl FrameworkSource()
    {
        const QObject *player = Tab().Document()->findChild<QObject *>(QStringLiteral("player"));
        return player ? player->property("source").toUrl() : QUrl(QStringLiteral("no-player"));
    }

    // Runs Copy To with the picker's answer and waits for its copy's end.
    void CopyToAndWait(const QString &answer)
    {
        QSignalSpy copied(&Tab().Placer(), &VideoPlacer::CopiedOut);
        pickers.answers << answer;
        Tab().btnCopyTo->click();
        ASSERT_TRUE(copied.wait(kWait));
    }

    QString SourceFile() const { return mainFrm->PlayerTab().PlayerView->source().toLocalFile(); }

    QTemporaryDir dir;
    QString video;
    FakeMessageBox box;
    FakePickers pickers;
    std::unique_ptr<TMainFrm> mainFrm;
};

TEST_F(PlayerTab, SurfaceAndButtonsHaveTheirPlaces)
{
    Start();
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->widget(2), &mainFrm->PlayerTab());
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->tabText(2), QStringLiteral(" Flash Video Player "));
    EXPECT_EQ(Tab().PlayerSurface->parentWidget(), &mainFrm->PlayerTab());
    Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
    QApplication::processEvents();
    // Its place at the standard size, where it takes the room the page has;
    // it grows with the window.
    EXPECT_EQ(Tab().PlayerSurface->pos(), QPoint(9, 10));
    EXPECT_GE(Tab().PlayerSurface->width(), 390);
    EXPECT_GE(Tab().PlayerSurface->height(), 340);
    const QSize standard = Tab().PlayerSurface->size();
    mainFrm->resize(mainFrm->size() + QSize(200, 100));
    QApplication::processEvents();
    EXPECT_EQ(Tab().PlayerSurface->size(), standard + QSize(200, 100));
    EXPECT_EQ(Tab().btnLoadVideo->text(), QStringLiteral("Load Video ..."));
    EXPECT_EQ(Tab().btnCopyTo->text(), QStringLiteral("Copy To ..."));
    EXPECT_EQ(Tab().btnLoadVideo->parentWidget(), Tab().gbControl);
    EXPECT_GT(Tab().gbControl->x(), Tab().PlayerSurface->geometry().right());
    const QAction *entry = mainFrm->findChild<QAction *>(QStringLiteral("mnuPlayVideo"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("&Play Video"));
}

TEST_F(PlayerTab, ListPlayChecksSelectionThenDownloadingThenFormatThenDownloaded)
{
    Start();
    const struct {
        bool select;
        bool downloading;
        VideoFormat format;
        bool downloaded;
        const char *message;
    } cases[] = {
        {false, false, FormatFlv, true, "Please select a file!"},
        {true, true, FormatWmv, false, "Cannot play now - downloading the file!"},
        {true, true, FormatFlv, true, "Cannot play now - downloading the file!"},
        {true, false, VideoFormat(FormatLast + 1), true,
         "Can play only FLV files! Please find an external player to play the file or convert it to FLV."},
        {true, false, VideoFormat(FormatLast + 1), false,
         "Can play only FLV files! Please find an external player to play the file or convert it to FLV."},
        {true, false, FormatFlv, false, "Cannot play - first need to download the file!"},
        {true, false, FormatMp4, false, "Cannot play - first need to download the file!"},
    };
    QAction *entry = mainFrm->findChild<QAction *>(QStringLiteral("mnuPlayVideo"));
    for (const auto &c : cases) {
        for (const bool byMenu : {false, true}) {
            if (c.select)
                SelectItem(c.downloading, c.format, c.downloaded, video);
            else
                Child<QTableView>(mainFrm.get(), "lvDownloader")->clearSelection();
            box.shown.clear();
            if (byMenu)
                entry->trigger();
            else
                Child<QPushButton>(mainFrm.get(), "btnPlay")->click();
            ASSERT_EQ(box.shown.size(), 1) << c.message;
            EXPECT_EQ(box.shown[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(box.shown[0].kind, MessageBox::Information);
            EXPECT_EQ(box.shown[0].buttons, MessageBox::Ok);
            EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 1) << c.message;
            EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), Child<QWidget>(mainFrm.get(), "tsDownloader")) << c.message;
        }
    }
}

TEST_F(PlayerTab, SlotsAlternateFromStartUpBThenAThenB)
{
    Start();
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    Write(other, kOtherVideo);
    SelectItem(false, FormatFlv, true, video);

    PlayAndWait([this] { Child<QPushButton>(mainFrm.get(), "btnPlay")->click(); });
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 2);
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), &mainFrm->PlayerTab());
    const PlaySlots::Slot b = PlaySlots::SlotOf(2);
    EXPECT_EQ(ReadAll(b.Folder + QStringLiteral("content.flv")), kVideo);
    EXPECT_EQ(ReadAll(b.Movie), Resource(TPlayerTab::MovieResource));
    EXPECT_EQ(Tab().Movie(), b.Movie);
    EXPECT_EQ(SourceFile(), b.Movie);
    ASSERT_TRUE(Tab().Document());
    EXPECT_TRUE(Tab().Document()->property("opened").toBool()) << "started";

    Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(Child<QWidget>(mainFrm.get(), "tsDownloader"));
    pickers.answers << other;
    PlayAndWait([this] { Tab().btnLoadVideo->click(); });
    EXPECT_EQ(pickers.filters.last(), kMediaFilter);
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 3);
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), &mainFrm->PlayerTab());
    const PlaySlots::Slot a = PlaySlots::SlotOf(1);
    EXPECT_EQ(ReadAll(a.Folder + QStringLiteral("content.flv")), kOtherVideo);
    EXPECT_EQ(SourceFile(), a.Movie);
    EXPECT_EQ(ReadAll(b.Folder + QStringLiteral("content.flv")), kVideo) << "slot B keeps its video until it is used again";

    PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(other); });
    EXPECT_EQ(ReadAll(b.Folder + QStringLiteral("content.flv")), kOtherVideo);
    EXPECT_EQ(SourceFile(), b.Movie);
}

TEST_F(PlayerTab, TwoRequestsInARowPlayTheSecond)
{
    Start();
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    Write(other, kOtherVideo);
    QSignalSpy placed(&Tab().Placer(), &VideoPlacer::Placed);
    QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
    mainFrm->PlayerTab().PlayFile(video);
    mainFrm->PlayerTab().PlayFile(other);
    ASSERT_TRUE(started.wait(kWait));
    EXPECT_EQ(placed.size(), 2);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(Tab().Movie(), PlaySlots::SlotOf(3).Movie);
    EXPECT_EQ(ReadAll(SlotVideo(3)), kOtherVideo);
}

TEST_F(PlayerTab, AMissingFileAdvancesTheCounterSilentlyAndListPlayStillShowsThePlayer)
{
    Start();
    const QString initialMovie = Tab().Movie();
    SelectItem(false, FormatFlv, true, dir.filePath(QStringLiteral("deleted meanwhile.flv")));
    Child<QPushButton>(mainFrm.get(), "btnPlay")->click();
    EXPECT_TRUE(box.shown.isEmpty());
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 2);
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), &mainFrm->PlayerTab());
    EXPECT_EQ(Tab().Movie(), initialMovie);
    EXPECT_FALSE(QFileInfo::exists(PlaySlots::SlotOf(2).Movie));

    // A cancelled open dialog is no request at all.
    Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(Child<QWidget>(mainFrm.get(), "tsDownloader"));
    Tab().btnLoadVideo->click();
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 2);
    EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), Child<QWidget>(mainFrm.get(), "tsDownloader"));
}

TEST_F(PlayerTab, TheSameSlotAgainAfterAMissingFileReloadsItsDocument)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    const QPointer<QQuickItem> first = Tab().Document();
    ASSERT_TRUE(first);
    mainFrm->PlayerTab().PlayFile(dir.filePath(QStringLiteral("missing.flv")));
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 4);
    EXPECT_EQ(SourceFile(), PlaySlots::SlotOf(2).Movie);
    EXPECT_TRUE(first.isNull()) << "a new document, for the new video";
    ASSERT_TRUE(Tab().Document());
    EXPECT_TRUE(Tab().Document()->property("opened").toBool());
}

TEST_F(PlayerTab, CopyToSavesTheCurrentSlotsVideoUnderTheChosenNameWithItsExtensionAndSaysWhyACopyFailed)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });

    // A cancelled save dialog copies nothing; the copy after it is the only one.
    QSignalSpy copied(&Tab().Placer(), &VideoPlacer::CopiedOut);
    Tab().btnCopyTo->click();
    CopyToAndWait(dir.filePath(QStringLiteral("saved/clip.avi")));
    ASSERT_EQ(box.shown.size(), 1) << "no folder to save in";
    EXPECT_EQ(box.shown[0].kind, MessageBox::Error);
    const QString target = dir.filePath(QStringLiteral("saved/clip.flv"));
    EXPECT_TRUE(box.shown[0].text.startsWith(QStringLiteral("The video could not be copied to \"%1\": ").arg(target)))
        << box.shown[0].text.toStdString();
    QDir(dir.path()).mkdir(QStringLiteral("saved"));
    CopyToAndWait(dir.filePath(QStringLiteral("saved/clip.avi")));
    EXPECT_EQ(copied.size(), 2);
    EXPECT_EQ(pickers.filters, (QStringList{kMediaFilter, kMediaFilter, kMediaFilter}));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("saved/clip.flv"))), kVideo);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("saved/clip.avi"))));
    EXPECT_EQ(box.shown.size(), 1);

    // Another kind keeps its own extension: an MP4 saved as .flv would be misnamed.
    const QByteArray mp4 = QByteArray("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2", 24) + "not really a video";
    Write(dir.filePath(QStringLiteral("movie.mp4")), mp4);
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(dir.filePath(QStringLiteral("movie.mp4"))); });
    CopyToAndWait(dir.filePath(QStringLiteral("saved/movie.flv")));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("saved/movie.mp4"))), mp4);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("saved/movie.flv"))));
}

TEST_F(PlayerTab, CopyToCopiesOnlyAVideoThisRunPlacedInTheCountersSlot)
{
    // A video an earlier run left in slot A, where the counter starts.
    Workspace::Create();
    Write(SlotVideo(1), kOtherVideo);
    Start();
    CopyToAndWait(dir.filePath(QStringLiteral("before.flv")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("before.flv"))));

    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    mainFrm->PlayerTab().PlayFile(dir.filePath(QStringLiteral("missing.flv")));
    ASSERT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 3);
    CopyToAndWait(dir.filePath(QStringLiteral("after.flv")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("after.flv"))))
        << "slot A is the source, not slot B that holds the video, and slot A holds only what was left there";
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, InitialLoadPicksSlotAOrSlotBWhenAVideoIsLeftInSlotA)
{
    for (const bool leftOver : {false, true}) {
        SCOPED_TRACE(leftOver ? "content.flv left over" : "clean workspace");
        if (leftOver) {
            Workspace::Create();
            Write(SlotVideo(1), "left by an earlier run");
        }
        Start();
        const PlaySlots::Slot slot = PlaySlots::SlotOf(leftOver ? 2 : 1);
        EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 1);
        EXPECT_EQ(Tab().Movie(), slot.Movie);
        EXPECT_EQ(ReadAll(slot.Movie), Resource(TPlayerTab::MovieResource));
        EXPECT_EQ(QFileInfo::exists(Workspace::FilePath(QStringLiteral("1"))), leftOver);
        EXPECT_EQ(QFileInfo::exists(PlaySlots::SlotOf(1).Movie), !leftOver);

        // Not loaded while its page is hidden (the player's graphics stay
        // unstarted); loaded, not started, when the page is first shown.
        // Whatever the start queued has run once a call queued after it has.
        bool turned = false;
        QMetaObject::invokeMethod(&Tab(), [&] { turned = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(Settles([&] { return turned; }));
        EXPECT_EQ(Child<QTabWidget>(mainFrm.get(), "PageControl")->currentWidget(), Child<QWidget>(mainFrm.get(), "tsDownloader"));
        EXPECT_FALSE(Tab().Document());
        Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
        ASSERT_TRUE(Settles([&] { return Tab().Document() != nullptr; }));
        EXPECT_EQ(SourceFile(), slot.Movie);
        ASSERT_TRUE(Tab().Document());
        EXPECT_FALSE(Tab().Document()->property("opened").toBool());
        EXPECT_TRUE(box.shown.isEmpty());

        mainFrm.reset();
        EXPECT_FALSE(QFileInfo::exists(Workspace::Folder())) << "the exit clean-up removes the slots";
    }
}

TEST_F(PlayerTab, ASlotOrDocumentThatCannotBeWrittenOrLoadedIsReported)
{
    Start();
    // A file where slot B's folder belongs.
    Write(Workspace::FilePath(QStringLiteral("1")), "in the way");
    mainFrm->PlayerTab().PlayFile(video);
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].kind, MessageBox::Error);
    EXPECT_TRUE(box.shown[0].text.contains(Workspace::FilePath(QStringLiteral("1")))) << box.shown[0].text.toStdString();
    EXPECT_EQ(mainFrm->PlayerTab().Slots().PlayCounter, 2);

    // Slot A's document damaged before the player is first shown.
    box.shown.clear();
    Write(PlaySlots::SlotOf(1).Movie, "Rectangle {");
    Child<QTabWidget>(mainFrm.get(), "PageControl")->setCurrentWidget(&mainFrm->PlayerTab());
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_TRUE(box.shown[0].text.contains(QStringLiteral("The player cannot start"))) << box.shown[0].text.toStdString();
    EXPECT_FALSE(Tab().Document());
}

TEST_F(PlayerTab, AFileThatCannotBePlayedSaysSoOnTheSurface)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    QQuickItem *document = Tab().Document();
    ASSERT_TRUE(document);
    ASSERT_TRUE(Settles([&] { return document->property("failed").toBool(); }));
    EXPECT_FALSE(document->property("playing").toBool());
    const QQuickItem *failure = document->findChild<QQuickItem *>(QStringLiteral("failure"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, AFileThatIsNoMediaContainerIsRefusedOnTheCardAndNeverOpened)
{
    // A real local video that a playlist names; GStreamer would play it.
    const QString local = MakeVideo(dir.filePath(QStringLiteral("private.ts")),
                                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc=s=160x120:r=10"), QStringLiteral("-t"),
                                     QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg2video")});
    ASSERT_FALSE(local.isEmpty());
    const struct {
        const char *what;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"HLS playlist naming a local file",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + QFile::encodeName(local) + "\n#EXT-X-ENDLIST\n",
         "The file is a playlist, not a video."},
        {"HLS master playlist naming another host",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nhttp://127.0.0.1:9/variant.m3u8\n",
         "The file is a playlist, not a video."},
        {"DASH manifest",
         "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">"
         "<BaseURL>http://127.0.0.1:9/</BaseURL></MPD>",
         "The file is a playlist, not a video."},
        {"login page", "<!DOCTYPE html><html><body>Please log in</body></html>",
         "The file is a web page, not a video."},
        {"text", "Access denied\n", "The file holds text, not a video."},
        // Sniffed as no kind at all; GStreamer took it for a playlist and
        // played the local file.
        {"HLS playlist that turns to binary bytes further on",
         "#EXTM3U\n#" + QByteArray(40, '\x01') + "\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + QFile::encodeName(local)
             + "\n#EXT-X-ENDLIST\n",
         "The file is not a video Kavio can play."},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("video.flv"));
        Write(file, c.bytes);
        EXPECT_EQ(RefusedFor([&] { mainFrm->PlayerTab().PlayFile(file); }), QString::fromLatin1(c.reason));
        QQuickItem *document = Tab().Document();
        ASSERT_TRUE(document);
        EXPECT_EQ(SourceFile(), PlaySlots::SlotOf(mainFrm->PlayerTab().Slots().PlayCounter).Movie);
        EXPECT_TRUE(document->property("failed").toBool());
        EXPECT_EQ(document->property("message").toString(), QString::fromLatin1(c.reason));
        EXPECT_TRUE(document->findChild<QQuickItem *>(QStringLiteral("failure"))->isVisible());
        // Nothing reached GStreamer, also not by the play button or the keys.
        QMetaObject::invokeMethod(document, "togglePlay");
        EXPECT_TRUE(FrameworkSource().isEmpty()) << FrameworkSource().toString().toStdString();
        EXPECT_FALSE(document->property("playing").toBool());
        EXPECT_FALSE(QFileInfo::exists(SlotVideo(mainFrm->PlayerTab().Slots().PlayCounter)));
        EXPECT_EQ(ReadAll(file), c.bytes);
    }
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, AVideoThatDoesNotFitInTheTemporaryFolderSaysSoOnTheCard)
{
    // The workspace on a file system too small for the video, so that the
    // video is copied (not linked) and the copy runs out of room.
    const QByteArray full = QFile::encodeName(dir.filePath(QStringLiteral("full")));
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(full)));
    if (mount("tmpfs", full.constData(), "tmpfs", 0, "size=128k,mode=0700") != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", full);
    // Whatever the outcome, the window goes first, then the file system.
    const std::shared_ptr<void> restore(nullptr, [&](void *) {
        mainFrm.reset();
        qputenv("XDG_RUNTIME_DIR", runtime);
        umount2(full.constData(), MNT_DETACH);
    });
    Write(video, kVideo + QByteArray(1024 * 1024, 'v'));
    Start();
    ASSERT_TRUE(Workspace::Folder().startsWith(QFile::decodeName(full)));
    EXPECT_EQ(RefusedFor([&] { mainFrm->PlayerTab().PlayFile(video); }),
              QStringLiteral("Cannot copy the video into the temporary folder: no space left on device."));
    EXPECT_TRUE(FrameworkSource().isEmpty());
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST(PlayerTabAlone, PlaysInAnyTabsAndShowsItsOwnPage)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.flv"));
    Write(video, kVideo);
    FakeMessageBox box;
    FakePickers pickers;
    QTabWidget tabs;
    tabs.addTab(new QWidget, QStringLiteral("other"));
    auto *tab = new TPlayerTab({[] { return DownloadItemPtr(); }, [](const QString &) {}});
    tabs.addTab(tab, QStringLiteral("player"));
    tabs.show();
    Workspace::Create();
    tab->InitialLoad();

    QSignalSpy started(tab, &TPlayerTab::MovieStarted);
    pickers.answers << video;
    tab->btnLoadVideo->click();
    EXPECT_EQ(tabs.currentWidget(), tab);
    ASSERT_TRUE(started.wait(kWait));
    EXPECT_EQ(ReadAll(SlotVideo(2)), kVideo);
    tab->btnPlayClick();
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].text, QStringLiteral("Please select a file!"));

    delete tab;
    EXPECT_EQ(tabs.count(), 1);
    Workspace::Clean();
}

// Sound alone shows a still card with the title; a video file that plays
// its sound only says so on the card as well.
TEST_F(PlayerTab, SoundAloneShowsAStillCardWithTheTitle)
{
    const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "3"};
    const struct {
        const char *file;
        QStringList codec;
        bool soundOnlyNote;
    } cases[] = {
        {"My Song.mp3", {"-c:a", "libmp3lame"}, false},
        {"Talk.m4a", {"-c:a", "aac"}, false},
        {"no picture.flv", {"-c:a", "libmp3lame"}, true},
    };
    Start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString sound = MakeVideo(dir.filePath(QLatin1String(c.file)), tone + c.codec);
        ASSERT_FALSE(sound.isEmpty());
        PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(sound); });
        const QQuickItem *card = Tab().Document()->findChild<QQuickItem *>(QStringLiteral("soundCard"));
        const QQuickItem *note = Tab().Document()->findChild<QQuickItem *>(QStringLiteral("soundOnly"));
        const QQuickItem *title = Tab().Document()->findChild<QQuickItem *>(QStringLiteral("soundTitle"));
        ASSERT_TRUE(card && note && title);
        ASSERT_TRUE(Settles([&] { return card->isVisible(); }));
        EXPECT_EQ(title->property("text").toString(), QFileInfo(sound).completeBaseName());
        EXPECT_EQ(note->isVisible(), c.soundOnlyNote);
        EXPECT_FALSE(Tab().Document()->property("failed").toBool());
        EXPECT_EQ(FrameworkSource().fileName(), QStringLiteral("content.") + QFileInfo(sound).suffix());
    }
}

// Where a video was left is offered when it is played again, and only then.
TEST_F(PlayerTab, AVideoPlayedAgainOffersToResumeWhereItWasLeft)
{
    const QString clip = MakeVideo(dir.filePath(QStringLiteral("long clip.mp4")),
                                   {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "14", "-c:v", "libx264",
                                    "-g", "10", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(clip.isEmpty());
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    Write(other, kOtherVideo);
    Start();
    const auto playerOf = [this] { return Tab().Document()->findChild<QObject *>(QStringLiteral("player")); };
    PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(clip); });
    EXPECT_TRUE(box.shown.isEmpty()) << "nothing to resume the first time";
    ASSERT_TRUE(Settles([&] { return playerOf()->property("duration").toLongLong() > 13000; }));
    QMetaObject::invokeMethod(playerOf(), "setPosition", Q_ARG(qint64, 8000));
    ASSERT_TRUE(Settles([&] { return playerOf()->property("position").toLongLong() >= 8000; }));

    PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(other); });  // the clip gives way: its place is kept
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "Yes" : "No");
        box.shown.clear();
        box.answer = resume;
        PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(clip); });
        ASSERT_EQ(box.shown.size(), 1);
        EXPECT_TRUE(box.shown[0].text.startsWith(QStringLiteral("Resume from 0:0"))) << box.shown[0].text.toStdString();
        EXPECT_EQ(box.shown[0].buttons, MessageBox::YesNo);
        ASSERT_TRUE(Settles([&] { return playerOf()->property("position").toLongLong() > 0; }));
        if (resume)
            EXPECT_GE(playerOf()->property("position").toLongLong(), 7000);
        else
            EXPECT_LT(playerOf()->property("position").toLongLong(), 5000);
        // Left again at 8 seconds for the next round.
        QMetaObject::invokeMethod(playerOf(), "setPosition", Q_ARG(qint64, 8000));
        ASSERT_TRUE(Settles([&] { return playerOf()->property("position").toLongLong() >= 8000; }));
        PlayAndWait([&] { mainFrm->PlayerTab().PlayFile(other); });
    }
    // Kept for the next run beside the download list.
    PlayPositions nextRun(PlayPositions::DefaultFile());
    nextRun.Load();
    EXPECT_GE(nextRun.Find(clip).value_or(0), 8000);
}

// M mutes, [ and ] step the speed from half to double, the wheel sets the
// volume; all of it carries over to the next video.
TEST_F(PlayerTab, TheVolumeMuteAndSpeedChosenCarryOverToTheNextVideo)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    QQuickItem *first = Tab().Document();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->property("volume").toInt(), 100);
    first->setProperty("volumePos", 30);
    EXPECT_EQ(first->property("volume").toInt(), 25);
    QWidget *surface = Tab().PlayerSurface;
    QTest::keyClick(surface, Qt::Key_M);
    EXPECT_TRUE(first->property("muted").toBool());
    const struct {
        Qt::Key key;
        int times;
        double speed;
    } steps[] = {{Qt::Key_BracketRight, 1, 1.25}, {Qt::Key_BracketRight, 9, 2}, {Qt::Key_BracketLeft, 2, 1.5},
                 {Qt::Key_BracketLeft, 9, 0.5}, {Qt::Key_BracketRight, 1, 0.75}};
    const QObject *player = first->findChild<QObject *>(QStringLiteral("player"));
    for (const auto &step : steps) {
        for (int i = 0; i < step.times; ++i)
            QTest::keyClick(surface, step.key);
        EXPECT_DOUBLE_EQ(first->property("speed").toDouble(), step.speed);
        EXPECT_DOUBLE_EQ(player->property("playbackRate").toDouble(), step.speed);
    }
    // Two notches of the wheel up, over the picture.
    QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Tab().PlayerView, &wheel);
    EXPECT_EQ(first->property("volume").toInt(), 35);

    PlayAndWait([this] { mainFrm->PlayerTab().PlayFile(video); });
    QQuickItem *second = Tab().Document();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->property("volume").toInt(), 35);
    EXPECT_TRUE(second->property("muted").toBool());
    EXPECT_DOUBLE_EQ(second->property("speed").toDouble(), 0.75);
    const QObject *audio = second->findChild<QObject *>(QStringLiteral("audio"));
    ASSERT_TRUE(audio);
    EXPECT_FLOAT_EQ(audio->property("volume").toFloat(), 0.35f);
    EXPECT_TRUE(audio->property("muted").toBool());
    QTest::keyClick(surface, Qt::Key_M);
    EXPECT_FALSE(audio->property("muted").toBool());
}

}  // namespace
}  // namespace kavio
