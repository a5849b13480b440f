/*
 * Turns the clicks, keys, menu entries and drops of the download list into work on the list model
 * and on the download control, which runs the downloads. A command takes the selected rows, mapped
 * from the view back to list rows, asks what has to be asked, and only then hands rows or items
 * on. Starts that the user asks for pass through KeptFiles, so no existing file is replaced
 * without a Yes. New addresses go through KeptOutByHistory first, and the rows made from them end
 * up in StartAddedRows. Dialogs and long loads let events run, so items are held by pointer and
 * looked up again before they are changed.
 */
#include "downloads/forms/downloader_commands.h"

#include "core/kavio_error.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/formats_frm.h"
#include "downloads/forms/playlist_frm.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/item_files.h"
#include "downloads/new_items.h"
#include "history/download_history.h"
#include "history/history_model.h"
#include "platform/clipboard.h"
#include "platform/file_pickers.h"
#include "platform/key_release_actions.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "sites/text_functions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace kavio {

namespace {

// The longest the window goes without handling its events while a list
// file is added.
constexpr std::chrono::milliseconds kListSlice{20};
// And at most so many lines: however fast the machine, a long list lets the
// window's events in between.
constexpr qsizetype kListSliceLines = 1000;

// The most files one replace question names; the others are counted.
constexpr int kNamedFiles = 10;

bool Ask(QWidget *parent, const QString &question)
{
    return Messages().Show(question, MessageBox::Warning, MessageBox::YesNo, parent);
}

// With no slash in the path lastIndexOf gives -1, the start becomes 0 and the whole text is
// returned. For /v/a.mp4 the index is 2, so the name starts at 3: a.mp4.
QString FileNameOf(const TDownloadItem &item)
{
    return item.FilePath.mid(item.FilePath.lastIndexOf(QLatin1Char('/')) + 1);
}

// One download of the history, as a question names it.
QString DownloadedBefore(const HistoryRecord &record)
{
    return QStringLiteral("%1 on %2 (%3)")
        .arg(record.Name.isEmpty() ? record.Title : record.Name, HistoryDayText(record.When),
             QDir::toNativeSeparators(record.File));
}

// Expects at least one record, as KeptOutByHistory makes sure. One record gets a question of its
// own; more are listed under a heading, one to a line.
QString AgainQuestion(const QList<HistoryRecord> &records)
{
    if (records.size() == 1) {
        const HistoryRecord &record = records.front();
        return QStringLiteral("%1 was downloaded on %2 (%3). Download it again?")
            .arg(record.Name.isEmpty() ? record.Title : record.Name, HistoryDayText(record.When),
                 QDir::toNativeSeparators(record.File));
    }
    QString question = QStringLiteral("These videos were downloaded before:");
    for (int i = 0; i < std::min<int>(int(records.size()), kNamedFiles); ++i)
        question += QStringLiteral("\n\r") + DownloadedBefore(records.at(i));
    // Thirteen records give ten named lines and "and 3 more"; exactly ten give no such line.
    if (records.size() > kNamedFiles)
        question += QStringLiteral("\n\rand %1 more").arg(records.size() - kNamedFiles);
    return question + QStringLiteral("\n\rDownload them again? No adds only the others.");
}

// Built like AgainQuestion, but with the bare file name of each item. KeptFiles asks it only when
// at least one file is in the way.
QString ReplaceQuestion(const QList<DownloadItemPtr> &inTheWay)
{
    if (inTheWay.size() == 1)
        return QStringLiteral("%1 already exists. Replace it?").arg(FileNameOf(*inTheWay.front()));
    QString question = QStringLiteral("These files already exist:");
    for (int i = 0; i < std::min<int>(int(inTheWay.size()), kNamedFiles); ++i)
        question += QStringLiteral("\n\r") + FileNameOf(*inTheWay.at(i));
    if (inTheWay.size() > kNamedFiles)
        question += QStringLiteral("\n\rand %1 more").arg(inTheWay.size() - kNamedFiles);
    return question + QStringLiteral("\n\rReplace them? No keeps them and starts only the others.");
}

}  // namespace

