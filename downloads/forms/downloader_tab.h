#pragma once

#include "core/download_item.h"
#include "core/monotonic_clock.h"
#include "downloads/list_cells.h"

#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;

namespace kavio {

class DownloaderCommands;
class DownloadHistory;
class DownloadListFilter;
class DownloadListModel;
class DownloadSession;
class ListSaver;
class Settings;
class TAddFrm;

// The Downloader tab: the search field, the download list with its pop-up
// menu, the gauge and the pace line under it, and the buttons, over the list
// model and its commands (DownloaderCommands, which also owns the Add
// dialog's use). The list shows the rows the search finds, in the order of
// the column whose caption was clicked (a third click gives the list's own
// order back); the list keeps its own order. The columns' widths the user
// drags are kept in the settings for the next run. The tab also keeps the
// history of downloads, which every download that ends downloaded joins
// and the commands ask before adding a video it holds.
//
// The tab owns the list for the run: it reads the kept list before it is
// first shown (a list that could not be read is told once the window is up),
// writes it shortly after every change and once more at its end, after
// every worker has stopped. The list shows the display choices of the
// settings and follows them. Convert and Play hand the current item to the
// tabs that own those commands, through the signals.
//
// While the tab shows, the gauge and the pace line follow the current item
// ten times a second, and at once when the selection changes.
class TDownloaderTab : public QWidget {
    Q_OBJECT
public:
    // The clock is the one the list's paces, its saver and its slices of
    // work read.
    explicit TDownloaderTab(Settings &settings, const Clock &clock = SteadyClock(), QWidget *parent = nullptr);
    // Ends and joins every worker, then writes the list a last time.
    ~TDownloaderTab() override;

    // The downloads of the window, and its list of their rows.
    DownloadSession &Session() { return *m_session; }
    DownloadListModel &List() { return *m_list; }
    // The list as its view shows it: searched and sorted.
    DownloadListFilter &ShownList() { return *m_shown; }
    DownloadHistory &History() { return *m_history; }
    DownloaderCommands &Commands() { return *m_commands; }
    TAddFrm *AddFrm() const { return m_addFrm; }
    // The current item of a command: the first selected row's, or none.
    DownloadItemPtr CurrentItem() const;

    // The list's Convert and Play.
    void btnGotoConvertClick();
    void btnPlayClick();

signals:
    void ConvertRequested(const kavio::DownloadItemPtr &item);
    void PlayRequested(const kavio::DownloadItemPtr &item);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void CreateControls();
    void CreateListMenu();
    // The Download button takes the width of its widest caption ("Download",
    // "Stop", "Downloaded"), so that the buttons after it never move.
    void KeepDownloadWidth();
    // Rows and columns as the font and the skin need them.
    void FitListToFont();
    void ApplyDisplayModes();
    // The search field's words go to the list.
    void edtFilterChange();
    // The columns as the user left them last time, and kept for the next.
    void RestoreColumnWidths();
    void KeepColumnWidths();
    // Reads the history of downloads and hands it to the commands.
    void LoadHistory();
    // Reads the kept list into the model.
    void LoadList();
    // Saves the list shortly after each of its changes.
    void WatchList();
    void ShowListProblem();
    void UpdateGauge();
    void UpdateSpeedLine();

    Settings &m_settings;
    DownloadSession *m_session = nullptr;
    DownloadListModel *m_list = nullptr;
    DownloadListFilter *m_shown = nullptr;
    DownloadHistory *m_history = nullptr;
    QLabel *lblFilter = nullptr;
    QLineEdit *edtFilter = nullptr;
    QTableView *lvDownloader = nullptr;
    QMenu *popDownloader = nullptr;
    QProgressBar *ProgressBar = nullptr;
    // Beside the gauge: the selected download's pace and time left.
    QLabel *lblSpeed = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnGotoConvert = nullptr;
    QPushButton *btnPlay = nullptr;
    TAddFrm *m_addFrm = nullptr;
    std::unique_ptr<DownloaderCommands> m_commands;
    QTimer *m_gaugeTimer = nullptr;
    // The search of a long list waits for a pause in the typing.
    QTimer *m_searchLater = nullptr;
    // The widths the user gave the columns by dragging (0: the column fits
    // the font), and whether the tab sets them itself just now.
    std::array<int, ColumnCount> m_draggedWidths{};
    bool m_fittingColumns = false;
    // Keeps the list in its file between runs; none when a file that could
    // not be read could not be moved aside either (it is not written over).
    ListSaver *m_listFile = nullptr;
    // Why the kept list or the history could not be read; told once the window shows.
    QString m_listProblem;
    // A history that cannot be written is told once a run.
    bool m_historyFailureTold = false;
};

}  // namespace kavio
