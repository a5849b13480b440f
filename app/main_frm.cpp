#include "app/main_frm.h"

#include "platform/accessible_names.h"
#include "app/about_frm.h"
#include "app/clipboard_watch.h"
#include "app/hidden_window_messages.h"
#include "app/pictures.h"
#include "app/skin_manager.h"
#include "app/tray_notices.h"
#include "converter/forms/converter_tab.h"
#include "core/app_title.h"
#include "core/maker_pages.h"
#include "core/workspace.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "history/forms/history_frm.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "platform/desktop_notifications.h"
#include "platform/tray_icon.h"
#include "platform/window_activation.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"
#include "settings/settings.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavio {

namespace {

// The client area at the standard font and scale; larger fonts and scales
// make the window as large as its content needs.
constexpr QSize kClientSize(602, 484);
constexpr int kHeaderHeight = 100;

// A menu entry with its object name, caption and key (none when empty).
QAction *Entry(QMenu *menu, const char *name, const QString &caption, const QKeySequence &key = {})
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(key);
    return action;
}

void Separator(QMenu *menu, const char *name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

}  // namespace

TMainFrm::TMainFrm(const Clock &clock, QWidget *parent)
    : QMainWindow(parent), m_clock(clock), m_settings(new Settings(this))
{
    setObjectName(QStringLiteral("MainFrm"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(MainCaption));
    CreateFrame();
    CreateTabs();
    InitMainWindow();
    m_aboutFrm = new TAboutFrm(this);
    m_optionsFrm = new TOptionsFrm(*m_settings, SkinManager::SkinNames(), this);
    KeepToolsCurrent();
    CreateMainMenu();
    CreateTrayMenu();
    FollowSettings();
    WatchForNotices();
    WatchClipboard();
    m_hiddenMessages = std::make_unique<HiddenWindowMessages>([this] { return IsAway(); }, [this] { ShowWindow(); });
    // The size the user left it at last time, where the content fits in it.
    resize(QSize(m_settings->Values().WindowWidth, m_settings->Values().WindowHeight));
    FitToContent();
    // Qt asks every window to close before it ends the event loop.
    qApp->installEventFilter(this);
}

TMainFrm::~TMainFrm()
{
    FormDestroy();
}

void TMainFrm::CreateFrame()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnlClient"));
    setCentralWidget(client);

    auto *imgHeader = new QLabel(client);
    imgHeader->setTextFormat(Qt::RichText);
    imgHeader->setText(QStringLiteral("Kavio<br><span style=\"font-size: 13px; font-weight: normal;\">"
                                      "Flash Video To Desktop Software</span>"));
    imgHeader->setObjectName(QStringLiteral("imgHeader"));
    imgHeader->setFixedHeight(kHeaderHeight);
    imgHeader->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *lblVersion = new QLabel(QString::fromLatin1(VersionLabel), imgHeader);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    // Qt cannot add a button to the desktop's title bar; the header's top
    // right corner stands in for it.
    auto *btnMakerHome = new QToolButton(imgHeader);
    btnMakerHome->setObjectName(QStringLiteral("btnMakerHome"));
    btnMakerHome->setIcon(ApplicationIcon());
    btnMakerHome->setIconSize(QSize(14, 14));
    btnMakerHome->setStyleSheet(QStringLiteral("padding: 0px;"));
    btnMakerHome->setFixedSize(20, 16);
    btnMakerHome->setToolTip(MakerHomePage());
    Name(btnMakerHome, QStringLiteral("Go to the maker's home page"));
    btnMakerHome->setFocusPolicy(Qt::NoFocus);
    btnMakerHome->setCursor(Qt::PointingHandCursor);
    connect(btnMakerHome, &QToolButton::clicked, this, [] { DesktopShell().Open(MakerHomePage()); });
    // The corner button and the version stay in the header's right corners
    // however wide the window is.
    auto *corners = new QGridLayout(imgHeader);
    corners->setContentsMargins(0, 6, 8, 4);
    corners->addWidget(btnMakerHome, 0, 0, Qt::AlignRight | Qt::AlignTop);
    corners->addWidget(lblVersion, 1, 0, Qt::AlignRight | Qt::AlignBottom);

    m_pageControl = new QTabWidget(client);
    m_pageControl->setObjectName(QStringLiteral("PageControl"));
    // Every tab's caption shows; with a larger font the window grows for them.
    m_pageControl->tabBar()->setUsesScrollButtons(false);
    auto *clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    clientLayout->addWidget(imgHeader);
    clientLayout->addWidget(m_pageControl, 1);
}

