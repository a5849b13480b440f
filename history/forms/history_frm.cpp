/*
 * Shows the download history in a window with a search field, a sortable table and buttons that
 * act on the selected rows. Records pass from the history through HistoryModel and
 * HistorySearchModel to the table, so a row number in the table is one of m_search and not a
 * position in the history. Each action starts from SelectedRecords, which turns the selection into
 * records in the order shown. Only Forget changes the history, and the form does not touch the
 * table for it.
 */
#include "history/forms/history_frm.h"

#include "history/download_history.h"
#include "history/history_model.h"
#include "platform/accessible_names.h"
#include "platform/clipboard.h"
#include "platform/key_release_actions.h"
#include "platform/message_box.h"
#include "platform/shell.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace kavio {

namespace {

// Buttons in a QDialog are auto-default unless told otherwise, and Enter in the search field would
// then press one of them.
QPushButton *Button(const char *name, const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The history is kept by reference and has to outlive the form. Both models are children of the
// form and are deleted with it; m_search is built on *m_model, which therefore has to exist first.
THistoryFrm::THistoryFrm(DownloadHistory &history, QWidget *parent)
    : QDialog(parent), m_history(history), m_model(new HistoryModel(history, this)),
      m_search(new HistorySearchModel(*m_model, this))
{
    setObjectName(QStringLiteral("HistoryFrm"));
    setWindowTitle(QStringLiteral("Kavio - History"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
    resize(780, 420);
}

void THistoryFrm::CreateControls()
{
    lblSearch = new QLabel(QStringLiteral("&Search:"), this);
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtHistorySearch"));
    edtSearch->setPlaceholderText(QStringLiteral("name, site, file or address"));
    edtSearch->setClearButtonEnabled(true);
    LabelFor(lblSearch, edtSearch);
    Name(edtSearch, QStringLiteral("Search the history"));

    lvHistory = new QTableView(this);
    lvHistory->setObjectName(QStringLiteral("lvHistory"));
    Name(lvHistory, QStringLiteral("Download history"),
         QStringLiteral("One row a download: its name, site, day, size, file and address"));
    // Comes before the sorting, the column widths and the selectionModel() connection further
    // down: setModel gives the view its columns and a new selection model, and a connection made
    // to an earlier one would not see the selection.
    lvHistory->setModel(m_search);
    lvHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvHistory->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHistory->setWordWrap(false);
    lvHistory->verticalHeader()->hide();
    lvHistory->horizontalHeader()->setStretchLastSection(true);
    // Turning sorting on sorts at once by whatever column the header marks, so the wanted order is
    // set after it.
    lvHistory->setSortingEnabled(true);
    // The newest first.
    lvHistory->sortByColumn(HistoryModel::ColDate, Qt::DescendingOrder);
    // The day and time whole, at any font; the address takes what is left.
    const int dateWidth = lvHistory->fontMetrics().horizontalAdvance(
                              QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat)) +
                          16;
    // The address column is not in the list because the last section stretches over the remaining
    // width.
    for (const auto &[column, width] : {std::pair{HistoryModel::ColName, 160}, {HistoryModel::ColSite, 70},
                                        {HistoryModel::ColDate, dateWidth}, {HistoryModel::ColSize, 70},
                                        {HistoryModel::ColFile, 130}})
        lvHistory->setColumnWidth(column, width);
    // Follows the font's height, so that rows do not cut off the text at larger fonts.
    lvHistory->verticalHeader()->setDefaultSectionSize(lvHistory->fontMetrics().height() + 6);

    btnOpen = Button("btnHistoryOpen", QStringLiteral("&Open"), this);
    btnOpenFolder = Button("btnHistoryOpenFolder", QStringLiteral("Open &Folder"), this);
    btnCopyAddress = Button("btnHistoryCopyAddress", QStringLiteral("&Copy Address"), this);
    btnForget = Button("btnHistoryForget", QStringLiteral("For&get"), this);
    btnForget->setToolTip(QStringLiteral("Forget the selected downloads: they are downloaded again without a question"));
    btnClose = Button("btnHistoryClose", QStringLiteral("Close"), this);

    auto *search = new QHBoxLayout;
    search->addWidget(lblSearch);
    search->addWidget(edtSearch, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {btnOpen, btnOpenFolder, btnCopyAddress, btnForget})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(search);
    layout->addWidget(lvHistory, 1);
    layout->addLayout(buttons);
    setTabOrder(edtSearch, lvHistory);

    connect(edtSearch, &QLineEdit::textChanged, m_search, &HistorySearchModel::SetSearch);
    connect(btnOpen, &QPushButton::clicked, this, &THistoryFrm::btnOpenClick);
    connect(btnOpenFolder, &QPushButton::clicked, this, &THistoryFrm::btnOpenFolderClick);
    connect(btnCopyAddress, &QPushButton::clicked, this, &THistoryFrm::btnCopyAddressClick);
    connect(btnForget, &QPushButton::clicked, this, &THistoryFrm::btnForgetClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(lvHistory, &QAbstractItemView::doubleClicked, this, &THistoryFrm::btnOpenClick);
    // Bound to the table alone: in the search field, Delete must go on deleting text and Enter
    // must not open a file.
    auto *keys = new KeyReleaseActions(this);
    keys->On({lvHistory}, KeyReleaseActions::EnterKeys, [this] { btnOpenClick(); });
    keys->On({lvHistory}, {Qt::Key_Delete}, [this] { btnForgetClick(); });
    connect(lvHistory->selectionModel(), &QItemSelectionModel::selectionChanged, this, &THistoryFrm::UpdateButtons);
    // A selection model that is reset with its model clears the selection without sending
    // selectionChanged, so without this connection the buttons would stay enabled with nothing
    // selected.
    connect(m_search, &QAbstractItemModel::modelReset, this, &THistoryFrm::UpdateButtons);
    connect(m_search, &QAbstractItemModel::rowsRemoved, this, &THistoryFrm::UpdateButtons);
    // Sets the state at the start, before any signal has come.
    UpdateButtons();
}

// Selected rows come in no promised order, so they are sorted: row 5 clicked first and row 2 added
// give 2, 5. The first record is thus the topmost one selected, which the two open actions use.
// The list holds copies, which stay good while Forget changes the history.
QList<HistoryRecord> THistoryFrm::SelectedRecords() const
{
    QList<int> rows;
    for (const QModelIndex &index : lvHistory->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<HistoryRecord> records;
    for (int row : rows)
        records << m_search->Record(row);
    return records;
}

// Close is left out, as it needs no selection.
void THistoryFrm::UpdateButtons()
{
    const bool any = lvHistory->selectionModel()->hasSelection();
    for (QPushButton *button : {btnOpen, btnOpenFolder, btnCopyAddress, btnForget})
        button->setEnabled(any);
}

// Opens one file even when several rows are selected, the topmost. The disk is asked at the click,
// since the file may have gone after it was recorded. Enter and a double click come here too,
// hence the test for an empty selection.
void THistoryFrm::btnOpenClick()
{
    const QList<HistoryRecord> records = SelectedRecords();
    if (records.isEmpty())
        return;
    const QString file = records.front().File;
    if (QFileInfo(file).isFile())
        DesktopShell().Open(file);
    else
        Inform(this, QStringLiteral("%1 is no longer there: it was moved or deleted.").arg(file));
}

// Falls back step by step: a file still there is shown in its folder; with "/videos/a.mp4" gone
// but "/videos" left, the folder is opened; with both gone, a message says so.
void THistoryFrm::btnOpenFolderClick()
{
    const QList<HistoryRecord> records = SelectedRecords();
    if (records.isEmpty())
        return;
    const QFileInfo file(records.front().File);
    if (file.isFile())
        DesktopShell().ShowInFolder(file.filePath());
    else if (QFileInfo(file.absolutePath()).isDir())
        DesktopShell().Open(file.absolutePath());
    else
        Inform(this, QStringLiteral("The folder %1 is no longer there.").arg(file.absolutePath()));
}

// One address a line, in the order of the table. With nothing selected the clipboard keeps what it
// had.
void THistoryFrm::btnCopyAddressClick()
{
    QStringList addresses;
    for (const HistoryRecord &record : SelectedRecords())
        addresses << record.Url;
    if (!addresses.isEmpty())
        SystemClipboard().SetText(addresses.join(QLatin1Char('\n')));
}

// Delete can come here with no row selected, and Forget returns at once for an empty list.
// Otherwise the history announces the change by RecordsReset, and a failed write by WriteFailed.
void THistoryFrm::btnForgetClick()
{
    m_history.Forget(SelectedRecords());
}

}  // namespace kavio
