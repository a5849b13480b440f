// The Player tab in the real main window, offscreen: the checks of the
// list's Play, the slots and the counter, Copy To and the start-up load, with
// the message box and the pickers answered by fakes. A video surface draws
// nothing offscreen; what it shows is tested under Xvfb.
#include "app/entry.h"
#include "app/main_frm.h"
#include "core/download_item.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "player/forms/player_tab.h"
#include "player/play_slots.h"

#include "fake_message_box.h"
#include "support/event_wait.h"
#include "support/fake_platform.h"
#include "temp_home.h"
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


// Readable texts in GoogleTest's messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::ReadAll;
using test::Write;

using test::Settles;

using test::FakePickers;

// An upper limit in milliseconds. The waits return as soon as their signal comes, so it costs time
// only when a test fails.
constexpr int kWait = 30000;

// Load Video and Copy To must both hand exactly this filter to their pickers.
const QString kFlvFilter = QStringLiteral("FLV files (*.flv)");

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
        Write(video, "not really a video");
    }

    // The window goes first, so that nothing it owns is still using the slots when their folder is
    // deleted. The folder is removed here as well for tests that put files back into it.
    void TearDown() override
    {
        mainFrm.reset();
        QDir(Workspace::Folder()).removeRecursively();
    }

    // Kept out of SetUp because some tests must prepare files before the window exists: the
    // start-up load looks at the slots while the window is being created.
    void Start()
    {
        mainFrm = CreateWindows();
        mainFrm->show();
    }

    TPlayerTab &Tab() { return *mainFrm->Player; }

    // An item of the download list, selected.
    DownloadItemPtr SelectItem(bool downloading, VideoFormat format, bool downloaded, const QString &path)
    {
        auto item = std::make_shared<TDownloadItem>();
        // The count before adding makes the name unique, as the items of earlier calls stay in the
        // list.
        item->Name = QStringLiteral("item%1").arg(mainFrm->ItemList->Count());
        item->Downloading = downloading;
        item->Format = format;
        item->Downloaded = downloaded;
        item->FilePath = path;
        mainFrm->ItemList->AddItem(item);
        // The new item is expected in the last row. Clearing first leaves it as the only selected
        // one, whatever the case before had selected.
        mainFrm->lvDownloader->clearSelection();
        mainFrm->lvDownloader->selectRow(mainFrm->ItemList->Count() - 1);
        return item;
    }

    // Runs a play request and waits until its video is in its slot and the
    // surface has been started.
    template <typename Request>
    void PlayAndWait(Request request)
    {
        // The wait succeeds only on a signal that comes after it begins, so it relies on
        // MovieStarted coming from the event loop and not from within the request. A failed ASSERT
        // leaves this helper but not the test, which is why callers check the document again.
        QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
        request();
        ASSERT_TRUE(started.wait(kWait));
    }

    // Runs Copy To with the picker's answer and waits for its copy's end.
    void CopyToAndWait(const QString &answer)
    {
        QSignalSpy copied(&Tab().Placer(), &VideoPlacer::CopiedOut);
        // The answer must be queued before the click, since the picker is asked while the click is
        // handled. With no answer queued the fake behaves like a cancelled dialog, which other
        // tests here use.
        pickers.answers << answer;
        Tab().btnCopyTo->click();
        ASSERT_TRUE(copied.wait(kWait));
    }

    QString SourceFile() const { return mainFrm->Player->PlayerView->source().toLocalFile(); }

    QTemporaryDir dir;
    QString video;
    FakeMessageBox box;
    FakePickers pickers;
    std::unique_ptr<TMainFrm> mainFrm;
};

