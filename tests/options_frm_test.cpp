// The Options dialog with the main window's timer: OK, Cancel, Escape and the
// close box, the marks the timer carries out, the folder pickers and the gauge.
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "app/skin_manager.h"
#include "downloads/download_list_model.h"
#include "downloads/list_store.h"
#include "settings/forms/options_frm.h"
#include "settings/settings_store.h"

#include "fake_message_box.h"
#include "support/fake_platform.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <climits>
#include <functional>

namespace kavio {
namespace {

// The order matters: Stored and StoreSeven pair values with these names by position, so index 0 is
// StatusAs and index 6 the skin.
const QStringList kNames{QStringLiteral("StatusAs"),        QStringLiteral("SizeAs"),
                         QStringLiteral("GetFrom"),         QStringLiteral("URLInClipboard"),
                         QStringLiteral("DownloadsFolder"), QStringLiteral("ConverterFolder"),
                         QStringLiteral("MainSkinIndex")};

// Each call opens its own QSettings on the store that WriteSetting must also use, or the checks
// would look at other values than the program's.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                     QStringLiteral("Kavio"));
}

// The seven stored texts in their order; an absent value reads "<absent>".
QStringList Stored()
{
    QStringList values;
    const QSettings store = Store();
    // Asking contains first keeps a value that was never written apart from one stored as an empty
    // text.
    for (const QString &name : kNames)
        values << (store.contains(name) ? store.value(name).toString() : QStringLiteral("<absent>"));
    return values;
}

// Expects exactly one text for each name, in the order of kNames, and must run before Start if the
// windows are to load the values.
void StoreSeven(const QStringList &values)
{
    for (int i = 0; i < kNames.size(); ++i)
        WriteSetting(kNames[i], values[i]);
}

// Runs the real windows against settings, an autostart entry and a list file on disk. All of these
// outlive a single test, so they are cleared around each one.
class OptionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Store().clear();
        QFile::remove(AutoStartFile());
        QFile::remove(ListStore::DefaultPath());  // each test starts with an empty list
    }
    void TearDown() override
    {
        // The windows go first, so that anything they might store while being destroyed is cleared
        // by the lines below.
        mainFrm.reset();
        Store().clear();
        QFile::remove(AutoStartFile());
        // The style sheet belongs to the application object, which lives on after the windows, so
        // it is reset for the next test.
        qApp->setStyleSheet({});
    }

    // The windows as the program makes them, first shown; the ticks are
    // then run by hand, one at a time.
    void Start()
    {
        // The options pointer is valid only between Start and TearDown, as it comes from the main
        // window. The timer is stopped before control returns to the event loop, so no tick can
        // slip in between a test's own steps.
        mainFrm = CreateWindows();
        mainFrm->show();
        options = mainFrm->OptionsFrm();
        mainFrm->Timer->stop();
    }

    // Shows the dialog as the Options menu does, without its modal loop.
    void ShowOptions(int page = 0)
    {
        options->PageControl->setCurrentIndex(page);
        options->show();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(options->isVisible());
    }

    // A skin chosen the way a user does, from the keyboard.
    // Puts a plain file where the autostart folder belongs, so that the entry
    // cannot be written; returns its path.
    QString BlockAutostartFolder()
    {
        // A file and a folder cannot share a path, so creating the entry below it must fail. The
        // test has to remove the returned file itself, because TearDown deletes only the entry.
        const QString folder = QFileInfo(AutoStartFile()).absolutePath();
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        return folder;
    }

    // Key presses are needed because setting the index from code does not count as a user's choice
    // and leaves no preview mark. The index must be one the box offers, or the loop would not end.
    // Going from 0 to 4 passes through 1, 2 and 3 on the way.
    void UserPicksSkin(int skin)
    {
        while (options->cbSkin->currentIndex() < skin)
            QTest::keyClick(options->cbSkin, Qt::Key_Down);
        while (options->cbSkin->currentIndex() > skin)
            QTest::keyClick(options->cbSkin, Qt::Key_Up);
    }

    // Calls the timer's handler directly, so its work is finished when this returns.
    void Tick() { mainFrm->TimerTimer(); }

    FakeMessageBox box;
    test::FakePickers pickers;
    test::FakeShell shell;
    std::unique_ptr<TMainFrm> mainFrm;
    TOptionsFrm *options = nullptr;
};