void TMainFrm::CreateTabs()
{
    m_downloader = new TDownloaderTab(*m_settings, m_clock);
    m_converterSheet = new QWidget;
    m_converterSheet->setObjectName(QStringLiteral("tsConverter"));
    m_converter = new TConverterTab({[this] { return m_settings->Values().ConverterFolder; },
                                     [this] { return m_settings->Values().DownloadsFolder; }, {},
                                     [this] { return IsAway(); }},
                                    m_clock, m_converterSheet);
    auto *converterLayout = new QVBoxLayout(m_converterSheet);
    converterLayout->setContentsMargins(0, 0, 0, 0);
    converterLayout->addWidget(m_converter);
    m_player = new TPlayerTab({
        [this] { return m_downloader ? m_downloader->CurrentItem() : nullptr; },
        [](const QString &message) { ShowAppException(message); },
        [this] { return m_settings->Values().DownloadsFolder; },
        {},
        [this] { return std::pair{m_settings->Values().PlayerVolume, m_settings->Values().PlayerMuted}; },
        [this](int volume, bool muted) {
            SettingValues values = m_settings->Values();
            if (values.PlayerVolume == volume && values.PlayerMuted == muted)
                return;
            values.PlayerVolume = volume;
            values.PlayerMuted = muted;
            m_settings->StoreSome(values, Settings::PlayerVolume | Settings::PlayerMuted);
        },
    });
    m_pageControl->addTab(m_downloader, QStringLiteral(" Flash Video Downloader "));
    m_pageControl->addTab(m_converterSheet, QStringLiteral(" Flash Video Converter "));
    m_pageControl->addTab(m_player, QStringLiteral(" Flash Video Player "));
    m_pageControl->setCurrentIndex(0);
    // The list is the working surface: the keyboard starts there.
    m_downloader->setFocus();

    connect(m_downloader, &TDownloaderTab::ConvertRequested, this, &TMainFrm::ConvertItem);
    // A download to be converted goes into the queue once the report of its
    // end has been handled: the queue may have a message to show.
    connect(&m_downloader->Commands().Control(), &DownloadControl::ItemDownloaded, this,
            [this](const DownloadItemPtr &item) {
                const int kind = m_settings->Values().ConvertAfterDownload;
                if (kind < 0)
                    return;
                QMetaObject::invokeMethod(
                    m_converter, [this, file = item->FilePath, kind] { m_converter->QueueDownloaded(file, kind); },
                    Qt::QueuedConnection);
            });
    connect(m_downloader, &TDownloaderTab::PlayRequested, m_player, &TPlayerTab::btnPlayClick);
}

void TMainFrm::InitMainWindow()
{
    Tray().SetTip(TrayTip());
    // The tip follows the running downloads once a second.
    m_trayTip = new QTimer(this);
    m_trayTip->setInterval(1000);
    connect(m_trayTip, &QTimer::timeout, this, [this, shown = TrayTip()]() mutable {
        const QString tip = TrayTip();
        if (tip != std::exchange(shown, tip))
            Tray().SetTip(tip);
    });
    m_trayTip->start();
    Tray().SetMouseHandler([this](TrayIcon::Mouse mouse, QPoint) { TrayIconMouse(mouse); });
    Tray().UpdateTrayIcon(TrayIcon::Add);

    // A workspace file that cannot be written is shown and the remaining
    // steps are skipped; the program runs on without them.
    RunCommand([this] {
        Workspace::Create();
        m_player->InitialLoad();
        Workspace::WriteConverter();
    });
}

