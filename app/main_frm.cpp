#include "app/main_frm.h"

#include "app/about_frm.h"
#include "app/clipboard_watch.h"
#include "app/hand_offs.h"
#include "app/hidden_window_messages.h"
#include "app/main_header.h"
#include "app/main_menus.h"
#include "app/skin_manager.h"
#include "app/tray_notices.h"
#include "converter/forms/converter_tab.h"
#include "core/app_title.h"
#include "core/workspace.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "history/forms/history_frm.h"
#include "platform/message_box.h"
#include "platform/desktop_notifications.h"
#include "platform/tray_icon.h"
#include "platform/window_activation.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"
#include "session/download_session.h"
#include "settings/settings.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kavio {

namespace {

// The client area at the standard font and scale; larger fonts and scales
// make the window as large as its content needs.
constexpr QSize kClientSize(602, 484);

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
    CreateMenus();
    FollowSettings();
    WatchForNotices();
    WatchClipboard();
    m_hiddenMessages = std::make_unique<HiddenWindowMessages>([this] { return IsAway(); }, [this] { ShowWindow(); });
    m_handOffs = new HandOffs(
        [this](const QStringList &addresses, AddedFrom from) {
            if (m_downloader)
                m_downloader->Commands().AddHandedAddresses(addresses, from);
        },
        [this](const QString &file) {
            if (m_player)
                m_player->OpenFile(file);
        },
        this);
    // The size the user left it at last time, where the content fits in it.
    resize(QSize(m_settings->Values().WindowWidth, m_settings->Values().WindowHeight));
    FitToContent();
    // Qt asks every window to close before it ends the event loop.
    qApp->installEventFilter(this);
}

TMainFrm::~TMainFrm()
{
    // Done in the destructor body, while the settings and the converter tab still exist; Qt
    // deletes the window's child objects only after this.
    FormDestroy();
}

void TMainFrm::CreateFrame()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("pnlClient"));
    setCentralWidget(client);

    QWidget *imgHeader = CreateMainHeader(client);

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
    // Each finished download goes into the Converter tab's queue as the
    // settings say; what it cannot take is said there.
    DownloadSession &session = m_downloader->Session();
    session.ConvertInto(&m_converter->Queue());
    connect(&session, &DownloadSession::ConversionRefused, m_converter,
            [this](const DownloadItemPtr &item, const QString &why, bool noFreeName) {
                m_converter->ConversionRefused(item->FilePath, why, noFreeName);
            });
    connect(m_downloader, &TDownloaderTab::PlayRequested, m_player, &TPlayerTab::btnPlayClick);
}