TEST_F(OptionsTest, TimerTicksEveryTenthOfASecondFromTheStart)
{
    // Start is not used here because it stops the timer that this test looks at.
    mainFrm = CreateWindows();
    EXPECT_TRUE(mainFrm->Timer->isActive());
    EXPECT_EQ(mainFrm->Timer->interval(), 100);
}

struct OkCase {
    const char *name;
    bool entryBefore;  // an autostart entry exists when the dialog opens
    bool boxTicked;    // the box's state at OK
};

// GoogleTest finds this overload by the argument's type and prints the case name in a failure
// instead of raw bytes.
void PrintTo(const OkCase &c, std::ostream *os) { *os << c.name; }

class OkTest : public OptionsTest, public testing::WithParamInterface<OkCase> {};

TEST_P(OkTest, WritesAllSevenAndTheAutostartStateAndTheNextTickRefreshesTheListOnce)
{
    const OkCase &c = GetParam();
    // The entry has to exist before the dialog is shown, because showing is what sets the box from
    // it.
    if (c.entryBefore)
        SetAutoStart(true, QStringLiteral("/opt/other/kavio"));
    Start();
    ShowOptions();
    EXPECT_EQ(options->cbAutoStartup->isChecked(), c.entryBefore);
    options->cbAutoStartup->setChecked(c.boxTicked);
    // The header signal stands for a refresh of the list. The spy is created after the windows are
    // up, so signals from their start are not counted.
    QSignalSpy refreshes(mainFrm->ItemList, &QAbstractItemModel::headerDataChanged);

    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Accepted);
    // The store was empty before, so OK writes the untouched defaults too, with the clipboard
    // choice on and both folders filled in.
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                     QStringLiteral("1"), DefaultDownloadsFolder(), DefaultConverterFolder(),
                                     QStringLiteral("0")}));
    EXPECT_EQ(IsAutoStart(), c.boxTicked);
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkSettingsStored);
    EXPECT_EQ(refreshes.count(), 0);  // the dialog leaves the refresh to the timer

    // The first tick refreshes and clears the mark; the second finds no mark, so the count must
    // stay at 1.
    Tick();
    Tick();
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkNone);
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
    EXPECT_TRUE(box.shown.isEmpty());
}

// The four cases cover each combination of an entry before and a ticked box, including those where
// OK has nothing to change.
INSTANTIATE_TEST_SUITE_P(, OkTest,
                         testing::Values(OkCase{"NoEntryLeftOff", false, false},
                                         OkCase{"NoEntryTurnedOn", false, true},
                                         OkCase{"EntryLeftOn", true, true},
                                         OkCase{"EntryTurnedOff", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OptionsTest, OkStoresTheChangesAndTheListShowsThemAfterTheTick)
{
    Start();
    ShowOptions(1);
    options->cbStatus->setCurrentIndex(2);
    options->cbSize->setCurrentIndex(1);
    options->cbGetFrom->setCurrentIndex(1);
    options->cbAutoAddUrl->setChecked(false);
    // The answers are used up in order, so the click for the downloads folder must come before the
    // one for the converter folder.
    pickers.answers = {QStringLiteral("/srv/dl"), QStringLiteral("/srv/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    UserPicksSkin(4);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    // The folders are stored with a slash added: "/srv/dl" as picked becomes "/srv/dl/".
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1"),
                                     QStringLiteral("0"), QStringLiteral("/srv/dl/"), QStringLiteral("/srv/conv/"),
                                     QStringLiteral("4")}));
    // The choice is already stored, but the list still shows the old mode until the tick carries
    // out the mark.
    EXPECT_EQ(mainFrm->ItemList->headerData(ColStatus, Qt::Horizontal).toString(), QStringLiteral("Status(%)"));
    Tick();
    EXPECT_EQ(mainFrm->ItemList->headerData(ColStatus, Qt::Horizontal).toString(), QStringLiteral("Status(MB)"));
    EXPECT_EQ(mainFrm->ItemList->headerData(ColSize, Qt::Horizontal).toString(), QStringLiteral("Size(MB)"));
    EXPECT_EQ(mainFrm->Modes.GetFrom, 1);
}

// The ways of leaving the dialog without OK.
struct LeaveCase {
    const char *name;
    // Takes the dialog as an argument because the cases are built before any window exists.
    std::function<void(TOptionsFrm &)> leave;
};

void PrintTo(const LeaveCase &c, std::ostream *os) { *os << c.name; }

// Sends both the press and the release, as the dialog closes on the release of a key it saw
// pressed.
void EscapeIn(QWidget *widget) { QTest::keyClick(widget, Qt::Key_Escape); }

class LeaveTest : public OptionsTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveTest, RevertsTheStoredValuesAndKeepsTheDisplayChoices)
{
    // The stored values are chosen so that the steps below can change each field they touch:
    // clipboard off becomes on, skin 2 becomes 3, and both folders get other paths.
    StoreSeven({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral("/stored/dl/"), QStringLiteral("/stored/conv/"), QStringLiteral("2")});
    SetAutoStart(true, QStringLiteral("/opt/kavio"));
    Start();
    ASSERT_EQ(SkinManager::CurrentSkin(), 2);
    const QStringList before = Stored();
    QSignalSpy refreshes(mainFrm->ItemList, &QAbstractItemModel::headerDataChanged);

