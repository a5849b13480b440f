/*
 * Builds the page around the download list and joins its parts: the session feeds a list model, a
 * filter over that model feeds the table, and the commands object takes the clicks of most buttons
 * and of the pop-up menu. Changes to the model or to a download go on to a saver, while a timer
 * that runs from show to hide refreshes the gauge and the pace line. Trouble met when reading the
 * list or the history gathers in one text, told in one box once the page is up. The constructor
 * and the destructor both depend on their order of steps.
 */
#include "downloads/forms/downloader_tab.h"

#include "platform/accessible_names.h"
#include "core/kavio_error.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/list_filter.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"
#include "history/download_history.h"
#include "platform/key_release_actions.h"
#include "platform/message_box.h"
#include "session/download_session.h"
#include "settings/settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace kavio {

namespace {

// Up to this many rows the search follows every key; a longer list is
// searched once typing pauses (a tenth of a second for ten thousand rows).
constexpr int kSearchAtOnceRows = 10'000;

// The parent owns the button. An ampersand in the caption marks its mnemonic letter, so
// "Down&load" answers Alt+L where the platform has mnemonics.
QPushButton *Button(const QString &name, const QString &caption, const QString &hint, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    return button;
}

}  // namespace

// Session, list model and filter are made in the order their members are declared, since each
// takes the one before it. As children of the tab they are freed after the destructor's body, so
// they are still there while it ends the workers and saves the list.
TDownloaderTab::TDownloaderTab(Settings &settings, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_session(new DownloadSession(clock, this)),
      m_list(new DownloadListModel(*m_session, this)), m_shown(new DownloadListFilter(*m_list, this))
{
    setObjectName(QStringLiteral("tsDownloader"));
    CreateControls();
    ApplyDisplayModes();
    // The changed keys arrive as flags, so when several settings change together one display key
    // among them is enough to apply the modes again.
    connect(&m_settings, &Settings::changed, this, [this](Settings::Keys keys) {
        if (keys & Settings::DisplayKeys)
            ApplyDisplayModes();
    });
    // Comes before WatchList connects the saver, so filling the model with the kept rows does not
    // count as a change to save.
    LoadList();

    m_addFrm = new TAddFrm(m_settings, this);
    // Takes references to the table, the Download button, the model and the Add dialog, so all
    // four must exist by now. The commands read the same session clock as the list's saver.
    m_commands =
        std::make_unique<DownloaderCommands>(*lvDownloader, *btnDownload, *m_list, *m_addFrm, m_settings, m_session->Time());
    connect(btnAdd, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnDeleteClick);
    connect(btnDownload, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnDownloadClick);
    connect(btnGotoConvert, &QPushButton::clicked, this, &TDownloaderTab::btnGotoConvertClick);
    connect(btnPlay, &QPushButton::clicked, this, &TDownloaderTab::btnPlayClick);
    // These three calls need the commands: the menu binds its entries to them, the watch connects
    // to their download control, and the history is handed to them.
    CreateListMenu();
    WatchList();
    LoadHistory();
    // The row the Add dialog added is selected, also where the search hid it.
    connect(m_commands.get(), &DownloaderCommands::RowToShow, this, [this](int row) {
        // A negative row means the search hides it. Clearing the field is not enough in a list of,
        // say, 12,000 rows, where edtFilterChange only starts the pause timer; the empty search is
        // therefore set directly, and the row is visible by the time it is selected.
        if (m_shown->ShownRow(row) < 0) {
            edtFilter->clear();
            m_shown->SetSearch({});
        }
    });

    // Only made here; showEvent starts it and hideEvent stops it, so a hidden tab does no
    // refreshing.
    m_gaugeTimer = new QTimer(this);
    m_gaugeTimer->setObjectName(QStringLiteral("tmrGauge"));
    m_gaugeTimer->setInterval(100);
    connect(m_gaugeTimer, &QTimer::timeout, this, [this] {
        UpdateGauge();
        UpdateSpeedLine();
    });
    // The table gets its selection model from setModel in CreateControls. Giving the table another
    // model later would replace that selection model, and this connection would have to be made
    // again.
    connect(lvDownloader->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateGauge();
        UpdateSpeedLine();
    });
}

