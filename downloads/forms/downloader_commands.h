#pragma once

#include "core/download_item.h"
#include "core/monotonic_clock.h"
#include "downloads/dropped_links.h"
#include "downloads/new_items.h"
#include "resolve/ytdlp.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>

class QAbstractButton;
class QAbstractItemView;
class QAction;
class QTimer;

namespace kavio {

class DownloadControl;
class DownloadHistory;
class DownloadListModel;
class Settings;
class TAddFrm;
class TPlaylistFrm;

// The Downloader tab's commands: adding (by the Add dialog or a list file),
// renaming, downloading, stopping and deleting, with their questions and
// messages. The Downloader tab's buttons, the main window's menus and the
// list's keys all come here; the list view only shows the list model and
// its selection. New rows go to the downloads folder of the settings.
//
// A start never replaces a file Kavio did not write without the user's
// word: a download whose file is already there, and not its own, asks
// first; No leaves it stopped and its file as it is.
//
// The row commands (Open, Open Folder, Retry, Copy Address) act on the
// selection through the desktop's shell and clipboard; their menu entries,
// in the list's pop-up menu and the File menu alike, are enabled while the
// selection gives them something to act on.
//
// The list view may show the list through a proxy (searched, sorted): the
// commands act on the list's own rows, in the list's order, whatever the view
// shows. A rename moves the row's files with it, a delete may remove them.
// With a history of downloads, a video it holds is added again only after a
// question.
class DownloaderCommands : public QObject {
    Q_OBJECT
public:
    enum RowCommand { Open, OpenFolder, Retry, CopyAddress, Formats };

    // The clock times the slices of long work (a list file's lines, many starts).
    DownloaderCommands(QAbstractItemView &lvDownloader, QAbstractButton &btnDownload, DownloadListModel &list,
                       TAddFrm &addFrm, const Settings &settings, const Clock &clock = SteadyClock(),
                       QObject *parent = nullptr);
    ~DownloaderCommands() override;

    DownloadControl &Control() { return *m_control; }
    // Where downloads are recorded, and looked up before a video is added.
    void UseHistory(DownloadHistory *history);

    void btnDownloadClick();
    void btnDeleteClick();
    void btnAddClick();
    void popPropertiesClick();
    // The formats of the current row's video, to choose one (a row not yet
    // downloaded and not downloading).
    void popFormatsClick();
    // The playlist dialog of the last playlist offered; null until one was.
    TPlaylistFrm *PlaylistFrm() const { return m_playlistFrm; }
    void mnuLoadlistClick();
    void mnuSelectAllClick();
    void lvDownloaderSelectItem();
    // The downloaded file of the current row, in the desktop's player.
    void mnuOpenClick();
    // The current row's file selected in the file manager (its folder where
    // the file is not there).
    void mnuOpenFolderClick();
    // Starts the selected failed rows again.
    void mnuRetryClick();
    // The addresses of the selected rows, one a line, to the clipboard.
    void mnuCopyAddressClick();
    // Every download under way (queued ones too) stopped as Stop does; every
    // stopped row started again, its partial file taken up as after Stop.
    void mnuPauseAllClick();
    void mnuResumeAllClick();
    // Whether the command has something to act on in the selection.
    bool CanRun(RowCommand command) const;
    // Calls the command's handler on the entry's trigger, and keeps the
    // entry enabled exactly while CanRun.
    void BindRowAction(QAction *action, RowCommand command);