    ShowOptions(1);
    UserPicksSkin(3);
    Tick();
    EXPECT_EQ(SkinManager::CurrentSkin(), 3);  // previewed
    pickers.answers = {QStringLiteral("/picked/dl"), QStringLiteral("/picked/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    options->cbAutoAddUrl->setChecked(true);
    options->cbAutoStartup->setChecked(false);
    options->cbStatus->setCurrentIndex(1);
    options->cbGetFrom->setCurrentIndex(2);

    GetParam().leave(*options);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Rejected);
    // Leaving only sets the mark. The fields and the skin go back at the next tick, so they must
    // not be checked for stored values before it.
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkRevert);
    EXPECT_EQ(Stored(), before);  // nothing written
    EXPECT_TRUE(IsAutoStart());

    // One tick must do the whole revert: the skin goes from the previewed 3 back to 2, the folders
    // and the clipboard box return to the store, and the autostart box follows the entry.
    Tick();
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
    EXPECT_FALSE(options->OkPressed);
    EXPECT_EQ(options->cbSkin->currentIndex(), 2);
    EXPECT_EQ(SkinManager::CurrentSkin(), 2);
    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/stored/dl/"));
    EXPECT_EQ(options->edtConverterPath->text(), QStringLiteral("/stored/conv/"));
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_TRUE(options->cbAutoStartup->isChecked());
    // The display choices stay as changed, live but not yet in the list.
    EXPECT_EQ(options->cbStatus->currentIndex(), 1);
    EXPECT_EQ(options->cbGetFrom->currentIndex(), 2);
    // Leaving without OK sets no mark for the list, so the tick that reverts the other fields does
    // not refresh it.
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkNone);

    // Opened again, the dialog shows the changed choice, and OK stores it.
    ShowOptions(1);
    EXPECT_EQ(options->cbStatus->currentIndex(), 1);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);
    // Position 0 is StatusAs, now 1 although it was chosen before the dialog was cancelled; the
    // header then reads KB, where 0 reads percent and 2 reads MB.
    EXPECT_EQ(Stored()[0], QStringLiteral("1"));
    Tick();
    EXPECT_EQ(mainFrm->ItemList->headerData(ColStatus, Qt::Horizontal).toString(), QStringLiteral("Status(KB)"));
    EXPECT_TRUE(box.shown.isEmpty());
}