// The view must have its model before this runs: the selection model is connected here, and a view
// that is given another model later gets a new selection model without this connection.
DownloaderCommands::DownloaderCommands(QAbstractItemView &lvDownloader, QAbstractButton &btnDownload,
                                       DownloadListModel &list, TAddFrm &addFrm, const Settings &settings,
                                       const Clock &clock, QObject *parent)
    : QObject(parent),
      m_view(lvDownloader),
      m_btnDownload(btnDownload),
      m_list(list),
      m_addFrm(addFrm),
      m_settings(settings),
      m_clock(clock),
      m_control(std::make_unique<DownloadControl>(list))
{
    // The button's caption has two sources: this signal from the control, and
    // lvDownloaderSelectItem when the selection changes.
    connect(m_control.get(), &DownloadControl::DownloadCaptionChanged, &m_btnDownload, &QAbstractButton::setText);
    // A start made after the command that asked for it fails as the command would have.
    connect(m_control.get(), &DownloadControl::StartFailed, this, [](const QString &what) { ShowAppException(what); });
    connect(m_control.get(), &DownloadControl::PlaylistRead, this, &DownloaderCommands::OfferPlaylist);
    // The setup is read when the dialog asks for it, not now, so the dialog works with what the
    // control holds at that moment. An empty answer means that yt-dlp is not in use.
    m_addFrm.SetupForFormats = [this]() -> std::optional<YtdlpSetup> {
        if (!m_control->UseYtdlp)
            return std::nullopt;
        return m_control->Ytdlp;
    };
    // The files of a deleted row go once nothing writes them any more.
    connect(m_control.get(), &DownloadControl::JobGone, this, [this](const TDownloadItem *item) {
        // The job that went need not be the item's last, so the control is asked again. take
        // removes the entry while its files are looked up, which keeps a later signal from
        // deleting them a second time.
        if (!m_control->HasJobOf(item) && m_deleteAfterEnd.contains(item))
            DeleteFilesNow(FilesOfItem(*m_deleteAfterEnd.take(item)));
    });
    connect(m_view.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DownloaderCommands::lvDownloaderSelectItem);
    // A double click and the Enter key do just what the button does, including the question before
    // a running download is stopped.
    connect(&m_view, &QAbstractItemView::doubleClicked, this, &DownloaderCommands::btnDownloadClick);
    (new KeyReleaseActions(this))->On({&m_view}, KeyReleaseActions::EnterKeys, [this] { btnDownloadClick(); });
    // An item view receives its drag and drop events on the viewport, so both the accepting and
    // the filter belong there and not on the view itself.
    m_view.viewport()->setAcceptDrops(true);
    m_view.viewport()->installEventFilter(this);

    m_rowActionsLater = new QTimer(this);
    m_rowActionsLater->setSingleShot(true);
    m_rowActionsLater->setInterval(100);
    connect(m_rowActionsLater, &QTimer::timeout, this, &DownloaderCommands::UpdateRowActions);
    // A timer that is already running is not started again. Otherwise steady progress would keep
    // pushing the update back, and the entries would not change until the progress paused.
    const auto later = [this] {
        if (!m_rowActionsLater->isActive())
            m_rowActionsLater->start();
    };
    // A download that ends changes what its row offers; progress comes
    // often, so the entries follow at most ten times a second.
    connect(&m_list, &QAbstractItemModel::dataChanged, this, later);
    connect(&m_list, &QAbstractItemModel::rowsRemoved, this, later);
    connect(&m_list, &QAbstractItemModel::modelReset, this, later);
    // Every download started from now on runs as the settings say.
    m_control->Session().FollowSettings(m_settings);
    // The rows that waited for room when Kavio ended wait again, once the
    // window is up.
    QMetaObject::invokeMethod(this, &DownloaderCommands::StartKeptQueue, Qt::QueuedConnection);
}

// Goes straight to the control and not through StartRows, so no replace question comes up here and
// the Stopped marks stay as they are.
void DownloaderCommands::StartKeptQueue()
{
    QList<int> rows;
    for (int row = 0; row < m_list.Count(); ++row) {
        const DownloadItemPtr item = m_list.Item(row);
        if (item->Queued && !item->Downloading)
            rows << row;
    }
    if (!rows.isEmpty())
        RunCommand([&] { m_control->StartSelected(rows); });
}

DownloaderCommands::~DownloaderCommands()
{
    // Every download ends here: the files of deleted rows that waited for
    // their ends can go.
    m_control.reset();
    // What JobGone already dealt with has been taken out of the map. DeleteFiles is called
    // directly, not through DeleteFilesNow, so a file that cannot be deleted brings up no message
    // while the window goes away.
    for (const DownloadItemPtr &item : std::as_const(m_deleteAfterEnd))
        DeleteFiles(FilesOfItem(*item));
}

// The same history serves the questions asked here and the control. It is not deleted here, and
// null turns the questions off, because KeptOutByHistory then keeps nothing out.
void DownloaderCommands::UseHistory(DownloadHistory *history)
{
    m_history = history;
    m_control->History = history;
}

bool DownloaderCommands::eventFilter(QObject *watched, QEvent *event)
{
    // True ends the handling of the event, so the viewport does not also apply its own drag and
    // drop rules to it.
    if (watched == m_view.viewport() && ListDropEvent(event))
        return true;
    return QObject::eventFilter(watched, event);
}

// Gives an invalid index for a row that the proxy filters out, so callers have to check it. One
// proxy between the view and the list is taken into account.
QModelIndex DownloaderCommands::ViewIndex(int row) const
{
    const QModelIndex index = m_list.index(row, 0);
    const auto *proxy = qobject_cast<const QAbstractProxyModel *>(m_view.model());
    return proxy ? proxy->mapFromSource(index) : index;
}

