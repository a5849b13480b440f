#include "downloads/forms/downloader_tab.h"

#include "platform/accessible_names.h"
#include "core/kavio_error.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"
#include "platform/message_box.h"
#include "settings/settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <utility>

namespace kavio {

namespace {

QPushButton *Button(const QString &name, const QString &caption, const QString &hint, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    return button;
}

}  // namespace

TDownloaderTab::TDownloaderTab(const Settings &settings, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_clock(clock), m_list(new DownloadListModel(clock, this))
{
    setObjectName(QStringLiteral("tsDownloader"));
    CreateControls();
    ApplyDisplayModes();
    connect(&m_settings, &Settings::changed, this, [this](Settings::Keys keys) {
        if (keys & Settings::DisplayKeys)
            ApplyDisplayModes();
    });
    LoadList();

    m_addFrm = new TAddFrm(m_settings, this);
    m_commands =
        std::make_unique<DownloaderCommands>(*lvDownloader, *btnDownload, *m_list, *m_addFrm, m_settings, m_clock);
    connect(btnAdd, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnDeleteClick);
    connect(btnDownload, &QPushButton::clicked, m_commands.get(), &DownloaderCommands::btnDownloadClick);
    connect(btnGotoConvert, &QPushButton::clicked, this, &TDownloaderTab::btnGotoConvertClick);
    connect(btnPlay, &QPushButton::clicked, this, &TDownloaderTab::btnPlayClick);
    CreateListMenu();
    WatchList();

    m_gaugeTimer = new QTimer(this);
    m_gaugeTimer->setObjectName(QStringLiteral("tmrGauge"));
    m_gaugeTimer->setInterval(100);
    connect(m_gaugeTimer, &QTimer::timeout, this, [this] {
        UpdateGauge();
        UpdateSpeedLine();
    });
    connect(lvDownloader->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateGauge();
        UpdateSpeedLine();
    });
}

TDownloaderTab::~TDownloaderTab()
{
    // Every running worker is ended and joined: no thread outlives the tab.
    m_commands.reset();
    // With the workers gone the counts are final. A failure is told by
    // SaveFailed, unless it was told already.
    if (m_listFile) {
        try {
            m_listFile->SaveNow();
        } catch (const KavioError &) {
        }
    }
}

void TDownloaderTab::CreateControls()
{
    lvDownloader = new QTableView(this);
    lvDownloader->setObjectName(QStringLiteral("lvDownloader"));
    lvDownloader->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDownloader->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvDownloader->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDownloader->setShowGrid(true);
    lvDownloader->setWordWrap(false);
    lvDownloader->verticalHeader()->hide();
    lvDownloader->horizontalHeader()->setHighlightSections(false);
    lvDownloader->horizontalHeader()->setSectionsClickable(false);
    lvDownloader->setModel(m_list);
    FitListToFont();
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
    btnDownload->installEventFilter(this);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {btnAdd, btnDelete, btnDownload, btnGotoConvert, btnPlay})
        buttons->addWidget(button);
    buttons->addStretch();
    auto *gauge = new QHBoxLayout;
    gauge->addWidget(ProgressBar, 1);
    gauge->addWidget(lblSpeed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(lvDownloader, 1);
    layout->addLayout(gauge);
    layout->addLayout(buttons);
}

void TDownloaderTab::FitListToFont()
{
    // The widths the columns have at the standard font, or what their
    // captions and cells need at a larger one (a kind's name whole).
    const QFontMetrics metrics = lvDownloader->fontMetrics();
    lvDownloader->verticalHeader()->setDefaultSectionSize(std::max(20, metrics.height() + 6));
    for (int column = 0; column < ColumnCount; ++column)
        lvDownloader->setColumnWidth(column, std::max(DownloadListModel::ColumnWidth(column),
                                                      lvDownloader->horizontalHeader()->sectionSizeHint(column)));
}

void TDownloaderTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(this, [this] { FitListToFont(); }, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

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
    return QWidget::eventFilter(watched, event);
}

void TDownloaderTab::CreateListMenu()
{
    popDownloader = new QMenu(lvDownloader);
    popDownloader->setObjectName(QStringLiteral("popDownloader"));
    const auto entry = [this](const char *name, const QString &caption, const QKeySequence &key, auto handler) {
        QAction *action = popDownloader->addAction(caption, m_commands.get(), handler);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        return action;
    };
    entry("popStartStop", QStringLiteral("Start/Stop"), {}, &DownloaderCommands::btnDownloadClick);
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
    connect(lvDownloader, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { popDownloader->popup(lvDownloader->viewport()->mapToGlobal(at)); });
}

void TDownloaderTab::ApplyDisplayModes()
{
    const SettingValues &values = m_settings.Values();
    m_list->SetDisplayModes(DisplayModes{values.StatusAs, values.SizeAs, values.GetFrom});
}

DownloadItemPtr TDownloaderTab::CurrentItem() const
{
    return m_commands->CurrentItem();
}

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
    while ((share.Whole >> shift) > INT_MAX)
        ++shift;
    ProgressBar->setMaximum(int(share.Whole >> shift));
    ProgressBar->setValue(int(share.Done >> shift));
}

void TDownloaderTab::UpdateSpeedLine()
{
    const DownloadItemPtr item = CurrentItem();
    lblSpeed->setText(item ? m_list->RateText(item.get()) : QString());
}

void TDownloaderTab::LoadList()
{
    const ListStore store(ListStore::DefaultPath());
    ListStore::Loaded loaded = store.Load();
    m_list->AddItems(loaded.Items);
    const auto take = [this] { return ListStore::Take(m_list->Items()); };
    if (loaded.Problem.isEmpty()) {
        m_listFile = new ListSaver(store, take, loaded.Bytes, m_clock, this);
        return;
    }
    if (!loaded.KeptAs.isEmpty()) {
        m_listProblem = QStringLiteral("The download list could not be read, so Kavio starts with an empty list. "
                                       "The file was kept as \"%1\".\n\r%2")
                            .arg(loaded.KeptAs, loaded.Problem);
        m_listFile = new ListSaver(store, take, {}, m_clock, this);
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
    ListSaver *saver = m_listFile;
    const auto changed = [saver] { saver->Changed(); };
    connect(m_list, &QAbstractItemModel::rowsInserted, saver, changed);
    connect(m_list, &QAbstractItemModel::rowsRemoved, saver, changed);
    connect(m_list, &QAbstractItemModel::dataChanged, saver, changed);
    connect(m_list, &QAbstractItemModel::modelReset, saver, changed);
    // A download that starts, stops, ends or fails may change no cell; the
    // control tells every such change with the Download button's caption.
    connect(&m_commands->Control(), &DownloadControl::DownloadCaptionChanged, saver, changed);
    connect(saver, &ListSaver::SaveFailed, this, [this](const QString &reason) {
        Messages().Show(QStringLiteral("The download list could not be saved; it is tried again at its next "
                                       "change.\n\r") + reason,
                        MessageBox::Error, MessageBox::Ok, window());
    });
}

void TDownloaderTab::ShowListProblem()
{
    if (m_listProblem.isEmpty())
        return;
    const QString problem = std::exchange(m_listProblem, QString());
    Messages().Show(problem, MessageBox::Warning, MessageBox::Ok, window());
}

}  // namespace kavio
