// The Options dialog as the program makes it, over the settings: OK,
// Cancel, Escape and the close box, the skin preview, the folder pickers and
// a failed autostart entry; what the list and the skin show afterwards.
#include "app/entry.h"
#include "app/main_frm.h"
#include "app/skin_manager.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_store.h"
#include "settings/autostart.h"
#include "settings/forms/options_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/fake_platform.h"
#include "support/shown_skin.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace kavio {
namespace {

// Drives the dialog inside the real main window and compares three things: the raw texts in the
// settings store, the values in force in memory, and what the list headers and the skin show. A
// test may first seed the store or the autostart entry, then calls Start() to make the windows,
// shows the dialog, works its widgets and leaves it. Message boxes, folder pickers and the shell
// are fakes that supply answers or record calls. The store and the autostart file are shared
// between tests, so the fixture clears them before and after each one.
const QStringList kNames{QStringLiteral("StatusAs"),        QStringLiteral("SizeAs"),
                         QStringLiteral("GetFrom"),         QStringLiteral("URLInClipboard"),
                         QStringLiteral("DownloadsFolder"), QStringLiteral("ConverterFolder"),
                         QStringLiteral("MainSkinIndex")};

// Opens the store anew on each call, apart from the program's own Settings object, so the tests
// see what was really written. QSettings cannot be copied; returning it works because the object
// is built directly in the caller.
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
    // An absent value gets its own text, so that a value never written differs from one stored
    // empty.
    for (const QString &name : kNames)
        values << (store.contains(name) ? store.value(name).toString() : QStringLiteral("<absent>"));
    return values;
}

// A settings file as an earlier run left it.
void StoreSeven(const QStringList &values)
{
    // Takes one text per name, in the order of kNames. Call it before Start() when the windows are
    // to come up with these values.
    QSettings store = Store();
    for (int i = 0; i < kNames.size(); ++i)
        store.setValue(kNames[i], values[i]);
}

// Holds the windows and fakes for one test. SetUp() does not make the windows, because a test may
// need to seed the store or the autostart entry first.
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
        // The windows go first, so that anything they might still write on closing is cleared by
        // the lines below.
        mainFrm.reset();
        Store().clear();
        QFile::remove(AutoStartFile());
        // The style sheet belongs to the application, not to the windows, and would otherwise
        // carry over into the next test.
        qApp->setStyleSheet({});
    }

    // The windows as the program makes them, first shown.
    void Start()
    {
        mainFrm = CreateWindows();
        mainFrm->show();
        options = mainFrm->OptionsFrm();
    }

    // Shows the dialog as the Options menu does, without its modal loop.
    void ShowOptions(int page = 0)
    {
        // The page is chosen before showing, so the dialog comes up on it. The ASSERT below ends
        // only this helper, not the test that called it.
        options->PageControl->setCurrentIndex(page);
        options->show();
        ASSERT_TRUE(options->isVisible());
    }

    // A skin chosen the way a user does, from the keyboard.
    void UserPicksSkin(int skin)
    {
        // Goes by key presses because a choice made with setCurrentIndex() is not previewed. Each
        // press moves one entry, so going from 0 to 4 takes four Downs and passes the skins
        // between. The index must be one the box has, or the loop would not end.
        while (options->cbSkin->currentIndex() < skin)
            QTest::keyClick(options->cbSkin, Qt::Key_Down);
        while (options->cbSkin->currentIndex() > skin)
            QTest::keyClick(options->cbSkin, Qt::Key_Up);
    }

    // Puts a plain file where the autostart folder belongs, so that the entry
    // cannot be written; returns its path.
    QString BlockAutostartFolder()
    {
        const QString folder = QFileInfo(AutoStartFile()).absolutePath();
        // The real folder has to go first, since a file cannot be created under the name of an
        // existing folder.
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        // Opening for writing creates the file. EXPECT is used because googletest's ASSERT macros
        // work only in functions that return void.
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        // The caller removes the file at this path when writing should work again, or at the
        // latest before the test ends, because TearDown() removes only the entry itself.
        return folder;
    }

    // The header text names the unit in use, so it shows which display mode the list has really
    // taken up.
    QString Header(int column) const
    {
        return mainFrm->DownloaderTab().List().headerData(column, Qt::Horizontal).toString();
    }
    // The values the program is working with, which can differ from Stored(): a Cancel on a first
    // run changes these and writes nothing.
    const SettingValues &InForce() const { return mainFrm->AppSettings().Values(); }

    // The fakes exist before Start() makes the windows and are not handed to them; tests only set
    // answers and read back what was recorded.
    FakeMessageBox box;
    test::FakePickers pickers;
    test::FakeShell shell;
    std::unique_ptr<TMainFrm> mainFrm;
    // Null until Start() sets it, and not owned here: the dialog is obtained from the main window.
    TOptionsFrm *options = nullptr;
};