// The way back from ViewIndex. Without it a sorted or filtered view would hand its own row numbers
// to the list, and commands would act on other items.
int DownloaderCommands::ListRow(const QModelIndex &viewIndex) const
{
    const auto *proxy = qobject_cast<const QAbstractProxyModel *>(m_view.model());
    return proxy ? proxy->mapToSource(viewIndex).row() : viewIndex.row();
}

// Returns list rows in ascending order, whatever the order on screen or of the clicks: a selection
// that comes as 7, 2, 5 becomes 2, 5, 7. Hence the first one, which CurrentItem takes, is the
// lowest list row.
QList<int> DownloaderCommands::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_view.selectionModel()->selectedRows())
        rows << ListRow(index);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void DownloaderCommands::SelectRow(int row)
{
    emit RowToShow(row);
    // Mapped only after the signal, so that a filter changed by a directly connected receiver
    // already counts. A row that is still hidden is left unselected.
    const QModelIndex index = ViewIndex(row);
    if (!index.isValid())
        return;
    m_view.selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view.scrollTo(index);
}

// Null when nothing is selected. With several rows selected it is the one that comes first in the
// list, which need not be the topmost on screen.
DownloadItemPtr DownloaderCommands::CurrentItem() const
{
    const QList<int> rows = SelectedRows();
    return rows.isEmpty() ? nullptr : m_list.Item(rows.front());
}

void DownloaderCommands::lvDownloaderSelectItem()
{
    QList<const TDownloadItem *> selected;
    for (int row : SelectedRows())
        selected << m_list.Item(row).get();
    m_btnDownload.setText(DownloadButtonCaption(selected));
    UpdateRowActions();
}

void DownloaderCommands::mnuSelectAllClick()
{
    m_view.selectAll();
}

// Returns the items that must not start because their files stay; an empty result means that all
// may go ahead. A Yes marks every item in the way with MayReplaceFile, and no question is asked
// when no file is in the way.
QList<DownloadItemPtr> DownloaderCommands::KeptFiles(const QList<DownloadItemPtr> &items)
{
    QList<DownloadItemPtr> inTheWay;
    for (const DownloadItemPtr &item : items) {
        if (FileInTheWay(*item))
            inTheWay << item;
    }
    if (inTheWay.isEmpty())
        return {};
    if (!Ask(m_view.window(), ReplaceQuestion(inTheWay)))
        return inTheWay;
    for (const DownloadItemPtr &item : inTheWay)
        item->MayReplaceFile = true;
    return {};
}

void DownloaderCommands::StartRows(const QList<int> &rows)
{
    // Rows that are downloading are left out of the question, since their own files could
    // otherwise look like files in the way.
    QList<DownloadItemPtr> starting;
    for (int row : rows) {
        if (!m_list.Item(row)->Downloading)
            starting << m_list.Item(row);
    }
    QSet<const TDownloadItem *> kept;
    for (const DownloadItemPtr &item : KeptFiles(starting))
        kept.insert(item.get());
    // Of rows 1, 2 and 3 where the file of row 2 exists, a No leaves 1 and 3 here. Items are
    // compared by pointer, because KeptFiles answers with items and not with rows.
    QList<int> agreed;
    for (int row : rows) {
        if (!kept.contains(m_list.Item(row).get()))
            agreed << row;
    }
    // The mark of an earlier stop goes before the start. A row that is still downloading keeps its
    // mark, as it may be on its way to stopping.
    for (int row : agreed) {
        if (!m_list.Item(row)->Downloading)
            m_list.Item(row)->Stopped = false;
    }
    RunCommand([&] { m_control->StartSelected(agreed); });
}

void DownloaderCommands::StartItem(const DownloadItemPtr &item)
{
    item->Stopped = false;
    RunCommand([&] { m_control->StartDownload(item); });
}

// With several rows this only starts; the notices and the stop are for a single row. The order of
// the branches matters: a finished or failed item is answered with a message before the
// downloading state is looked at.
void DownloaderCommands::btnDownloadClick()
{
    QWidget *window = m_view.window();
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty()) {
        Inform(window, QStringLiteral("Please select a video to download!"));
        return;
    }
    if (rows.size() > 1) {
        StartRows(rows);
        return;
    }
    const DownloadItemPtr item = m_list.Item(rows.front());
    if (item->Downloaded) {
        Inform(window, QStringLiteral("This video was downloaded yet!"));
    } else if (StateOf(*item) == ItemState::Failed) {
        // A failed item is not started again by a single Download.
        QString message = ResultMessage(item->ResultCode);
        if (!message.isEmpty() && !item->Cause.isEmpty())
            message += QStringLiteral("\n\r") + item->Cause;
        if (!message.isEmpty())
            Inform(window, message, MessageBox::Error);
    } else if (!item->Downloading) {
        // An empty answer means that the file is not in the way or may be replaced. After a No the
        // item is left untouched.
        if (KeptFiles({item}).isEmpty())
            StartItem(item);
    } else if (Ask(window, QStringLiteral("This video is downloading now! \n\r Are you sure to stop download it now?"))) {
        // Set first: the stop tells the list of the change.
        item->Stopped = true;
        m_control->StopDownload(item);
    }
}