TDownloaderTab::~TDownloaderTab()
{
    // From the reset of the commands on, CurrentItem has nothing to ask. Code added after it must
    // not refresh the gauge or the pace line, nor call the Convert and Play handlers.
    KeepColumnWidths();
    // Every running worker is ended and joined: no thread outlives the tab.
    m_commands.reset();
    // With the workers gone the counts are final. A failure is told by
    // SaveFailed, unless it was told already.
    if (m_listFile) {
        // An exception leaving a destructor would terminate the program, so a KavioError from the
        // last save stops here.
        try {
            m_listFile->SaveNow();
        } catch (const KavioError &) {
        }
    }
}

void TDownloaderTab::CreateControls()
{
    lblFilter = new QLabel(QStringLiteral("&Search:"), this);
    lblFilter->setObjectName(QStringLiteral("lblFilter"));
    edtFilter = new QLineEdit(this);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setPlaceholderText(QStringLiteral("name, address, site or state (Ctrl+F)"));
    edtFilter->setClearButtonEnabled(true);
    LabelFor(lblFilter, edtFilter);
    Name(edtFilter, QStringLiteral("Search the download list"),
         QStringLiteral("Shows only the rows whose name, address, site or state holds every word typed"));
    // textChanged also fires when code changes the text, so Escape, the clear button and the
    // reveal of a hidden row all pass through edtFilterChange.
    connect(edtFilter, &QLineEdit::textChanged, this, &TDownloaderTab::edtFilterChange);
    m_searchLater = new QTimer(this);
    // Each key in a long list starts this timer anew, so a burst of typing leads to one search,
    // 250 ms after its last key, with the text as it stands then.
    m_searchLater->setSingleShot(true);
    m_searchLater->setInterval(250);
    connect(m_searchLater, &QTimer::timeout, this, [this] { m_shown->SetSearch(edtFilter->text()); });
    // Ctrl+F anywhere on the tab goes to the search.
    auto *findAction = new QAction(this);
    findAction->setObjectName(QStringLiteral("actFindInList"));
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    findAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(findAction, &QAction::triggered, this, [this] {
        edtFilter->setFocus(Qt::ShortcutFocusReason);
        edtFilter->selectAll();
    });
    // An action's shortcut works only once the action belongs to a widget; with the tab as that
    // widget, the shortcut covers the tab and its children.
    addAction(findAction);
    // Escape in the search empties it; the list shows every row again.
    (new KeyReleaseActions(this))->On({edtFilter}, {Qt::Key_Escape}, [this] { edtFilter->clear(); });

    lvDownloader = new QTableView(this);
    lvDownloader->setObjectName(QStringLiteral("lvDownloader"));
    lvDownloader->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDownloader->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvDownloader->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDownloader->setShowGrid(true);
    lvDownloader->setWordWrap(false);
    lvDownloader->verticalHeader()->hide();
    lvDownloader->horizontalHeader()->setHighlightSections(false);
    // The table sees the filter, not the list: its row numbers are the filter's and must be mapped
    // before they are used on the list model.
    lvDownloader->setModel(m_shown);
    // The widths the user dragged last time, where a column had them; the
    // others fit the font.
    RestoreColumnWidths();
    FitListToFont();
    // Setting a width in code raises this signal too, and the flag tells the two apart. Without it
    // a column fitted to 120 would be recorded as dragged to 120 and no longer grow with a larger
    // font. The range check keeps the index inside the array.
    connect(lvDownloader->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (!m_fittingColumns && column >= 0 && column < ColumnCount)
                    m_draggedWidths[column] = width;
            });
    // A click on a caption sorts by that column, a second the other way, a
    // third gives the list's own order back; the list starts in its own.
    QHeaderView *header = lvDownloader->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorClearable(true);
    // Must precede setSortingEnabled, which sorts at once by whatever column the header's
    // indicator names; -1 names none.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    lvDownloader->setSortingEnabled(true);
    // The list is the working surface: the keyboard starts there.
    setFocusProxy(lvDownloader);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setFormat(QStringLiteral("%p%"));
    Name(lvDownloader, QStringLiteral("Download list"),
         QStringLiteral("One row a video: its name, type, source, progress and size"));
    Name(ProgressBar, QStringLiteral("Progress of the selected download"));
    lblSpeed = new QLabel(this);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    lblSpeed->setFixedWidth(170);
    lblSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    btnAdd = Button(QStringLiteral("btnAdd"), QStringLiteral("&Add"), QStringLiteral("Add And Download Video "), this);
    btnDelete = Button(QStringLiteral("btnDelete"), QStringLiteral("&Delete"), QStringLiteral("Delete Item From List"),
                       this);
    btnDownload = Button(QStringLiteral("btnDownload"), QStringLiteral("Down&load"),
                         QStringLiteral("Start or Pause the downloading process"), this);
    btnGotoConvert = Button(QStringLiteral("btnGotoConvert"), QStringLiteral("&Convert"),
                            QStringLiteral("Convert selected video"), this);
    btnPlay = Button(QStringLiteral("btnPlay"), QStringLiteral("&Play"), QStringLiteral("Play selected video"), this);

    KeepDownloadWidth();
    // Font and style events sent to the button reach the tab only through this filter; the tab's
    // changeEvent hears of the tab's own changes.
    btnDownload->installEventFilter(this);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {btnAdd, btnDelete, btnDownload, btnGotoConvert, btnPlay})
        buttons->addWidget(button);
    buttons->addStretch();
    auto *gauge = new QHBoxLayout;
    gauge->addWidget(ProgressBar, 1);
    gauge->addWidget(lblSpeed);
    auto *search = new QHBoxLayout;
    search->addWidget(lblFilter);
    search->addWidget(edtFilter, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(search);
    layout->addWidget(lvDownloader, 1);
    layout->addLayout(gauge);
    layout->addLayout(buttons);
}