struct OkCase {
    const char *name;
    bool entryBefore;  // an autostart entry exists when the dialog opens
    bool boxTicked;    // the box's state at OK
};

// googletest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const OkCase &c, std::ostream *os) { *os << c.name; }

class OkTest : public OptionsTest, public testing::WithParamInterface<OkCase> {};

TEST_P(OkTest, WritesAllSevenAndTheAutostartStateEvenWithNothingChanged)
{
    const OkCase &c = GetParam();
    // The entry must exist before the dialog is shown, since showing is when the box reads it. It
    // names a different program path, and the box is still ticked for it.
    if (c.entryBefore)
        SetAutoStart(true, QStringLiteral("/opt/other/kavio"));
    Start();
    ShowOptions();
    EXPECT_EQ(options->cbAutoStartup->isChecked(), c.entryBefore);
    options->cbAutoStartup->setChecked(c.boxTicked);
    // Watches only from here on, so that signals sent while the windows were starting do not
    // count.
    QSignalSpy changed(&mainFrm->AppSettings(), &Settings::changed);

    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Accepted);
    // The store was empty, so these are the defaults, now written out: OK stores the seven values
    // even though the user changed none of them.
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                                     QStringLiteral("1"), DefaultDownloadsFolder(), DefaultConverterFolder(),
                                     QStringLiteral("0")}));
    EXPECT_EQ(IsAutoStart(), c.boxTicked);
    // Writing the defaults changes no value in force, so no change is announced.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(box.shown.isEmpty());
}