// Escape goes straight to each named widget, whichever page is showing, since a control with the
// focus could otherwise keep the key to itself.
INSTANTIATE_TEST_SUITE_P(
    , LeaveTest,
    testing::Values(
        LeaveCase{"Cancel", [](TOptionsFrm &f) { QTest::mouseClick(f.btnCancel, Qt::LeftButton); }},
        LeaveCase{"CloseBox", [](TOptionsFrm &f) { f.close(); }},
        LeaveCase{"EscapeInTheDialog", [](TOptionsFrm &f) { EscapeIn(&f); }},
        LeaveCase{"EscapeInSavePath", [](TOptionsFrm &f) { EscapeIn(f.edtSavePath); }},
        LeaveCase{"EscapeInConverterPath", [](TOptionsFrm &f) { EscapeIn(f.edtConverterPath); }},
        LeaveCase{"EscapeInStatus", [](TOptionsFrm &f) { EscapeIn(f.cbStatus); }},
        LeaveCase{"EscapeInSize", [](TOptionsFrm &f) { EscapeIn(f.cbSize); }},
        LeaveCase{"EscapeInGetFrom", [](TOptionsFrm &f) { EscapeIn(f.cbGetFrom); }},
        LeaveCase{"EscapeInClipboardBox", [](TOptionsFrm &f) { EscapeIn(f.cbAutoAddUrl); }},
        LeaveCase{"EscapeInAutoStartBox", [](TOptionsFrm &f) { EscapeIn(f.cbAutoStartup); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OptionsTest, EscapeClosesOnItsReleaseOnly)
{
    Start();
    ShowOptions(1);
    QTest::keyPress(options->cbStatus, Qt::Key_Escape);
    EXPECT_TRUE(options->isVisible());
    QTest::keyRelease(options->cbStatus, Qt::Key_Escape);
    EXPECT_FALSE(options->isVisible());

    // A release whose press went elsewhere (the one that shut an open list) does not close.
    ShowOptions(1);
    // The earlier press and release must leave nothing behind, or this lone release would close
    // the dialog.
    QTest::keyRelease(options->cbStatus, Qt::Key_Escape);
    EXPECT_TRUE(options->isVisible());
}

TEST_F(OptionsTest, SkinChosenInTheOpenModalDialogShowsWithinATickAndCancelPutsTheStoredOneBack)
{
    WriteSetting(QStringLiteral("MainSkinIndex"), QStringLiteral("1"));
    Start();
    // Start stopped the timer, but here it has to run by itself, because the modal call below
    // blocks the test and no tick can be made by hand.
    mainFrm->Timer->start();
    bool previewed = false;
    int marksAfterProgramChoice = -1;
    // Queued before the modal call and run by that call's own event loop. Without it nobody would
    // press Cancel and ShowOptions would not return.
    QTimer::singleShot(0, options, [&] {
        // The program's own choice is no preview.
        options->cbSkin->setCurrentIndex(0);
        // The box goes from 1 to 0 and back, so its index really changes twice, and still no mark
        // may be set.
        options->cbSkin->setCurrentIndex(1);
        marksAfterProgramChoice = options->SkinTag;
        UserPicksSkin(4);
        // A tick comes every 100 ms, so 250 ms leaves room for two.
        previewed = QTest::qWaitFor([] { return SkinManager::CurrentSkin() == 4; }, 250);
        QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    });
    mainFrm->ShowOptions(0);  // modal: returns once the dialog is closed

    EXPECT_EQ(marksAfterProgramChoice, TOptionsFrm::MarkNone);
    EXPECT_TRUE(previewed);
    // The dialog is already closed here, but the revert waits for the next tick of the running
    // timer.
    EXPECT_TRUE(QTest::qWaitFor([] { return SkinManager::CurrentSkin() == 1; }, 250));
    EXPECT_EQ(options->cbSkin->currentIndex(), 1);
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
}

TEST_F(OptionsTest, APreviewMarkWaitsWhileTheDialogIsHidden)
{
    Start();
    ShowOptions();
    UserPicksSkin(2);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);  // before any tick
    Tick();
    // OK hid the dialog before the preview was carried out. The tick handles the stored settings
    // but leaves this mark, so the skin on screen is still 0 although 2 was chosen.
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkSkinPreview);
    EXPECT_EQ(SkinManager::CurrentSkin(), 0);
    ShowOptions();
    Tick();
    EXPECT_EQ(SkinManager::CurrentSkin(), 2);
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
}

TEST_F(OptionsTest, ChoosingTheStoredSkinAgainJustBeforeLeavingStillPutsItBack)
{
    Start();
    ShowOptions();
    UserPicksSkin(2);
    Tick();
    ASSERT_EQ(SkinManager::CurrentSkin(), 2);
    // The box reads 0 again while skin 2 is still applied. The revert therefore has to apply the
    // stored skin even when the box already shows its index.
    UserPicksSkin(0);  // back to the stored skin, and out before the next tick
    EscapeIn(options->cbAutoStartup);
    Tick();
    EXPECT_EQ(options->cbSkin->currentIndex(), 0);
    EXPECT_EQ(SkinManager::CurrentSkin(), 0);
}

TEST_F(OptionsTest, CancelOnAFirstRunKeepsTheUsersFoldersAndClipboardChoiceAndGoesBackToTheFirstSkin)
{
    // Nothing is stored on a first run, so the revert has no folders or clipboard value to go back
    // to and leaves the user's own. The skin is the exception and falls back to index 0.
    Start();
    ShowOptions(1);
    pickers.answers = {QStringLiteral("/mine/dl"), QStringLiteral("/mine/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    options->cbAutoAddUrl->setChecked(false);
    UserPicksSkin(3);
    Tick();
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    Tick();

    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/mine/dl/"));
    EXPECT_EQ(options->edtConverterPath->text(), QStringLiteral("/mine/conv/"));
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_EQ(options->cbSkin->currentIndex(), 0);
    EXPECT_EQ(SkinManager::CurrentSkin(), 0);
    for (const QString &name : kNames)
        EXPECT_FALSE(Store().contains(name)) << name.toStdString();
}

TEST_F(OptionsTest, StoredValuesThatAreNoNumbersStillEndTheRevert)
{
    Start();
    // Written after Start, so the windows have loaded their defaults and the revert is what meets
    // these texts.
    WriteSetting(QStringLiteral("MainSkinIndex"), QStringLiteral("wood"));
    WriteSetting(QStringLiteral("URLInClipboard"), QStringLiteral("yes"));
    ShowOptions();
    UserPicksSkin(2);
    Tick();
    options->cbAutoAddUrl->setChecked(false);
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    Tick();

    // The mark must be cleared even though two values cannot be read as numbers; if the revert
    // stopped halfway, it would stay set.
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
    EXPECT_EQ(SkinManager::CurrentSkin(), 0);  // as a first load reads it
    // "yes" gives no number, so the box keeps the state the user left it in.
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(OptionsTest, ShowingReadsTheAutostartEntryAndForgetsAnEarlierOk)
{
    Start();
    SetAutoStart(true, QStringLiteral("/opt/kavio"));
    // Set by hand to stand for an OK from an earlier showing; if it survived, Escape would save
    // instead of leaving.
    options->OkPressed = true;
    options->cbAutoStartup->setChecked(false);
    ShowOptions();
    EXPECT_TRUE(options->cbAutoStartup->isChecked());
    EXPECT_FALSE(options->OkPressed);
    options->cbAutoStartup->setChecked(false);
    EscapeIn(options);
    SetAutoStart(false);
    options->cbAutoStartup->setChecked(true);  // as left, before the revert ran
    // No tick has run since Escape, so the revert is still pending. Showing must read the entry
    // itself instead of relying on that revert.
    ShowOptions();
    EXPECT_FALSE(options->cbAutoStartup->isChecked());
}

struct BrowseCase {
    const char *name;
    bool converter;   // which folder field
    bool byEnter;     // Enter released in the field, else the "..." button
    QString answer;   // empty: the picker was cancelled
    // A null text means that the field must keep what it had, which is how the cancelled cases are
    // written.
    QString expected;
};

void PrintTo(const BrowseCase &c, std::ostream *os) { *os << c.name; }

class BrowseTest : public OptionsTest, public testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, PickerSetsTheFolderWithItsTrailingSeparator)
{
    const BrowseCase &c = GetParam();
    Start();
    ShowOptions(c.converter ? 2 : 1);
    QLineEdit *field = c.converter ? options->edtConverterPath : options->edtSavePath;
    QToolButton *button = c.converter ? options->btnConvertFolderBrowse : options->spdBtnBrowse;
    const QString before = field->text();
    pickers.answers = {c.answer};

    // Enter goes to the field and the click to its button; both must open the same picker.
    if (c.byEnter)
        QTest::keyClick(field, Qt::Key_Return);
    else
        QTest::mouseClick(button, Qt::LeftButton);

    EXPECT_EQ(pickers.captions, QStringList{QStringLiteral("Select directory")});
    EXPECT_EQ(field->text(), c.expected.isNull() ? before : c.expected);
    EXPECT_TRUE(options->isVisible());  // Enter is not OK
    // A picked folder stays in the field only; storing it is left to OK.
    EXPECT_FALSE(Store().contains(QStringLiteral("DownloadsFolder")));
}

// The root case shows that a folder already ending in a slash gets no second one, while "/conv"
// becomes "/conv/".
INSTANTIATE_TEST_SUITE_P(
    , BrowseTest,
    testing::Values(BrowseCase{"SaveByButton", false, false, QStringLiteral("/data/video"),
                               QStringLiteral("/data/video/")},
                    BrowseCase{"SaveByEnter", false, true, QStringLiteral("/data/my video"),
                               QStringLiteral("/data/my video/")},
                    BrowseCase{"SaveCancelled", false, false, QString(), QString()},
                    BrowseCase{"ConverterByButton", true, false, QStringLiteral("/conv"), QStringLiteral("/conv/")},
                    BrowseCase{"ConverterByEnter", true, true, QStringLiteral("/conv"), QStringLiteral("/conv/")},
                    BrowseCase{"ConverterCancelledByEnter", true, true, QString(), QString()},
                    BrowseCase{"Root", false, false, QStringLiteral("/"), QStringLiteral("/")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OptionsTest, HelpOpensTheHelpFile)
{
    Start();
    ShowOptions();
    QTest::mouseClick(options->btnHelp, Qt::LeftButton);
    EXPECT_EQ(shell.opened, QStringList{HelpFilePath(QCoreApplication::applicationDirPath())});
    EXPECT_TRUE(options->isVisible());
}

TEST_F(OptionsTest, AnAutostartEntryThatCannotBeWrittenKeepsTheDialogOpenUntilASaveGoesThrough)
{
    Start();
    // Blocked after the windows are made and before the dialog is shown, so OK is the step that
    // fails.
    const QString folder = BlockAutostartFolder();
    ShowOptions();
    options->cbAutoStartup->setChecked(true);
    options->cbStatus->setCurrentIndex(2);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].kind, MessageBox::Error);
    EXPECT_TRUE(box.shown[0].text.startsWith(AppExceptionText(QString())));
    EXPECT_TRUE(box.shown[0].text.contains(AutoStartFile()));
    EXPECT_TRUE(options->isVisible());
    // OkPressed stays set after the failure while the mark for the timer is not, so the dialog
    // remembers the wish to save but the list is not refreshed.
    EXPECT_TRUE(options->OkPressed);
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkNone);
    EXPECT_EQ(Stored()[0], QStringLiteral("2"));  // the seven are stored before the entry
    Tick();
    // The stored mode is already 2, yet the list keeps 0.
    EXPECT_EQ(mainFrm->Modes.StatusAs, 0);  // no refresh without the mark

    // Escape repeats the whole save while OkPressed holds; now it goes through.
    QFile::remove(folder);
    EscapeIn(options);
    EXPECT_FALSE(options->isVisible());
    EXPECT_TRUE(IsAutoStart());
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkSettingsStored);
    // This Escape ended in a successful save and not in a cancel, so no revert is due.
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkNone);
    Tick();
    EXPECT_EQ(mainFrm->Modes.StatusAs, 2);
    EXPECT_EQ(box.shown.size(), 1);
}