void TDownloaderTab::FitListToFont()
{
    // The widths the columns have at the standard font, or what their
    // captions and cells need at a larger one (a kind's name whole).
    // A column the user dragged keeps the width given it.
    const QFontMetrics metrics = lvDownloader->fontMetrics();
    // A font 18 high gives rows of 24; one 12 high would give 18 and gets the minimum of 20.
    lvDownloader->verticalHeader()->setDefaultSectionSize(std::max(20, metrics.height() + 6));
    // Set for the whole loop and put back however the function is left, so that no fitted width is
    // stored as a dragged one.
    const QScopedValueRollback fitting(m_fittingColumns, true);
    for (int column = 0; column < ColumnCount; ++column) {
        // With a default of 80 and a caption that needs 95, the column gets 95. Had the user
        // dragged it to 60, it would stay at 60.
        const int fitted = std::max(DownloadListModel::ColumnWidth(column),
                                    lvDownloader->horizontalHeader()->sectionSizeHint(column));
        lvDownloader->setColumnWidth(column, m_draggedWidths[column] > 0 ? m_draggedWidths[column] : fitted);
    }
}

void TDownloaderTab::changeEvent(QEvent *event)
{
    // Queued rather than run inside the event, because the fit reads the table's font and the
    // header's size hints, which should have settled first. Tied to the tab, the call is dropped
    // if the tab is gone by then.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(this, [this] { FitListToFont(); }, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

// Puts each caption on the button itself and reads the size hint, since style and font decide the
// padding, then restores the caption that was shown. Hints of 90, 92, 50 and 104 fix the width at
// 104. The hint does not depend on a width fixed earlier, so a smaller font can also make the
// button narrower.
void TDownloaderTab::KeepDownloadWidth()
{
    const QString shown = btnDownload->text();
    int width = 0;
    for (const QString &caption : {QStringLiteral("Down&load"), QStringLiteral("Download"), QStringLiteral("Stop"),
                                   QStringLiteral("Downloaded")}) {
        btnDownload->setText(caption);
        width = std::max(width, btnDownload->sizeHint().width());
    }
    btnDownload->setText(shown);
    btnDownload->setFixedWidth(width);
}

bool TDownloaderTab::eventFilter(QObject *watched, QEvent *event)
{
    // A skin or a font changes the captions' widths.
    if (watched == btnDownload && (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange))
        KeepDownloadWidth();
    // The event is only watched; the base class lets it go on to the button.
    return QWidget::eventFilter(watched, event);
}

void TDownloaderTab::CreateListMenu()
{
    popDownloader = new QMenu(lvDownloader);
    popDownloader->setObjectName(QStringLiteral("popDownloader"));
    // For entries whose handler is connected directly. The action is returned so that its shortcut
    // context can be changed further down.
    const auto entry = [this](const char *name, const QString &caption, const QKeySequence &key, auto handler) {
        QAction *action = popDownloader->addAction(caption, m_commands.get(), handler);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        return action;
    };
    entry("popStartStop", QStringLiteral("Start/Stop"), {}, &DownloaderCommands::btnDownloadClick);
    // Connects no handler itself: BindRowAction wires the trigger and also keeps the entry enabled
    // only while the selection gives the command something to do.
    const auto rowEntry = [this](const char *name, const QString &caption, const QKeySequence &key,
                                 DownloaderCommands::RowCommand command) {
        QAction *action = popDownloader->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        m_commands->BindRowAction(action, command);
        return action;
    };
    QAction *retry = rowEntry("popRetry", QStringLiteral("Retry"), QKeySequence(Qt::CTRL | Qt::Key_R),
                              DownloaderCommands::Retry);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("sepListOpen"));
    rowEntry("popOpen", QStringLiteral("Open"), {}, DownloaderCommands::Open);
    rowEntry("popOpenFolder", QStringLiteral("Open Folder"), {}, DownloaderCommands::OpenFolder);
    rowEntry("popCopyAddress", QStringLiteral("Copy Address"), {}, DownloaderCommands::CopyAddress);
    rowEntry("popFormats", QStringLiteral("Formats..."), {}, DownloaderCommands::Formats);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("sepListAdd"));
    QAction *add = entry("popAdd", QStringLiteral("Add..."), QKeySequence(Qt::Key_Insert),
                         &DownloaderCommands::btnAddClick);
    QAction *del = entry("popDelete", QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete),
                         &DownloaderCommands::btnDeleteClick);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("sepListSelect"));
    QAction *selectAll = entry("mnuSelectAll", QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
                               &DownloaderCommands::mnuSelectAllClick);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("sepListProperties"));
    entry("popProperties", QStringLiteral("Properties"), {}, &DownloaderCommands::popPropertiesClick);
    // Ins, Del and Ctrl+R are the File menu's keys in the window; here they act only
    // while the pop-up is open, so one key press never reaches two entries.
    for (QAction *action : {retry, add, del, selectAll})
        action->setShortcutContext(Qt::WidgetShortcut);
    // Select All belongs to the list alone: in a field, Ctrl+A selects its text.
    lvDownloader->addAction(selectAll);
    lvDownloader->setContextMenuPolicy(Qt::CustomContextMenu);
    // A table reports this point in its viewport's coordinates, so the viewport does the mapping;
    // mapping from the table itself would be off by the header's height.
    connect(lvDownloader, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { popDownloader->popup(lvDownloader->viewport()->mapToGlobal(at)); });
}