// The four cases cover each pairing of an entry before and a tick at OK. The generator supplies
// the last part of the test name, which must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, OkTest,
                         testing::Values(OkCase{"NoEntryLeftOff", false, false},
                                         OkCase{"NoEntryTurnedOn", false, true},
                                         OkCase{"EntryLeftOn", true, true},
                                         OkCase{"EntryTurnedOff", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OptionsTest, OkStoresTheChangesAndTheListAndTheSkinShowThemAtOnce)
{
    Start();
    ShowOptions(1);
    options->cbStatus->setCurrentIndex(2);
    options->cbSize->setCurrentIndex(1);
    options->cbGetFrom->setCurrentIndex(1);
    options->cbAutoAddUrl->setChecked(false);
    // One answer per picker, used in order: the first click takes the downloads folder, the second
    // the converter's.
    pickers.answers = {QStringLiteral("/srv/dl"), QStringLiteral("/srv/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    UserPicksSkin(4);
    // "none", then the converter's kinds: the MKV copy.
    EXPECT_EQ(options->cbConvertAfterDownload->currentText(), QStringLiteral("none"));
    // "none" takes entry 0, so the stored number is one less than the entry: 10 is stored as 9,
    // and "none" itself stands for -1.
    options->cbConvertAfterDownload->setCurrentIndex(10);
    EXPECT_EQ(options->cbConvertAfterDownload->currentText(), QStringLiteral("MKV copy"));
    EXPECT_EQ(Header(ColStatus), QStringLiteral("Status(%)"));  // not before OK
    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    // The picked folders gain a trailing separator on the way: "/srv/dl" is stored as "/srv/dl/".
    EXPECT_EQ(Stored(), (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("1"),
                                     QStringLiteral("0"), QStringLiteral("/srv/dl/"), QStringLiteral("/srv/conv/"),
                                     QStringLiteral("4")}));
    EXPECT_EQ(Header(ColStatus), QStringLiteral("Status(MB)"));
    EXPECT_EQ(Header(ColSize), QStringLiteral("Size(MB)"));
    EXPECT_EQ(mainFrm->DownloaderTab().List().Modes().GetFrom, 1);
    EXPECT_EQ(InForce().DownloadsFolder, QStringLiteral("/srv/dl/"));
    EXPECT_EQ(test::ShownSkin(), 4);
    EXPECT_EQ(Store().value(QStringLiteral("ConvertAfterDownload")).toString(), QStringLiteral("9"));
    EXPECT_EQ(InForce().ConvertAfterDownload, 9);
}

// The Queue page: what it shows is what is stored, and OK stores what it
// was given (the times of day as HH:MM); the times wait while the schedule
// is off.
TEST_F(OptionsTest, TheQueuePageStoresTheStartThePolitenessAndTheSchedule)
{
    Start();
    ShowOptions(4);
    EXPECT_FALSE(options->cbStartOnAdd->isChecked());
    // The spin box shows words instead of a number while no limit is set.
    EXPECT_EQ(options->sbPerSite->text(), QStringLiteral("no limit"));
    EXPECT_FALSE(options->cbSchedule->isChecked());
    EXPECT_FALSE(options->edtScheduleFrom->isEnabled());
    EXPECT_EQ(options->edtScheduleFrom->time(), QTime(22, 0));
    options->cbStartOnAdd->setChecked(true);
    options->sbPerSite->setValue(3);
    options->sbSiteWait->setValue(20);
    options->cbSchedule->setChecked(true);
    EXPECT_TRUE(options->edtScheduleTo->isEnabled());
    options->edtScheduleFrom->setTime(QTime(0, 30));
    options->edtScheduleTo->setTime(QTime(5, 45));
    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    QStringList stored;
    // Read by name from the raw store, because these values are not among the seven that Stored()
    // returns.
    for (const char *name : {"StartOnAdd", "PerSiteLimit", "SiteWaitSeconds", "ScheduleOn", "ScheduleFrom", "ScheduleTo"})
        stored << Store().value(QLatin1String(name)).toString();
    // Ticked boxes are stored as "1", and times are padded to two digits, so half past midnight
    // becomes "00:30".
    EXPECT_EQ(stored, (QStringList{"1", "3", "20", "1", "00:30", "05:45"}));
    EXPECT_TRUE(InForce().StartOnAdd);
    EXPECT_EQ(InForce().ScheduleTo, QStringLiteral("05:45"));
}

// The ways of leaving the dialog without OK.
struct LeaveCase {
    const char *name;
    // Called with the dialog open and its fields already changed; it must close the dialog by one
    // particular way out.
    std::function<void(TOptionsFrm &)> leave;
};

void PrintTo(const LeaveCase &c, std::ostream *os) { *os << c.name; }

// A click is a press followed by a release in the same widget. Both are needed, as the dialog
// closes on the release only after its own press.
void EscapeIn(QWidget *widget) { QTest::keyClick(widget, Qt::Key_Escape); }

class LeaveTest : public OptionsTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveTest, PutsTheStoredValuesBackAndKeepsTheDisplayChoicesForTheNextOk)
{
    // The clipboard choice 0 and skin 2 differ from the defaults 1 and 0, so values put back from
    // the store can be told from mere defaults.
    StoreSeven({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                QStringLiteral("/stored/dl/"), QStringLiteral("/stored/conv/"), QStringLiteral("2")});
    SetAutoStart(true, QStringLiteral("/opt/kavio"));
    Start();
    ASSERT_EQ(test::ShownSkin(), 2);
    const QStringList before = Stored();
    // Made after Start(), so it counts only header changes caused by the dialog.
    QSignalSpy headers(&mainFrm->DownloaderTab().List(), &QAbstractItemModel::headerDataChanged);

    ShowOptions(1);
    UserPicksSkin(3);
    EXPECT_EQ(test::ShownSkin(), 3);  // previewed
    pickers.answers = {QStringLiteral("/picked/dl"), QStringLiteral("/picked/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    options->cbAutoAddUrl->setChecked(true);
    options->cbAutoStartup->setChecked(false);
    options->cbStatus->setCurrentIndex(1);
    options->cbGetFrom->setCurrentIndex(2);
    options->cbConvertAfterDownload->setCurrentIndex(8);

    GetParam().leave(*options);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Rejected);
    // The preview and the pickers changed only what is shown; the texts in the store are those
    // from before the dialog opened.
    EXPECT_EQ(Stored(), before);  // nothing written
    EXPECT_TRUE(IsAutoStart());
    // The preview of skin 3 is undone both in the box and on the screen.
    EXPECT_EQ(options->cbSkin->currentIndex(), 2);
    EXPECT_EQ(test::ShownSkin(), 2);
    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/stored/dl/"));
    EXPECT_EQ(options->edtConverterPath->text(), QStringLiteral("/stored/conv/"));
    EXPECT_EQ(InForce().DownloadsFolder, QStringLiteral("/stored/dl/"));
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_FALSE(InForce().UrlInClipboard);
    EXPECT_TRUE(options->cbAutoStartup->isChecked());
    // No conversion was seeded in the store, so the choice falls back to "none": entry 0 in the
    // box, -1 in force.
    EXPECT_EQ(options->cbConvertAfterDownload->currentIndex(), 0);
    EXPECT_EQ(InForce().ConvertAfterDownload, -1);
    // The display choices stay as changed in the dialog, not yet in the list.
    EXPECT_EQ(options->cbStatus->currentIndex(), 1);
    EXPECT_EQ(options->cbGetFrom->currentIndex(), 2);
    // The box says 2 while the value in force is still 0; the two meet again only at the next OK
    // below.
    EXPECT_EQ(InForce().GetFrom, 0);
    EXPECT_EQ(headers.count(), 0);

    // Opened again, the dialog shows the changed choice, and OK stores and applies it.
    ShowOptions(1);
    EXPECT_EQ(options->cbStatus->currentIndex(), 1);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);
    EXPECT_EQ(Stored()[0], QStringLiteral("1"));
    // Entry 1 of the status box is KB, chosen before the dialog was left and applied only by this
    // later OK.
    EXPECT_EQ(Header(ColStatus), QStringLiteral("Status(KB)"));
    EXPECT_EQ(InForce().GetFrom, 2);
    EXPECT_TRUE(box.shown.isEmpty());
}

// Escape is sent to the dialog itself and to single fields on it, because the key goes first to
// the widget that has the focus, and each of these must let it close the dialog.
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
        LeaveCase{"EscapeInAutoStartBox", [](TOptionsFrm &f) { EscapeIn(f.cbAutoStartup); }},
        LeaveCase{"EscapeInConvertAfterDownload", [](TOptionsFrm &f) { EscapeIn(f.cbConvertAfterDownload); }}),
    [](const auto &info) { return std::string(info.param.name); });

