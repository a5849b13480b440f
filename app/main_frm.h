#pragma once

#include "downloads/list_cells.h"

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

namespace kavio {

class DownloaderCommands;
class DownloadListModel;
class ListSaver;
class TAboutFrm;
class TAddFrm;
class TConverterTab;
class TOptionsFrm;
class TPlayerTab;

// The main window: the program's frame with the Downloader, Converter and
// Player tabs. It owns the download list, the workers and the dialogs, and
// its life is the run's: creation prepares the workspace, the first showing
// loads the settings, destruction cleans the workspace up.
//
// Building it creates the four windows in their order: the main window runs
// its own creation steps first, without the dialogs; then come the Add
// dialog, the About box and the Options dialog, as its children, and last
// what needs them: the Downloader tab's commands and the menus.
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
    void StartConversion();
    void LockConverterControls();
    void UnlockConverterControls();
    void PollConversion();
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

    QMenu *mnuFile = nullptr;
    QMenu *mnuOptions = nullptr;
    QMenu *popDownloader = nullptr;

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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void CreateControls();
    void CreateDialogs();
    void CreateMenus();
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
    // Why the kept list could not be read; told once the window shows.
    QString m_listProblem;
};

}  // namespace kavio
