#include "app/main_frm.h"

#include "app/about_frm.h"
#include "app/pictures.h"
#include "app/skin_manager.h"
#include "app/tray_notices.h"
#include "core/app_title.h"
#include "converter/forms/converter_tab.h"
#include "core/kavio_error.h"
#include "core/maker_pages.h"
#include "core/workspace.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/list_saver.h"
#include "downloads/list_store.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"
#include "settings/settings_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace kavio {

namespace {

constexpr int kClientWidth = 602;
constexpr int kClientHeight = 484;

QPushButton *Button(const QString &name, const QString &caption, const QString &hint, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    return button;
}

// The clipboard choice and the two folders, where they are stored; a value
// that is not stored leaves its control as it is.
void PutStoredTexts(TOptionsFrm &options, const StoredSettings &stored)
{
    if (stored.UrlInClipboard)
        options.cbAutoAddUrl->setChecked(*stored.UrlInClipboard);
    if (stored.DownloadsFolder)
        options.edtSavePath->setText(*stored.DownloadsFolder);
    if (stored.ConverterFolder)
        options.edtConverterPath->setText(*stored.ConverterFolder);
}

}  // namespace

TMainFrm::TMainFrm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainFrm"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    CreateControls();
    InitMainWindow();
    CreateDialogs();
    CreateMenus();
    WatchList();
    WatchForNotices();
    // Qt asks every window to close before it ends the event loop.
    qApp->installEventFilter(this);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TMainFrm::TimerTimer);
    Timer->start();
}

TMainFrm::~TMainFrm()
{
    FormDestroy();
}

void TMainFrm::CreateControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnlClient"));
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    // The window follows its client area and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    imgHeader = new QLabel(client);
    imgHeader->setTextFormat(Qt::RichText);
    imgHeader->setText(QStringLiteral("Kavio<br><span style=\"font-size: 13px; font-weight: normal;\">"
                                      "Flash Video To Desktop Software</span>"));
    imgHeader->setObjectName(QStringLiteral("imgHeader"));
    imgHeader->setFixedSize(kClientWidth, 100);
    imgHeader->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblVersion = new QLabel(QString::fromLatin1(VersionLabel), imgHeader);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    lblVersion->setGeometry(kClientWidth - 128, 100 - 24, 120, 20);
    // Qt cannot add a button to the desktop's title bar; the header's top
    // right corner stands in for it.
    TitleButton = new QToolButton(imgHeader);
    TitleButton->setObjectName(QStringLiteral("sSkinProvider1TitleButtons0"));
    TitleButton->setIcon(ApplicationIcon());
    TitleButton->setIconSize(QSize(14, 14));
    TitleButton->setStyleSheet(QStringLiteral("padding: 0px;"));
    TitleButton->setGeometry(kClientWidth - 20 - 6, 6, 20, 16);
    TitleButton->setToolTip(MakerHomePage());
    TitleButton->setFocusPolicy(Qt::NoFocus);
    TitleButton->setCursor(Qt::PointingHandCursor);

    PageControl = new QTabWidget(client);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    tsDownloader = new QWidget;
    tsDownloader->setObjectName(QStringLiteral("tsDownloader"));
    tsConverter = new QWidget;
    tsConverter->setObjectName(QStringLiteral("tsConverter"));
    tsPlayer = new TPlayerTab({
        [this] { return m_downloader ? m_downloader->CurrentItem() : nullptr; },
        [](const QString &message) { ShowAppException(message); },
    });
    // The converter folder is the Options dialog's live setting.
    ConverterTab = new TConverterTab(
        {[this] { return m_optionsFrm ? m_optionsFrm->edtConverterPath->text() : DefaultConverterFolder(); }},
        tsConverter);
    auto *converterLayout = new QVBoxLayout(tsConverter);
    converterLayout->setContentsMargins(0, 0, 0, 0);
    converterLayout->addWidget(ConverterTab);
    PageControl->addTab(tsDownloader, QStringLiteral(" Flash Video Downloader "));
    PageControl->addTab(tsConverter, QStringLiteral(" Flash Video Converter "));
    PageControl->addTab(tsPlayer, QStringLiteral(" Flash Video Player "));
    PageControl->setCurrentIndex(0);

    lvDownloader = new QTableView(tsDownloader);
    lvDownloader->setObjectName(QStringLiteral("lvDownloader"));
    lvDownloader->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDownloader->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvDownloader->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDownloader->setShowGrid(true);
    lvDownloader->setWordWrap(false);
    lvDownloader->verticalHeader()->hide();
    lvDownloader->verticalHeader()->setDefaultSectionSize(20);
    lvDownloader->horizontalHeader()->setHighlightSections(false);
    lvDownloader->horizontalHeader()->setSectionsClickable(false);
    // The list is the working surface: the keyboard starts there.
    lvDownloader->setFocus();

    ProgressBar = new QProgressBar(tsDownloader);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setFormat(QStringLiteral("%p%"));
    lblSpeed = new QLabel(tsDownloader);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    lblSpeed->setFixedWidth(170);
    lblSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    btnAdd = Button(QStringLiteral("btnAdd"), QStringLiteral("&Add"), QStringLiteral("Add And Download Video "),
                    tsDownloader);
    btnDelete = Button(QStringLiteral("btnDelete"), QStringLiteral("&Delete"),
                       QStringLiteral("Delete Item From List"), tsDownloader);
    btnDownload = Button(QStringLiteral("btnDownload"), QStringLiteral("Down&load"),
                         QStringLiteral("Start or Pause the downloading process"), tsDownloader);
    btnGotoConvert = Button(QStringLiteral("btnGotoConvert"), QStringLiteral("&Convert"),
                            QStringLiteral("Convert selected video"), tsDownloader);
    btnPlay = Button(QStringLiteral("btnPlay"), QStringLiteral("&Play"), QStringLiteral("Play selected video"),
                     tsDownloader);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {btnAdd, btnDelete, btnDownload, btnGotoConvert, btnPlay})
        buttons->addWidget(button);
    buttons->addStretch();
    auto *downloaderLayout = new QVBoxLayout(tsDownloader);
    downloaderLayout->setContentsMargins(6, 6, 6, 6);
    downloaderLayout->addWidget(lvDownloader, 1);
    auto *gauge = new QHBoxLayout;
    gauge->addWidget(ProgressBar, 1);
    gauge->addWidget(lblSpeed);
    downloaderLayout->addLayout(gauge);
    downloaderLayout->addLayout(buttons);

    auto *clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    clientLayout->addWidget(imgHeader);
    clientLayout->addWidget(PageControl, 1);
}

void TMainFrm::InitMainWindow()
{
    ExitRequested = false;
    // Not Converting: the Converter tab starts without a job.

    // The application title names the program's hidden application window
    // (the desktop's client leader), the single-instance lock and the
    // message boxes; window titles stay as they are.
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    setWindowTitle(QString::fromLatin1(MainCaption));

    ItemList = new DownloadListModel(this);
    lvDownloader->setModel(ItemList);
    for (int column = 0; column < ColumnCount; ++column)
        lvDownloader->setColumnWidth(column, DownloadListModel::ColumnWidth(column));
    LoadList();

    AddTrayIcon();

    // A workspace file that cannot be written is shown and the remaining
    // steps are skipped; the program runs on without them.
    RunCommand([this] {
        Workspace::Create();
        LoadPlayer();
        Workspace::WriteConverter();
    });
}

void TMainFrm::LoadPlayer()
{
    tsPlayer->InitialLoad();
}

int TMainFrm::PlayCounter() const
{
    return tsPlayer->Slots().PlayCounter;
}

void TMainFrm::CreateDialogs()
{
    m_addFrm = new TAddFrm(this);
    m_aboutFrm = new TAboutFrm(this);
    m_optionsFrm = new TOptionsFrm(this);

    // The Options dialog's controls are the live settings the commands read.
    TOptionsFrm *options = m_optionsFrm;
    m_addFrm->IsAutoAddUrlOn = [options] { return options->cbAutoAddUrl->isChecked(); };
    DownloaderCommands::LiveSettings settings{
        [options] { return options->edtSavePath->text(); },
    };
    m_downloader = std::make_unique<DownloaderCommands>(*lvDownloader, *btnDownload, *ItemList, *m_addFrm,
                                                        std::move(settings));
}

void TMainFrm::CreateMenus()
{
    // One command has one handler; buttons, menus and keys all call it.
    DownloaderCommands *commands = m_downloader.get();
    connect(btnAdd, &QPushButton::clicked, commands, &DownloaderCommands::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, commands, &DownloaderCommands::btnDeleteClick);
    connect(btnDownload, &QPushButton::clicked, commands, &DownloaderCommands::btnDownloadClick);
    connect(btnGotoConvert, &QPushButton::clicked, this, &TMainFrm::btnGotoConvertClick);
    connect(btnPlay, &QPushButton::clicked, this, &TMainFrm::btnPlayClick);
    connect(TitleButton, &QToolButton::clicked, this, &TMainFrm::sSkinProvider1TitleButtons0MouseUp);

    CreateMainMenu();
    CreateListMenu();
    CreateTrayMenu();
}

namespace {

// A menu entry with its name, caption and key (none when empty), reaching its handler.
template <typename Receiver>
QAction *Entry(QMenu *menu, const char *name, const QString &caption, const QKeySequence &key,
               Receiver *receiver, void (Receiver::*handler)())
{
    QAction *action = menu->addAction(caption, receiver, handler);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty())
        action->setShortcut(key);
    return action;
}

}  // namespace

void TMainFrm::CreateMainMenu()
{
    DownloaderCommands *commands = m_downloader.get();
    mnuFile = menuBar()->addMenu(QStringLiteral("File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    Entry(mnuFile, "mnuAdd", QStringLiteral("&Add Video..."), QKeySequence(Qt::Key_Insert), this,
          &TMainFrm::mnuAddClick);
    Entry(mnuFile, "mnuLoadlist", QStringLiteral("Load list..."), QKeySequence(Qt::CTRL | Qt::Key_O), commands,
          &DownloaderCommands::mnuLoadlistClick);
    Entry(mnuFile, "mnuDelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete), this,
          &TMainFrm::mnuDeleteClick);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("N4"));
    Entry(mnuFile, "mnuDownload", QStringLiteral("Down&load Video"), {}, this, &TMainFrm::mnuDownloadClick);
    Entry(mnuFile, "mnuConvert", QStringLiteral("&Convert Video"), {}, this, &TMainFrm::mnuConvertClick);
    Entry(mnuFile, "mnuPlayVideo", QStringLiteral("&Play Video"), {}, this, &TMainFrm::mnuPlayVideoClick);
    mnuFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    Entry(mnuFile, "mnuExit", QStringLiteral("E&xit"), {}, this, &TMainFrm::mnuExitClick);

    mnuView = menuBar()->addMenu(QStringLiteral("View"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    mnuFlashVideoDownloader = Entry(mnuView, "mnuFlashVideoDownloader", QStringLiteral("Flash Video Downloader"),
                                    QKeySequence(Qt::Key_F9), this, &TMainFrm::mnuFlashVideoDownloaderClick);
    mnuFlashVideoConverter = Entry(mnuView, "mnuFlashVideoConverter", QStringLiteral("Flash Video Converter"),
                                   QKeySequence(Qt::Key_F10), this, &TMainFrm::mnuFlashVideoConverterClick);
    mnuFlashVideoPlayer = Entry(mnuView, "mnuFlashVideoPlayer", QStringLiteral("Flash Video Player"),
                                QKeySequence(Qt::Key_F11), this, &TMainFrm::mnuFlashVideoPlayerClick);
    for (QAction *view : {mnuFlashVideoDownloader, mnuFlashVideoConverter, mnuFlashVideoPlayer})
        view->setCheckable(true);
    mnuFlashVideoDownloader->setChecked(true);

    mnuOptions = menuBar()->addMenu(QStringLiteral("Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    Entry(mnuOptions, "mnuGeneral", QStringLiteral("General..."), QKeySequence(Qt::Key_F2), this,
          &TMainFrm::mnuGeneralClick);
    mnuOptions->addSeparator()->setObjectName(QStringLiteral("N7"));
    Entry(mnuOptions, "mnuDownloaderOptions", QStringLiteral("Downloader..."), {}, this,
          &TMainFrm::mnuDownloaderOptionsClick);
    Entry(mnuOptions, "mnuConverterOptions", QStringLiteral("Converter..."), {}, this,
          &TMainFrm::mnuConverterOptionsClick);

    mnuHelp = menuBar()->addMenu(QStringLiteral("Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    Entry(mnuHelp, "mnuKavioHelp", QStringLiteral("Kavio Help"), QKeySequence(Qt::CTRL | Qt::Key_F1), this,
          &TMainFrm::mnuKavioHelpClick);
    mnuHelp->addSeparator()->setObjectName(QStringLiteral("N6"));
    Entry(mnuHelp, "mnuKavioOnline", QStringLiteral("Goto Kavio Online Help"), {}, this,
          &TMainFrm::mnuKavioOnlineClick);
    Entry(mnuHelp, "mnuGotoQuillmerecom", QStringLiteral("Goto ") + QLatin1String(MakerDomain), {}, this,
          &TMainFrm::mnuGotoQuillmerecomClick);
    mnuHelp->addSeparator()->setObjectName(QStringLiteral("N3"));
    Entry(mnuHelp, "mnuAbout", QStringLiteral("About Kavio"), QKeySequence(Qt::Key_F1), this,
          &TMainFrm::mnuAboutClick);
}

void TMainFrm::CreateListMenu()
{
    DownloaderCommands *commands = m_downloader.get();
    popDownloader = new QMenu(lvDownloader);
    popDownloader->setObjectName(QStringLiteral("popDownloader"));
    Entry(popDownloader, "popStartStop", QStringLiteral("Start/Stop"), {}, this, &TMainFrm::popStartStopClick);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("N8"));
    QAction *add = Entry(popDownloader, "popAdd", QStringLiteral("Add..."), QKeySequence(Qt::Key_Insert), this,
                         &TMainFrm::popAddClick);
    QAction *del = Entry(popDownloader, "popDelete", QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete), this,
                         &TMainFrm::popDeleteClick);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("N10"));
    QAction *selectAll = Entry(popDownloader, "mnuSelectAll", QStringLiteral("Select All"),
                               QKeySequence(Qt::CTRL | Qt::Key_A), this, &TMainFrm::mnuSelectAllClick);
    popDownloader->addSeparator()->setObjectName(QStringLiteral("N9"));
    Entry(popDownloader, "popProperties", QStringLiteral("Properties"), {}, commands,
          &DownloaderCommands::popPropertiesClick);
    // Ins and Del are the File menu's keys in the window; here they act only
    // while the pop-up is open, so one key press never reaches two entries.
    for (QAction *action : {add, del, selectAll})
        action->setShortcutContext(Qt::WidgetShortcut);
    // Select All belongs to the list alone: in a field, Ctrl+A selects its text.
    lvDownloader->addAction(selectAll);
    lvDownloader->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvDownloader, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { popDownloader->popup(lvDownloader->viewport()->mapToGlobal(at)); });
}

void TMainFrm::CreateTrayMenu()
{
    TrayPopup = new QMenu(this);
    TrayPopup->setObjectName(QStringLiteral("TrayPopup"));
    Entry(TrayPopup, "mnuShowHide", QStringLiteral(" Show/Hide"), {}, this, &TMainFrm::mnuShowHideClick);
    TrayPopup->addSeparator()->setObjectName(QStringLiteral("N2"));
    Entry(TrayPopup, "Downloader1", QStringLiteral("Downloader"), {}, this, &TMainFrm::Downloader1Click);
    Entry(TrayPopup, "Converter1", QStringLiteral("Converter"), {}, this, &TMainFrm::Converter1Click);
    Entry(TrayPopup, "Player1", QStringLiteral("Player"), {}, this, &TMainFrm::Player1Click);
    TrayPopup->addSeparator()->setObjectName(QStringLiteral("N5"));
    Entry(TrayPopup, "KavioExit1", QStringLiteral("Exit"), {}, this, &TMainFrm::KavioExit1Click);
    Tray().SetMenu(TrayPopup);
}

void TMainFrm::AddTrayIcon()
{
    Tray().SetTip(QString::fromLatin1(ApplicationTitle));
    Tray().SetMouseHandler([this](TrayIcon::Mouse mouse, QPoint cursor) { TrayIconMouse(mouse, cursor); });
    UpdateTrayIcon(TrayIcon::Add);
}

bool TMainFrm::UpdateTrayIcon(TrayIcon::Action action)
{
    return Tray().UpdateTrayIcon(action);
}

void TMainFrm::WatchForNotices()
{
    m_notices = new TrayNotices(this);
    const auto notify = [this](TrayNotices::Kind kind, const QString &title, const QString &text) {
        if (!IsShowing())
            m_notices->Notify(kind, title, text);
    };
    const DownloadControl *control = &m_downloader->Control();
    connect(control, &DownloadControl::DownloadFinished, this, [notify](const QString &name) {
        notify(TrayNotices::Downloaded, name, QStringLiteral("Downloaded"));
    });
    connect(control, &DownloadControl::DownloadFailed, this, [notify](const QString &name, DownloadResult code) {
        notify(TrayNotices::DownloadFailed, name, ResultMessage(code));
    });
    connect(ConverterTab, &TConverterTab::ConversionEnded, this,
            [notify](const QString &output, bool completed, const QString &outcome) {
                notify(completed ? TrayNotices::Converted : TrayNotices::ConversionFailed,
                       QFileInfo(output).fileName(), outcome);
            });
}

void TMainFrm::mnuAddClick()
{
    m_downloader->btnAddClick();
}

void TMainFrm::mnuDeleteClick()
{
    m_downloader->btnDeleteClick();
}

void TMainFrm::mnuDownloadClick()
{
    m_downloader->btnDownloadClick();
}

void TMainFrm::mnuConvertClick()
{
    btnGotoConvertClick();
}

void TMainFrm::mnuPlayVideoClick()
{
    btnPlayClick();
}

void TMainFrm::mnuExitClick()
{
    ExitRequested = true;
    close();
}

void TMainFrm::mnuFlashVideoDownloaderClick()
{
    PageControl->setCurrentIndex(0);
    PageControlChange();
}

void TMainFrm::mnuFlashVideoConverterClick()
{
    PageControl->setCurrentIndex(1);
    PageControlChange();
}

void TMainFrm::mnuFlashVideoPlayerClick()
{
    PageControl->setCurrentIndex(2);
    PageControlChange();
}

void TMainFrm::PageControlChange()
{
    const int active = PageControl->currentIndex();
    mnuFlashVideoDownloader->setChecked(active == 0);
    mnuFlashVideoConverter->setChecked(active == 1);
    mnuFlashVideoPlayer->setChecked(active == 2);
}

void TMainFrm::mnuGeneralClick()
{
    ShowOptions(0);
}

void TMainFrm::mnuDownloaderOptionsClick()
{
    ShowOptions(1);
}

void TMainFrm::mnuConverterOptionsClick()
{
    ShowOptions(2);
}

void TMainFrm::mnuKavioHelpClick()
{
    OpenHelpFile();
}

void TMainFrm::mnuKavioOnlineClick()
{
    DesktopShell().Open(OnlineHelpPage());
}

void TMainFrm::mnuGotoQuillmerecomClick()
{
    DesktopShell().Open(MakerHomePage());
}

void TMainFrm::sSkinProvider1TitleButtons0MouseUp()
{
    DesktopShell().Open(MakerHomePage());
}

void TMainFrm::mnuAboutClick()
{
    m_aboutFrm->exec();
}

void TMainFrm::popStartStopClick()
{
    m_downloader->btnDownloadClick();
}

void TMainFrm::popAddClick()
{
    m_downloader->btnAddClick();
}

void TMainFrm::popDeleteClick()
{
    m_downloader->btnDeleteClick();
}

void TMainFrm::mnuSelectAllClick()
{
    m_downloader->mnuSelectAllClick();
}

bool TMainFrm::IsShowing() const
{
    return isVisible() && !isMinimized();
}

void TMainFrm::mnuShowHideClick()
{
    UpdateTrayIcon(TrayIcon::Modify);
    if (IsShowing())
        HideWindow();
    else
        ShowWindow();
}

void TMainFrm::Downloader1Click()
{
    ShowTab(tsDownloader);
}

void TMainFrm::Converter1Click()
{
    ShowTab(tsConverter);
}

void TMainFrm::Player1Click()
{
    ShowTab(tsPlayer);
}

void TMainFrm::ShowTab(QWidget *sheet)
{
    if (!IsShowing())
        mnuShowHideClick();
    PageControl->setCurrentWidget(sheet);
}

void TMainFrm::KavioExit1Click()
{
    mnuExitClick();
}

void TMainFrm::TrayIconMouse(TrayIcon::Mouse mouse, QPoint)
{
    switch (mouse) {
    case TrayIcon::LeftButtonUp:
    case TrayIcon::LeftButtonDoubleClick:
        mnuShowHideClick();
        return;
    case TrayIcon::RightButtonUp:
        // The tray opens TrayPopup itself, where the click was; a popup of
        // Qt closes by itself when the user clicks elsewhere, so the window
        // need not be brought forward for it.
        return;
    }
}

void TMainFrm::HideWindow()
{
    hide();
}

void TMainFrm::ShowWindow()
{
    // A window hidden by a minimise comes back as it was before it.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TMainFrm::HideInTray()
{
    // An icon that was not there yet (the tray came after Kavio) is put there now.
    if (!UpdateTrayIcon(TrayIcon::Modify) && !UpdateTrayIcon(TrayIcon::Add))
        return false;
    HideWindow();
    return true;
}

void TMainFrm::FormMinimize()
{
    if (!UpdateTrayIcon(TrayIcon::Add))
        return;  // no tray: the desktop's own minimise stands
    // The desktop is still busy minimising; hidden at once, the window
    // could come back minimised.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMinimized())
                HideWindow();
        },
        Qt::QueuedConnection);
}

void TMainFrm::FormCloseQuery(bool &CanClose)
{
    if (m_endingRun) {
        // A session that ends, or a termination signal, cannot be refused.
        CanClose = true;
        return;
    }
    if (!ExitRequested && HideInTray())
        CanClose = false;
    else if (IsAnyDownloading())
        CanClose = Messages().Show(QStringLiteral("Here's any file in progress! Are you sure to exit?"),
                                   MessageBox::Warning, MessageBox::YesCancel, this);
    else
        CanClose = true;
    ExitRequested = false;
}

void TMainFrm::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    emit Closed();
}

void TMainFrm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        // A hidden window is not minimised by the user; the desktop may still
        // report the state it had when it went.
        if (isMinimized() && !(change->oldState() & Qt::WindowMinimized) && isVisible())
            FormMinimize();
    }
    QMainWindow::changeEvent(event);
}

bool TMainFrm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        m_endingRun = true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainFrm::btnGotoConvertClick()
{
    const DownloadItemPtr item = m_downloader->CurrentItem();
    if (ConverterTab->btnGotoConvertClick(item.get()))
        PageControl->setCurrentWidget(tsConverter);
}

bool TMainFrm::Converting() const
{
    return ConverterTab->Converting();
}

void TMainFrm::LockConverterControls()
{
    ConverterTab->LockConverterControls();
}

void TMainFrm::UnlockConverterControls()
{
    ConverterTab->UnlockConverterControls();
}

void TMainFrm::btnPlayClick()
{
    tsPlayer->btnPlayClick();
}

void TMainFrm::PlayFile(const QString &path)
{
    tsPlayer->PlayFile(path);
}

void TMainFrm::LoadList()
{
    const ListStore store(ListStore::DefaultPath());
    ListStore::Loaded loaded = store.Load();
    ItemList->AddItems(loaded.Items);
    const auto take = [this] { return ListStore::Take(ItemList->Items()); };
    if (loaded.Problem.isEmpty()) {
        ListFile = new ListSaver(store, take, loaded.Bytes, this);
        return;
    }
    if (!loaded.KeptAs.isEmpty()) {
        m_listProblem = QStringLiteral("The download list could not be read, so Kavio starts with an empty list. "
                                       "The file was kept as \"%1\".\n\r%2")
                            .arg(loaded.KeptAs, loaded.Problem);
        ListFile = new ListSaver(store, take, {}, this);
    } else {
        m_listProblem = QStringLiteral("The download list could not be read, so Kavio starts with an empty list. "
                                       "The file \"%1\" could not be moved aside either, so the list is not "
                                       "saved while Kavio runs.\n\r%2")
                            .arg(store.Path(), loaded.Problem);
    }
}

void TMainFrm::WatchList()
{
    if (!ListFile)
        return;
    ListSaver *saver = ListFile;
    const auto changed = [saver] { saver->Changed(); };
    connect(ItemList, &QAbstractItemModel::rowsInserted, saver, changed);
    connect(ItemList, &QAbstractItemModel::rowsRemoved, saver, changed);
    connect(ItemList, &QAbstractItemModel::dataChanged, saver, changed);
    connect(ItemList, &QAbstractItemModel::modelReset, saver, changed);
    // A download that starts, stops, ends or fails may change no cell; the
    // control tells every such change with the Download button's caption.
    connect(&m_downloader->Control(), &DownloadControl::DownloadCaptionChanged, saver, changed);
    connect(saver, &ListSaver::SaveFailed, this, [this](const QString &reason) {
        Messages().Show(QStringLiteral("The download list could not be saved; it is tried again at its next "
                                       "change.\n\r") + reason,
                        MessageBox::Error, MessageBox::Ok, this);
    });
}

void TMainFrm::ShowListProblem()
{
    if (m_listProblem.isEmpty())
        return;
    const QString problem = std::exchange(m_listProblem, QString());
    Messages().Show(problem, MessageBox::Warning, MessageBox::Ok, this);
}

void TMainFrm::ShowOptions(int page)
{
    m_optionsFrm->PageControl->setCurrentIndex(page);
    m_optionsFrm->exec();
}

void TMainFrm::TimerTimer()
{
    UpdateGauge();
    UpdateSpeedLine();

    TOptionsFrm *options = m_optionsFrm;
    if (options->Tag == TOptionsFrm::MarkSettingsStored && options->OkPressed) {
        options->Tag = TOptionsFrm::MarkNone;
        RefreshList();
    }
    if (options->SkinTag == TOptionsFrm::MarkSkinPreview && options->isVisible()) {
        SkinManager::SetSkin(options->cbSkin->currentIndex());
        options->SkinTag = TOptionsFrm::MarkNone;
    } else if (!options->OkPressed && options->SkinTag == TOptionsFrm::MarkRevert) {
        RevertOptions();
    }
}

void TMainFrm::UpdateGauge()
{
    const DownloadItemPtr item = m_downloader->CurrentItem();
    const GaugeShare share = item ? GaugeOf(*item) : GaugeShare{};
    // The gauge counts in int; larger sizes are halved together until they
    // fit, which keeps the percentage it shows.
    int shift = 0;
    while ((share.Whole >> shift) > INT_MAX)
        ++shift;
    ProgressBar->setMaximum(int(share.Whole >> shift));
    ProgressBar->setValue(int(share.Done >> shift));
}

void TMainFrm::UpdateSpeedLine()
{
    const DownloadItemPtr item = m_downloader->CurrentItem();
    lblSpeed->setText(item ? ItemList->RateText(item.get()) : QString());
}

void TMainFrm::RevertOptions()
{
    TOptionsFrm *options = m_optionsFrm;
    // Read as LoadSettings reads them: a stored value that is not a number,
    // or an index outside its list, counts as absent (the skin as skin 0),
    // so a bad value cannot keep the mark alive for every later tick.
    const StoredSettings stored = ReadStoredSettings(SkinManager::SkinCount());
    // The skin in force counts too: a choice back to the stored skin that no
    // tick previewed before the dialog closed leaves another skin showing.
    if (stored.MainSkinIndex != options->cbSkin->currentIndex()
        || stored.MainSkinIndex != SkinManager::CurrentSkin()) {
        options->cbSkin->setCurrentIndex(stored.MainSkinIndex);
        SkinManager::SetSkin(stored.MainSkinIndex);
    }
    PutStoredTexts(*options, stored);
    options->cbAutoStartup->setChecked(IsAutoStart());
    options->SkinTag = TOptionsFrm::MarkNone;
    options->OkPressed = false;
}

bool TMainFrm::IsAnyDownloading() const
{
    return m_downloader->IsAnyDownloading();
}

void TMainFrm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // What ended while the window was away shows in the list now.
    if (m_notices)
        m_notices->Clear();
    // Qt reports activation again after every modal dialog and tray round
    // trip, and a desktop without a window manager may never activate the
    // window; the settings are to be read once, when it first appears.
    if (!m_activated) {
        m_activated = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
        FormActivate();
    }
}

void TMainFrm::FormActivate()
{
    m_optionsFrm->cbSkin->addItems(SkinManager::SkinNames());
    LoadSettings();
    RefreshList();
    // Told over the window, once it is up.
    if (!m_listProblem.isEmpty())
        QTimer::singleShot(0, this, &TMainFrm::ShowListProblem);
}

void TMainFrm::LoadSettings()
{
    TOptionsFrm *options = m_optionsFrm;
    const StoredSettings stored = ReadStoredSettings(SkinManager::SkinCount());

    if (stored.StatusAs) {
        Modes.StatusAs = *stored.StatusAs;
        options->cbStatus->setCurrentIndex(*stored.StatusAs);
    }
    if (stored.SizeAs) {
        Modes.SizeAs = *stored.SizeAs;
        options->cbSize->setCurrentIndex(*stored.SizeAs);
    }
    if (stored.GetFrom) {
        Modes.GetFrom = *stored.GetFrom;
        options->cbGetFrom->setCurrentIndex(*stored.GetFrom);
    }
    PutStoredTexts(*options, stored);
    options->cbSkin->setCurrentIndex(stored.MainSkinIndex);
    SkinManager::SetSkin(options->cbSkin->currentIndex());
}

void TMainFrm::RefreshList()
{
    // A box with nothing selected keeps the mode it had.
    const auto take = [](const QComboBox *box, int &mode) {
        if (box->currentIndex() >= 0)
            mode = box->currentIndex();
    };
    take(m_optionsFrm->cbStatus, Modes.StatusAs);
    take(m_optionsFrm->cbSize, Modes.SizeAs);
    take(m_optionsFrm->cbGetFrom, Modes.GetFrom);
    ItemList->SetDisplayModes(Modes);
}

void TMainFrm::FormDestroy()
{
    Timer->stop();
    // Every running worker is ended and joined: no thread outlives the window.
    m_downloader.reset();
    // Stops the placing of a video, which would write into the workspace.
    delete tsPlayer;
    tsPlayer = nullptr;
    // With the workers gone the counts are final. A failure is told by
    // SaveFailed, unless it was told already.
    if (ListFile) {
        try {
            ListFile->SaveNow();
        } catch (const KavioError &) {
        }
    }
    Tray().SetMouseHandler({});
    Tray().SetMenu(nullptr);
    UpdateTrayIcon(TrayIcon::Delete);
    // A running conversion goes on by itself, its files with it.
    Workspace::Clean(Converting());
}

}  // namespace kavio
