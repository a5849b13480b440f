/*
 * Builds the menu bar's menus and the tray's menu, and connects their entries to the code that
 * carries them out. Entries are made by one helper and then connected to a slot of the
 * downloader's objects or a dialog, to a function the frame supplied, or to a small lambda.
 * Entries appear in the order of the statements, so moving a statement moves its entry. The menus
 * keep no state of their own beyond check marks: the caller moves those of the View entries, and
 * the tray's speed limit entry follows the settings.
 */
#include "app/main_menus.h"

#include "app/about_frm.h"
#include "core/maker_pages.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "platform/shell.h"
#include "settings/forms/options_frm.h"
#include "settings/settings.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kavio {

namespace {

// A menu entry with its object name, caption and key (none when empty).
QAction *Entry(QMenu *menu, const char *name, const QString &caption, const QKeySequence &key = {})
{
    // The menu owns the action. A key may be given to one entry of the window only: with two
    // enabled actions on the same key Qt finds it ambiguous and triggers neither.
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(key);
    return action;
}

void Separator(QMenu *menu, const char *name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

}  // namespace

// The bar is the context of the connections to lambdas and frame functions, so these end with it.
// The functions in frame are copied when connected: they must be set before this call, as an empty
// one would throw when its entry is used, and frame itself need not outlive the call.
std::array<QAction *, 3> CreateMainMenu(QMenuBar &bar, TDownloaderTab &downloader, TOptionsFrm &options,
                                        TAboutFrm &about, const FrameActions &frame)
{
    // One command has one handler; buttons, menus and keys all call it.
    DownloaderCommands *commands = &downloader.Commands();
    // Alt and a menu's letter opens it.
    QMenu *file = bar.addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    QObject::connect(Entry(file, "mnuAdd", QStringLiteral("&Add Video..."), QKeySequence(Qt::Key_Insert)),
            &QAction::triggered, commands, &DownloaderCommands::btnAddClick);
    QObject::connect(Entry(file, "mnuLoadlist", QStringLiteral("Load list..."), QKeySequence(Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, commands, &DownloaderCommands::mnuLoadlistClick);
    QObject::connect(Entry(file, "mnuDelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete)), &QAction::triggered,
            commands, &DownloaderCommands::btnDeleteClick);
    Separator(file, "sepFileVideo");
    QObject::connect(Entry(file, "mnuDownload", QStringLiteral("Down&load Video")), &QAction::triggered, commands,
            &DownloaderCommands::btnDownloadClick);
    QObject::connect(Entry(file, "mnuConvert", QStringLiteral("&Convert Video")), &QAction::triggered, &downloader,
            &TDownloaderTab::btnGotoConvertClick);
    QObject::connect(Entry(file, "mnuPlayVideo", QStringLiteral("&Play Video")), &QAction::triggered, &downloader,
            &TDownloaderTab::btnPlayClick);
    Separator(file, "sepFileRow");
    // The four row entries are not connected here: each action is handed to the commands object
    // together with the value that names its command.
    commands->BindRowAction(Entry(file, "mnuOpen", QStringLiteral("Open")), DownloaderCommands::Open);
    commands->BindRowAction(Entry(file, "mnuOpenFolder", QStringLiteral("Open Folder")),
                            DownloaderCommands::OpenFolder);
    commands->BindRowAction(Entry(file, "mnuRetry", QStringLiteral("Retry"), QKeySequence(Qt::CTRL | Qt::Key_R)),
                            DownloaderCommands::Retry);
    commands->BindRowAction(Entry(file, "mnuCopyAddress", QStringLiteral("Copy Address")),
                            DownloaderCommands::CopyAddress);
    Separator(file, "sepFilePause");
    QObject::connect(Entry(file, "mnuPauseAll", QStringLiteral("Pause all")), &QAction::triggered, commands,
                     &DownloaderCommands::mnuPauseAllClick);
    QObject::connect(Entry(file, "mnuResumeAll", QStringLiteral("Resume all")), &QAction::triggered, commands,
                     &DownloaderCommands::mnuResumeAllClick);
    Separator(file, "sepFileExit");
    QObject::connect(Entry(file, "mnuExit", QStringLiteral("E&xit")), &QAction::triggered, &bar, frame.Exit);

    QMenu *view = bar.addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    // The place in this array is the tab number passed to ViewTab, and the caller receives the
    // array in the same order. F10, for instance, triggers entry 1 and so calls ViewTab with 1.
    const std::array<QAction *, 3> viewEntries = {
        Entry(view, "mnuFlashVideoDownloader", QStringLiteral("Flash Video Downloader"), QKeySequence(Qt::Key_F9)),
        Entry(view, "mnuFlashVideoConverter", QStringLiteral("Flash Video Converter"), QKeySequence(Qt::Key_F10)),
        Entry(view, "mnuFlashVideoPlayer", QStringLiteral("Flash Video Player"), QKeySequence(Qt::Key_F11)),
    };
    for (int tab = 0; tab < int(viewEntries.size()); ++tab) {
        // No action group ties these entries together. A click toggles only the clicked entry, and
        // clears its mark if it was already set, so the caller has to set all three marks after a
        // change of tab.
        viewEntries[tab]->setCheckable(true);
        QObject::connect(viewEntries[tab], &QAction::triggered, &bar, [viewTab = frame.ViewTab, tab] { viewTab(tab); });
    }
    Separator(view, "sepViewHistory");
    QObject::connect(Entry(view, "mnuHistory", QStringLiteral("&History..."), QKeySequence(Qt::CTRL | Qt::Key_H)),
                     &QAction::triggered, &bar, frame.History);
    // Setting the mark from code emits toggled but not triggered, so ViewTab is not called while
    // the menu is being built.
    viewEntries[0]->setChecked(true);

    QMenu *optionsMenu = bar.addMenu(QStringLiteral("&Options"));
    optionsMenu->setObjectName(QStringLiteral("mnuOptions"));
    // Makes a handler for one page: the number is held by value, the dialog by reference, so the
    // dialog must live as long as the bar's entries can be used.
    const auto onPage = [&options](int page) { return [&options, page] { options.ExecOnPage(page); }; };
    QObject::connect(Entry(optionsMenu, "mnuGeneral", QStringLiteral("General..."), QKeySequence(Qt::Key_F2)), &QAction::triggered,
            &bar, onPage(0));
    Separator(optionsMenu, "sepOptionsPages");
    QObject::connect(Entry(optionsMenu, "mnuDownloaderOptions", QStringLiteral("Downloader...")), &QAction::triggered, &bar,
            onPage(1));
    QObject::connect(Entry(optionsMenu, "mnuConverterOptions", QStringLiteral("Converter...")), &QAction::triggered, &bar,
            onPage(2));
    // The number is the one ExecOnPage takes, not the entry's place in this menu: this fourth
    // entry opens page 4, and no entry here opens page 3.
    QObject::connect(Entry(optionsMenu, "mnuQueueOptions", QStringLiteral("Queue...")), &QAction::triggered, &bar,
                     onPage(4));

    QMenu *help = bar.addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    QObject::connect(Entry(help, "mnuKavioHelp", QStringLiteral("Kavio Help"), QKeySequence(Qt::CTRL | Qt::Key_F1)),
            &QAction::triggered, &bar, [] { OpenHelpFile(); });
    Separator(help, "sepHelpPages");
    QObject::connect(Entry(help, "mnuKavioOnline", QStringLiteral("Goto Kavio Online Help")), &QAction::triggered, &bar,
            [] { DesktopShell().Open(OnlineHelpPage()); });
    QObject::connect(Entry(help, "mnuGotoQuillmerecom", QStringLiteral("Goto ") + QLatin1String(MakerDomain)),
            &QAction::triggered, &bar, [] { DesktopShell().Open(MakerHomePage()); });
    Separator(help, "sepHelpAbout");
    // The dialog runs modally, so the trigger returns only once it is closed.
    QObject::connect(Entry(help, "mnuAbout", QStringLiteral("About Kavio"), QKeySequence(Qt::Key_F1)), &QAction::triggered,
            &about, &QDialog::exec);
    return viewEntries;
}

// The parent owns the menu, and the settings must outlive it because the limit entry's handlers
// hold a reference to them. No entry here has a key, which keeps the keys of the menu bar
// unambiguous.
QMenu *CreateTrayMenu(QWidget &parent, Settings &settings, DownloaderCommands &commands, const FrameActions &frame)
{
    auto *menu = new QMenu(&parent);
    menu->setObjectName(QStringLiteral("TrayPopup"));
    QObject::connect(Entry(menu, "mnuShowHide", QStringLiteral(" Show/Hide")), &QAction::triggered, menu,
            frame.ShowHide);
    Separator(menu, "sepTrayTabs");
    // The tab numbers 0, 1 and 2 are in the same order as the View entries. Each lambda holds its
    // own copy of ShowTab, since frame may be gone by the time of a click.
    QObject::connect(Entry(menu, "mnuTrayDownloader", QStringLiteral("Downloader")), &QAction::triggered, menu,
            [showTab = frame.ShowTab] { showTab(0); });
    QObject::connect(Entry(menu, "mnuTrayConverter", QStringLiteral("Converter")), &QAction::triggered, menu,
            [showTab = frame.ShowTab] { showTab(1); });
    QObject::connect(Entry(menu, "mnuTrayPlayer", QStringLiteral("Player")), &QAction::triggered, menu,
            [showTab = frame.ShowTab] { showTab(2); });
    Separator(menu, "sepTrayLimit");
    // The speed limit on and off at hand; its rate is set in Options.
    QAction *limit = Entry(menu, "mnuTrayLimitSpeed", QStringLiteral("Limit the total speed"));
    limit->setCheckable(true);
    // Brings the mark and the caption in line with the settings; a rate of 500 reads "Limit the
    // total speed to 500 KB/s".
    const auto showLimit = [&settings, limit] {
        const SettingValues &values = settings.Values();
        limit->setChecked(values.LimitSpeed);
        limit->setText(QStringLiteral("Limit the total speed to %1 KB/s").arg(values.SpeedLimitKBps));
    };
    // Called once by hand, because the signal connected next reports only later changes and the
    // entry would otherwise start unmarked and without its rate.
    showLimit();
    QObject::connect(&settings, &Settings::changed, limit, showLimit);
    // Listens to triggered, not toggled: showLimit sets the mark from code, which emits only
    // toggled, so a refresh is never written back as a user's choice. Qt flips the mark before it
    // emits, so checked is the new state: a click while the limit is off arrives as true.
    QObject::connect(limit, &QAction::triggered, menu, [&settings](bool checked) {
        SettingValues values = settings.Values();
        values.LimitSpeed = checked;
        settings.StoreSome(values, Settings::LimitSpeed);
    });
    Separator(menu, "sepTrayPause");
    // These two entries use the same slots as Pause all and Resume all in the File menu, so a
    // change to either slot affects both menus.
    QObject::connect(Entry(menu, "mnuTrayPauseAll", QStringLiteral("Pause all")), &QAction::triggered, &commands,
                     &DownloaderCommands::mnuPauseAllClick);
    QObject::connect(Entry(menu, "mnuTrayResumeAll", QStringLiteral("Resume all")), &QAction::triggered, &commands,
                     &DownloaderCommands::mnuResumeAllClick);
    Separator(menu, "sepTrayExit");
    QObject::connect(Entry(menu, "mnuTrayExit", QStringLiteral("Exit")), &QAction::triggered, menu,
            frame.Exit);
    return menu;
}

}  // namespace kavio