// Sends the press and the release apart to show which of them closes the dialog, then sends a
// release alone.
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
    QTest::keyRelease(options->cbStatus, Qt::Key_Escape);
    EXPECT_TRUE(options->isVisible());
}

TEST_F(OptionsTest, ASkinChosenInTheOpenModalDialogShowsAtOnceAndCancelPutsTheStoredOneBack)
{
    // Skin 1 is stored, so going back to the stored skin differs from going back to the first one.
    StoreSeven({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1"),
                DefaultDownloadsFolder(), DefaultConverterFolder(), QStringLiteral("1")});
    Start();
    // Values no skin index can have, so that a queued call that never ran would fail the checks
    // below.
    int skinAfterProgramChoice = -1;
    int previewed = -1;
    // Has to be queued before ExecOnPage(), which does not return until the dialog closes. The
    // captured locals stay alive because this function is waiting there.
    QTimer::singleShot(0, options, [&] {
        // The program's own choice is no preview.
        options->cbSkin->setCurrentIndex(0);
        skinAfterProgramChoice = test::ShownSkin();
        // Puts the box back in step with the skin shown, so the key presses that follow start from
        // 1.
        options->cbSkin->setCurrentIndex(1);
        UserPicksSkin(4);
        previewed = test::ShownSkin();
        // Back to the stored skin, and another pick just before leaving.
        UserPicksSkin(1);
        // Leaves a preview of skin 2 immediately before Cancel. The skin must still be 1 at the
        // end, so no preview may take effect after the stored skin is put back.
        UserPicksSkin(2);
        QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    });
    options->ExecOnPage(0);  // modal: returns once the dialog is closed

    EXPECT_EQ(skinAfterProgramChoice, 1);
    EXPECT_EQ(previewed, 4);
    EXPECT_EQ(test::ShownSkin(), 1);
    EXPECT_EQ(options->cbSkin->currentIndex(), 1);
}