TEST_F(OptionsTest, CancelAfterAFailedSaveClosesWithoutOkAndRevertsToWhatWasJustStored)
{
    Start();
    const QString folder = BlockAutostartFolder();
    ShowOptions();
    options->cbAutoStartup->setChecked(true);
    UserPicksSkin(1);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);
    ASSERT_TRUE(options->isVisible());
    // The folder is still blocked here, and yet Cancel closes the dialog: unlike Escape, it does
    // not try the save again. The message count of 1 at the end confirms this.
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    QFile::remove(folder);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->Tag, TOptionsFrm::MarkNone);
    EXPECT_EQ(options->SkinTag, TOptionsFrm::MarkRevert);
    Tick();
    // The failed OK had stored skin 1 before it reached the entry, so the revert reads 1 and not
    // the 0 from before.
    EXPECT_EQ(options->cbSkin->currentIndex(), 1);  // stored by the failed save
    EXPECT_EQ(SkinManager::CurrentSkin(), 1);
    // No entry was ever written, so the box goes back to off.
    EXPECT_FALSE(options->cbAutoStartup->isChecked());
    EXPECT_EQ(box.shown.size(), 1);
}

// --- the gauge ---

struct GaugeCase {
    const char *name;
    bool select;
    qint64 total, received;
    bool pageRead;     // the counts are of a page the item read on the way
    const char *text;  // what it shows after
};