void DownloaderCommands::btnDeleteClick()
{
    const QList<int> rows = SelectedRows();
    // Several rows share one general question; a single row is asked about only if it is
    // downloading. An empty selection does nothing.
    if (rows.size() > 1) {
        DeleteSelectedItems();
        return;
    }
    if (rows.isEmpty())
        return;
    const DownloadItemPtr item = m_list.Item(rows.front());
    if (item->Downloading &&
        !Ask(m_view.window(), QStringLiteral("This video is downloading now! Are you sure to stop and delete this item?")))
        return;
    DeleteRows({rows.front()});
}

void DownloaderCommands::DeleteSelectedItems()
{
    // Asked always, also when none of them is downloading.
    if (!Ask(m_view.window(), QStringLiteral("Some of the videos can be downloading now! Are you sure to stop and "
                                             "delete all the items?")))
        return;
    DeleteRows(SelectedRows());
}

void DownloaderCommands::DeleteRows(const QList<int> &rows)
{
    // The items are collected before the rows are removed, because afterwards the row numbers
    // would point at other items or past the end. The list of pointers keeps them alive for
    // DeleteFilesOf.
    QList<DownloadItemPtr> items;
    bool anyFile = false;
    for (int row : rows) {
        items << m_list.Item(row);
        anyFile = anyFile || !FilesOfItem(*items.last()).isEmpty();
    }
    // No is the answer a slip of the key gives: files are kept.
    const bool withFiles =
        anyFile && Messages().Show(QStringLiteral("Also delete the files?"), MessageBox::Warning,
                                   MessageBox::YesNoDefaultNo, m_view.window());
    // The rows go before the files, so the control has been told to let go of the items when
    // DeleteFilesOf asks which of them still have a job.
    m_control->DeleteRows(rows);
    if (withFiles)
        DeleteFilesOf(items);
}

// Splits the items by whether a job still runs for them. The map entry holds the item itself,
// which keeps it alive after its row is gone, until the JobGone handler or the destructor takes
// its files.
void DownloaderCommands::DeleteFilesOf(const QList<DownloadItemPtr> &items)
{
    QStringList now;
    for (const DownloadItemPtr &item : items) {
        // A download on its way out may still make a file: its files are
        // taken once it has ended.
        if (m_control->HasJobOf(item.get()))
            m_deleteAfterEnd.insert(item.get(), item);
        else
            now += FilesOfItem(*item);
    }
    DeleteFilesNow(now);
}

// One message names all the files that could not be deleted, so a large deletion does not end in a
// row of dialogs.
void DownloaderCommands::DeleteFilesNow(const QStringList &files)
{
    const QStringList failures = DeleteFiles(files);
    if (!failures.isEmpty())
        Inform(m_view.window(), QStringLiteral("These files could not be deleted:\n\r") +
                                    failures.join(QStringLiteral("\n\r")), MessageBox::Error);
}

// Judges by the first selected row, except for Retry, which looks through the whole selection and
// needs just one failed row. Nothing selected means that no command can run.
bool DownloaderCommands::CanRun(RowCommand command) const
{
    const DownloadItemPtr item = CurrentItem();
    if (!item)
        return false;
    switch (command) {
    case Open: return item->Downloaded && QFileInfo(item->FilePath).isFile();
    // Needs only the folder: for /v/a.mp4 it is /v that has to exist, so the entry stays usable
    // after the file itself was moved or deleted.
    case OpenFolder: return QFileInfo(QFileInfo(item->FilePath).absolutePath()).isDir();
    case Retry:
        for (int row : SelectedRows()) {
            if (StateOf(*m_list.Item(row)) == ItemState::Failed)
                return true;
        }
        return false;
    case CopyAddress: return true;
    case Formats: return !item->Downloading && !item->Downloaded && m_control->UseYtdlp;
    }
    return false;
}

void DownloaderCommands::BindRowAction(QAction *action, RowCommand command)
{
    // Indexed by the value of the command, so the order here must follow the order of RowCommand.
    // A command added there needs its handler at the same place here.
    static constexpr void (DownloaderCommands::*handlers[])() = {
        &DownloaderCommands::mnuOpenClick, &DownloaderCommands::mnuOpenFolderClick,
        &DownloaderCommands::mnuRetryClick, &DownloaderCommands::mnuCopyAddressClick,
        &DownloaderCommands::popFormatsClick};
    connect(action, &QAction::triggered, this, handlers[command]);
    m_rowActions.append({action, command});
    // Drops the entry of an action that is deleted elsewhere; UpdateRowActions would otherwise
    // call into a dead object. The pointer is only compared here, as the action is already being
    // destroyed.
    connect(action, &QObject::destroyed, this, [this, action] {
        m_rowActions.removeIf([action](const auto &bound) { return bound.first == action; });
    });
    action->setEnabled(CanRun(command));
}