// With an empty store there is nothing to put the folders and the clipboard choice back from, so
// they stay as the user set them and are even in force. The skin alone goes back, to entry 0.
TEST_F(OptionsTest, CancelOnAFirstRunKeepsTheUsersFoldersAndClipboardChoiceAndGoesBackToTheFirstSkin)
{
    Start();
    ShowOptions(1);
    pickers.answers = {QStringLiteral("/mine/dl"), QStringLiteral("/mine/conv")};
    QTest::mouseClick(options->spdBtnBrowse, Qt::LeftButton);
    QTest::mouseClick(options->btnConvertFolderBrowse, Qt::LeftButton);
    options->cbAutoAddUrl->setChecked(false);
    UserPicksSkin(3);
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);

    EXPECT_EQ(options->edtSavePath->text(), QStringLiteral("/mine/dl/"));
    EXPECT_EQ(InForce().DownloadsFolder, QStringLiteral("/mine/dl/"));
    EXPECT_EQ(InForce().ConverterFolder, QStringLiteral("/mine/conv/"));
    EXPECT_FALSE(InForce().UrlInClipboard);
    EXPECT_EQ(options->cbSkin->currentIndex(), 0);
    EXPECT_EQ(test::ShownSkin(), 0);
    // Cancel keeps the choices in memory only; none of the seven names appears in the store.
    for (const QString &name : kNames)
        EXPECT_FALSE(Store().contains(name)) << name.toStdString();
}

TEST_F(OptionsTest, StoredValuesThatAreNoNumbersCountAsNotStoredWhenPutBack)
{
    // "yes" and "wood" stand where numbers belong, for the clipboard choice and the skin.
    StoreSeven({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("yes"),
                DefaultDownloadsFolder(), DefaultConverterFolder(), QStringLiteral("wood")});
    Start();
    ShowOptions();
    UserPicksSkin(2);
    options->cbAutoAddUrl->setChecked(false);
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);

    EXPECT_EQ(test::ShownSkin(), 0);  // as a first run reads it
    // With no usable stored number the box keeps the user's choice, unlike a stored "0" or "1",
    // which would be put back.
    EXPECT_FALSE(options->cbAutoAddUrl->isChecked());
    EXPECT_FALSE(InForce().UrlInClipboard);
    EXPECT_TRUE(box.shown.isEmpty());
}

TEST_F(OptionsTest, EveryShowingReadsTheAutostartEntry)
{
    Start();
    // Written after the windows were made, so a box filled in only at construction would miss it.
    SetAutoStart(true, QStringLiteral("/opt/kavio"));
    // Makes the box disagree with the entry, so the tick seen after showing can only come from
    // reading the entry again.
    options->cbAutoStartup->setChecked(false);
    ShowOptions();
    EXPECT_TRUE(options->cbAutoStartup->isChecked());
    options->cbAutoStartup->setChecked(false);
    EscapeIn(options);
    EXPECT_TRUE(options->cbAutoStartup->isChecked());  // put back as the entry says
    // The opposite direction: once the entry is gone, the next showing must clear the tick.
    SetAutoStart(false);
    ShowOptions();
    EXPECT_FALSE(options->cbAutoStartup->isChecked());
}

struct BrowseCase {
    const char *name;
    bool converter;   // which folder field
    bool byEnter;     // Enter released in the field, else the "..." button
    QString answer;   // empty: the picker was cancelled
    // Null when the field is to keep its text. The test checks for null, and a default QString()
    // is null.
    QString expected;
};

void PrintTo(const BrowseCase &c, std::ostream *os) { *os << c.name; }