void TDownloaderTab::ApplyDisplayModes()
{
    const SettingValues &values = m_settings.Values();
    // The three choices go in by position, so their order here must follow that of DisplayModes.
    m_list->SetDisplayModes(DisplayModes{values.StatusAs, values.SizeAs, values.GetFrom});
}

// The size of the whole list decides, not the number of rows shown: 10,000 rows are still searched
// at every key, 10,001 wait for the pause.
void TDownloaderTab::edtFilterChange()
{
    // A long list is searched once typing pauses, not at every key.
    if (m_list->Count() <= kSearchAtOnceRows) {
        // Drops a search still waiting from when the list was longer; the direct one below already
        // has the newest text.
        m_searchLater->stop();
        m_shown->SetSearch(edtFilter->text());
    } else {
        m_searchLater->start();
    }
}

// The setting holds one place per column, parted by commas: "120,,300" gives the first column 120,
// leaves the second to the font and gives the third 300. Places beyond the last column are
// ignored, and columns without a place keep 0. Must run before FitListToFont, which applies the
// widths.
void TDownloaderTab::RestoreColumnWidths()
{
    const QStringList widths = m_settings.Values().ListColumnWidths.split(QLatin1Char(','));
    for (int column = 0; column < std::min<int>(ColumnCount, int(widths.size())); ++column) {
        bool ok = false;
        const int width = widths.at(column).trimmed().toInt(&ok);
        // An empty place, a width that is no number or none a column could
        // be dragged to: the column fits the font.
        if (ok && width >= 10 && width <= 4000)
            m_draggedWidths[column] = width;
    }
}

