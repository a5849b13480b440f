// The main window's frame with the fake tray, message box and shell: the
// menus and the commands they reach, the View marks, the tray icon and its
// menu, hiding on close and minimise, Exit and its question, the rules
// without a tray, the notifications while hidden, and the end of the run by
// a termination signal (in a child process of this program).
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "player/forms/player_tab.h"
#include "app/tray_notices.h"
#include "converter/forms/converter_tab.h"
#include "core/maker_pages.h"
#include "core/workspace.h"
#include "platform/shell.h"
#include "downloads/download_list_model.h"
#include "session/download_session.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_store.h"
#include "downloads/new_items.h"
#include "settings/forms/options_frm.h"
#include "settings/settings.h"

#include "support/fake_message_box.h"
#include "support/converter_media.h"
#include "support/fake_platform.h"
#include "support/http_test_server.h"
#include "support/test_files.h"
#include "support/temp_home.h"

#include "transfer/speed_limit.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <csignal>
#include <cstdio>
#include <functional>

// Stands in the global namespace, where QString is: googletest looks for PrintTo in the namespace
// of the value's type. Failures then show the text in quotes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace kavio {
namespace {

using test::FakeTray;
using test::HttpTestServer;
using test::Reply;

const QString kExitQuestion = QStringLiteral("Here's any file in progress! Are you sure to exit?");

// A menu as lines "name caption [key]", separators as "name -".
QStringList Describe(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        // An entry without a key ends in "[]", so a key that appears or vanishes fails a
        // comparison just as a changed caption does.
        if (action->isSeparator())
            lines << action->objectName() + QStringLiteral(" -");
        else
            lines << QStringLiteral("%1 %2 [%3]").arg(action->objectName(), action->text(),
                                                     action->shortcut().toString());
    }
    return lines;
}

// The fakes come first: they outlive the windows.
class Frame : public testing::Test {
protected:
    // Begins without a kept list, so the rows a test counts are its own.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile::remove(ListStore::DefaultPath());
    }

    void TearDown() override
    {
        // The windows go before the file, so a list they may write on their way out is removed as
        // well.
        main.reset();
        QFile::remove(ListStore::DefaultPath());
    }

    // The windows as the program makes them, shown and active.
    void Start()
    {
        main = CreateWindows();
        // Counts the signal by which the tests tell the end of the run (1) from a window that
        // merely hid in the tray (0).
        QObject::connect(main.get(), &TMainFrm::Closed, [this] { ++closed; });
        main->show();
        // Keys, shortcuts and the focus work in the active window, so the tests may send them
        // right after Start.
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    }

    // A missing object is reported by name and null is still returned: ASSERT cannot be used in a
    // function that gives back a value.
    template <typename Widget>
    Widget *Find(const char *name) const
    {
        auto *found = main->findChild<Widget *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    DownloadListModel &List() const { return main->DownloaderTab().List(); }
    QTableView *ListView() const { return Find<QTableView>("lvDownloader"); }
    QTabWidget *Tabs() const { return Find<QTabWidget>("PageControl"); }

    // Selects one row, whatever keys an earlier test left pressed.
    void SelectOnly(int row) const
    {
        // Goes to the selection model itself, as the view's selectRow() works out what to do from
        // the modifier keys held at that moment.
        ListView()->selectionModel()->select(List().index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Gives null without a report, unlike Find; Trigger makes the check.
    QAction *Entry(const char *name) const { return main->findChild<QAction *>(QLatin1String(name)); }
    void Trigger(const char *name) const
    {
        QAction *action = Entry(name);
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    // A downloading row has its flag set and nothing more: no transfer is started here. The flag
    // is set before the row goes into the list. The caller shares the item with the list and may
    // change it later, as the tray tip's test does.
    DownloadItemPtr AddRow(const QString &name, bool downloading = false)
    {
        DownloadItemPtr item = MakeNewItem(name, QStringLiteral("http://www.jibjab.com/") + name + ".flv",
                                           dir.path() + QLatin1Char('/'));
        item->Downloading = downloading;
        List().AddItem(item);
        return item;
    }

    // The entry of the View menu that is checked; -1 when none or several are.
    int Mark() const
    {
        // In the order of the tabs, so the index of a single mark can be compared with a tab's:
        // {false, true, false} gives 1, the converter.
        const QList<bool> marks{Entry("mnuFlashVideoDownloader")->isChecked(),
                                Entry("mnuFlashVideoConverter")->isChecked(), Entry("mnuFlashVideoPlayer")->isChecked()};
        return marks.count(true) == 1 ? int(marks.indexOf(true)) : -1;
    }

    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto &shown : box.shown)
            texts << shown.text;
        return texts;
    }

    // Turns the event loop until the condition holds and returns at once when it does; the long
    // limit costs time only in a test that fails.
    bool Settles(const std::function<bool()> &condition, int ms = 60'000) { return QTest::qWaitFor(condition, ms); }

    QTemporaryDir dir;
    FakeTray tray;
    // No notification service: notices go to the tray's balloon.
    test::FakeNotifications notifications{false};
    FakeMessageBox box;
    test::FakeShell shell;
    std::unique_ptr<TMainFrm> main;
    // Tests that start the windows more than once set it back to 0 themselves.
    int closed = 0;
};

// ------------------------------------------------------------------ menus

TEST_F(Frame, MenusHoldTheirEntriesInOrderWithTheirKeys)
{
    Start();
    QStringList bar;
    for (const QAction *menu : main->menuBar()->actions())
        bar << menu->text();
    // Alt and the first letter open each.
    EXPECT_EQ(bar, (QStringList{"&File", "&View", "&Options", "&Help"}));

    // Each menu is compared as a whole, so an entry added, dropped, moved or renamed fails here,
    // and a changed key too.
    EXPECT_EQ(Describe(Find<QMenu>("mnuFile")),
              (QStringList{"mnuAdd &Add Video... [Ins]", "mnuLoadlist Load list... [Ctrl+O]", "mnuDelete &Delete [Del]",
                           "sepFileVideo -", "mnuDownload Down&load Video []", "mnuConvert &Convert Video []",
                           "mnuPlayVideo &Play Video []", "sepFileRow -", "mnuOpen Open []",
                           "mnuOpenFolder Open Folder []", "mnuRetry Retry [Ctrl+R]", "mnuCopyAddress Copy Address []",
                           "sepFilePause -", "mnuPauseAll Pause all []", "mnuResumeAll Resume all []",
                           "sepFileExit -", "mnuExit E&xit []"}));
    EXPECT_EQ(Describe(Find<QMenu>("mnuView")),
              (QStringList{"mnuFlashVideoDownloader Flash Video Downloader [F9]",
                           "mnuFlashVideoConverter Flash Video Converter [F10]",
                           "mnuFlashVideoPlayer Flash Video Player [F11]", "sepViewHistory -",
                           "mnuHistory &History... [Ctrl+H]"}));
    EXPECT_EQ(Describe(Find<QMenu>("mnuOptions")),
              (QStringList{"mnuGeneral General... [F2]", "sepOptionsPages -", "mnuDownloaderOptions Downloader... []",
                           "mnuConverterOptions Converter... []", "mnuQueueOptions Queue... []"}));
    EXPECT_EQ(Describe(Find<QMenu>("mnuHelp")),
              (QStringList{"mnuKavioHelp Kavio Help [Ctrl+F1]", "sepHelpPages -",
                           "mnuKavioOnline Goto Kavio Online Help []", "mnuGotoQuillmerecom Goto quillmere.example []",
                           "sepHelpAbout -", "mnuAbout About Kavio [F1]"}));
    // popAdd and popDelete show the same keys as their twins in the File menu; the Reach test
    // therefore presses each of these keys once, with the File menu's entry.
    EXPECT_EQ(Describe(Find<QMenu>("popDownloader")),
              (QStringList{"popStartStop Start/Stop []", "popRetry Retry [Ctrl+R]", "sepListOpen -",
                           "popOpen Open []", "popOpenFolder Open Folder []", "popCopyAddress Copy Address []",
                           "popFormats Formats... []", "sepListAdd -", "popAdd Add... [Ins]",
                           "popDelete Delete [Del]", "sepListSelect -", "mnuSelectAll Select All [Ctrl+A]",
                           "sepListProperties -", "popProperties Properties []"}));
    // Of the two blanks after mnuShowHide one comes from Describe's format and one begins the
    // caption. The speed in the limit's caption is the setting's, so this line depends on no
    // earlier test leaving another value behind.
    EXPECT_EQ(Describe(Find<QMenu>("TrayPopup")),
              (QStringList{"mnuShowHide  Show/Hide []", "sepTrayTabs -", "mnuTrayDownloader Downloader []",
                           "mnuTrayConverter Converter []", "mnuTrayPlayer Player []", "sepTrayLimit -",
                           "mnuTrayLimitSpeed Limit the total speed to 1024 KB/s []", "sepTrayPause -",
                           "mnuTrayPauseAll Pause all []", "mnuTrayResumeAll Resume all []", "sepTrayExit -",
                           "mnuTrayExit Exit []"}));
    EXPECT_EQ(Mark(), 0);  // checked at start
}

// What a command did, in words: the modal window it opened (and the Options
// dialog's page), the boxes, what the shell opened, the rows, the selection
// and the tab.
class Reach : public Frame {
protected:
    // Runs one command and tells what differs afterwards, as text joined by "; " such as "rows 1;
    // selected 0". A command that does nothing gives an empty text, so a side effect nobody
    // expected fails the comparison too.
    QString Effect(const std::function<void()> &act)
    {
        // The start is the same for each command: the first tab, no boxes and nothing opened. Rows
        // and selection are counted rather than reset, as the cases choose their own.
        Tabs()->setCurrentIndex(0);
        box.shown.clear();
        shell.opened.clear();
        const int rows = List().rowCount();
        const int selected = int(ListView()->selectionModel()->selectedRows().size());
        QString modal;
        QTimer closer;
        closer.setSingleShot(true);
        // Runs inside the dialog's own event loop while `act` is still waiting for it. It notes
        // the window's name and closes it, which lets `act` return.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            QWidget *window = QApplication::activeModalWidget();
            if (!window)
                return;
            modal = window->objectName();
            // The page is part of the effect because four entries open the same dialog and differ
            // in this number alone.
            if (auto *options = qobject_cast<TOptionsFrm *>(window))
                modal += QStringLiteral(" page %1").arg(options->PageControl->currentIndex());
            window->close();
        });
        closer.start(0);
        act();
        // A command without a dialog leaves the timer waiting; stopped here, it cannot close a
        // window that belongs to the next command.
        closer.stop();

        QStringList effect;
        if (!modal.isEmpty())
            effect << QStringLiteral("window ") + modal;
        for (const QString &text : BoxTexts())
            effect << QStringLiteral("box ") + text;
        for (const QString &opened : shell.opened)
            effect << QStringLiteral("open ") + opened;
        if (List().rowCount() != rows)
            effect << QStringLiteral("rows %1").arg(List().rowCount());
        const int nowSelected = int(ListView()->selectionModel()->selectedRows().size());
        if (nowSelected != selected)
            effect << QStringLiteral("selected %1").arg(nowSelected);
        // Told only when it is not the first tab, which is where Effect began.
        if (Tabs()->currentIndex() != 0)
            effect << QStringLiteral("tab %1").arg(Tabs()->currentIndex());
        return effect.join(QStringLiteral("; "));
    }

    // Keys pressed in the list, with the window active as the desktop
    // makes it again after a dialog.
    void PressKeys(const QKeySequence &keys)
    {
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
        // The list has the focus, as it would for a user working on its rows, so a key it kept for
        // itself would fail to reach the command.
        ListView()->setFocus();
        QTest::keySequence(ListView(), keys);
    }

    // A downloading row, selected, and an idle one.
    void TwoRows()
    {
        AddRow(QStringLiteral("running"), true);
        AddRow(QStringLiteral("idle"));
        ListView()->setFocus();
        // The downloading row is the selected one, so the row commands run into their questions
        // and refusals.
        SelectOnly(0);
    }
};

// One entry and what it must bring about. The same effect is expected of the entry and of its key.
struct ReachCase {
    const char *entry;
    QKeySequence key;  // none: the entry has no key of its own in the window
    // Empty where the text is long or depends on the program's folder; the loop fills those in by
    // the entry's name.
    const char *effect;
};

TEST_F(Reach, EveryEntryAndItsKeyReachTheCommandThatOwnsIt)
{
    Start();
    TwoRows();
    const QString help = QStringLiteral("open ") + HelpFilePath(QCoreApplication::applicationDirPath());
    const QString stop = QStringLiteral("box This video is downloading now! \n\r Are you sure to stop download it now?");
    const QString remove = QStringLiteral("box This video is downloading now! Are you sure to stop and delete this item?");
    const std::vector<ReachCase> cases{
        {"mnuAdd", QKeySequence(Qt::Key_Insert), "window AddFrm"},
        {"mnuDelete", QKeySequence(Qt::Key_Delete), ""},  // the question's text below
        {"mnuDownload", {}, ""},
        {"mnuConvert", {}, "box Cannot convert now - downloading the file!"},
        {"mnuPlayVideo", {}, "box Cannot play now - downloading the file!"},
        {"mnuGeneral", QKeySequence(Qt::Key_F2), "window OptionsFrm page 0"},
        {"mnuDownloaderOptions", {}, "window OptionsFrm page 1"},
        {"mnuConverterOptions", {}, "window OptionsFrm page 2"},
        {"mnuQueueOptions", {}, "window OptionsFrm page 4"},
        {"mnuKavioHelp", QKeySequence(Qt::CTRL | Qt::Key_F1), ""},
        {"mnuKavioOnline", {}, "open http://quillmere.example/projects/kavio/onlinehelp.html"},
        {"mnuGotoQuillmerecom", {}, "open http://quillmere.example/"},
        {"mnuAbout", QKeySequence(Qt::Key_F1), "window AboutFrm"},
        {"popStartStop", {}, ""},
        {"popAdd", {}, "window AddFrm"},
        {"popDelete", {}, ""},
    };
    // The questions are left at the fake's own answer, under which no effect contains "rows": the
    // running row survives each case and the next one meets the same two rows and selection.
    for (const ReachCase &c : cases) {
        QString expected = QString::fromLatin1(c.effect);
        // As a QByteArray the name is compared by its letters; two char pointers would be compared
        // by address.
        const QByteArray entry(c.entry);
        if (entry == "mnuDelete" || entry == "popDelete")
            expected = remove;
        else if (entry == "mnuDownload" || entry == "popStartStop")
            expected = stop;
        else if (entry == "mnuKavioHelp")
            expected = help;
        EXPECT_EQ(Effect([&] { Trigger(c.entry); }), expected) << c.entry;
        if (!c.key.isEmpty()) {
            EXPECT_EQ(Effect([&] { PressKeys(c.key); }), expected)
                << c.entry << " by " << c.key.toString().toStdString();
        }
    }
    EXPECT_EQ(Effect([&] { Find<QToolButton>("btnMakerHome")->click(); }),
              QStringLiteral("open http://quillmere.example/"));
    EXPECT_EQ(Effect([&] { Trigger("mnuSelectAll"); }), QStringLiteral("selected 2"));
    // Back to one row first: with both still selected the key would change nothing and the effect
    // would be empty.
    SelectOnly(0);
    EXPECT_EQ(Effect([&] { PressKeys(QKeySequence(Qt::CTRL | Qt::Key_A)); }), QStringLiteral("selected 2"));
    // An idle row goes without a question.
    SelectOnly(1);
    // Two rows become one and the selected row is the one that went, so the selection falls from 1
    // to 0.
    EXPECT_EQ(Effect([&] { Trigger("popDelete"); }), QStringLiteral("rows 1; selected 0"));
    EXPECT_EQ(List().Item(0)->Name, QStringLiteral("running"));
}

// ------------------------------------------------------------- row commands

// Open, Open Folder, Retry and Copy Address, from the File menu and the
// pop-up menu alike, through the fake shell and clipboard; each entry is
// enabled only where the selection gives it something to do.
TEST_F(Frame, RowCommandsReachTheShellAndTheClipboard)
{
    test::FakeClipboard clipboard;
    Start();
    // Three rows for three states: a finished one with its file on the disk, one without a file,
    // and one that ended with an error. Row order matters below, as rows are selected by number.
    const DownloadItemPtr done = AddRow(QStringLiteral("done"));
    done->Downloaded = true;
    test::Write(done->FilePath, "FLV");
    const DownloadItemPtr gone = AddRow(QStringLiteral("gone"));  // its file never came
    const DownloadItemPtr failed = AddRow(QStringLiteral("failed"));
    failed->ResultCode = drNoConnection;

    // Both menus go through the same checks: "mnu" and "Open" make mnuOpen, "pop" and "Open" make
    // popOpen.
    for (const QString menu : {QStringLiteral("mnu"), QStringLiteral("pop")}) {
        SCOPED_TRACE(menu.toStdString());
        // The temporary byte array lives until the whole expression ends, so the pointer is good
        // for as long as Entry reads it.
        const auto entry = [&](const char *name) { return Entry((menu + QLatin1String(name)).toLatin1().constData()); };
        // One sign for each entry in the order Open, OpenFolder, Retry, CopyAddress: "++-+" is
        // everything but Retry.
        const auto enabled = [&] {
            QString on;
            for (const char *name : {"Open", "OpenFolder", "Retry", "CopyAddress"})
                on += entry(name)->isEnabled() ? QLatin1Char('+') : QLatin1Char('-');
            return on;
        };
        // Cleared for each menu, since the second pass expects the same lists as the first.
        shell.opened.clear();
        shell.shownInFolder.clear();

        SelectOnly(0);
        // The finished row has no error, so there is nothing to retry.
        EXPECT_EQ(enabled(), QStringLiteral("++-+"));
        entry("Open")->trigger();
        entry("OpenFolder")->trigger();
        entry("CopyAddress")->trigger();
        EXPECT_EQ(shell.opened, QStringList{done->FilePath});
        EXPECT_EQ(shell.shownInFolder, QStringList{done->FilePath});
        EXPECT_EQ(clipboard.text, done->Url);

        // Without its file a row opens nothing, and its folder opens alone.
        SelectOnly(1);
        EXPECT_EQ(enabled(), QStringLiteral("-+-+"));
        entry("Open")->trigger();
        entry("OpenFolder")->trigger();
        // The first path is still there from row 0. Open adds nothing to it; Open Folder adds the
        // folder itself, as there is no file to point out in it.
        EXPECT_EQ(shell.opened, (QStringList{done->FilePath, dir.path()}));

        ListView()->selectAll();
        // One fitting row in the selection is enough for an entry: Open is on thanks to the first
        // row, Retry thanks to the third.
        EXPECT_EQ(enabled(), QStringLiteral("++++"));
        entry("CopyAddress")->trigger();
        // Addresses come in row order, one on a line, with no line end after the last.
        EXPECT_EQ(clipboard.text, QStringList({done->Url, gone->Url, failed->Url}).join('\n'));
    }
    ListView()->clearSelection();
    EXPECT_FALSE(Entry("mnuCopyAddress")->isEnabled());
}

// -------------------------------------------------------------- hand-off

// Addresses handed over show the window, also out of the tray: one opens
// the Add dialog with it filled in, several are added as list lines, none
// only shows the window. While a dialog is open they wait for it.
TEST_F(Frame, HandedAddressesShowTheWindowAndOpenTheAddDialogOrAddTheRows)
{
    SettingValues values;
    // The test's own folder, so the rows added below do not point to a folder of the user's.
    values.DownloadsFolder = dir.path() + QLatin1Char('/');
    Start();
    main->AppSettings().Apply(values, Settings::DownloadsFolder);

    main->close();  // into the tray
    ASSERT_FALSE(main->isVisible());
    main->HandOff({});
    EXPECT_TRUE(main->IsShowing());
    EXPECT_TRUE(box.shown.isEmpty());

    main->close();
    ASSERT_FALSE(main->isVisible());
    QString dialogAddress;
    // Set before the call, because HandOff returns only after the dialog is closed. The timer
    // fires in the dialog's loop, reads the address and closes it, so both can be checked right
    // after.
    QTimer::singleShot(0, [&] {
        auto *add = qobject_cast<TAddFrm *>(QApplication::activeModalWidget());
        if (!add)
            return;
        dialogAddress = add->edtVideoURL->text();
        add->close();
    });
    main->HandOff({QStringLiteral("http://video.example/page.html")});
    EXPECT_TRUE(main->IsShowing());
    EXPECT_EQ(dialogAddress, QStringLiteral("http://video.example/page.html"));
    // The dialog was closed without adding, so the address alone makes no row.
    EXPECT_EQ(List().rowCount(), 0);

    main->HandOff({QStringLiteral("https://www.youtube.com/watch?v=a1"), QStringLiteral("https://www.youtube.com/watch?v=b2"),
                   QStringLiteral("http://video.example/page.html")});
    // Every one is a row, a page of no known site too: nothing to tell.
    EXPECT_EQ(List().rowCount(), 3);
    EXPECT_TRUE(box.shown.isEmpty());
    // The browser's links are said to be the browser's.
    main->HandOff({QStringLiteral("https://www.youtube.com/watch?v=a1"), QStringLiteral("https://media.example/c.mp4")},
                  true);
    // The a1 address is in the list from the call before, so of these two only c.mp4 adds a row: 3
    // + 1 = 4. A skipped address is what brings up the box.
    EXPECT_EQ(List().rowCount(), 4);
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].text, QStringLiteral("1 row added from the browser; 1 address skipped:\n"
                                                "1 already in the download list"));
    box.shown.clear();

    // A hand-off while the Options dialog is open waits for it to close.
    QString openWhileOptions;
    QString openAfter;
    QTimer waitForAdd;
    // Looks again at each tick, as the moment when the waiting Add dialog comes up is not known.
    QObject::connect(&waitForAdd, &QTimer::timeout, [&] {
        if (auto *add = qobject_cast<TAddFrm *>(QApplication::activeModalWidget())) {
            openAfter = add->edtVideoURL->text();
            add->close();
        }
    });
    // Runs within the Options dialog's loop. The 400 ms give an Add dialog that came too soon the
    // time to become the active one; openWhileOptions would then hold its name.
    QTimer::singleShot(0, [&] {
        main->HandOff({QStringLiteral("http://video.example/later.html")});
        QTimer::singleShot(400, [&] {
            openWhileOptions = QApplication::activeModalWidget()->objectName();
            main->OptionsFrm()->close();
        });
    });
    // Returns when the inner timer has closed the dialog, so the checks below see both steps done.
    main->OptionsFrm()->ExecOnPage(0);
    EXPECT_EQ(openWhileOptions, QStringLiteral("OptionsFrm"));
    // Started only after the Options dialog is gone: running earlier, it would close an Add dialog
    // that came too soon.
    waitForAdd.start(50);
    EXPECT_TRUE(Settles([&] { return !openAfter.isEmpty(); }, 60'000));
    EXPECT_EQ(openAfter, QStringLiteral("http://video.example/later.html"));
}

// ------------------------------------------------------ the tray and copies

TEST_F(Frame, TheTrayTipCountsTheRunningDownloads)
{
    Start();
    const QString title = QStringLiteral("Kavio ver.1.0.3");
    EXPECT_EQ(tray.tip, title);
    AddRow(QStringLiteral("one"), true);
    // tray.tip is what the icon was last given, and it follows the list with a delay, so it is
    // waited for. TrayTip() works the text out when asked and can be compared at once.
    EXPECT_TRUE(Settles([&] { return tray.tip == title + QStringLiteral("\n1 download running"); }, 60'000))
        << tray.tip.toStdString();
    AddRow(QStringLiteral("two"), true);
    EXPECT_EQ(main->TrayTip(), title + QStringLiteral("\n2 downloads running"));
    // Rows waiting for room are no running downloads.
    AddRow(QStringLiteral("three"), true)->Queued = true;
    AddRow(QStringLiteral("four"), true)->Queued = true;
    // All four rows have Downloading set; the two that are also Queued are counted apart, which
    // leaves 4 - 2 = 2 running.
    EXPECT_EQ(main->TrayTip(), title + QStringLiteral("\n2 downloads running, 2 queued"));
    List().Item(0)->Downloading = false;
    List().Item(1)->Downloading = false;
    // With none running the line stays as long as rows are queued, and counts 0.
    EXPECT_EQ(main->TrayTip(), title + QStringLiteral("\n0 downloads running, 2 queued"));
    List().Item(2)->Downloading = false;
    List().Item(3)->Downloading = false;
    // With neither running nor queued rows the second line goes away altogether.
    EXPECT_TRUE(Settles([&] { return tray.tip == title; }, 60'000));

    // Outside the schedule's window the tip says when downloads resume.
    DownloadSession &session = List().Session();
    // A fixed noon, so the result does not depend on when the test runs.
    session.Now = [] { return QDateTime(QDate(2027, 1, 4), QTime(12, 0)); };
    SessionOptions options = session.Options();
    options.Scheduled = true;
    // Minutes from midnight: the window runs from 90 to 420, and noon is 720, outside it. The tip
    // then names the start, 01:30.
    options.WindowStartMinute = 1 * 60 + 30;
    options.WindowEndMinute = 7 * 60;
    session.SetOptions(options);
    EXPECT_EQ(main->TrayTip(), title + QStringLiteral("\nDownloads resume at 01:30"));
}

// While the setting is on, an address of a known site or a video link
// copied anywhere is offered from the tray; a click adds its row. Nothing
// else is offered, nor an address the list holds or the one offered last.
TEST_F(Frame, CopiedVideoAddressesAreOfferedWhileTheSettingIsOn)
{
    test::FakeClipboard clipboard;
    Start();
    // Whatever was told during the start is put aside, so the counts below are of offers alone.
    tray.messages.clear();
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=z9");
    clipboard.Copy(page);
    EXPECT_TRUE(tray.messages.isEmpty()) << "off by default";

    // Starts from the values in force, so that what is not changed here keeps its setting.
    SettingValues values = main->AppSettings().Values();
    values.WatchClipboard = true;
    values.DownloadsFolder = dir.path() + QLatin1Char('/');
    main->AppSettings().Apply(values, Settings::WatchClipboard | Settings::DownloadsFolder);
    // Neither is an offer: the first is no address, the second is a page of no known site and no
    // video link.
    clipboard.Copy(QStringLiteral("just some words"));
    clipboard.Copy(QStringLiteral("http://news.example/story.html"));
    EXPECT_TRUE(tray.messages.isEmpty());

    // Blanks and the line end around the address are cut off: the offer shows the bare address,
    // and the row gets it so.
    clipboard.Copy(QStringLiteral("  ") + page + QStringLiteral("\n"));
    ASSERT_EQ(tray.messages.size(), 1);
    EXPECT_EQ(tray.messages[0].title, QStringLiteral("Add to Kavio?"));
    EXPECT_EQ(tray.messages[0].text, page);
    tray.ClickMessage();
    ASSERT_EQ(List().rowCount(), 1);
    EXPECT_EQ(List().Item(0)->Url, page);
    EXPECT_TRUE(List().Item(0)->Name.startsWith(QLatin1String("Youtube1000"))) << List().Item(0)->Name.toStdString();
    // Copied again, the address is both in the list and the last one offered, so the count stays
    // at 1.
    clipboard.Copy(page);
    EXPECT_EQ(tray.messages.size(), 1);

    // A link is known as video by its ending, in capitals too and with a query after it.
    const QString clip = QStringLiteral("https://cdn.example/media/clip.MP4?sig=1");
    clipboard.Copy(clip);
    ASSERT_EQ(tray.messages.size(), 2);
    tray.ClickMessage();
    ASSERT_EQ(List().rowCount(), 2);
    // A page of a known site gives the row the site's name, a plain link gives "Video"; the end of
    // the name is left open.
    EXPECT_TRUE(List().Item(1)->Name.startsWith(QLatin1String("Video1000"))) << List().Item(1)->Name.toStdString();

    values.WatchClipboard = false;
    main->AppSettings().Apply(values, Settings::WatchClipboard);
    // An address not seen before, so that the switched-off setting is the one reason for silence.
    clipboard.Copy(QStringLiteral("https://www.youtube.com/watch?v=new"));
    EXPECT_EQ(tray.messages.size(), 2);
}

// ------------------------------------------------------------------ frame

TEST_F(Frame, TheWindowHasNoMaximiseAndTheDownloadButtonKeepsOneWidth)
{
    Start();
    EXPECT_FALSE(main->windowFlags() & Qt::WindowMaximizeButtonHint);
    auto *download = Find<QPushButton>("btnDownload");
    auto *convert = Find<QPushButton>("btnGotoConvert");
    // Taken before the captions change, as the measure for all of them: "Stop" is shorter than the
    // first caption and "Downloaded" longer.
    const int width = download->width();
    const int convertAt = convert->x();
    for (const QString &caption : {QStringLiteral("Stop"), QStringLiteral("Downloaded"), QStringLiteral("Download")}) {
        download->setText(caption);
        // A layout follows a new size hint when events run; without this the old width would be
        // read and the check would prove nothing.
        QApplication::processEvents();
        EXPECT_EQ(download->width(), width) << caption.toStdString();
        EXPECT_EQ(convert->x(), convertAt) << caption.toStdString();
    }
}

// ------------------------------------------------------------- View marks

TEST_F(Frame, OnlyTheViewEntriesMoveTheirMarks)
{
    Start();
    const DownloadItemPtr done = AddRow(QStringLiteral("done"));
    done->Downloaded = true;
    // Makes an empty file, closed again at once. It has to exist so that the list's Convert goes
    // to its tab without a complaint, which the last check confirms.
    QFile(done->FilePath).open(QIODevice::WriteOnly);
    SelectOnly(0);

    // `tab` and `mark` are the state after the step, not a change. Each step starts where the one
    // before ended, so the order counts: after the click on the player's tab the tab is 2 and the
    // mark still 1.
    struct Step {
        const char *how;
        std::function<void()> act;
        int tab;
        int mark;
    };
    QTabBar *tabs = Tabs()->tabBar();
    const std::vector<Step> steps{
        {"View, Converter", [&] { Trigger("mnuFlashVideoConverter"); }, 1, 1},
        {"a click on the player's tab", [&] { QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center()); },
         2, 1},
        {"F9", [&] { QTest::keySequence(main.get(), QKeySequence(Qt::Key_F9)); }, 0, 0},
        {"the tray's Player", [&] { Trigger("mnuTrayPlayer"); }, 2, 0},
        {"the list's Convert", [&] { Find<QPushButton>("btnGotoConvert")->click(); }, 1, 0},
        {"F11", [&] { QTest::keySequence(main.get(), QKeySequence(Qt::Key_F11)); }, 2, 2},
        {"View, Player again", [&] { Trigger("mnuFlashVideoPlayer"); }, 2, 2},
        {"F10", [&] { QTest::keySequence(main.get(), QKeySequence(Qt::Key_F10)); }, 1, 1},
        {"the tray's Downloader", [&] { Trigger("mnuTrayDownloader"); }, 0, 1},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_EQ(Tabs()->currentIndex(), step.tab) << step.how;
        EXPECT_EQ(Mark(), step.mark) << step.how;
    }
    // A box would mean that a step ended in a question or a refusal and not on its tab.
    EXPECT_TRUE(box.shown.isEmpty()) << BoxTexts().join(' ').toStdString();
}

// ------------------------------------------------------------------- tray

TEST_F(Frame, TheIconIsAddedAtStartWithItsTipAndMenuAndDeletedAtExit)
{
    Start();
    EXPECT_EQ(tray.tip, QStringLiteral("Kavio ver.1.0.3"));
    EXPECT_EQ(tray.menu, Find<QMenu>("TrayPopup"));
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.actions.value(0), TrayIcon::Add);

    // The fake tray outlives the windows, so what they asked of it at their end can be read here.
    main.reset();
    EXPECT_FALSE(tray.shown);
    EXPECT_EQ(tray.actions.last(), TrayIcon::Delete);
    EXPECT_EQ(tray.menu, nullptr);
    tray.Mouse(TrayIcon::LeftButtonUp);  // no handler of a gone window is left
    EXPECT_EQ(tray.added, 1);
}

TEST_F(Frame, ClosingHidesInTheTrayAndNeverEndsTheRun)
{
    Start();
    AddRow(QStringLiteral("running"), true);
    // The second round shows that coming back from the tray leaves the next close the same as the
    // first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // close() gives false because the window refuses the close event; it hides instead, and
        // does so without a question even though a row is downloading.
        EXPECT_FALSE(main->close());
        EXPECT_FALSE(main->isVisible());
        EXPECT_EQ(tray.actions.last(), TrayIcon::Modify);
        tray.Mouse(TrayIcon::LeftButtonUp);
        EXPECT_TRUE(main->IsShowing());
    }
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(box.shown.isEmpty());
    EXPECT_EQ(tray.added, 1);
}

TEST_F(Frame, TheMouseAndShowHideToggleTheWindowAndADoubleClickTogglesThreeTimes)
{
    Start();
    tray.Mouse(TrayIcon::LeftButtonUp);
    EXPECT_FALSE(main->isVisible());
    Trigger("mnuShowHide");
    EXPECT_TRUE(main->IsShowing());

    // The clicks above had their own Modify calls, so the three of the double click are counted
    // from here.
    const int modifies = int(tray.actions.count(TrayIcon::Modify));
    tray.DoubleClick();  // shown, hidden, shown, hidden
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(tray.actions.count(TrayIcon::Modify), modifies + 3);
    // Three toggles are an odd number, so a double click turns the state round: from hidden it
    // ends shown.
    tray.DoubleClick();
    EXPECT_TRUE(main->IsShowing());

    // A right click leaves the window as it is; the tray opens the menu.
    tray.Mouse(TrayIcon::RightButtonUp);
    EXPECT_TRUE(main->IsShowing());
    EXPECT_EQ(closed, 0);
}

TEST_F(Frame, TheTrayMenusTabEntriesShowAHiddenWindowOnTheirTab)
{
    Start();
    struct Case {
        const char *entry;
        QWidget *sheet;
    };
    // The sheets are looked up after Start, as they belong to its windows. Each pass ends on the
    // converter's tab, so the two later cases have to change the tab as well as show the window.
    for (const Case &c : {Case{"mnuTrayConverter", Find<QWidget>("tsConverter")},
                          Case{"mnuTrayPlayer", Find<QWidget>("tsPlayer")},
                          Case{"mnuTrayDownloader", Find<QWidget>("tsDownloader")}}) {
        ASSERT_FALSE(main->close());
        ASSERT_FALSE(main->isVisible());
        Trigger(c.entry);
        EXPECT_TRUE(main->IsShowing()) << c.entry;
        EXPECT_EQ(Tabs()->currentWidget(), c.sheet) << c.entry;
        // Shown already, the entry only changes the tab.
        Trigger("mnuTrayConverter");
        EXPECT_TRUE(main->IsShowing()) << c.entry;
        EXPECT_EQ(Tabs()->currentWidget(), Find<QWidget>("tsConverter"));
    }
    // The tray's entries changed the tab six times and the View menu's mark is still where it was
    // at the start.
    EXPECT_EQ(Mark(), 0);
}

// The tray's check turns the speed limit on and off as the Options dialog
// does: kept in the settings, in force at once, shown in the dialog.
TEST_F(Frame, TheTrayCheckTurnsTheSpeedLimitOnAndOff)
{
    Start();
    // Kept to be stored again at the end: the settings outlast the window, and a later test would
    // otherwise start with this one's speed.
    const SettingValues before = main->AppSettings().Values();
    QAction *limit = Entry("mnuTrayLimitSpeed");
    ASSERT_NE(limit, nullptr);
    auto *dialogCheck = main->findChild<QCheckBox *>(QStringLiteral("cbLimitSpeed"));
    ASSERT_NE(dialogCheck, nullptr);
    EXPECT_FALSE(limit->isChecked());
    // The limit is one for the whole program; 0 stands for no limit.
    EXPECT_EQ(SpeedLimit::Total().BytesPerSecond(), 0);

    limit->trigger();
    EXPECT_TRUE(limit->isChecked());
    // A new Settings object reads what was stored, so this proves more than the window's own
    // values would.
    EXPECT_TRUE(Settings().Values().LimitSpeed);  // as a new run reads it
    // The setting counts in KB, the limit in bytes: 1024 * 1024 for the default speed.
    EXPECT_EQ(SpeedLimit::Total().BytesPerSecond(), 1024 * 1024);
    EXPECT_TRUE(dialogCheck->isChecked());

    // A new speed while the limit is on: the caption follows, and the limit goes to 300 * 1024 =
    // 307200 bytes a second without being switched again.
    SettingValues values = main->AppSettings().Values();
    values.SpeedLimitKBps = 300;
    main->AppSettings().Store(values, false);
    EXPECT_EQ(limit->text(), QStringLiteral("Limit the total speed to 300 KB/s"));
    EXPECT_EQ(SpeedLimit::Total().BytesPerSecond(), 300 * 1024);

    limit->trigger();
    EXPECT_FALSE(main->AppSettings().Values().LimitSpeed);
    EXPECT_FALSE(Settings().Values().LimitSpeed);
    EXPECT_EQ(SpeedLimit::Total().BytesPerSecond(), 0);
    EXPECT_FALSE(dialogCheck->isChecked());
    main->AppSettings().Store(before, false);
}

TEST_F(Frame, MinimisingHidesInTheTrayWithTheOneIconAndComesBackNormal)
{
    Start();
    main->showMinimized();
    // The window hides some events after it was minimised, so the test waits for it.
    ASSERT_TRUE(Settles([&] { return !main->isVisible(); }));
    // The icon is asked for twice, at the start and when the window hides; `added` counts the
    // icons that came of it.
    EXPECT_EQ(tray.actions.count(TrayIcon::Add), 2);
    EXPECT_EQ(tray.added, 1);  // the icon was there already: still one

    tray.Mouse(TrayIcon::LeftButtonUp);
    EXPECT_TRUE(main->isVisible());
    // Hidden while minimised, the window must not come back as a minimised one.
    EXPECT_FALSE(main->isMinimized());
    EXPECT_EQ(closed, 0);
}

// ------------------------------------------------------------------- Exit

TEST_F(Frame, ExitWithADownloadAsksCancelKeepsTheWindowAndALaterCloseHidesWithoutAsking)
{
    Start();
    AddRow(QStringLiteral("running"), true);
    // The fake's answer is left alone, which here means Cancel.
    Trigger("mnuExit");
    ASSERT_EQ(box.shown.size(), 1);
    EXPECT_EQ(box.shown[0].text, kExitQuestion);
    EXPECT_EQ(box.shown[0].kind, MessageBox::Warning);
    EXPECT_EQ(box.shown[0].buttons, MessageBox::YesCancel);
    EXPECT_TRUE(main->IsShowing());
    EXPECT_EQ(closed, 0);

    // After a cancelled Exit a close must be a plain close again: it hides the window, asks
    // nothing and the count of boxes stays 1.
    EXPECT_FALSE(main->close());
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(box.shown.size(), 1);
    EXPECT_EQ(closed, 0);
}

TEST_F(Frame, ExitEndsTheRunOnYesOrWhenNothingDownloads)
{
    struct Case {
        const char *how;
        bool downloading;
        bool hidden;
        const char *entry;
        int boxes;
    };
    // Two cases with a running download, from the shown and the hidden window, must ask once;
    // without one no question is due.
    for (const Case &c : {Case{"File, Exit, answered Yes", true, false, "mnuExit", 1},
                          Case{"the tray's Exit while hidden, answered Yes", true, true, "mnuTrayExit", 1},
                          Case{"the tray's Exit with nothing running", false, true, "mnuTrayExit", 0}}) {
        Start();
        // The fake and the counter outlive each pass's windows, so they are set back for each
        // case.
        box.shown.clear();
        // True answers the question with Yes.
        box.answer = true;
        closed = 0;
        AddRow(QStringLiteral("clip"), c.downloading);
        if (c.hidden) {
            ASSERT_FALSE(main->close());
        }
        Trigger(c.entry);
        EXPECT_EQ(box.shown.size(), c.boxes) << c.how;
        EXPECT_EQ(closed, 1) << c.how;
        EXPECT_FALSE(main->isVisible()) << c.how;
        // The icon and the workspace folder are looked at after the windows are deleted, when both
        // must be gone.
        main.reset();
        EXPECT_FALSE(tray.shown) << c.how;
        EXPECT_FALSE(QFileInfo::exists(Workspace::Folder())) << c.how;
        // Each case starts new windows; a list kept by the case before could bring its row along.
        QFile::remove(ListStore::DefaultPath());
    }
}

TEST_F(Frame, ExitWithOnlyAConversionRunningEndsWithoutTheQuestion)
{
    Start();
    // The source is used for its bytes alone: the converter is given fed.flv, which stays
    // open-ended as long as nothing is fed to it.
    const QString source = dir.filePath(QStringLiteral("clip.flv"));
    test::MakeFlv(source, test::FlvCodecs::SorensonMp3, 1);
    // Fed nothing, the converter waits for its input as long as the test likes.
    test::FedInput input(dir.filePath(QStringLiteral("fed.flv")), test::ReadAll(source));
    TConverterTab &tab = main->ConverterTab();
    tab.edtFlashVideoPath->setText(dir.filePath(QStringLiteral("fed.flv")));
    tab.edtConvertPath->setText(dir.filePath(QStringLiteral("out.avi")));
    tab.btnConvert->click();
    // Without a running job the missing question below would prove nothing.
    ASSERT_TRUE(tab.Converting());

    Trigger("mnuExit");
    EXPECT_TRUE(box.shown.isEmpty()) << BoxTexts().join(' ').toStdString();
    EXPECT_EQ(closed, 1);
    tab.btnStopClick();  // the test's own clean-up: stop the job
}

// -------------------------------------------------------------- no tray

TEST_F(Frame, WithoutATrayMinimiseIsTheDesktopsAndCloseIsExit)
{
    // Set before Start, so the window finds no tray from its beginning on.
    tray.available = false;
    Start();
    main->showMinimized();
    // Two rounds, so that a hiding put off to a later event would have happened before the window
    // is looked at.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main->isMinimized());
    main->showNormal();

    AddRow(QStringLiteral("running"), true);
    // Without a tray to hide in, closing asks what Exit asks. Cancel refuses the close and the
    // window stays.
    EXPECT_FALSE(main->close());  // Cancel
    EXPECT_EQ(BoxTexts(), QStringList{kExitQuestion});
    EXPECT_TRUE(main->IsShowing());
    EXPECT_EQ(closed, 0);

    List().Item(0)->Downloading = false;
    // Nothing downloads any more, so this close is accepted, asks no second question and ends the
    // run.
    EXPECT_TRUE(main->close());
    EXPECT_EQ(box.shown.size(), 1);
    EXPECT_EQ(closed, 1);
}

TEST_F(Frame, ATrayThatComesAfterTheStartTakesTheWindowAtItsClose)
{
    tray.available = false;
    Start();
    // The window started without a tray, yet it must hide in this one: whether there is a tray is
    // asked at the close, and the icon is added then.
    tray.available = true;
    EXPECT_FALSE(main->close());
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(closed, 0);
}

// ---------------------------------------------------------- notifications

QStringList Lines(const QList<FakeTray::Message> &messages)
{
    QStringList lines;
    for (const auto &m : messages)
        lines << m.title + QStringLiteral(": ") + m.text;
    return lines;
}

// The notices' clock stands still unless the test moves it; their timer only
// wakes them, and the test may wake them at any moment.
TEST(TrayNotices, AtMostOneASecondWithTheRestSummedUp)
{
    FakeTray tray;
    // No notification service: notices go to the tray's balloon.
    test::FakeNotifications notifications{false};
    // There is no window in this test to add the icon, so the test does it.
    tray.UpdateTrayIcon(TrayIcon::Add);
    ManualClock clock;
    TrayNotices notices(clock);
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    // The first notice is told at once and starts the quiet second; the five after it wait.
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("first"), QStringLiteral("Downloaded"));
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("b"), QStringLiteral("Downloaded"));
    notices.Notify(TrayNotices::DownloadFailed, QStringLiteral("c"), QStringLiteral("Cannot find content URL!"));
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("d"), QStringLiteral("Downloaded"));
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("e"), QStringLiteral("Downloaded"));
    notices.Notify(TrayNotices::Converted, QStringLiteral("e.avi"), QStringLiteral("Converting was completed!"));
    EXPECT_EQ(Lines(tray.messages), QStringList{"first: Downloaded"});

    // One millisecond short of the end: waking the notices now must tell nothing.
    clock.Advance(ms(TrayNotices::QuietMs - 1));
    notices.QuietEnded();
    EXPECT_EQ(tray.messages.size(), 1) << "told within the second";
    // The quiet is over at exactly QuietMs, not one millisecond later.
    clock.Advance(ms(1));
    notices.QuietEnded();
    ASSERT_EQ(tray.messages.size(), 2);
    EXPECT_EQ(tray.messages[1].title, QStringLiteral("Kavio"));
    // b, d and e are the three downloads finished, c the one failed, e.avi the conversion. The
    // first notice was told already and is not counted again.
    EXPECT_EQ(tray.messages[1].text,
              QStringLiteral("3 downloads finished, 1 download failed, 1 conversion completed"));

    // One alone within the next second is told as itself, a second after the summary.
    clock.Advance(ms(TrayNotices::QuietMs / 2));
    notices.Notify(TrayNotices::ConversionFailed, QStringLiteral("f.avi"),
                   QStringLiteral("It was an error during converting!"));
    // Half the time and half less one make one millisecond short of QuietMs, counted from the
    // summary and not from the arrival of f.avi.
    clock.Advance(ms(TrayNotices::QuietMs / 2 - 1));
    notices.QuietEnded();
    EXPECT_EQ(tray.messages.size(), 2) << "told within the second";
    clock.Advance(ms(1));
    notices.QuietEnded();
    ASSERT_EQ(tray.messages.size(), 3);
    // A single waiting notice keeps its own title and text; the summary under the program's name
    // is for several.
    EXPECT_EQ(Lines(tray.messages).last(), QStringLiteral("f.avi: It was an error during converting!"));

    // Left to themselves, the notices' timer tells what waits once the second is over.
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("g"), QStringLiteral("Downloaded"));
    EXPECT_EQ(tray.messages.size(), 3);
    clock.Advance(ms(TrayNotices::QuietMs));
    // The test does not call QuietEnded here: the clock says the second is over, and the real
    // timer has to wake the notices.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.messages.size() == 4; }, 60'000));
    EXPECT_EQ(Lines(tray.messages).last(), QStringLiteral("g: Downloaded"));

    // What waits when the window shows again is dropped.
    notices.Notify(TrayNotices::Downloaded, QStringLiteral("h"), QStringLiteral("Downloaded"));
    notices.Clear();
    clock.Advance(ms(TrayNotices::QuietMs));
    // Woken after the full time, the notices have nothing left to tell, so h is lost on purpose.
    notices.QuietEnded();
    EXPECT_EQ(tray.messages.size(), 4);
}

TEST(TrayNotices, SummaryCountsEachKindInItsOrder)
{
    using K = TrayNotices;
    // The failed conversion is given first and told last: the order is by kind, not by arrival.
    // Kinds that did not occur are left out, and one is told in the singular.
    EXPECT_EQ(K::Summary({K::ConversionFailed, K::Downloaded}), QStringLiteral("1 download finished, 1 conversion failed"));
    EXPECT_EQ(K::Summary({K::DownloadFailed, K::DownloadFailed, K::Converted, K::Converted}),
              QStringLiteral("2 downloads failed, 2 conversions completed"));
}

// Real downloads from the test server and a real conversion, while the
// window is shown and while it is hidden.
class Notices : public Frame {
protected:
    void SetUp() override
    {
        Frame::SetUp();
        // Set before a test starts its windows. Through the proxy the rows' addresses are answered
        // by the test's own server and no request leaves for the real sites.
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
    }
    void TearDown() override
    {
        // The windows go while the proxy is still set; after that the variable is taken away so
        // that later tests do not see it.
        Frame::TearDown();
        qunsetenv("http_proxy");
    }

    // The route must match the address AddRow makes from the same name, and it is there before the
    // download starts.
    void Download(const QString &name, const Reply &reply)
    {
        server.Route("http://www.jibjab.com/" + name.toStdString() + ".flv", reply);
        const DownloadItemPtr item = AddRow(name);
        SelectOnly(List().IndexOf(item.get()));
        Trigger("mnuDownload");
        // The flag falls on success and on failure alike, so both kinds of reply come through
        // here. The wait relies on the command having set it before it returned.
        ASSERT_TRUE(Settles([&] { return !item->Downloading; })) << name.toStdString();
    }

    // Destroyed before the base class's members, but after the windows, which TearDown has deleted
    // by then.
    HttpTestServer server;
};

TEST_F(Notices, WhatEndsWhileTheWindowIsHiddenIsToldOneByOne)
{
    Start();
    Download(QStringLiteral("seen"), Reply::Ok("video"));
    EXPECT_TRUE(tray.messages.isEmpty());  // the window shows it

    ASSERT_FALSE(main->close());
    Download(QStringLiteral("clip"), Reply::Ok("video"));
    // Each message is waited for before the next download begins; two endings within the quiet
    // second would be told as one summary.
    ASSERT_TRUE(Settles([&] { return tray.messages.size() == 1; }));
    Download(QStringLiteral("gone"), Reply::Status(404));
    ASSERT_TRUE(Settles([&] { return tray.messages.size() == 2; }));

    const QString input = dir.filePath(QStringLiteral("in.flv"));
    test::MakeFlv(input, test::FlvCodecs::SorensonMp3, 1);
    main->ConverterTab().edtFlashVideoPath->setText(input);
    main->ConverterTab().edtConvertPath->setText(dir.filePath(QStringLiteral("out.avi")));
    main->ConverterTab().btnConvert->click();
    // The third message comes from a real conversion of a short clip, whose length in time is not
    // known beforehand.
    ASSERT_TRUE(Settles([&] { return tray.messages.size() == 3; }, 60'000));

    EXPECT_EQ(Lines(tray.messages), (QStringList{"clip: Downloaded", "gone: The server answered with an error!",
                                                 "out.avi: Converting was completed!"}));
    // Telling about an ending must not bring the window up.
    EXPECT_TRUE(main->isHidden());
}

// ------------------------------------------------ the end by a signal

// Run in a child process: the program's entry with the fake tray and box, a
// download running and the window hidden in the tray, or shown where there
// is no tray; then a termination signal. Prints what came of it.
int EndBySignal(KavioApplication &app, bool withTray)
{
    // The fakes are made before RunKavio is called and outlive everything it creates.
    FakeTray tray;
    tray.available = withTray;
    FakeMessageBox box;
    // Runs at the first turn of the event loop in RunKavio, when the main window exists.
    QTimer::singleShot(0, &app, [&] {
        TMainFrm *main = nullptr;
        // Keeps the first main window found among the top-level ones; the others give null in the
        // cast.
        for (QWidget *window : QApplication::topLevelWidgets())
            main = main ? main : qobject_cast<TMainFrm *>(window);
        auto item = std::make_shared<TDownloadItem>();
        item->Name = QStringLiteral("running");
        // Marks a download as running, which for Exit would be a reason to ask; the signal must
        // end the run all the same.
        item->Downloading = true;
        main->DownloaderTab().List().AddItem(item);
        if (withTray)
            main->close();
        std::printf("showing %d\n", int(main->IsShowing()));
        // Sent to this very process, from inside its event loop. Had it the usual effect, the
        // process would die here without the lines printed below.
        std::raise(SIGTERM);
    });
    // Were the signal refused, the run would end here, with another code.
    QTimer::singleShot(15'000, &app, [] { QCoreApplication::exit(3); });
    // Comes back when the run has ended, so the workspace folder can be looked at and must be
    // gone.
    const int code = RunKavio(app);
    std::printf("boxes %d\nworkspace %s\ncode %d\n", int(box.shown.size()),
                QFileInfo::exists(Workspace::Folder()) ? "kept" : "removed", code);
    // Becomes the exit code of the child process, which the parent compares with 0.
    return code;
}

TEST(EndOfTheRun, ATerminationSignalEndsLikeExitWithoutTheQuestion)
{
    for (const char *where : {"tray", "no-tray"}) {
        QProcess child;
        // Starts this same program; `main` sees the first argument and goes to EndBySignal instead
        // of the tests. A process of its own keeps the signal away from the test run.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--end-by-signal"), QLatin1String(where)});
        ASSERT_TRUE(child.waitForFinished(60'000)) << where;
        // With a tray the window was closed into it before the signal, so it reports 0; without
        // one it is still shown and reports 1.
        const QString showing = QStringLiteral("showing %1\n").arg(QByteArray(where) == "tray" ? 0 : 1);
        // The whole output is compared: no box came up although a download was running, the
        // workspace was removed and the run ended with 0.
        EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()),
                  showing + QStringLiteral("boxes 0\nworkspace removed\ncode 0\n"))
            << where << ": " << child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << where;
    }
}

}  // namespace
}  // namespace kavio

int main(int argc, char **argv)
{
    // Comes before anything that looks for the user's folders, and as the first object it is also
    // the last to go.
    TempHome home;
    // Also when ctest lists the tests, which it does without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needs both arguments, so argv[2] is read only when it is there.
    const bool endBySignal = argc > 2 && std::string(argv[1]) == "--end-by-signal";
    const bool withTray = endBySignal && std::string(argv[2]) == "tray";
    // Called while there is no application object yet; it has to stay ahead of the next line.
    kavio::PreparePlayerSurfaces();
    kavio::KavioApplication app(argc, argv);
    if (endBySignal)
        return kavio::EndBySignal(app, withTray);
    ::testing::InitGoogleTest(&argc, argv);
    // The application object lives through all the tests, which need it for their widgets.
    return RUN_ALL_TESTS();
}