class BrowseTest : public OptionsTest, public testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseTest, PickerSetsTheFolderWithItsTrailingSeparator)
{
    const BrowseCase &c = GetParam();
    Start();
    // The two folder fields sit on different pages, 2 for the converter and 1 for the downloads.
    ShowOptions(c.converter ? 2 : 1);
    QLineEdit *field = c.converter ? options->edtConverterPath : options->edtSavePath;
    QToolButton *button = c.converter ? options->btnConvertFolderBrowse : options->spdBtnBrowse;
    // Taken after showing, as the text a cancelled picker must leave in place.
    const QString before = field->text();
    pickers.answers = {c.answer};

    if (c.byEnter)
        QTest::keyClick(field, Qt::Key_Return);
    else
        QTest::mouseClick(button, Qt::LeftButton);

    // Comparing the whole list also shows that exactly one picker was opened.
    EXPECT_EQ(pickers.captions, QStringList{QStringLiteral("Select directory")});
    EXPECT_EQ(field->text(), c.expected.isNull() ? before : c.expected);
    EXPECT_TRUE(options->isVisible());  // Enter is not OK
    EXPECT_FALSE(Store().contains(QStringLiteral("DownloadsFolder")));
    EXPECT_EQ(InForce().DownloadsFolder, DefaultDownloadsFolder());  // not before OK
}

// The cases take both fields by button and by Enter, including a path with a space. "Root" checks
// that a folder already ending in a separator gains no second one: "/" stays "/", not "//".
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
    // The fake shell records what would have been opened, so no viewer starts; the path is worked
    // out from the program's own folder.
    EXPECT_EQ(shell.opened, QStringList{HelpFilePath(QCoreApplication::applicationDirPath())});
    EXPECT_TRUE(options->isVisible());
}

TEST_F(OptionsTest, AnAutostartEntryThatCannotBeWrittenKeepsTheDialogOpenUntilASaveGoesThrough)
{
    Start();
    const QString folder = BlockAutostartFolder();
    ShowOptions();
    options->cbAutoStartup->setChecked(true);
    options->cbStatus->setCurrentIndex(2);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);

    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].kind, MessageBox::Error);
    // The program's general error text with an empty detail serves as the expected beginning; the
    // path of the entry must then appear in the rest.
    EXPECT_TRUE(box.shown[0].text.startsWith(AppExceptionText(QString())));
    EXPECT_TRUE(box.shown[0].text.contains(AutoStartFile()));
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(Stored()[0], QStringLiteral("2"));  // the seven are stored before the entry
    EXPECT_EQ(InForce().StatusAs, 2);

    // Escape repeats the whole save after a failed OK; now it goes through.
    QFile::remove(folder);
    EscapeIn(options);
    EXPECT_FALSE(options->isVisible());
    // Here Escape ends as Accepted, where it is Rejected if no OK has failed before it.
    EXPECT_EQ(options->result(), QDialog::Accepted);
    EXPECT_TRUE(IsAutoStart());
    // Still the one message from the failed OK; the repeated save reports nothing.
    EXPECT_EQ(box.shown.size(), 1);
}

// Cancel, unlike Escape, does not try the save again after a failed OK. It goes back to the store,
// which by then already holds the seven values written before the entry failed.
TEST_F(OptionsTest, CancelAfterAFailedSavePutsBackWhatWasJustStored)
{
    Start();
    const QString folder = BlockAutostartFolder();
    ShowOptions();
    options->cbAutoStartup->setChecked(true);
    UserPicksSkin(1);
    QTest::mouseClick(options->btnOk, Qt::LeftButton);
    ASSERT_TRUE(options->isVisible());
    QTest::mouseClick(options->btnCancel, Qt::LeftButton);
    // The test clears this itself: TearDown() removes only the entry, and a file left here would
    // keep later tests from writing theirs.
    QFile::remove(folder);

    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Rejected);
    // The store was empty at the start, so without the failed save this would be 0.
    EXPECT_EQ(options->cbSkin->currentIndex(), 1);  // stored by the failed save
    EXPECT_EQ(test::ShownSkin(), 1);
    // The box follows the entry, which was never written, and not the tick the user gave it.
    EXPECT_FALSE(options->cbAutoStartup->isChecked());
    EXPECT_EQ(box.shown.size(), 1);
}

}  // namespace
}  // namespace kavio