// Writes the form RestoreColumnWidths reads, with an empty place for each column that was not
// dragged.
void TDownloaderTab::KeepColumnWidths()
{
    QStringList widths;
    bool dragged = false;
    for (int column = 0; column < ColumnCount; ++column) {
        widths << (m_draggedWidths[column] > 0 ? QString::number(m_draggedWidths[column]) : QString());
        dragged = dragged || m_draggedWidths[column] > 0;
    }
    SettingValues values = m_settings.Values();
    // With no dragged column the setting becomes empty rather than a row of bare commas, so it
    // equals a setting that was empty before and nothing is stored.
    const QString kept = dragged ? widths.join(QLatin1Char(',')) : QString();
    if (kept == values.ListColumnWidths)
        return;
    values.ListColumnWidths = kept;
    m_settings.StoreSome(values, Settings::ListColumnWidths);
}

void TDownloaderTab::LoadHistory()
{
    // A child of the tab, so it outlives the commands, which are given a plain pointer to it and
    // are ended first in the destructor.
    m_history = new DownloadHistory(DownloadHistory::DefaultPath(), this);
    m_history->Load();
    if (!m_history->Problem().isEmpty()) {
        const QString told =
            m_history->KeptAs().isEmpty()
                ? QStringLiteral("The download history could not be read, and the file \"%1\" could not be moved "
                                 "aside either, so no download is recorded while Kavio runs.\n\r%2")
                      .arg(m_history->Path(), m_history->Problem())
                : QStringLiteral("The download history could not be read, so Kavio starts with an empty history. "
                                 "The file was kept as \"%1\".\n\r%2")
                      .arg(m_history->KeptAs(), m_history->Problem());
        // Adds to what LoadList may have left, so that one box tells both. LoadList assigns this
        // text instead of adding to it, and so must run before this method.
        m_listProblem = m_listProblem.isEmpty() ? told : m_listProblem + QStringLiteral("\n\r\n\r") + told;
    }
    connect(m_history, &DownloadHistory::WriteFailed, this, [this](const QString &reason) {
        // The exchange hands back the old value: false at the first failure, which is told, and
        // true at later ones, which return. The flag is already set when the box opens, so a
        // failure during the box is not told either.
        if (std::exchange(m_historyFailureTold, true))
            return;
        Messages().Show(QStringLiteral("A download could not be written into the download history; this run "
                                       "remembers it until Kavio ends.\n\r") + reason,
                        MessageBox::Error, MessageBox::Ok, window());
    });
    m_commands->UseHistory(m_history);
}

DownloadItemPtr TDownloaderTab::CurrentItem() const
{
    return m_commands->CurrentItem();
}

// With no row selected the item is null and is emitted all the same, here and in btnPlayClick;
// receivers must allow for that.
void TDownloaderTab::btnGotoConvertClick()
{
    emit ConvertRequested(CurrentItem());
}

void TDownloaderTab::btnPlayClick()
{
    emit PlayRequested(CurrentItem());
}

void TDownloaderTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Refreshes at once, as the timer's first tick comes only 100 ms after its start.
    UpdateGauge();
    UpdateSpeedLine();
    m_gaugeTimer->start();
    // Told over the window, once it is up.
    if (!m_listProblem.isEmpty())
        QTimer::singleShot(0, this, &TDownloaderTab::ShowListProblem);
}

void TDownloaderTab::hideEvent(QHideEvent *event)
{
    m_gaugeTimer->stop();
    QWidget::hideEvent(event);
}