void PrintTo(const GaugeCase &c, std::ostream *os) { *os << c.name; }

class GaugeTest : public OptionsTest, public testing::WithParamInterface<GaugeCase> {};

TEST_P(GaugeTest, FollowsTheCurrentItem)
{
    const GaugeCase &c = GetParam();
    Start();
    auto item = std::make_shared<TDownloadItem>();
    item->TotalSize = c.total;
    item->Received = c.received;
    item->PagePhase = c.pageRead;
    // An empty item takes row 0, so a gauge that read the first row instead of the selected one
    // would show 0% and fail the cases with progress.
    mainFrm->ItemList->AddItem(std::make_shared<TDownloadItem>());
    mainFrm->ItemList->AddItem(item);
    QProgressBar *gauge = mainFrm->ProgressBar;
    // Presets 30 of 40, which is 75%. No case expects that figure, so a gauge left untouched by
    // the tick is noticed.
    gauge->setRange(0, 40);
    gauge->setValue(30);
    if (c.select)
        mainFrm->lvDownloader->selectRow(1);

    Tick();

    EXPECT_EQ(gauge->minimum(), 0);
    EXPECT_EQ(gauge->text(), QString::fromLatin1(c.text));
    // No figure of another item or an earlier tick stays.
    if (!c.select || c.total == 0 || c.pageRead) {
        EXPECT_EQ(gauge->value(), 0);
    } else if (c.total <= INT_MAX) {
        EXPECT_EQ(gauge->maximum(), c.total);
        EXPECT_EQ(gauge->value(), c.received);
    }
}