void TMainFrm::InitMainWindow()
{
    FollowTrayTip([this] { return TrayTip(); }, this);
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

void TMainFrm::CreateMenus()
{
    const FrameActions frame{
        [this] { mnuExitClick(); },
        [this](int tab) { mnuViewClick(tab); },
        [this] { mnuHistoryClick(); },
        [this] { mnuShowHideClick(); },
        [this](int tab) {
            const std::array<QWidget *, 3> sheets{m_downloader, m_converterSheet, m_player};
            ShowTab(sheets[std::size_t(tab)]);
        },
    };
    m_viewEntries = CreateMainMenu(*menuBar(), *m_downloader, *m_optionsFrm, *m_aboutFrm, frame);
    m_trayMenu = CreateTrayMenu(*this, *m_settings, m_downloader->Commands(), frame);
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
    OfferYtdlpUpdates(*m_toolUpdates);
}

void TMainFrm::WatchClipboard()
{
    m_clipboardWatch = new ClipboardWatch(*m_settings, m_downloader->Commands(), this);
}

QString TMainFrm::TrayTip() const
{
    return TrayTipText(m_downloader ? &m_downloader->List() : nullptr);
}

void TMainFrm::HandOff(const QStringList &addresses, bool fromBrowser)
{
    ShowWindow();
    m_handOffs->AddAddresses(addresses, fromBrowser);
}

void TMainFrm::PlayHanded(const QStringList &files)
{
    ShowWindow();
    // One video plays at a time: the first of them.
    m_handOffs->Play(files.value(0));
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

void TMainFrm::mnuHistoryClick()
{
    if (!m_historyFrm)
        m_historyFrm = new THistoryFrm(m_downloader->History(), this);
    m_historyFrm->show();
    m_historyFrm->raise();
    m_historyFrm->activateWindow();
}

// A checkable action flips its own mark when triggered, so choosing the tab already marked would
// leave it unmarked. Setting all the marks here restores it: for tab 1, entries 0, 1 and 2 become
// off, on, off.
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
    // The page turns only when the converter tab returns true. The sheet is named, not
    // m_converter, because the sheet is the page that was added.
    if (m_converter->btnGotoConvertClick(item.get()))
        m_pageControl->setCurrentWidget(m_converterSheet);
}

void TMainFrm::mnuExitClick()
{
    // The flag must be set before close(), which runs closeEvent before it returns; without it
    // FormCloseQuery would try to hide the window in the tray instead of leaving.
    m_exitRequested = true;
    close();
}

bool TMainFrm::IsShowing() const
{
    // A minimised window still counts as visible in Qt, so both tests are needed: without the
    // second, Show/Hide would hide a minimised window instead of bringing it back.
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
    // mnuShowHideClick is a toggle, so it is called only when the window is not showing; otherwise
    // picking a tab in the tray menu would hide it.
    if (!IsShowing())
        mnuShowHideClick();
    m_pageControl->setCurrentWidget(sheet);
}

void TMainFrm::TrayIconMouse(TrayIcon::Mouse mouse)
{
    // A right click: the tray opens its menu itself, where the click was; a
    // popup of Qt closes by itself when the user clicks elsewhere, so the
    // window need not be brought forward for it.
    if (mouse == TrayIcon::LeftButtonUp || mouse == TrayIcon::LeftButtonDoubleClick)
        mnuShowHideClick();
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
    // Reached only with an icon in place, since a hidden window without one would leave nothing on
    // the desktop to bring it back with.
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
            // Asked again because the user may have restored the window before the queued call
            // ran.
            if (isMinimized())
                hide();
        },
        Qt::QueuedConnection);
}

// Decides what a close means. A run that is ending closes without a question. A close from the
// title bar hides the window if the tray takes it. Exit, or a close with no tray, asks only when a
// download is running and otherwise goes ahead.
void TMainFrm::FormCloseQuery(bool &CanClose)
{
    if (m_endingRun) {
        // A session that ends, or a termination signal, cannot be refused.
        CanClose = true;
        return;
    }
    // The order of the tests counts: HideInTray really hides the window, so it must not be called
    // after Exit was chosen.
    if (!m_exitRequested && HideInTray())
        CanClose = false;
    else if (m_downloader->Commands().IsAnyDownloading())
        CanClose = Messages().Show(QStringLiteral("Here's any file in progress! Are you sure to exit?"),
                                   MessageBox::Warning, MessageBox::YesCancel, this);
    else
        CanClose = true;
    // Cleared after the decision, so an Exit that the user took back does not turn the next title
    // bar close into an exit.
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
    // The filter sees the Quit event before the application handles it and closes the windows.
    // With the flag set in time FormCloseQuery agrees; otherwise hiding in the tray would refuse
    // the close and stop the quit. The event itself is passed on.
    if (watched == qApp && event->type() == QEvent::Quit)
        m_endingRun = true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainFrm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // What ended while the window was away shows in the list now.
    m_notices->Clear();
    // Centred on the first show only, so a window that comes back from the tray is not moved. On a
    // work area of 1920 x 1080 starting at 0, 0, a window of 602 x 510 goes to x = 959 - 300 = 659
    // and y = 539 - 254 = 285.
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