void TDownloaderTab::UpdateGauge()
{
    const DownloadItemPtr item = CurrentItem();
    const GaugeShare share = item ? GaugeOf(*item) : GaugeShare{};
    // The gauge counts in int; larger sizes are halved together until they
    // fit, which keeps the percentage it shows.
    int shift = 0;
    // A whole of 5,000,000,000 is above INT_MAX (2,147,483,647), and so is its half; at a shift of
    // 2 it is 1,250,000,000 and fits. A done share of 2,500,000,000 becomes 625,000,000, still
    // 50%.
    while ((share.Whole >> shift) > INT_MAX)
        ++shift;
    // The maximum goes first, because a progress bar ignores a value outside its current range.
    ProgressBar->setMaximum(int(share.Whole >> shift));
    ProgressBar->setValue(int(share.Done >> shift));
}

void TDownloaderTab::UpdateSpeedLine()
{
    const DownloadItemPtr item = CurrentItem();
    lblSpeed->setText(item ? m_list->RateText(item.get()) : QString());
}

// Ends in one of three ways. A list read without a problem gets a saver that is given the loaded
// bytes; an unreadable file that was moved aside gets a saver given none; one that could not be
// moved gets no saver. In that last case m_listFile stays null, and both WatchList and the
// destructor skip saving.
void TDownloaderTab::LoadList()
{
    const ListStore store(ListStore::DefaultPath());
    ListStore::Loaded loaded = store.Load();
    m_list->AddItems(loaded.Items);
    // A function, not a copy, so calling it yields the items as the model holds them at that
    // moment.
    const auto take = [this] { return ListStore::Take(m_list->Items()); };
    if (loaded.Problem.isEmpty()) {
        m_listFile = new ListSaver(store, take, loaded.Bytes, m_session->Time(), this);
        return;
    }
    if (!loaded.KeptAs.isEmpty()) {
        m_listProblem = QStringLiteral("The download list could not be read, so Kavio starts with an empty list. "
                                       "The file was kept as \"%1\".\n\r%2")
                            .arg(loaded.KeptAs, loaded.Problem);
        m_listFile = new ListSaver(store, take, {}, m_session->Time(), this);
    } else {
        m_listProblem = QStringLiteral("The download list could not be read, so Kavio starts with an empty list. "
                                       "The file \"%1\" could not be moved aside either, so the list is not "
                                       "saved while Kavio runs.\n\r%2")
                            .arg(store.Path(), loaded.Problem);
    }
}

void TDownloaderTab::WatchList()
{
    if (!m_listFile)
        return;
    // The lambda captures the saver alone, and the saver is also the context of the connections
    // below, so they end with it.
    ListSaver *saver = m_listFile;
    const auto changed = [saver] { saver->Changed(); };
    connect(m_list, &QAbstractItemModel::rowsInserted, saver, changed);
    connect(m_list, &QAbstractItemModel::rowsRemoved, saver, changed);
    connect(m_list, &QAbstractItemModel::dataChanged, saver, changed);
    connect(m_list, &QAbstractItemModel::modelReset, saver, changed);
    // A download that starts, stops, ends or fails may change no cell; the
    // control tells every such change with the Download button's caption.
    connect(&m_commands->Control(), &DownloadControl::DownloadCaptionChanged, saver, changed);
    // Opens a box at each signal; there is no once-a-run flag as there is for the history.
    connect(saver, &ListSaver::SaveFailed, this, [this](const QString &reason) {
        Messages().Show(QStringLiteral("The download list could not be saved; it is tried again at its next "
                                       "change.\n\r") + reason,
                        MessageBox::Error, MessageBox::Ok, window());
    });
}

void TDownloaderTab::ShowListProblem()
{
    // A tab shown twice before the timer fires has queued this call twice; the second finds the
    // text already taken.
    if (m_listProblem.isEmpty())
        return;
    // The text is taken out before the box opens. Events handled while the box is up may show the
    // tab again, and a text still in place would then be told twice.
    const QString problem = std::exchange(m_listProblem, QString());
    Messages().Show(problem, MessageBox::Warning, MessageBox::Ok, window());
}

}  // namespace kavio