// 64 bits are needed for the multiples: 6 GiB is 6442450944, well above INT_MAX.
constexpr qint64 kGiB = qint64(1) << 30;

// Percentages are cut, not rounded: 250 of 1000 is 25%, and 1000 bytes short of 5 GiB is still
// 99%. In the largest case, multiplying the received bytes by 100 first would overflow qint64, so
// the scaling has to avoid that.
INSTANTIATE_TEST_SUITE_P(
    , GaugeTest,
    testing::Values(GaugeCase{"NothingSelected", false, 1000, 500, false, "0%"},
                    GaugeCase{"NoLengthYet", true, 0, 0, false, "0%"},
                    GaugeCase{"UnknownLengthWhileReceiving", true, 0, 5000, false, "0%"},
                    GaugeCase{"OnlyAPageRead", true, 1000, 1000, true, "0%"},
                    GaugeCase{"KnownLength", true, 1000, 250, false, "25%"},
                    GaugeCase{"Done", true, 1000, 1000, false, "100%"},
                    GaugeCase{"AboveFourGiB", true, 6 * kGiB, 3 * kGiB, false, "50%"},
                    GaugeCase{"AboveFourGiBNearlyDone", true, 5 * kGiB, 5 * kGiB - 1000, false, "99%"},
                    GaugeCase{"LargestSize", true, INT64_MAX, INT64_MAX / 2 + 1, false, "50%"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavio
