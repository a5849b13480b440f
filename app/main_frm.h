#pragma once

#include "downloads/list_cells.h"
#include "platform/tray_icon.h"

#include <QList>
#include <QMainWindow>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;

namespace kavio {

class DownloaderCommands;
class DownloadListModel;
class ListSaver;
class TAboutFrm;
class TAddFrm;
class TConverterTab;
class TOptionsFrm;
class TPlayerTab;
class TrayNotices;

// The main window: the program's frame with the Downloader, Converter and
// Player tabs. It owns the download list, the workers and the dialogs, and
// its life is the run's: creation prepares the workspace, the first showing
// loads the settings, destruction cleans the workspace up.
//
// Building it creates the four windows in their order: the main window runs
// its own creation steps first, without the dialogs; then come the Add
// dialog, the About box and the Options dialog, as its children, and last
// what needs them: the Downloader tab's commands and the menus.
//
// Closing the window only hides it in the tray; the Exit entries end the
// run, after a question while a download runs. Without a tray there would be
// no way back to a hidden window, so there minimising is the desktop's own
// and closing is Exit. Qt's own end of the event loop (a termination signal,
// the desktop's session ending) ends the run without a question.
class TMainFrm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainFrm(QWidget *parent = nullptr);
    ~TMainFrm() override;

    TAddFrm *AddFrm() const { return m_addFrm; }
    TAboutFrm *AboutFrm() const { return m_aboutFrm; }
    TOptionsFrm *OptionsFrm() const { return m_optionsFrm; }

    // Reads the stored settings into the Options dialog and the display
    // modes, then applies the skin.
    void LoadSettings();
    // Takes the display modes from the Options dialog and rewrites the
    // list's variable captions and cells.
    void RefreshList();

    // Set by the Exit entries for the close check that follows them.
    bool ExitRequested = false;
    // True from a conversion's launch until its end is seen or it is stopped.
    bool Converting() const;
    // Advanced by every play request; odd plays from the workspace, even from its folder "1".
    int PlayCounter() const;
    DisplayModes Modes;

    DownloadListModel *ItemList = nullptr;
    // Keeps the list in its file between runs; none when a file that could
    // not be read could not be moved aside either (it is not written over).
    ListSaver *ListFile = nullptr;

    // The list's Convert: the selected download to the Converter tab.
    void btnGotoConvertClick();
    // The Converter tab's operations; the tab holds the job.
    void LockConverterControls();
    void UnlockConverterControls();
    // The Player tab: the playing surface, the play slots and their commands.
    std::unique_ptr<TPlayerTab> Player;
    void btnPlayClick();
    void PlayFile(const QString &path);
    // Opens the Options dialog on one of its pages.
    void ShowOptions(int page);
    bool IsAnyDownloading() const;

    // The one periodic task of the program, every 100 ms from creation to
    // destruction: the gauge, the Options dialog's marks and the converter.
    void TimerTimer();
    QTimer *Timer = nullptr;

    // File menu.
    void mnuAddClick();
    void mnuDeleteClick();
    void mnuDownloadClick();
    void mnuConvertClick();
    void mnuPlayVideoClick();
    void mnuExitClick();
    // View menu: a tab, and the marks follow.
    void mnuFlashVideoDownloaderClick();
    void mnuFlashVideoConverterClick();
    void mnuFlashVideoPlayerClick();
    // Puts the View mark on the active tab's entry; only the View entries call it.
    void PageControlChange();
    // Options menu: the dialog on its General, Downloader or Converter page.
    void mnuGeneralClick();
    void mnuDownloaderOptionsClick();
    void mnuConverterOptionsClick();
    // Help menu.
    void mnuKavioHelpClick();
    void mnuKavioOnlineClick();
    void mnuGotoQuillmerecomClick();
    void mnuAboutClick();
    // The list's pop-up menu.
    void popStartStopClick();
    void popAddClick();
    void popDeleteClick();
    void mnuSelectAllClick();
    // The tray icon's menu and mouse.
    void mnuShowHideClick();
    void Downloader1Click();
    void Converter1Click();
    void Player1Click();
    void KavioExit1Click();
    void TrayIconMouse(TrayIcon::Mouse mouse, QPoint cursor);
    // The small button at the header's right: the maker's home page.
    void sSkinProvider1TitleButtons0MouseUp();

    // Decides every attempt to close the window: hide in the tray, ask, or end.
    void FormCloseQuery(bool &CanClose);
    // The tray icon, described by the program's title and icon: Add, Delete
    // or Modify. True when the icon is then shown in a tray.
    bool UpdateTrayIcon(TrayIcon::Action action);
    // Shown on the desktop: visible and not minimised.
    bool IsShowing() const;

    QMenu *mnuFile = nullptr;
    QMenu *mnuView = nullptr;
    QAction *mnuFlashVideoDownloader = nullptr;
    QAction *mnuFlashVideoConverter = nullptr;
    QAction *mnuFlashVideoPlayer = nullptr;
    QMenu *mnuOptions = nullptr;
    QMenu *mnuHelp = nullptr;
    QMenu *popDownloader = nullptr;
    QMenu *TrayPopup = nullptr;
    QToolButton *TitleButton = nullptr;

    QLabel *imgHeader = nullptr;
    QLabel *lblVersion = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *tsDownloader = nullptr;
    QWidget *tsConverter = nullptr;
    TConverterTab *ConverterTab = nullptr;
    QWidget *tsPlayer = nullptr;
    QTableView *lvDownloader = nullptr;
    QProgressBar *ProgressBar = nullptr;
    // Beside the gauge: the selected download's pace and time left.
    QLabel *lblSpeed = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnGotoConvert = nullptr;
    QPushButton *btnPlay = nullptr;

signals:
    // The close went ahead: the run is over, and the event loop is to end.
    void Closed();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    void CreateDialogs();
    void CreateMenus();
    void CreateMainMenu();
    void CreateListMenu();
    void CreateTrayMenu();
    void AddTrayIcon();
    // Notifications of what ends while the window is out of sight.
    void WatchForNotices();
    // A minimise: into the tray, when there is one.
    void FormMinimize();
    // Hides the window in the tray; false, leaving it, when no tray shows the icon.
    bool HideInTray();
    void HideWindow();
    void ShowWindow();
    // The tray menu's tab entries: the window shown first, then the tab.
    void ShowTab(QWidget *sheet);
    void InitMainWindow();
    void LoadPlayer();
    void FormActivate();
    void FormDestroy();
    void UpdateGauge();
    void UpdateSpeedLine();
    // Reads the kept list into ItemList, before the first showing.
    void LoadList();
    // Saves the list shortly after each of its changes.
    void WatchList();
    void ShowListProblem();
    // Puts the stored values back into the Options dialog after it was left without OK.
    void RevertOptions();

    TAddFrm *m_addFrm = nullptr;
    TAboutFrm *m_aboutFrm = nullptr;
    TOptionsFrm *m_optionsFrm = nullptr;
    // The Downloader tab's commands, reached by their buttons, menu entries
    // and keys; they keep WorkerList.
    std::unique_ptr<DownloaderCommands> m_downloader;
    bool m_activated = false;
    // Qt is ending the event loop: every close goes ahead without a question.
    bool m_endingRun = false;
    TrayNotices *m_notices = nullptr;
    // Why the kept list could not be read; told once the window shows.
    QString m_listProblem;
};

}  // namespace kavio