TEST_F(PlayerTab, SurfaceAndButtonsHaveTheirPlaces)
{
    Start();
    EXPECT_EQ(Tab().PlayerSurface->parentWidget(), mainFrm->tsPlayer);
    EXPECT_EQ(Tab().PlayerSurface->geometry(), QRect(9, 10, 390, 340));
    EXPECT_EQ(Tab().btnLoadVideo->text(), QStringLiteral("Load Video ..."));
    EXPECT_EQ(Tab().btnCopyTo->text(), QStringLiteral("Copy To ..."));
    EXPECT_EQ(Tab().btnLoadVideo->parentWidget(), Tab().gbControl);
    // QRect::right() is left + width - 1, here 9 + 390 - 1 = 398, so the controls begin at 399 or
    // further right.
    EXPECT_GT(Tab().gbControl->x(), Tab().PlayerSurface->geometry().right());
    const QAction *entry = mainFrm->findChild<QAction *>(QStringLiteral("mnuPlayVideo"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("&Play Video"));
}

// Several rows break more than one rule, and the message shows which is tested first. The WMV item
// that is downloading and not yet complete is reported as downloading; the MOV item that is not
// downloaded is reported for its format.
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
        {true, false, FormatAvi, true,
         "Can play only FLV files! Please find an external player to play the file or convert it to FLV."},
        {true, false, FormatMov, false,
         "Can play only FLV files! Please find an external player to play the file or convert it to FLV."},
        {true, false, FormatFlv, false, "Cannot play - first need to download the file!"},
    };
    QAction *entry = mainFrm->findChild<QAction *>(QStringLiteral("mnuPlayVideo"));
    for (const auto &c : cases) {
        // The button and the menu entry must give the same answer, so each row runs through both.
        for (const bool byMenu : {false, true}) {
            if (c.select)
                SelectItem(c.downloading, c.format, c.downloaded, video);
            else
                mainFrm->lvDownloader->clearSelection();
            box.shown.clear();
            if (byMenu)
                entry->trigger();
            else
                mainFrm->btnPlay->click();
            ASSERT_EQ(box.shown.size(), 1) << c.message;
            EXPECT_EQ(box.shown[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(box.shown[0].kind, MessageBox::Information);
            EXPECT_EQ(box.shown[0].buttons, MessageBox::Ok);
            // A refused Play never becomes a request: the counter keeps its start-up value, the
            // next slot is not used up, and the list stays in front.
            EXPECT_EQ(mainFrm->PlayCounter(), 1) << c.message;
            EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsDownloader) << c.message;
        }
    }
}

TEST_F(PlayerTab, SlotsAlternateFromStartUpBThenAThenB)
{
    Start();
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    Write(other, "another video");
    SelectItem(false, FormatFlv, true, video);

    // Start-up leaves the counter at 1, so this request is number 2 and goes to slot B. The next
    // is 3, slot A, and the last is 4, slot B again. The document being shown is thus never the
    // one being replaced.
    PlayAndWait([this] { mainFrm->btnPlay->click(); });
    EXPECT_EQ(mainFrm->PlayCounter(), 2);
    EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsPlayer);
    const PlaySlots::Slot b = PlaySlots::SlotOf(2);
    EXPECT_EQ(ReadAll(b.Video), "not really a video");
    EXPECT_EQ(ReadAll(b.Movie), Resource(TPlayerTab::MovieResource));
    EXPECT_EQ(Tab().Movie(), b.Movie);
    EXPECT_EQ(SourceFile(), b.Movie);
    ASSERT_TRUE(Tab().Document());
    EXPECT_TRUE(Tab().Document()->property("opened").toBool()) << "started";

    // Back to the list, so that the check after loading shows that the request itself brings the
    // player to the front.
    mainFrm->PageControl->setCurrentWidget(mainFrm->tsDownloader);
    pickers.answers << other;
    PlayAndWait([this] { Tab().btnLoadVideo->click(); });
    EXPECT_EQ(pickers.filters.last(), kFlvFilter);
    EXPECT_EQ(mainFrm->PlayCounter(), 3);
    EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsPlayer);
    const PlaySlots::Slot a = PlaySlots::SlotOf(1);
    EXPECT_EQ(ReadAll(a.Video), "another video");
    EXPECT_EQ(SourceFile(), a.Movie);
    EXPECT_EQ(ReadAll(b.Video), "not really a video") << "slot B keeps its video until it is used again";

    PlayAndWait([&] { mainFrm->PlayFile(other); });
    EXPECT_EQ(ReadAll(b.Video), "another video");
    EXPECT_EQ(SourceFile(), b.Movie);
}

TEST_F(PlayerTab, TwoRequestsInARowPlayTheSecond)
{
    Start();
    const QString other = dir.filePath(QStringLiteral("other.flv"));
    Write(other, "another video");
    QSignalSpy placed(&Tab().Placer(), &VideoPlacer::Placed);
    QSignalSpy started(&Tab(), &TPlayerTab::MovieStarted);
    // The two requests take numbers 2 and 3. Both placements report their end, but only the one
    // for the latest request may start the surface, so there are two Placed signals and one
    // MovieStarted, for slot A.
    mainFrm->PlayFile(video);
    mainFrm->PlayFile(other);
    ASSERT_TRUE(started.wait(kWait));
    EXPECT_EQ(placed.size(), 2);
    EXPECT_EQ(started.size(), 1);
    EXPECT_EQ(Tab().Movie(), PlaySlots::SlotOf(3).Movie);
    EXPECT_EQ(ReadAll(PlaySlots::SlotOf(3).Video), "another video");
}

TEST_F(PlayerTab, AMissingFileAdvancesTheCounterSilentlyAndListPlayStillShowsThePlayer)
{
    Start();
    const QString initialMovie = Tab().Movie();
    SelectItem(false, FormatFlv, true, dir.filePath(QStringLiteral("deleted meanwhile.flv")));
    // The counter goes to 2 although there is no file, but nothing is prepared for it: slot B gets
    // no document, and the surface keeps the one it had.
    mainFrm->btnPlay->click();
    EXPECT_TRUE(box.shown.isEmpty());
    EXPECT_EQ(mainFrm->PlayCounter(), 2);
    EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsPlayer);
    EXPECT_EQ(Tab().Movie(), initialMovie);
    EXPECT_FALSE(QFileInfo::exists(PlaySlots::SlotOf(2).Movie));

    // A cancelled open dialog is no request at all.
    mainFrm->PageControl->setCurrentWidget(mainFrm->tsDownloader);
    // No answer is queued, so the picker returns as if cancelled. Counter and page must stay as
    // they are.
    Tab().btnLoadVideo->click();
    EXPECT_EQ(mainFrm->PlayCounter(), 2);
    EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsDownloader);
}

TEST_F(PlayerTab, TheSameSlotAgainAfterAMissingFileReloadsItsDocument)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayFile(video); });
    // A QPointer turns null when its object is deleted, which makes the reload visible. A plain
    // pointer would be left dangling.
    const QPointer<QQuickItem> first = Tab().Document();
    ASSERT_TRUE(first);
    // Takes number 3 and leaves the surface alone, so the request after it is number 4 and comes
    // back to slot B. The path to load is then the one already loaded, and setting an equal source
    // must still give a new document.
    mainFrm->PlayFile(dir.filePath(QStringLiteral("missing.flv")));
    PlayAndWait([this] { mainFrm->PlayFile(video); });
    EXPECT_EQ(mainFrm->PlayCounter(), 4);
    EXPECT_EQ(SourceFile(), PlaySlots::SlotOf(2).Movie);
    EXPECT_TRUE(first.isNull()) << "a new document, for the new video";
    ASSERT_TRUE(Tab().Document());
    EXPECT_TRUE(Tab().Document()->property("opened").toBool());
}

TEST_F(PlayerTab, CopyToSavesTheCurrentSlotsVideoUnderTheChosenNameWithFlv)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayFile(video); });

    // A cancelled save dialog copies nothing; the copy after it is the only one.
    QSignalSpy copied(&Tab().Placer(), &VideoPlacer::CopiedOut);
    Tab().btnCopyTo->click();
    // The folder "saved" does not exist yet, so this copy fails. The same request after mkdir
    // succeeds, which makes two reported copies for three clicks.
    CopyToAndWait(dir.filePath(QStringLiteral("saved/clip.avi")));
    QDir(dir.path()).mkdir(QStringLiteral("saved"));
    CopyToAndWait(dir.filePath(QStringLiteral("saved/clip.avi")));
    EXPECT_EQ(copied.size(), 2);
    EXPECT_FALSE(copied[0][1].toBool()) << "no folder to save in";
    // Three filters for two copies: the cancelled dialog was asked as well.
    EXPECT_EQ(pickers.filters, (QStringList{kFlvFilter, kFlvFilter, kFlvFilter}));
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("saved/clip.flv"))), "not really a video");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("saved/clip.avi"))));
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, CopyToReadsTheCountersSlotSoBeforeAnyPlayOrAfterAMissingFileNothingIsCopied)
{
    Start();
    // The counter is 1 and slot A holds no video yet. The copy still reports its end, which is
    // what the helper waits for.
    CopyToAndWait(dir.filePath(QStringLiteral("before.flv")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("before.flv"))));

    PlayAndWait([this] { mainFrm->PlayFile(video); });
    // Moves the counter from 2 to 3 without placing anything. Copy To then looks in slot A, while
    // the video being shown lies in slot B.
    mainFrm->PlayFile(dir.filePath(QStringLiteral("missing.flv")));
    ASSERT_EQ(mainFrm->PlayCounter(), 3);
    CopyToAndWait(dir.filePath(QStringLiteral("after.flv")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("after.flv"))))
        << "slot A is the source, not slot B that holds the video";
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, InitialLoadPicksSlotAOrSlotBWhenAVideoIsLeftInSlotA)
{
    for (const bool leftOver : {false, true}) {
        SCOPED_TRACE(leftOver ? "content.flv left over" : "clean workspace");
        if (leftOver) {
            // At the end of the first round the closing window removed the whole workspace, so its
            // folder has to be made again before a leftover can be put there.
            Workspace::Create();
            Write(PlaySlots::SlotOf(1).Video, "left by an earlier run");
        }
        Start();
        const PlaySlots::Slot slot = PlaySlots::SlotOf(leftOver ? 2 : 1);
        // The counter is 1 even when the document came from slot B. The first play request then
        // gets number 2, which is slot B as well.
        EXPECT_EQ(mainFrm->PlayCounter(), 1);
        EXPECT_EQ(Tab().Movie(), slot.Movie);
        EXPECT_EQ(ReadAll(slot.Movie), Resource(TPlayerTab::MovieResource));
        EXPECT_EQ(QFileInfo::exists(Workspace::FilePath(QStringLiteral("1"))), leftOver);
        EXPECT_EQ(QFileInfo::exists(PlaySlots::SlotOf(1).Movie), !leftOver);

        // Not loaded while its page is hidden (the player's graphics stay
        // unstarted); loaded, not started, when the page is first shown.
        QTest::qWait(200);
        EXPECT_EQ(mainFrm->PageControl->currentWidget(), mainFrm->tsDownloader);
        EXPECT_FALSE(Tab().Document());
        mainFrm->PageControl->setCurrentWidget(mainFrm->tsPlayer);
        // The document appears some time after the page is shown, so the condition is awaited.
        // Without a video request "opened" stays false.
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
    // The window must come first: starting in slot A leaves the name "1" free, so a plain file can
    // take it and block slot B's folder.
    Start();
    // A file where slot B's folder belongs.
    Write(Workspace::FilePath(QStringLiteral("1")), "in the way");
    mainFrm->PlayFile(video);
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].kind, MessageBox::Error);
    EXPECT_TRUE(box.shown[0].text.contains(Workspace::FilePath(QStringLiteral("1")))) << box.shown[0].text.toStdString();
    EXPECT_EQ(mainFrm->PlayCounter(), 2);

    // Slot A's document damaged before the player is first shown.
    box.shown.clear();
    // Damaging the file now still has an effect because the document is not read until its page is
    // first shown. The unclosed brace makes it invalid QML.
    Write(PlaySlots::SlotOf(1).Movie, "Rectangle {");
    mainFrm->PageControl->setCurrentWidget(mainFrm->tsPlayer);
    // Checked without waiting: the load fails, and is reported, while the page is being switched.
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_TRUE(box.shown[0].text.contains(QStringLiteral("The player cannot start"))) << box.shown[0].text.toStdString();
    EXPECT_FALSE(Tab().Document());
}