void DownloaderCommands::UpdateRowActions()
{
    // A waiting update would only repeat what is done now, so it is called off.
    m_rowActionsLater->stop();
    // Each command is judged once, even if several actions are bound to it, because CanRun may
    // look at the disk. Formats must stay the last command: it sets both the size of the array and
    // the end of the loop.
    bool can[Formats + 1] = {};
    for (int command = Open; command <= Formats; ++command)
        can[command] = CanRun(RowCommand(command));
    for (const auto &[action, command] : m_rowActions)
        action->setEnabled(can[command]);
}

void DownloaderCommands::mnuOpenClick()
{
    if (CanRun(Open))
        DesktopShell().Open(CurrentItem()->FilePath);
}

void DownloaderCommands::mnuOpenFolderClick()
{
    if (!CanRun(OpenFolder))
        return;
    const QString file = CurrentItem()->FilePath;
    // If the file is gone there is nothing to point at in the folder, so the folder itself is
    // opened. CanRun has just found that it exists.
    if (QFileInfo::exists(file))
        DesktopShell().ShowInFolder(file);
    else
        DesktopShell().Open(QFileInfo(file).absolutePath());
}

// Takes only the failed rows of the selection, so a mixed selection is fine and the others are
// left alone. The replace question comes before the retry, as in StartRows, but the rows go to the
// session's Retry.
void DownloaderCommands::mnuRetryClick()
{
    QList<int> failed;
    for (int row : SelectedRows()) {
        if (StateOf(*m_list.Item(row)) == ItemState::Failed)
            failed << row;
    }
    if (failed.isEmpty())
        return;
    QList<DownloadItemPtr> items;
    for (int row : failed)
        items << m_list.Item(row);
    QSet<const TDownloadItem *> kept;
    for (const DownloadItemPtr &item : KeptFiles(items))
        kept.insert(item.get());
    QList<int> agreed;
    for (int row : failed) {
        if (!kept.contains(m_list.Item(row).get()))
            agreed << row;
    }
    RunCommand([&] { m_control->Session().Retry(agreed); });
}

void DownloaderCommands::mnuCopyAddressClick()
{
    // One address to a line, in list order.
    QStringList addresses;
    for (int row : SelectedRows())
        addresses << m_list.Item(row)->Url;
    if (!addresses.isEmpty())
        SystemClipboard().SetText(addresses.join(QLatin1Char('\n')));
}

// Takes the same way as a drop: one address opens the add dialog, several are added like the lines
// of a list file, and during a load they wait in the queue.
void DownloaderCommands::AddHandedAddresses(const QStringList &addresses, AddedFrom from)
{
    if (!addresses.isEmpty())
        AddDroppedLinks(DroppedLinks{addresses, {}}, from);
}

// Returns the addresses that must not be added. It is empty without a history, when nothing was
// found, or when the user wants them again. The set holds addresses as ListLineAddress gives them,
// so callers with raw lines must convert before they compare.
QSet<QString> DownloaderCommands::KeptOutByHistory(const QStringList &addresses)
{
    if (!m_history)
        return {};
    m_history->Refresh();
    if (m_history->IsEmpty())
        return {};
    // Addresses the list holds are passed over anyway: no question for them.
    const ListIndex listed(m_list.Items());
    // Also keeps a repeated address from being named twice: for lines A, A, B with only A in the
    // history, the question names A once, and a No returns just A.
    QSet<QString> asked;
    QList<HistoryRecord> found;
    // Counted in nanoseconds, so the slice of 20 ms is compared as 20,000,000.
    std::int64_t sliceStart = m_clock.NowNs();
    for (const QString &line : addresses) {
        const QString address = ListLineAddress(line);
        if (address.isEmpty() || asked.contains(address) || listed.HasUrl(address))
            continue;
        if (const std::optional<HistoryRecord> record = m_history->Find(address)) {
            asked.insert(address);
            found << *record;
        }
        // A long list is looked up with the window's events handled in between.
        if (m_clock.NowNs() - sliceStart >= std::chrono::nanoseconds(kListSlice).count()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sliceStart = m_clock.NowNs();
        }
    }
    if (found.isEmpty())
        return {};
    const bool again =
        Messages().Show(AgainQuestion(found), MessageBox::Information, MessageBox::YesNo, m_view.window());
    return again ? QSet<QString>() : asked;
}