void TMainFrm::FollowSettings()
{
    SkinManager::SetSkin(m_settings->Values().MainSkinIndex);
    connect(m_settings, &Settings::changed, this, [this](Settings::Keys keys) {
        if (keys & Settings::MainSkinIndex)
            SkinManager::SetSkin(m_settings->Values().MainSkinIndex);
    });
}

void TMainFrm::CreateMainMenu()
{
    // One command has one handler; buttons, menus and keys all call it.
    DownloaderCommands *commands = &m_downloader->Commands();
    // Alt and a menu's letter opens it.
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    connect(Entry(file, "mnuAdd", QStringLiteral("&Add Video..."), QKeySequence(Qt::Key_Insert)),
            &QAction::triggered, commands, &DownloaderCommands::btnAddClick);
    connect(Entry(file, "mnuLoadlist", QStringLiteral("Load list..."), QKeySequence(Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, commands, &DownloaderCommands::mnuLoadlistClick);
    connect(Entry(file, "mnuDelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete)), &QAction::triggered,
            commands, &DownloaderCommands::btnDeleteClick);
    Separator(file, "sepFileVideo");
    connect(Entry(file, "mnuDownload", QStringLiteral("Down&load Video")), &QAction::triggered, commands,
            &DownloaderCommands::btnDownloadClick);
    connect(Entry(file, "mnuConvert", QStringLiteral("&Convert Video")), &QAction::triggered, m_downloader,
            &TDownloaderTab::btnGotoConvertClick);
    connect(Entry(file, "mnuPlayVideo", QStringLiteral("&Play Video")), &QAction::triggered, m_downloader,
            &TDownloaderTab::btnPlayClick);
    Separator(file, "sepFileRow");
    commands->BindRowAction(Entry(file, "mnuOpen", QStringLiteral("Open")), DownloaderCommands::Open);
    commands->BindRowAction(Entry(file, "mnuOpenFolder", QStringLiteral("Open Folder")),
                            DownloaderCommands::OpenFolder);
    commands->BindRowAction(Entry(file, "mnuRetry", QStringLiteral("Retry"), QKeySequence(Qt::CTRL | Qt::Key_R)),
                            DownloaderCommands::Retry);
    commands->BindRowAction(Entry(file, "mnuCopyAddress", QStringLiteral("Copy Address")),
                            DownloaderCommands::CopyAddress);
    Separator(file, "sepFileExit");
    connect(Entry(file, "mnuExit", QStringLiteral("E&xit")), &QAction::triggered, this, &TMainFrm::mnuExitClick);

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    m_viewEntries = {
        Entry(view, "mnuFlashVideoDownloader", QStringLiteral("Flash Video Downloader"), QKeySequence(Qt::Key_F9)),
        Entry(view, "mnuFlashVideoConverter", QStringLiteral("Flash Video Converter"), QKeySequence(Qt::Key_F10)),
        Entry(view, "mnuFlashVideoPlayer", QStringLiteral("Flash Video Player"), QKeySequence(Qt::Key_F11)),
    };
    for (int tab = 0; tab < int(m_viewEntries.size()); ++tab) {
        m_viewEntries[tab]->setCheckable(true);
        connect(m_viewEntries[tab], &QAction::triggered, this, [this, tab] { mnuViewClick(tab); });
    }
    Separator(view, "sepViewHistory");
    connect(Entry(view, "mnuHistory", QStringLiteral("&History..."), QKeySequence(Qt::CTRL | Qt::Key_H)),
            &QAction::triggered, this, &TMainFrm::mnuHistoryClick);
    m_viewEntries[0]->setChecked(true);

    QMenu *options = menuBar()->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("mnuOptions"));
    const auto onPage = [this](int page) { return [this, page] { m_optionsFrm->ExecOnPage(page); }; };
    connect(Entry(options, "mnuGeneral", QStringLiteral("General..."), QKeySequence(Qt::Key_F2)), &QAction::triggered,
            this, onPage(0));
    Separator(options, "sepOptionsPages");
    connect(Entry(options, "mnuDownloaderOptions", QStringLiteral("Downloader...")), &QAction::triggered, this,
            onPage(1));
    connect(Entry(options, "mnuConverterOptions", QStringLiteral("Converter...")), &QAction::triggered, this,
            onPage(2));

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    connect(Entry(help, "mnuKavioHelp", QStringLiteral("Kavio Help"), QKeySequence(Qt::CTRL | Qt::Key_F1)),
            &QAction::triggered, this, [] { OpenHelpFile(); });
    Separator(help, "sepHelpPages");
    connect(Entry(help, "mnuKavioOnline", QStringLiteral("Goto Kavio Online Help")), &QAction::triggered, this,
            [] { DesktopShell().Open(OnlineHelpPage()); });
    connect(Entry(help, "mnuGotoQuillmerecom", QStringLiteral("Goto ") + QLatin1String(MakerDomain)),
            &QAction::triggered, this, [] { DesktopShell().Open(MakerHomePage()); });
    Separator(help, "sepHelpAbout");
    connect(Entry(help, "mnuAbout", QStringLiteral("About Kavio"), QKeySequence(Qt::Key_F1)), &QAction::triggered,
            m_aboutFrm, &QDialog::exec);
}

void TMainFrm::CreateTrayMenu()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("TrayPopup"));
    connect(Entry(m_trayMenu, "mnuShowHide", QStringLiteral(" Show/Hide")), &QAction::triggered, this,
            &TMainFrm::mnuShowHideClick);
    Separator(m_trayMenu, "sepTrayTabs");
    connect(Entry(m_trayMenu, "mnuTrayDownloader", QStringLiteral("Downloader")), &QAction::triggered, this,
            [this] { ShowTab(m_downloader); });
    connect(Entry(m_trayMenu, "mnuTrayConverter", QStringLiteral("Converter")), &QAction::triggered, this,
            [this] { ShowTab(m_converterSheet); });
    connect(Entry(m_trayMenu, "mnuTrayPlayer", QStringLiteral("Player")), &QAction::triggered, this,
            [this] { ShowTab(m_player); });
    Separator(m_trayMenu, "sepTrayLimit");
    // The speed limit on and off at hand; its rate is set in Options.
    QAction *limit = Entry(m_trayMenu, "mnuTrayLimitSpeed", QStringLiteral("Limit the total speed"));
    limit->setCheckable(true);
    const auto showLimit = [this, limit] {
        const SettingValues &values = m_settings->Values();
        limit->setChecked(values.LimitSpeed);
        limit->setText(QStringLiteral("Limit the total speed to %1 KB/s").arg(values.SpeedLimitKBps));
    };
    showLimit();
    connect(m_settings, &Settings::changed, limit, showLimit);
    connect(limit, &QAction::triggered, this, [this](bool checked) {
        SettingValues values = m_settings->Values();
        values.LimitSpeed = checked;
        m_settings->StoreSome(values, Settings::LimitSpeed);
    });
    Separator(m_trayMenu, "sepTrayExit");
    connect(Entry(m_trayMenu, "mnuTrayExit", QStringLiteral("Exit")), &QAction::triggered, this,
            &TMainFrm::mnuExitClick);
    Tray().SetMenu(m_trayMenu);
}

void TMainFrm::WatchForNotices()
{
    m_notices = new TrayNotices(m_clock, this);
    m_notices->Watch(m_downloader->Commands().Control(), *m_converter, [this] { return IsShowing(); });
}

void TMainFrm::KeepToolsCurrent()
{
    m_toolUpdates = new ToolUpdates(*m_settings, YtdlpCopies::Process(), this);
    m_optionsFrm->SetToolUpdates(m_toolUpdates);
    // A newer yt-dlp the settings leave to the user is offered in a notification.
    connect(m_toolUpdates, &ToolUpdates::Reported, this, [this](const ToolReport &report) {
        if (report.Result != ToolReport::Kind::Offered)
            return;
        const QPointer<ToolUpdates> updates(m_toolUpdates);
        const auto update = [updates] {
            if (updates)
                updates->Updater().UpdateYtdlp();
        };
        Notifications().Notify({QStringLiteral("Update yt-dlp?"), report.Text + QStringLiteral(" Click here to update it."),
                                {{QStringLiteral("Update"), update}}, update});
    });
}

void TMainFrm::WatchClipboard()
{
    m_clipboardWatch = new ClipboardWatch(*m_settings, m_downloader->Commands(), this);
}

QString TMainFrm::TrayTip() const
{
    const QString title = QString::fromLatin1(ApplicationTitle);
    if (!m_downloader)
        return title;
    const DownloadListModel::Running running = m_downloader->List().RunningDownloads();
    if (running.Count == 0 && running.Queued == 0)
        return title;
    QString line = running.Count == 1 ? QStringLiteral("1 download running")
                                      : QStringLiteral("%1 downloads running").arg(running.Count);
    if (running.BytesPerSecond)
        line += QStringLiteral(", ") + SpeedText(*running.BytesPerSecond);
    if (running.Queued > 0)
        line += QStringLiteral(", %1 queued").arg(running.Queued);
    return title + QLatin1Char('\n') + line;
}

void TMainFrm::HandOff(const QStringList &addresses, bool fromBrowser)
{
    ShowWindow();
    m_handOffs.append({addresses, fromBrowser});
    TakeHandOffs();
}

void TMainFrm::PlayHanded(const QStringList &files)
{
    ShowWindow();
    // One video plays at a time: the first of them.
    m_fileToPlay = files.value(0);
    TakeHandOffs();
}

void TMainFrm::UseActivationToken(const QString &token)
{
    m_activationToken = token;
}

void TMainFrm::StartHidden()
{
    m_startedHidden = true;
    // Hidden without a tray, the window could not be reached: it starts
    // minimised instead.
    if (!Tray().IsAvailable())
        showMinimized();
}

void TMainFrm::TakeHandOffs()
{
    // The Add dialog, a box or a picker is open: a second dialog over it
    // would run inside its loop. The addresses wait for it to close.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        if (!m_handOffWait) {
            m_handOffWait = new QTimer(this);
            m_handOffWait->setSingleShot(true);
            m_handOffWait->setInterval(250);
            connect(m_handOffWait, &QTimer::timeout, this, &TMainFrm::TakeHandOffs);
        }
        m_handOffWait->start();
        return;
    }
    while (!m_handOffs.isEmpty() && m_downloader) {
        const auto [addresses, fromBrowser] = m_handOffs.takeFirst();
        m_downloader->Commands().AddHandedAddresses(addresses,
                                                    fromBrowser ? AddedFrom::Browser : AddedFrom::CommandLine);
    }
    if (const QString file = std::exchange(m_fileToPlay, {}); !file.isEmpty() && m_player)
        m_player->OpenFile(file);
}

void TMainFrm::mnuHistoryClick()
{
    if (!m_historyFrm)
        m_historyFrm = new THistoryFrm(m_downloader->History(), this);
    m_historyFrm->show();
    m_historyFrm->raise();
    m_historyFrm->activateWindow();
}

void TMainFrm::mnuViewClick(int tab)
{
    m_pageControl->setCurrentIndex(tab);
    // Only the View entries move the marks: a tab chosen any other way
    // leaves them where they were.
    for (int entry = 0; entry < int(m_viewEntries.size()); ++entry)
        m_viewEntries[entry]->setChecked(entry == tab);
}

void TMainFrm::ConvertItem(const DownloadItemPtr &item)
{
    if (m_converter->btnGotoConvertClick(item.get()))
        m_pageControl->setCurrentWidget(m_converterSheet);
}

void TMainFrm::mnuExitClick()
{
    m_exitRequested = true;
    close();
}