TEST_F(PlayerTab, AFileThatCannotBePlayedSaysSoOnTheSurface)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayFile(video); });
    QQuickItem *document = Tab().Document();
    ASSERT_TRUE(document);
    // The start itself succeeds; that the file cannot be decoded turns out only later, so the
    // property is awaited. The failure belongs on the surface, and no message box may appear.
    ASSERT_TRUE(Settles([&] { return document->property("failed").toBool(); }));
    EXPECT_FALSE(document->property("playing").toBool());
    const QQuickItem *failure = document->findChild<QQuickItem *>(QStringLiteral("failure"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(PlayerTab, SoundWithoutPictureSaysSo)
{
    const QString sound = dir.filePath(QStringLiteral("sound.flv"));
    // Makes three seconds of a 440 Hz tone with no video stream. The test needs an ffmpeg on the
    // path that has the libmp3lame encoder.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"), QStringLiteral("3"),
                  QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), sound});
    // waitForFinished also returns false when the program could not be started, so a missing
    // ffmpeg fails here and not later as a player error.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    Start();
    PlayAndWait([&] { mainFrm->PlayFile(sound); });
    const QQuickItem *note = Tab().Document()->findChild<QQuickItem *>(QStringLiteral("soundOnly"));
    ASSERT_TRUE(note);
    // Whether there is a picture is known only once the file has been opened, so the note is
    // awaited. Sound alone is not a failure.
    ASSERT_TRUE(Settles([&] { return note->isVisible(); }));
    EXPECT_FALSE(Tab().Document()->property("failed").toBool());
}

TEST_F(PlayerTab, TheVolumeChosenCarriesOverToTheNextVideo)
{
    Start();
    PlayAndWait([this] { mainFrm->PlayFile(video); });
    QQuickItem *first = Tab().Document();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->property("volume").toInt(), 100);
    // The control's position is not the volume itself: position 30 gives a volume of 25.
    first->setProperty("volumePos", 30);
    EXPECT_EQ(first->property("volume").toInt(), 25);

    // This request goes to the other slot and loads a new document, so the volume has to be handed
    // over from outside it. The first document must not be used after this.
    PlayAndWait([this] { mainFrm->PlayFile(video); });
    QQuickItem *second = Tab().Document();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->property("volume").toInt(), 25);
    const QObject *audio = second->findChild<QObject *>(QStringLiteral("audio"));
    ASSERT_TRUE(audio);
    // The audio object takes a fraction, so a volume of 25 must reach it as 25 / 100. This shows
    // that the value is applied and not merely displayed.
    EXPECT_FLOAT_EQ(audio->property("volume").toFloat(), 0.25f);
}

}  // namespace
}  // namespace kavio