    void AddItemFromDialog();
    // Renames the row and moves its files with it; a failure is told, and
    // the row and its files stay as they were.
    void ApplyItemProperties(const DownloadItemPtr &item);
    // Adds a line's item for every line of the file that names a new http or
    // https address (ListLoader); when it skipped any address, says in one
    // box how many rows it added and what it skipped and why. A file refused
    // as a list is said so and adds nothing. Throws KavioError, adding
    // nothing, when the file cannot be read.
    void LoadListFile(const QString &path);
    // Adds addresses as the lines of a list file are added; the summary
    // says where they came from. Those the history holds are asked about
    // first, all in one question.
    void AddListLines(QStringList lines, AddedFrom from = AddedFrom::ListFile);
    // Links dropped onto the list: one address opens the Add dialog with it
    // filled in; several, or list files, are added as "Load list..." adds.
    void AddDroppedLinks(const DroppedLinks &links, AddedFrom from = AddedFrom::DroppedLinks);
    // Addresses handed to the running Kavio (by a later start, or the
    // browser): one opens the Add dialog with it filled in, several are
    // added as list lines are.
    void AddHandedAddresses(const QStringList &addresses, AddedFrom from = AddedFrom::CommandLine);
    // Adds a row for an address offered from the clipboard, named as a list
    // line's row (a video link of no known site as "Video1000" and a
    // number); false when the list holds the address already or no name is
    // free.
    bool AddOfferedAddress(const QString &address);
    bool IsInList(const QString &name, const QString &url) const;
    // A row's page held several videos: the playlist dialog chooses which;
    // OK adds a row per checked video not in the list yet, in the page's
    // order, named after its title, with the quality chosen there, and the
    // playlist's row says where its videos went. Cancel adds none.
    void OfferPlaylist(const DownloadItemPtr &item, const QList<YtdlpEntry> &entries);
    bool IsAnyDownloading() const;

    // The selected rows of the list, lowest first, and the current item (the
    // first of them).
    QList<int> SelectedRows() const;
    DownloadItemPtr CurrentItem() const;
    // Makes the list's row the only one selected, and the current one.
    void SelectRow(int row);

signals:
    // A row is about to be selected: the view is to show it (a search that
    // hides it gives way).
    void RowToShow(int row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void StartKeptQueue();
    void DeleteSelectedItems();
    // Deletes the rows; where they have files Kavio wrote, asks first whether
    // those go too.
    void DeleteRows(const QList<int> &rows);
    // Deletes the files of the items whose downloads have ended; those of
    // downloads still ending go at their ends.
    void DeleteFilesOf(const QList<DownloadItemPtr> &items);
    void DeleteFilesNow(const QStringList &files);
    // The addresses among these that the history holds and the user does not
    // want again, after one question; none without a history.
    QSet<QString> KeptOutByHistory(const QStringList &addresses);
    // The view's index of a list's row, and the list's row of a view's index.
    QModelIndex ViewIndex(int row) const;
    int ListRow(const QModelIndex &viewIndex) const;
    // Asks, in one box, whether the files in the way of these items' starts
    // may be replaced; on Yes each such item may replace its file. The
    // items whose files are to be kept: none on Yes or when none is in the way.
    QList<DownloadItemPtr> KeptFiles(const QList<DownloadItemPtr> &items);
    // The several-start: every row not downloading, but those whose files
    // the user keeps.
    // The rows from first on, just added, started where the settings say so.
    void StartAddedRows(int first);
    void StartRows(const QList<int> &rows);
    // The Add dialog with its fields cleared, or the address given filled in.
    void RunAddDialog(const QString &address);
    // Drags and drops on the list's surface; true when the event was one.
    bool ListDropEvent(QEvent *event);
    // Starts the items (a single start or a several-start): a stopped one is
    // no longer stopped.
    void StartItem(const DownloadItemPtr &item);
    void UpdateRowActions();

    QAbstractItemView &m_view;
    QAbstractButton &m_btnDownload;
    DownloadListModel &m_list;
    TAddFrm &m_addFrm;
    const Settings &m_settings;
    const Clock &m_clock;
    std::unique_ptr<DownloadControl> m_control;
    DownloadHistory *m_history = nullptr;
    // Deleted rows whose files go once their downloads have ended.
    QHash<const TDownloadItem *, DownloadItemPtr> m_deleteAfterEnd;
    bool m_dragAccepted = false;
    // While a list loads no other command may add to the list; drops that
    // come meanwhile wait for its end.
    bool m_loadingList = false;
    QList<std::pair<DroppedLinks, AddedFrom>> m_droppedWhileLoading;
    QList<std::pair<QAction *, RowCommand>> m_rowActions;
    // Gathers the list's changes into one update of the row entries.
    QTimer *m_rowActionsLater = nullptr;
    TPlaylistFrm *m_playlistFrm = nullptr;
};

}  // namespace kavio
