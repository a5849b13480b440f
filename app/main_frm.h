#pragma once

#include "core/download_item.h"
#include "core/monotonic_clock.h"
#include "platform/tray_icon.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QTabWidget;

namespace kavio {

class Settings;
class TAboutFrm;
class THistoryFrm;
class TConverterTab;
class TDownloaderTab;
class TOptionsFrm;
class TPlayerTab;
class TrayNotices;
class ClipboardWatch;
class ToolUpdates;
class HandOffs;
class HiddenWindowMessages;

// The main window: the program's frame. It holds the header, the Downloader,
// Converter and Player tabs (each owns its controls and commands), the menus,
// the tray icon and the run's end, and wires them together: the menus to the
// tabs' commands, the list's Convert and Play to their tabs, the settings to
// the skin. Its life is the run's: creation reads the settings and prepares
// the workspace, destruction stops the downloads and cleans it up.
//
// Closing the window only hides it in the tray; the Exit entries end the
// run, after a question while a download runs. Without a tray there would be
// no way back to a hidden window, so there minimising is the desktop's own
// and closing is Exit. Qt's own end of the event loop (a termination signal,
// the desktop's session ending) ends the run without a question.
class TMainFrm : public QMainWindow {
    Q_OBJECT
public:
    // The clock every pace, pacing and slice of work of the window reads.
    explicit TMainFrm(const Clock &clock = SteadyClock(), QWidget *parent = nullptr);
    ~TMainFrm() override;

    Settings &AppSettings() { return *m_settings; }
    TDownloaderTab &DownloaderTab() { return *m_downloader; }
    TConverterTab &ConverterTab() { return *m_converter; }
    TPlayerTab &PlayerTab() { return *m_player; }
    TOptionsFrm *OptionsFrm() const { return m_optionsFrm; }
    TAboutFrm *AboutFrm() const { return m_aboutFrm; }
    // The History window, made at its first showing; none before.
    THistoryFrm *HistoryFrm() const { return m_historyFrm; }

    // Shown on the desktop: visible and not minimised.
    bool IsShowing() const;
    // Shown once and now hidden in the tray or minimised.
    bool IsAway() const;

    // Page addresses handed over by a later start of the program or the
    // browser: the window shows (also from the tray) and comes to the
    // front; one address opens the Add dialog with it filled in, several are
    // added as the lines of a list file are (and said to come from the
    // browser or the command line). None only shows the window. While a
    // dialog or a box is open they wait for it to close.
    void HandOff(const QStringList &addresses, bool fromBrowser = false);
    // Local files handed over to be played (opened with Kavio on the
    // desktop): the window shows and the first plays on the Player tab.
    void PlayHanded(const QStringList &files);
    // A later start's desktop token: the window next takes the focus with it.
    void UseActivationToken(const QString &token);
    // The start asked for no window (kavio --hidden): the window stays in
    // the tray, or, without one, starts minimised. Instead of show().
    void StartHidden();

    // The tray icon's tip: the title, and the running downloads' count and pace.
    QString TrayTip() const;

signals:
    // The close went ahead: the run is over, and the event loop is to end.
    void Closed();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateFrame();
    void CreateTabs();
    // The menu bar and the tray's menu (app/main_menus.h).
    void CreateMenus();
    void InitMainWindow();
    void FollowSettings();
    // Notifications of what ends while the window is out of sight.
    void WatchForNotices();
    // Addresses copied anywhere offered in a notification, while asked for.
    void WatchClipboard();
    // Kavio's own yt-dlp and Deno: Options' buttons, and a newer yt-dlp offered from the tray.
    void KeepToolsCurrent();
    void FormDestroy();
    // The window as large as its content needs, or as the user left it.
    void FitToContent();
    void KeepSize();

    // The View entries: the tab, and the check mark moves to its entry.
    void mnuViewClick(int tab);
    // View > History...: the History window, shown and in front.
    void mnuHistoryClick();
    // The list's Convert: the item to the Converter tab, which then shows.
    void ConvertItem(const DownloadItemPtr &item);
    void mnuExitClick();
    void mnuShowHideClick();
    // The tray menu's tab entries: the window shown first, then the tab.
    void ShowTab(QWidget *sheet);
    void TrayIconMouse(TrayIcon::Mouse mouse);
    // A minimise: into the tray, when there is one.
    void FormMinimize();
    // Hides the window in the tray; false, leaving it, when no tray shows the icon.
    bool HideInTray();
    void ShowWindow();
    // Decides every attempt to close the window: hide in the tray, ask, or end.
    void FormCloseQuery(bool &CanClose);

    const Clock &m_clock;
    Settings *m_settings = nullptr;
    QTabWidget *m_pageControl = nullptr;
    TDownloaderTab *m_downloader = nullptr;
    QWidget *m_converterSheet = nullptr;
    TConverterTab *m_converter = nullptr;
    TPlayerTab *m_player = nullptr;
    TAboutFrm *m_aboutFrm = nullptr;
    THistoryFrm *m_historyFrm = nullptr;
    TOptionsFrm *m_optionsFrm = nullptr;
    std::array<QAction *, 3> m_viewEntries{};
    QMenu *m_trayMenu = nullptr;
    TrayNotices *m_notices = nullptr;
    // Set by the Exit entries for the close check that follows them.
    bool m_exitRequested = false;
    // Qt is ending the event loop: every close goes ahead without a question.
    bool m_endingRun = false;
    bool m_shownOnce = false;
    bool m_startedHidden = false;
    QString m_activationToken;
    // Hand-offs waiting for an open dialog or box to close.
    HandOffs *m_handOffs = nullptr;
    ClipboardWatch *m_clipboardWatch = nullptr;
    ToolUpdates *m_toolUpdates = nullptr;
    // Boxes that only inform become notifications while the window is away.
    std::unique_ptr<HiddenWindowMessages> m_hiddenMessages;
};

}  // namespace kavio