// Adds without a dialog and tells whether a row was made. False means that the address is listed
// already, that the history question was answered with No, or that no name was free.
bool DownloaderCommands::AddOfferedAddress(const QString &address)
{
    const QString folder = m_settings.Values().DownloadsFolder;
    ListIndex index(m_list.Items(), 1);
    if (index.HasUrl(address) || !KeptOutByHistory({address}).isEmpty())
        return false;
    // The folder is read only after both checks, as it matters for the name alone and not for an
    // address that is turned down.
    index.AddFilesOf(folder);
    QString prefix = ListLinePrefix(address);
    if (prefix.isEmpty())
        prefix = QStringLiteral("Video1000");
    const QString name = index.FreeName(prefix);
    if (name.isEmpty())
        return false;
    m_list.AddItem(MakeNewItem(name, address, folder));
    // AddItem has put the row at the end, so the last row is the new one.
    StartAddedRows(m_list.Count() - 1);
    return true;
}

void DownloaderCommands::OfferPlaylist(const DownloadItemPtr &item, const QList<YtdlpEntry> &allEntries)
{
    // Made on first use and kept for later playlists. The window is its parent and deletes it.
    if (!m_playlistFrm)
        m_playlistFrm = new TPlaylistFrm(m_view.window());
    m_playlistFrm->SetEntries(allEntries, m_control->Ytdlp.Quality);
    m_playlistFrm->exec();
    if (!m_playlistFrm->Accepted)
        return;
    const QList<YtdlpEntry> entries = m_playlistFrm->Checked();
    const int quality = m_playlistFrm->ChosenQuality();
    // The list as it is after the question: rows may have come or gone meanwhile.
    const QString folder = m_settings.Values().DownloadsFolder;
    ListIndex index(m_list.Items(), entries.size());
    index.AddFilesOf(folder);
    QStringList addresses;
    for (const YtdlpEntry &entry : entries)
        addresses << entry.Url;
    const QSet<QString> keptOut = KeptOutByHistory(addresses);
    QList<DownloadItemPtr> rows;
    for (const YtdlpEntry &entry : entries) {
        // The set holds converted addresses, so the entry's address is converted too; the raw one
        // might not match.
        if (keptOut.contains(ListLineAddress(entry.Url)))
            continue;
        // An entry for which no item comes back is passed over, and the rest are still added.
        if (DownloadItemPtr row = NewItemOfPlaylist(index, entry.Url, entry.Title, folder)) {
            row->ChosenQuality = quality;
            rows << row;
        }
    }
    // Taken before the rows are added, so it is the number of the first new row. If none came, it
    // equals the count and StartAddedRows does nothing.
    const int first = m_list.Count();
    m_list.AddItems(rows);
    StartAddedRows(first);
    // Unless the row went while the question was open.
    if (m_list.Items().contains(item) && !item->Downloading) {
        item->Cause = entries.size() == allEntries.size()
                          ? QStringLiteral("the page holds %1 videos; they were added as rows").arg(entries.size())
                          : QStringLiteral("the page holds %1 videos; %2 of them were added as rows")
                                .arg(allEntries.size())
                                .arg(entries.size());
        m_list.ItemChanged(item.get());
    }
}

bool DownloaderCommands::IsAnyDownloading() const
{
    return m_control->IsAnyDownloading();
}

bool DownloaderCommands::IsInList(const QString &name, const QString &url) const
{
    QList<const TDownloadItem *> items;
    for (const DownloadItemPtr &item : m_list.Items())
        items << item.get();
    // The namespace is needed: inside the class the plain name finds this method and not the free
    // function.
    return kavio::IsInList(items, name, url);
}

void DownloaderCommands::btnAddClick()
{
    RunAddDialog({});
}

void DownloaderCommands::RunAddDialog(const QString &address)
{
    // The dialog object is used again and again, so the texts of the last time are cleared. The
    // address is handed over in GivenUrl and is empty when the Add button opened the dialog.
    m_addFrm.edtVideoName->clear();
    m_addFrm.edtVideoURL->clear();
    m_addFrm.GivenUrl = address;
    m_addFrm.exec();
    if (m_addFrm.Accepted)
        AddItemFromDialog();
}

void DownloaderCommands::AddItemFromDialog()
{
    QString name = m_addFrm.edtVideoName->text();
    const QString url = m_addFrm.edtVideoURL->text();
    if (IsBlank(url))
        return;
    const bool madeName = IsBlank(name);
    // Without a typed name there is none to compare, so the address alone decides.
    const bool listed = madeName ? ListIndex(m_list.Items(), 0).HasUrl(url) : IsInList(name, url);
    if (listed) {
        Inform(m_view.window(), QStringLiteral("This video is in download list yet: \n\rName: ") + name +
                                    QStringLiteral("\n\rURL: ") + url);
        return;
    }
    if (!KeptOutByHistory({url}).isEmpty())
        return;
    const QString folder = m_settings.Values().DownloadsFolder;
    if (madeName) {
        // Named as a list line is until the video's title is known.
        ListIndex index(m_list.Items(), 1);
        // The names of the files in the folder count as taken as well, so the made name does not
        // meet a file that is already there.
        index.AddFilesOf(folder);
        QString prefix = ListLinePrefix(url);
        if (prefix.isEmpty())
            prefix = QStringLiteral("Video1000");
        name = index.FreeNameOrLater(prefix);
        if (name.isEmpty())
            return;
    }
    DownloadItemPtr item = MakeNewItem(name, url, folder);
    // Only a made name is marked to give way to the title; a name that the user typed is not.
    item->TakesTitle = madeName;
    item->ChosenQuality = m_addFrm.ChosenQuality;
    item->ChosenFormat = m_addFrm.ChosenFormat;
    m_list.AddItem(item);
    SelectRow(m_list.Count() - 1);
    StartAddedRows(m_list.Count() - 1);
}