bool TMainFrm::IsShowing() const
{
    return isVisible() && !isMinimized();
}

bool TMainFrm::IsAway() const
{
    return (m_shownOnce || m_startedHidden) && !IsShowing();
}

void TMainFrm::mnuShowHideClick()
{
    Tray().UpdateTrayIcon(TrayIcon::Modify);
    if (IsShowing())
        hide();
    else
        ShowWindow();
}

void TMainFrm::ShowTab(QWidget *sheet)
{
    if (!IsShowing())
        mnuShowHideClick();
    m_pageControl->setCurrentWidget(sheet);
}

void TMainFrm::TrayIconMouse(TrayIcon::Mouse mouse)
{
    switch (mouse) {
    case TrayIcon::LeftButtonUp:
    case TrayIcon::LeftButtonDoubleClick:
        mnuShowHideClick();
        return;
    case TrayIcon::RightButtonUp:
        // The tray opens its menu itself, where the click was; a popup of
        // Qt closes by itself when the user clicks elsewhere, so the window
        // need not be brought forward for it.
        return;
    }
}

void TMainFrm::ShowWindow()
{
    // A window hidden by a minimise comes back as it was before it; with
    // the token of the start that asked for it, the desktop lets it have
    // the focus.
    Activation().Activate(this, std::exchange(m_activationToken, {}));
}

bool TMainFrm::HideInTray()
{
    // An icon that was not there yet (the tray came after Kavio) is put there now.
    if (!Tray().UpdateTrayIcon(TrayIcon::Modify) && !Tray().UpdateTrayIcon(TrayIcon::Add))
        return false;
    hide();
    return true;
}

void TMainFrm::FormMinimize()
{
    if (!Tray().UpdateTrayIcon(TrayIcon::Add))
        return;  // no tray: the desktop's own minimise stands
    // The desktop is still busy minimising; hidden at once, the window
    // could come back minimised.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isMinimized())
                hide();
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
    if (!m_exitRequested && HideInTray())
        CanClose = false;
    else if (m_downloader->Commands().IsAnyDownloading())
        CanClose = Messages().Show(QStringLiteral("Here's any file in progress! Are you sure to exit?"),
                                   MessageBox::Warning, MessageBox::YesCancel, this);
    else
        CanClose = true;
    m_exitRequested = false;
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
    // A font chosen on the desktop while Kavio runs: the window fits it.
    if (event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, [this] { FitToContent(); }, Qt::QueuedConnection);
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

void TMainFrm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // What ended while the window was away shows in the list now.
    m_notices->Clear();
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (const QScreen *screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

void TMainFrm::FitToContent()
{
    // What the content needs at the desktop's font and scale, never less
    // than the standard size; the user may make it larger.
    centralWidget()->setMinimumSize(0, 0);
    centralWidget()->setMinimumSize(centralWidget()->minimumSizeHint().expandedTo(kClientSize));
    resize(size().expandedTo(minimumSizeHint()));
}

void TMainFrm::KeepSize()
{
    SettingValues values = m_settings->Values();
    if (values.WindowWidth == width() && values.WindowHeight == height())
        return;
    values.WindowWidth = width();
    values.WindowHeight = height();
    m_settings->StoreSome(values, Settings::WindowWidth | Settings::WindowHeight);
}

void TMainFrm::FormDestroy()
{
    KeepSize();
    // The History window shows the tab's history: it goes first.
    delete m_historyFrm;
    m_historyFrm = nullptr;
    // Ends and joins every worker, then keeps the list in its file.
    delete m_downloader;
    m_downloader = nullptr;
    // Stops the placing of a video, which would write into the workspace.
    delete m_player;
    m_player = nullptr;
    Tray().SetMouseHandler({});
    Tray().SetMenu(nullptr);
    Tray().UpdateTrayIcon(TrayIcon::Delete);
    // A running conversion goes on by itself, its files with it.
    Workspace::Clean(m_converter->Converting());
}

}  // namespace kavio