// Takes every row from the given one to the end, so callers must have added theirs last. With five
// rows before and three added, first is 5 and rows 5, 6 and 7 start. It does nothing when the
// settings do not ask for starting on add.
void DownloaderCommands::StartAddedRows(int first)
{
    if (!m_settings.Values().StartOnAdd || first >= m_list.Count())
        return;
    QList<int> rows;
    for (int row = first; row < m_list.Count(); ++row)
        rows << row;
    StartRows(rows);
}

// Unlike the button, this stops the running downloads without a question.
void DownloaderCommands::mnuPauseAllClick()
{
    for (const DownloadItemPtr &item : m_list.Items()) {
        if (item->Downloading) {
            // Set first: the stop tells the list of the change.
            item->Stopped = true;
            m_control->StopDownload(item);
        }
    }
}

// Goes through StartRows, so the stop marks are cleared and a file that has appeared in the
// meantime is asked about.
void DownloaderCommands::mnuResumeAllClick()
{
    QList<int> rows;
    for (int row = 0; row < m_list.Count(); ++row) {
        if (StateOf(*m_list.Item(row)) == ItemState::Stopped)
            rows << row;
    }
    if (!rows.isEmpty())
        StartRows(rows);
}

void DownloaderCommands::popFormatsClick()
{
    const DownloadItemPtr item = CurrentItem();
    // Also covers an empty selection, for which CanRun is false, so the item below is not null.
    if (!CanRun(Formats))
        return;
    // The dialog belongs to the add dialog and is shared with it, so it is filled for this row
    // each time before it opens.
    TFormatsFrm &formats = *m_addFrm.FormatsFrm;
    formats.Read(item->Url, m_control->Ytdlp, item->ChosenQuality, item->ChosenFormat);
    formats.exec();
    // The row may have gone or started while the dialog was open.
    if (!formats.Accepted || !m_list.Items().contains(item) || item->Downloading || item->Downloaded)
        return;
    item->ChosenQuality = formats.ChosenQuality;
    item->ChosenFormat = formats.ChosenFormat;
    m_list.ItemChanged(item.get());
}

void DownloaderCommands::popPropertiesClick()
{
    const DownloadItemPtr item = CurrentItem();
    if (!item)
        return;
    if (item->Downloading) {
        Inform(m_view.window(), QStringLiteral("Please stop the download item before to edit the properties!"));
        return;
    }
    // The add dialog serves for the properties too. Mode and name check have to be put back after
    // it closes, or the next Add would open as the properties of this row.
    m_addFrm.SetPropertiesMode();
    m_addFrm.edtVideoName->setText(item->Name);
    m_addFrm.edtVideoURL->setReadOnly(false);
    m_addFrm.edtVideoURL->setText(item->Url);
    m_addFrm.edtVideoURL->setReadOnly(true);
    // A name another row or a file in its folder has is refused in the
    // dialog, which stays open for another.
    m_addFrm.NameCheck = [this, item](const QString &name) {
        return name == item->Name ? QString() : NameRefusal(m_list.Items(), *item, name);
    };
    m_addFrm.exec();
    // The check holds this item and compares with its name, so it must not outlive this use of the
    // dialog.
    m_addFrm.NameCheck = nullptr;
    m_addFrm.SetAddMode();
    // The fields are read after the switch back to the add mode, so SetAddMode must leave the
    // texts and Accepted as they are.
    if (m_addFrm.Accepted)
        ApplyItemProperties(item);
}

void DownloaderCommands::ApplyItemProperties(const DownloadItemPtr &item)
{
    const QString name = m_addFrm.edtVideoName->text();
    if (IsBlank(name) || IsBlank(m_addFrm.edtVideoURL->text()))
        return;
    // The dialog let events run: the row may have been deleted or its download started, and the
    // file of a running download must not be renamed.
    if (m_list.IndexOf(item.get()) < 0 || item->Downloading)
        return;
    // Looked at again: the folder may have changed while the dialog was open.
    QString refusal = name == item->Name ? QString() : NameRefusal(m_list.Items(), *item, name);
    if (refusal.isEmpty()) {
        try {
            RenameItem(*item, name);
        } catch (const KavioError &error) {
            refusal = QString::fromStdString(error.what());
        }
    }
    if (!refusal.isEmpty())
        Inform(m_view.window(), refusal, MessageBox::Error);
    // Told after a refusal as well, so the row shows what the item holds now.
    m_list.ItemChanged(item.get());
}

void DownloaderCommands::mnuLoadlistClick()
{
    const QString path =
        Pickers().OpenFile(m_view.window(), QStringLiteral("TXT files (*.txt);;All files (*)"),
                           m_settings.Values().DownloadsFolder);
    // An empty path means that the user closed the picker without a choice.
    if (!path.isEmpty())
        RunCommand([&] { LoadListFile(path); });
}

void DownloaderCommands::LoadListFile(const QString &path)
{
    QWidget *window = m_view.window();
    // Read whole before adding, so that a file that cannot be read adds nothing.
    QStringList lines;
    try {
        lines = ReadListFile(path);
    } catch (const ListFileRefused &refused) {
        Inform(window, QString::fromStdString(refused.what()), MessageBox::Error);
        return;
    }
    AddListLines(std::move(lines));
}

void DownloaderCommands::AddListLines(QStringList lines, AddedFrom from)
{
    QWidget *window = m_view.window();
    // A long list is looked up and added in slices with the window's events
    // handled in between, so that it keeps painting and its timer keeps
    // ticking. The user's input waits until the list is in: no command may
    // change the list under the loader.
    m_loadingList = true;
    const int first = m_list.Count();
    // Must come before the loader is made, because the lines are moved into it and are gone
    // afterwards.
    QSet<QString> keptOut = KeptOutByHistory(lines);
    ListLoader loader(m_list, std::move(lines), m_settings.Values().DownloadsFolder, std::move(keptOut), m_clock);
    // A slice ends after 20 ms or 1000 lines, whichever comes first, so 2500 lines take at least
    // three slices. False from AddSlice ends the load.
    while (loader.AddSlice(kListSlice, kListSliceLines))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_loadingList = false;

    // The summary appears only when something was passed over; a list that went in whole needs no
    // message.
    if (loader.Counts().SkippedAddresses() > 0)
        Inform(window, ListLoadSummary(loader.Counts(), from));
    StartAddedRows(first);
    // Drops are not user input to the event loop: those that came while the
    // list was loading are taken now.
    const QList<std::pair<DroppedLinks, AddedFrom>> dropped = std::exchange(m_droppedWhileLoading, {});
    // The queue was emptied before this loop. A drop that arrives while one of these is loading
    // goes into the fresh queue, and the list walked here does not change.
    for (const auto &[links, source] : dropped)
        AddDroppedLinks(links, source);
}

bool DownloaderCommands::ListDropEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    // Valid for all three types, because the enter and move events of Qt derive from QDropEvent.
    auto *drop = static_cast<QDropEvent *>(event);
    // The data is read when the drag comes in and when it is let go, not
    // on every move in between.
    DroppedLinks links;
    if (type != QEvent::DragMove) {
        links = ReadDroppedLinks(*drop->mimeData());
        // Remembered for the moves that follow, which do not read the data but still have to be
        // accepted or refused.
        m_dragAccepted = !links.IsEmpty();
    }
    // A copy or a link leaves the source as it is; a drag that offers only
    // to move (the file manager would delete the file) is refused.
    const Qt::DropActions offered = drop->possibleActions();
    // Copy is preferred: an offer of copy and move gives copy, one of link and move gives link,
    // and move alone gives ignore.
    const Qt::DropAction action = offered & Qt::CopyAction   ? Qt::CopyAction
                                  : offered & Qt::LinkAction ? Qt::LinkAction
                                                             : Qt::IgnoreAction;
    if (!m_dragAccepted || action == Qt::IgnoreAction) {
        // The drag is refused but the event still counts as handled, so the viewport cannot accept
        // it after all.
        drop->ignore();
        return true;
    }
    drop->setDropAction(action);
    drop->accept();
    // The dialog opens after the drop is through: the source of the drag
    // waits until the drop returns.
    if (type == QEvent::Drop)
        QTimer::singleShot(0, this, [this, links] { AddDroppedLinks(links); });
    return true;
}

void DownloaderCommands::AddDroppedLinks(const DroppedLinks &links, AddedFrom from)
{
    if (m_loadingList) {
        // The source is kept with the links, so the summary shown later still fits where they came
        // from.
        m_droppedWhileLoading.append({links, from});
        return;
    }
    // Files are loaded one after another, each with its own reading, questions and summary. One
    // that cannot be read does not keep the next from loading.
    for (const QString &file : links.ListFiles)
        RunCommand([&] { LoadListFile(file); });
    // The dialog is for a single address that came alone. If list files came with it, it is added
    // as a line like several addresses are, without a dialog.
    if (links.ListFiles.isEmpty() && links.Addresses.size() == 1)
        RunAddDialog(links.Addresses.front());
    else if (!links.Addresses.isEmpty())
        AddListLines(links.Addresses, from);
}

}  // namespace kavio
