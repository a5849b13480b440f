/*
 * Builds the tabbed options dialog and carries values between its controls and Settings.
 * ShowValues writes settings into the controls, Edited reads the controls back into a copy of the
 * settings, and closeEvent decides whether that copy is stored or dropped. The tick for starting
 * with the desktop travels apart from SettingValues, through AutoStart and an extra argument of
 * Store. A skin choice is applied at once, while the other edits wait for OK. The yt-dlp and Deno
 * buttons work through the ToolUpdates object handed over by SetToolUpdates and are disabled while
 * there is none; their results come back later by signal.
 */
#include "settings/forms/options_frm.h"

#include "platform/accessible_names.h"
#include "converter/output_kinds.h"
#include "platform/file_pickers.h"
#include "platform/key_release_actions.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "resolve/name_template.h"
#include "resolve/ytdlp.h"
#include "settings/forms/remote_page.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavio {

namespace {

// Makes a list whose row numbers are the values the settings keep: ShowValues selects by number
// and Edited reads the number back. Reordering the items of a list therefore changes what an
// already stored value means. An empty list ends at -1, which Edited treats as no choice.
QComboBox *ChoiceBox(const QString &name, const QStringList &items, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setCurrentIndex(items.isEmpty() ? -1 : 0);
    return box;
}

// A read-only folder field with its "..." picker button.
QWidget *FolderRow(QLineEdit *&edit, const QString &editName, QToolButton *&button, const QString &buttonName,
                   QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The edit and button arguments are references to the dialog's member pointers, so the members
    // are set here, before the caller can use them for labels and names. The row is the parent of
    // both widgets and deletes them with itself.
    edit = new QLineEdit(row);
    edit->setObjectName(editName);
    edit->setReadOnly(true);
    button = new QToolButton(row);
    button->setObjectName(buttonName);
    button->setText(QStringLiteral("..."));
    layout->addWidget(edit);
    layout->addWidget(button);
    return row;
}

}  // namespace

// The order here matters. CreateControls sets the member pointers that everything after it uses,
// and the first ShowValues runs before the signals of the buttons and fields are connected.
TOptionsFrm::TOptionsFrm(Settings &settings, const QStringList &skinNames, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_keys(new KeyReleaseActions(this)),
      m_ytdlpProbe(new YtdlpVersionProbe(this))
{
    setObjectName(QStringLiteral("OptionsFrm"));
    setWindowTitle(QStringLiteral("Kavio - Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    CreateControls(skinNames);
    // Inverting an empty key set gives a set with each bit on, so no test in ShowValues is skipped
    // and the controls are filled from the settings in force.
    ShowValues(m_settings.Values(), ~Settings::Keys());
    // Settings in force that change show here; an edit of a setting that
    // did not change stays.
    connect(&m_settings, &Settings::changed, this,
            [this](Settings::Keys keys) { ShowValues(m_settings.Values(), keys); });

    connect(btnOk, &QPushButton::clicked, this, &TOptionsFrm::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TOptionsFrm::btnCancelClick);
    connect(btnHelp, &QPushButton::clicked, this, &TOptionsFrm::btnHelpClick);
    connect(spdBtnBrowse, &QToolButton::clicked, this, &TOptionsFrm::spdBtnBrowseClick);
    connect(btnConvertFolderBrowse, &QToolButton::clicked, this, &TOptionsFrm::btnConvertFolderBrowseClick);
    connect(btnYtdlpBrowse, &QToolButton::clicked, this, &TOptionsFrm::btnYtdlpBrowseClick);
    connect(btnYtdlpUpdate, &QPushButton::clicked, this, &TOptionsFrm::btnYtdlpUpdateClick);
    connect(btnYtdlpPrevious, &QPushButton::clicked, this, &TOptionsFrm::btnYtdlpPreviousClick);
    connect(btnInstallDeno, &QPushButton::clicked, this, &TOptionsFrm::btnInstallDenoClick);
    // editingFinished comes on Enter or when the field loses focus, not on each letter, so a
    // half-typed path does not start a probe.
    connect(edtYtdlpPath, &QLineEdit::editingFinished, this, &TOptionsFrm::edtYtdlpPathExit);
    // The probe answers later, so the copy is chosen from the field's text at that moment. The
    // program and version the probe found then replace those two fields of the copy, and today's
    // date goes along for the description.
    connect(m_ytdlpProbe, &YtdlpVersionProbe::Found, this, [this](const QString &program, const QString &version) {
        YtdlpCopy copy = YtdlpCopies::Process().Choose(edtYtdlpPath->text());
        copy.Program = program;
        copy.Version = version;
        lblYtdlpVersion->setText(DescribeYtdlp(copy, QDate::currentDate()));
    });
    connect(m_ytdlpProbe, &YtdlpVersionProbe::NotFound, this,
            [this](const QString &why) { lblYtdlpVersion->setText(QStringLiteral("No yt-dlp: ") + why); });
    // activated comes from the user only; the program's own selections are no preview.
    connect(cbSkin, &QComboBox::activated, this, &TOptionsFrm::cbSkinChange);

    // Escape goes through close() and so reaches closeEvent, where the edits are stored or put
    // back. Hiding the dialog directly would skip that step.
    m_keys->On({this, edtSavePath, edtConverterPath, cbStatus, cbSize, cbGetFrom, cbAutoAddUrl, cbWatchClipboard,
                cbAutoStartup, cbStartHidden, cbConvertAfterDownload, cbUseYtdlp, edtYtdlpPath, cbKeepYtdlpUpdated,
                cbYtdlpChannel, cbQuality, cbCookies,
                sbMaxRunning, cbLimitSpeed, sbSpeedLimit, sbConnections, RemotePage->cbRemoteEnabled,
                RemotePage->edtRemoteAddress, RemotePage->sbRemotePort, RemotePage->edtRemotePassword,
                RemotePage->edtRemoteCertificate, RemotePage->edtRemoteKey, edtNameTemplate, edtSubtitleLanguages,
                cbAutoCaptions, cbSubtitlesIn, cbEmbedMetadata, cbEmbedThumbnail, cbEmbedChapters, cbSponsorSegments},
               {Qt::Key_Escape}, [this] { close(); });
    m_keys->On({edtSavePath}, KeyReleaseActions::EnterKeys, [this] { spdBtnBrowseClick(); });
    m_keys->On({edtConverterPath}, KeyReleaseActions::EnterKeys, [this] { btnConvertFolderBrowseClick(); });
}

// Creates the pages in the order of their tabs, which is also the numbering ExecOnPage uses. The
// pages start without a parent and belong to the tab widget once addTab has taken them. Object
// names repeat the member names, so a control can be found by the same word in the code and in the
// widget tree.
void TOptionsFrm::CreateControls(const QStringList &skinNames)
{
    PageControl = new QTabWidget(this);

    // General
    auto *general = new QWidget;
    auto *skins = new QGroupBox(QStringLiteral(" Skins "), general);
    auto *skinsLayout = new QVBoxLayout(skins);
    auto *lblChooseSkin = new QLabel(QStringLiteral("Choose Available Skin"), skins);
    lblChooseSkin->setObjectName(QStringLiteral("lblChooseSkin"));
    cbSkin = ChoiceBox(QStringLiteral("cbSkin"), skinNames, skins);
    LabelFor(lblChooseSkin, cbSkin);
    skinsLayout->addWidget(lblChooseSkin);
    skinsLayout->addWidget(cbSkin);
    auto *autoStart = new QGroupBox(QStringLiteral(" AutoStartUp "), general);
    auto *autoStartLayout = new QVBoxLayout(autoStart);
    cbAutoStartup = new QCheckBox(QStringLiteral("Start Kavio on Windows Startup"), autoStart);
    cbAutoStartup->setObjectName(QStringLiteral("cbAutoStartup"));
    autoStartLayout->addWidget(cbAutoStartup);
    cbStartHidden = new QCheckBox(QStringLiteral("Start hidden in the tray"), autoStart);
    cbStartHidden->setObjectName(QStringLiteral("cbStartHidden"));
    autoStartLayout->addWidget(cbStartHidden);
    // toggled is sent only when the tick changes. FormShow therefore also sets the enabled state
    // itself, for the case where the tick already had the right value.
    connect(cbAutoStartup, &QCheckBox::toggled, cbStartHidden, &QWidget::setEnabled);
    auto *generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(skins);
    generalLayout->addWidget(autoStart);
    generalLayout->addStretch();
    PageControl->addTab(general, QStringLiteral(" General "));

    // Downloader
    auto *downloader = new QWidget;
    auto *dirs = new QGroupBox(QStringLiteral(" Directories "), downloader);
    auto *dirsLayout = new QVBoxLayout(dirs);
    auto *lblSaveTo = new QLabel(QStringLiteral("Main Downloads Folder"), dirs);
    lblSaveTo->setObjectName(QStringLiteral("lblSaveTo"));
    dirsLayout->addWidget(lblSaveTo);
    dirsLayout->addWidget(FolderRow(edtSavePath, QStringLiteral("edtSavePath"), spdBtnBrowse,
                                    QStringLiteral("spdBtnBrowse"), dirs));
    LabelFor(lblSaveTo, edtSavePath);
    // The button shows nothing but three dots, so its purpose is given in words here.
    Name(spdBtnBrowse, QStringLiteral("Choose the downloads folder"));
    auto *process = new QGroupBox(QStringLiteral(" Downloading Process "), downloader);
    auto *processLayout = new QFormLayout(process);
    cbStatus = ChoiceBox(QStringLiteral("cbStatus"),
                         {QStringLiteral("%   - Percents"), QStringLiteral("KB - KilloBytes"),
                          QStringLiteral("MB - MegaBytes")},
                         process);
    // The row numbers differ from those of cbStatus: megabytes are row 1 here but row 2 there,
    // because that list begins with percents. The two settings cannot share a number.
    cbSize = ChoiceBox(QStringLiteral("cbSize"),
                       {QStringLiteral("KilloBytes    - KB"), QStringLiteral("MegaBytes - MB")}, process);
    cbGetFrom = ChoiceBox(QStringLiteral("cbGetFrom"),
                          {QStringLiteral("Host Name"), QStringLiteral("Full URL"), QStringLiteral("Video ID")},
                          process);
    // Captures the group and its layout, so each call needs just the label's object name, its
    // caption and the list. The list must exist already, since the label is tied to it at once.
    const auto addRow = [process, processLayout](const QString &name, const QString &caption, QComboBox *box) {
        auto *label = new QLabel(caption, process);
        label->setObjectName(name);
        processLayout->addRow(label, box);
        LabelFor(label, box);
    };
    addRow(QStringLiteral("lblShowStatus"), QStringLiteral("Show Status As"), cbStatus);
    addRow(QStringLiteral("lblSize"), QStringLiteral("Show Full Size As"), cbSize);
    addRow(QStringLiteral("lblGetFrom"), QStringLiteral("Show Get From"), cbGetFrom);
    auto *clipboard = new QGroupBox(QStringLiteral(" Clipboard "), downloader);
    auto *clipboardLayout = new QVBoxLayout(clipboard);
    cbAutoAddUrl = new QCheckBox(QStringLiteral("Check for video link in the Windows clipboard and  add it "), clipboard);
    cbAutoAddUrl->setObjectName(QStringLiteral("cbAutoAddUrl"));
    clipboardLayout->addWidget(cbAutoAddUrl);
    cbWatchClipboard = new QCheckBox(QStringLiteral("Offer video links copied anywhere in a notification"), clipboard);
    cbWatchClipboard->setObjectName(QStringLiteral("cbWatchClipboard"));
    clipboardLayout->addWidget(cbWatchClipboard);
    // Pages of sites no rule of Kavio's reads, and how yt-dlp reads them.
    auto *ytdlp = new QGroupBox(QStringLiteral(" Other Sites "), downloader);
    auto *ytdlpLayout = new QFormLayout(ytdlp);
    cbUseYtdlp = new QCheckBox(QStringLiteral("Read the pages no rule knows with yt-dlp"), ytdlp);
    cbUseYtdlp->setObjectName(QStringLiteral("cbUseYtdlp"));
    ytdlpLayout->addRow(cbUseYtdlp);
    auto *programRow = new QWidget(ytdlp);
    auto *programLayout = new QHBoxLayout(programRow);
    programLayout->setContentsMargins(0, 0, 0, 0);
    edtYtdlpPath = new QLineEdit(programRow);
    edtYtdlpPath->setObjectName(QStringLiteral("edtYtdlpPath"));
    edtYtdlpPath->setPlaceholderText(QStringLiteral("Kavio's own copy, else the first yt-dlp on PATH"));
    btnYtdlpBrowse = new QToolButton(programRow);
    btnYtdlpBrowse->setObjectName(QStringLiteral("btnYtdlpBrowse"));
    btnYtdlpBrowse->setText(QStringLiteral("..."));
    programLayout->addWidget(edtYtdlpPath);
    programLayout->addWidget(btnYtdlpBrowse);
    auto *lblYtdlpPath = new QLabel(QStringLiteral("yt-dlp program"), ytdlp);
    lblYtdlpPath->setObjectName(QStringLiteral("lblYtdlpPath"));
    ytdlpLayout->addRow(lblYtdlpPath, programRow);
    // The form row holds a container with the field and its button. The label is tied to the field
    // inside it, since the container itself takes no input.
    LabelFor(lblYtdlpPath, edtYtdlpPath);
    Name(btnYtdlpBrowse, QStringLiteral("Choose the yt-dlp program"));
    lblYtdlpVersion = new QLabel(ytdlp);
    lblYtdlpVersion->setObjectName(QStringLiteral("lblYtdlpVersion"));
    // A QLabel otherwise guesses whether its text is rich text. The words shown here include a
    // program path or an error, where a < should appear as it is and not be read as markup.
    lblYtdlpVersion->setTextFormat(Qt::PlainText);
    ytdlpLayout->addRow(QString(), lblYtdlpVersion);
    // Kavio's own copy: kept current by the channel chosen, or put back a step.
    auto *updatesRow = new QWidget(ytdlp);
    auto *updatesLayout = new QHBoxLayout(updatesRow);
    updatesLayout->setContentsMargins(0, 0, 0, 0);
    cbKeepYtdlpUpdated = new QCheckBox(QStringLiteral("Keep yt-dlp up to date"), updatesRow);
    cbKeepYtdlpUpdated->setObjectName(QStringLiteral("cbKeepYtdlpUpdated"));
    // Stable is stored as 0 and Nightly as 1. The update button reads this row through Edited too,
    // so the choice counts for a manual update before OK is pressed.
    cbYtdlpChannel = ChoiceBox(QStringLiteral("cbYtdlpChannel"), {QStringLiteral("Stable"), QStringLiteral("Nightly")},
                               updatesRow);
    // A label beside the choice names it for screen readers (its buddy).
    auto *lblYtdlpChannel = new QLabel(QStringLiteral("Channel"), updatesRow);
    lblYtdlpChannel->setObjectName(QStringLiteral("lblYtdlpChannel"));
    LabelFor(lblYtdlpChannel, cbYtdlpChannel);
    updatesLayout->addWidget(cbKeepYtdlpUpdated);
    updatesLayout->addStretch();
    updatesLayout->addWidget(lblYtdlpChannel);
    updatesLayout->addWidget(cbYtdlpChannel);
    auto *lblYtdlpUpdates = new QLabel(QStringLiteral("Updates"), ytdlp);
    lblYtdlpUpdates->setObjectName(QStringLiteral("lblYtdlpUpdates"));
    ytdlpLayout->addRow(lblYtdlpUpdates, updatesRow);
    auto *updateButtons = new QWidget(ytdlp);
    auto *updateButtonsLayout = new QHBoxLayout(updateButtons);
    updateButtonsLayout->setContentsMargins(0, 0, 0, 0);
    btnYtdlpUpdate = new QPushButton(QStringLiteral("Update now"), updateButtons);
    btnYtdlpUpdate->setObjectName(QStringLiteral("btnYtdlpUpdate"));
    btnYtdlpPrevious = new QPushButton(QStringLiteral("Use the previous version"), updateButtons);
    btnYtdlpPrevious->setObjectName(QStringLiteral("btnYtdlpPrevious"));
    updateButtonsLayout->addWidget(btnYtdlpUpdate);
    updateButtonsLayout->addWidget(btnYtdlpPrevious);
    updateButtonsLayout->addStretch();
    ytdlpLayout->addRow(QString(), updateButtons);
    lblYtdlpUpdate = new QLabel(ytdlp);
    lblYtdlpUpdate->setObjectName(QStringLiteral("lblYtdlpUpdate"));
    lblYtdlpUpdate->setTextFormat(Qt::PlainText);
    lblYtdlpUpdate->setWordWrap(true);
    // Hidden until ShowUpdateLine has something to say, so that an empty line takes no room in the
    // form.
    lblYtdlpUpdate->hide();
    ytdlpLayout->addRow(QString(), lblYtdlpUpdate);
    auto *runtimeRow = new QWidget(ytdlp);
    auto *runtimeLayout = new QHBoxLayout(runtimeRow);
    runtimeLayout->setContentsMargins(0, 0, 0, 0);
    lblJsRuntime = new QLabel(runtimeRow);
    lblJsRuntime->setObjectName(QStringLiteral("lblJsRuntime"));
    lblJsRuntime->setTextFormat(Qt::PlainText);
    lblJsRuntime->setWordWrap(true);
    btnInstallDeno = new QPushButton(QStringLiteral("Install Deno"), runtimeRow);
    btnInstallDeno->setObjectName(QStringLiteral("btnInstallDeno"));
    // Stays hidden until a RuntimeFound signal reports a runtime that is not usable; the handler
    // in SetToolUpdates switches it either way.
    btnInstallDeno->hide();
    // The stretch factor gives the label the spare width of the row, so that its wrapped text does
    // not break into more lines than needed.
    runtimeLayout->addWidget(lblJsRuntime, 1);
    runtimeLayout->addWidget(btnInstallDeno);
    auto *lblJsRuntimeCaption = new QLabel(QStringLiteral("JavaScript runtime"), ytdlp);
    lblJsRuntimeCaption->setObjectName(QStringLiteral("lblJsRuntimeCaption"));
    ytdlpLayout->addRow(lblJsRuntimeCaption, runtimeRow);
    // The row is the stored value: "Up to 1080p" is 2 and "Sound only (MP3)" is 6. A new choice
    // can go at the end without shifting the stored ones.
    cbQuality = ChoiceBox(QStringLiteral("cbQuality"),
                          {QStringLiteral("Best"), QStringLiteral("Up to 2160p"), QStringLiteral("Up to 1080p"),
                           QStringLiteral("Up to 720p"), QStringLiteral("Up to 480p"),
                           QStringLiteral("Sound only (M4A)"), QStringLiteral("Sound only (MP3)")},
                          ytdlp);
    cbCookies = ChoiceBox(QStringLiteral("cbCookies"),
                          {QStringLiteral("None"), QStringLiteral("Firefox"), QStringLiteral("Chromium"),
                           QStringLiteral("Chrome")},
                          ytdlp);
    auto *lblQuality = new QLabel(QStringLiteral("Video quality"), ytdlp);
    lblQuality->setObjectName(QStringLiteral("lblQuality"));
    ytdlpLayout->addRow(lblQuality, cbQuality);
    LabelFor(lblQuality, cbQuality);
    auto *lblCookies = new QLabel(QStringLiteral("Cookies from browser"), ytdlp);
    lblCookies->setObjectName(QStringLiteral("lblCookies"));
    ytdlpLayout->addRow(lblCookies, cbCookies);
    LabelFor(lblCookies, cbCookies);

    // How much of the machine and the line the downloads take together.
    auto *limits = new QGroupBox(QStringLiteral(" Limits "), downloader);
    auto *limitsLayout = new QFormLayout(limits);
    sbMaxRunning = new QSpinBox(limits);
    sbMaxRunning->setObjectName(QStringLiteral("sbMaxRunning"));
    // A spin box shows its special text in place of its minimum. The range must therefore start at
    // 0 for "no limit" to appear, and 0 is what gets stored for it.
    sbMaxRunning->setRange(0, MaxRunningDownloadsHighest);
    sbMaxRunning->setSpecialValueText(QStringLiteral("no limit"));
    auto *lblMaxRunning = new QLabel(QStringLiteral("Maximum running downloads"), limits);
    lblMaxRunning->setObjectName(QStringLiteral("lblMaxRunning"));
    limitsLayout->addRow(lblMaxRunning, sbMaxRunning);
    LabelFor(lblMaxRunning, sbMaxRunning);
    cbLimitSpeed = new QCheckBox(QStringLiteral("Limit the total speed to"), limits);
    cbLimitSpeed->setObjectName(QStringLiteral("cbLimitSpeed"));
    sbSpeedLimit = new QSpinBox(limits);
    sbSpeedLimit->setObjectName(QStringLiteral("sbSpeedLimit"));
    // Starts at 1 because having no limit is expressed by the tick beside it and not by a zero,
    // unlike the box for running downloads above.
    sbSpeedLimit->setRange(1, SpeedLimitKBpsHighest);
    sbSpeedLimit->setSuffix(QStringLiteral(" KB/s"));
    sbSpeedLimit->setGroupSeparatorShown(true);
    limitsLayout->addRow(cbLimitSpeed, sbSpeedLimit);
    Name(sbSpeedLimit, QStringLiteral("Total speed limit in KB/s"));
    // Covers the user's clicks. ShowValues sets the same state itself, because a tick that does
    // not change sends no signal.
    connect(cbLimitSpeed, &QCheckBox::toggled, sbSpeedLimit, &QWidget::setEnabled);
    sbConnections = new QSpinBox(limits);
    sbConnections->setObjectName(QStringLiteral("sbConnections"));
    sbConnections->setRange(1, ConnectionsPerDownloadHighest);
    auto *lblConnections = new QLabel(QStringLiteral("Connections per download"), limits);
    lblConnections->setObjectName(QStringLiteral("lblConnections"));
    limitsLayout->addRow(lblConnections, sbConnections);
    LabelFor(lblConnections, sbConnections);

    auto *downloaderLayout = new QVBoxLayout(downloader);
    downloaderLayout->addWidget(dirs);
    downloaderLayout->addWidget(process);
    downloaderLayout->addWidget(clipboard);
    downloaderLayout->addWidget(ytdlp);
    downloaderLayout->addWidget(limits);
    downloaderLayout->addStretch();
    PageControl->addTab(downloader, QStringLiteral(" Downloader "));

    // Converter
    auto *converter = new QWidget;
    auto *convDirs = new QGroupBox(QStringLiteral(" Directories "), converter);
    auto *convDirsLayout = new QVBoxLayout(convDirs);
    auto *lblConverterPath = new QLabel(QStringLiteral("Main Folder Of Converted Video"), convDirs);
    lblConverterPath->setObjectName(QStringLiteral("lblConverterPath"));
    convDirsLayout->addWidget(lblConverterPath);
    convDirsLayout->addWidget(FolderRow(edtConverterPath, QStringLiteral("edtConverterPath"), btnConvertFolderBrowse,
                                        QStringLiteral("btnConvertFolderBrowse"), convDirs));
    LabelFor(lblConverterPath, edtConverterPath);
    Name(btnConvertFolderBrowse, QStringLiteral("Choose the folder of converted video"));
    auto *afterDownload = new QGroupBox(QStringLiteral(" After Download "), converter);
    auto *afterDownloadLayout = new QFormLayout(afterDownload);
    // The settings and the converter each have their own count of kinds. If one grows without the
    // other the build stops here, before a stored number could point past the list or miss its
    // last kinds.
    static_assert(ConvertKindChoices == OutputKindCount);
    // The extra first row shifts the kinds by one: row 0 is "none" and is stored as -1, kind 0
    // stands in row 1, and kind 2 in row 3. ShowValues adds the one and Edited takes it away, so
    // the three places must change together.
    QStringList kinds{QStringLiteral("none")};
    for (int kind = 0; kind < OutputKindCount; ++kind)
        kinds << QString::fromLatin1(KindInfo(kind).Caption);
    cbConvertAfterDownload = ChoiceBox(QStringLiteral("cbConvertAfterDownload"), kinds, afterDownload);
    auto *lblConvertAfterDownload = new QLabel(QStringLiteral("Convert each finished download to"), afterDownload);
    lblConvertAfterDownload->setObjectName(QStringLiteral("lblConvertAfterDownload"));
    afterDownloadLayout->addRow(lblConvertAfterDownload, cbConvertAfterDownload);
    LabelFor(lblConvertAfterDownload, cbConvertAfterDownload);
    auto *converterLayout = new QVBoxLayout(converter);
    converterLayout->addWidget(convDirs);
    converterLayout->addWidget(afterDownload);
    converterLayout->addStretch();
    PageControl->addTab(converter, QStringLiteral(" Converter "));
    // This page fills and reads its own controls. The dialog hands it the values in ShowValues and
    // Edited, and reaches into its fields just for the Escape key.
    RemotePage = new TRemotePage;
    PageControl->addTab(RemotePage, QStringLiteral(" Remote "));

    // Queue: when and how the added rows download.
    auto *queue = new QWidget;
    auto *starting = new QGroupBox(QStringLiteral(" Starting "), queue);
    auto *startingLayout = new QVBoxLayout(starting);
    cbStartOnAdd = new QCheckBox(QStringLiteral("Start downloads as soon as they are added"), starting);
    cbStartOnAdd->setObjectName(QStringLiteral("cbStartOnAdd"));
    startingLayout->addWidget(cbStartOnAdd);
    // Sites that block too many requests are asked less and more slowly.
    auto *politeness = new QGroupBox(QStringLiteral(" Each Site "), queue);
    auto *politenessLayout = new QFormLayout(politeness);
    sbPerSite = new QSpinBox(politeness);
    sbPerSite->setObjectName(QStringLiteral("sbPerSite"));
    // As with the running downloads, 0 is the minimum so that the special text can stand for it.
    sbPerSite->setRange(0, PerSiteLimitHighest);
    sbPerSite->setSpecialValueText(QStringLiteral("no limit"));
    auto *lblPerSite = new QLabel(QStringLiteral("At most this many downloads from one site at once"), politeness);
    lblPerSite->setObjectName(QStringLiteral("lblPerSite"));
    politenessLayout->addRow(lblPerSite, sbPerSite);
    LabelFor(lblPerSite, sbPerSite);
    sbSiteWait = new QSpinBox(politeness);
    sbSiteWait->setObjectName(QStringLiteral("sbSiteWait"));
    sbSiteWait->setRange(0, SiteWaitSecondsHighest);
    sbSiteWait->setSuffix(QStringLiteral(" s"));
    auto *lblSiteWait = new QLabel(QStringLiteral("Wait between downloads from one site"), politeness);
    lblSiteWait->setObjectName(QStringLiteral("lblSiteWait"));
    politenessLayout->addRow(lblSiteWait, sbSiteWait);
    LabelFor(lblSiteWait, sbSiteWait);
    // With a wait of 10 s, the words of this note mean a pause between 10 and 15 s.
    auto *lblSiteWaitNote = new QLabel(QStringLiteral("A random part of up to half as much again is added."),
                                       politeness);
    lblSiteWaitNote->setObjectName(QStringLiteral("lblSiteWaitNote"));
    politenessLayout->addRow(lblSiteWaitNote);
    // Downloads only at the hours the line is free.
    auto *schedule = new QGroupBox(QStringLiteral(" Schedule "), queue);
    auto *scheduleLayout = new QHBoxLayout(schedule);
    cbSchedule = new QCheckBox(QStringLiteral("Download only between"), schedule);
    cbSchedule->setObjectName(QStringLiteral("cbSchedule"));
    edtScheduleFrom = new QTimeEdit(schedule);
    edtScheduleFrom->setObjectName(QStringLiteral("edtScheduleFrom"));
    // Hours and minutes are what ShowValues parses and Edited writes, so the fields show exactly
    // the part of the time that is kept.
    edtScheduleFrom->setDisplayFormat(QStringLiteral("HH:mm"));
    Name(edtScheduleFrom, QStringLiteral("Downloads begin at"));
    auto *lblScheduleAnd = new QLabel(QStringLiteral("and"), schedule);
    lblScheduleAnd->setObjectName(QStringLiteral("lblScheduleAnd"));
    edtScheduleTo = new QTimeEdit(schedule);
    edtScheduleTo->setObjectName(QStringLiteral("edtScheduleTo"));
    edtScheduleTo->setDisplayFormat(QStringLiteral("HH:mm"));
    Name(edtScheduleTo, QStringLiteral("Downloads end at"));
    scheduleLayout->addWidget(cbSchedule);
    scheduleLayout->addWidget(edtScheduleFrom);
    scheduleLayout->addWidget(lblScheduleAnd);
    scheduleLayout->addWidget(edtScheduleTo);
    scheduleLayout->addStretch();
    // Both times follow the tick. ShowValues repeats this by hand for a tick that stays as it was
    // and so sends nothing.
    for (QTimeEdit *edit : {edtScheduleFrom, edtScheduleTo})
        connect(cbSchedule, &QCheckBox::toggled, edit, &QWidget::setEnabled);
    auto *queueLayout = new QVBoxLayout(queue);
    queueLayout->addWidget(starting);
    queueLayout->addWidget(politeness);
    queueLayout->addWidget(schedule);
    queueLayout->addStretch();
    PageControl->addTab(queue, QStringLiteral(" Queue "));
    // The page is kept in a member because closeEvent brings it to the front when one of its text
    // fields does not pass the check.
    m_filesPage = CreateFilesPage();
    PageControl->addTab(m_filesPage, QStringLiteral(" Files "));

    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter in a folder field runs its picker; no button takes it over.
    for (QPushButton *button : {btnHelp, btnOk, btnCancel, btnYtdlpUpdate, btnYtdlpPrevious, btnInstallDeno}) {
        // Push buttons inside a QDialog are auto-default unless told otherwise, so clearing the
        // default flag alone would still let Enter press one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    // The dialog is held at the size its contents ask for, and the user cannot resize it. It grows
    // and shrinks by itself when the update line or the Deno button is shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Builds the page of names, subtitles and embedding and returns it without a parent; addTab in
// CreateControls takes it over. The two free text fields on it, the name template and the
// languages, are the ones EditedProblem checks before a save.
QWidget *TOptionsFrm::CreateFilesPage()
{
    auto *files = new QWidget;
    auto *naming = new QGroupBox(QStringLiteral(" Names "), files);
    auto *namingLayout = new QFormLayout(naming);
    edtNameTemplate = new QLineEdit(naming);
    edtNameTemplate->setObjectName(QStringLiteral("edtNameTemplate"));
    auto *lblNameTemplate = new QLabel(QStringLiteral("Name new files"), naming);
    namingLayout->addRow(lblNameTemplate, edtNameTemplate);
    LabelFor(lblNameTemplate, edtNameTemplate);
    auto *lblNameFields = new QLabel(
        QStringLiteral("when the name is left empty: {title}, {id}, {site}, {date}, {height}"), naming);
    lblNameFields->setObjectName(QStringLiteral("lblNameFields"));
    namingLayout->addRow(QString(), lblNameFields);

    auto *subtitles = new QGroupBox(QStringLiteral(" Subtitles "), files);
    auto *subtitlesLayout = new QFormLayout(subtitles);
    edtSubtitleLanguages = new QLineEdit(subtitles);
    edtSubtitleLanguages->setObjectName(QStringLiteral("edtSubtitleLanguages"));
    edtSubtitleLanguages->setPlaceholderText(QStringLiteral("none; en,de or all"));
    auto *lblSubtitleLanguages = new QLabel(QStringLiteral("Languages"), subtitles);
    subtitlesLayout->addRow(lblSubtitleLanguages, edtSubtitleLanguages);
    LabelFor(lblSubtitleLanguages, edtSubtitleLanguages);
    // The rows stand the other way round from the flag they set: row 0, "in the video", is
    // EmbedSubtitles true, and row 1 is false.
    cbSubtitlesIn = ChoiceBox(QStringLiteral("cbSubtitlesIn"),
                              {QStringLiteral("in the video"), QStringLiteral("beside it (SRT)")}, subtitles);
    auto *lblSubtitlesIn = new QLabel(QStringLiteral("Keep them"), subtitles);
    subtitlesLayout->addRow(lblSubtitlesIn, cbSubtitlesIn);
    LabelFor(lblSubtitlesIn, cbSubtitlesIn);
    cbAutoCaptions = new QCheckBox(QStringLiteral("Automatic captions too"), subtitles);
    cbAutoCaptions->setObjectName(QStringLiteral("cbAutoCaptions"));
    subtitlesLayout->addRow(QString(), cbAutoCaptions);

    auto *embed = new QGroupBox(QStringLiteral(" Embed in the video "), files);
    auto *embedLayout = new QVBoxLayout(embed);
    // The box comes in as a reference to a member pointer, so each call both creates the tick and
    // sets the member that ShowValues and Edited use.
    const auto check = [embed, embedLayout](QCheckBox *&box, const char *name, const QString &caption) {
        box = new QCheckBox(caption, embed);
        box->setObjectName(QLatin1String(name));
        embedLayout->addWidget(box);
    };
    check(cbEmbedMetadata, "cbEmbedMetadata", QStringLiteral("Title, date, description and uploader"));
    check(cbEmbedThumbnail, "cbEmbedThumbnail", QStringLiteral("The thumbnail, as cover art"));
    check(cbEmbedChapters, "cbEmbedChapters", QStringLiteral("Chapters"));
    auto *sponsorRow = new QFormLayout;
    // Stored by row: 0 leaves the segments, 1 marks them and 2 cuts them out.
    cbSponsorSegments = ChoiceBox(QStringLiteral("cbSponsorSegments"),
                                  {QStringLiteral("leave them"), QStringLiteral("mark them as chapters"),
                                   QStringLiteral("cut them out")},
                                  embed);
    auto *lblSponsorSegments = new QLabel(QStringLiteral("Sponsor segments"), embed);
    sponsorRow->addRow(lblSponsorSegments, cbSponsorSegments);
    LabelFor(lblSponsorSegments, cbSponsorSegments);
    embedLayout->addLayout(sponsorRow);
    auto *lblThroughYtdlp = new QLabel(QStringLiteral("Subtitles and what goes into the video come through yt-dlp; a page's "
                                                      "own subtitles also beside a video Kavio fetches itself."),
                                       files);
    lblThroughYtdlp->setObjectName(QStringLiteral("lblThroughYtdlp"));
    lblThroughYtdlp->setWordWrap(true);

    auto *layout = new QVBoxLayout(files);
    layout->addWidget(naming);
    layout->addWidget(subtitles);
    layout->addWidget(embed);
    layout->addWidget(lblThroughYtdlp);
    layout->addStretch();
    return files;
}

// Returns the words for the first problem found, or an empty string when the fields can be stored.
// closeEvent calls it before the save, because Edited checks nothing and would quietly turn an
// unreadable language list into an empty one.
QString TOptionsFrm::EditedProblem() const
{
    QString problem;
    if (!IsNameTemplate(edtNameTemplate->text(), &problem))
        return problem;
    // A field left blank is valid and means no subtitles, so the list is parsed only when
    // something remains after trimming. The trimmed text is also what the message quotes.
    const QString languages = edtSubtitleLanguages->text().trimmed();
    if (!languages.isEmpty() && !SubtitleLanguageList(languages))
        return QStringLiteral("The subtitle languages are codes such as en,de, or all, not \"%1\"").arg(languages);
    return {};
}

// Writes to the controls whose key is in the set and leaves the others alone, so unsaved edits
// elsewhere survive a change that comes in from Settings. The constructor and a cancelled close
// pass a full set. The tick for starting with the desktop is not among the values; FormShow and
// closeEvent set it.
void TOptionsFrm::ShowValues(const SettingValues &values, Settings::Keys keys)
{
    if (keys & Settings::StatusAs)
        cbStatus->setCurrentIndex(values.StatusAs);
    if (keys & Settings::SizeAs)
        cbSize->setCurrentIndex(values.SizeAs);
    if (keys & Settings::GetFrom)
        cbGetFrom->setCurrentIndex(values.GetFrom);
    if (keys & Settings::UrlInClipboard)
        cbAutoAddUrl->setChecked(values.UrlInClipboard);
    if (keys & Settings::WatchClipboard)
        cbWatchClipboard->setChecked(values.WatchClipboard);
    if (keys & Settings::DownloadsFolder)
        edtSavePath->setText(values.DownloadsFolder);
    if (keys & Settings::ConverterFolder)
        edtConverterPath->setText(values.ConverterFolder);
    if (keys & Settings::MainSkinIndex)
        cbSkin->setCurrentIndex(values.MainSkinIndex);
    // The stored -1 for "none" becomes row 0, and a stored kind 2 becomes row 3.
    if (keys & Settings::ConvertAfterDownload)
        cbConvertAfterDownload->setCurrentIndex(values.ConvertAfterDownload + 1);
    if (keys & Settings::UseYtdlp)
        cbUseYtdlp->setChecked(values.UseYtdlp);
    if (keys & Settings::YtdlpProgram)
        edtYtdlpPath->setText(values.YtdlpProgram);
    if (keys & Settings::VideoQuality)
        cbQuality->setCurrentIndex(values.VideoQuality);
    if (keys & Settings::CookieBrowser)
        cbCookies->setCurrentIndex(values.CookieBrowser);
    if (keys & Settings::MaxRunningDownloads)
        sbMaxRunning->setValue(values.MaxRunningDownloads);
    // The state of the speed box is set here as well as by the toggled signal. When the box is
    // unticked already and the value is false, no signal comes, and the speed field would stay
    // enabled as it was created.
    if (keys & Settings::LimitSpeed) {
        cbLimitSpeed->setChecked(values.LimitSpeed);
        sbSpeedLimit->setEnabled(values.LimitSpeed);
    }
    if (keys & Settings::SpeedLimitKBps)
        sbSpeedLimit->setValue(values.SpeedLimitKBps);
    if (keys & Settings::ConnectionsPerDownload)
        sbConnections->setValue(values.ConnectionsPerDownload);
    if (keys & Settings::KeepYtdlpUpdated)
        cbKeepYtdlpUpdated->setChecked(values.KeepYtdlpUpdated);
    if (keys & Settings::YtdlpChannel)
        cbYtdlpChannel->setCurrentIndex(values.YtdlpChannel);
    if (keys & Settings::StartHidden)
        cbStartHidden->setChecked(values.StartHidden);
    if (keys & Settings::StartOnAdd)
        cbStartOnAdd->setChecked(values.StartOnAdd);
    // One key stands for both the limit and the wait, so a change to either refreshes the two
    // boxes together.
    if (keys & Settings::SitePacing)
        sbPerSite->setValue(values.PerSiteLimit);
    if (keys & Settings::SitePacing)
        sbSiteWait->setValue(values.SiteWaitSeconds);
    if (keys & Settings::Schedule) {
        cbSchedule->setChecked(values.ScheduleOn);
        edtScheduleFrom->setEnabled(values.ScheduleOn);
        edtScheduleTo->setEnabled(values.ScheduleOn);
        // fromString gives an invalid time for empty or malformed text. The fields then show 22:00
        // and 06:00, and since Edited reads the fields, those times are what an OK stores, even
        // while the schedule is off.
        const QTime from = QTime::fromString(values.ScheduleFrom, QStringLiteral("HH:mm"));
        const QTime to = QTime::fromString(values.ScheduleTo, QStringLiteral("HH:mm"));
        edtScheduleFrom->setTime(from.isValid() ? from : QTime(22, 0));
        edtScheduleTo->setTime(to.isValid() ? to : QTime(6, 0));
    }
    if (keys & Settings::Remote)
        RemotePage->ShowValues(values);
    if (keys & Settings::NameTemplate)
        edtNameTemplate->setText(values.NameTemplate);
    // This one key covers the whole group of subtitle and embedding values. When it is reported,
    // unsaved edits in any of these controls are replaced, not just in the one that changed.
    if (keys & Settings::FileExtras) {
        edtSubtitleLanguages->setText(values.SubtitleLanguages);
        cbAutoCaptions->setChecked(values.AutomaticCaptions);
        cbSubtitlesIn->setCurrentIndex(values.EmbedSubtitles ? 0 : 1);
        cbEmbedMetadata->setChecked(values.EmbedMetadata);
        cbEmbedThumbnail->setChecked(values.EmbedThumbnail);
        cbEmbedChapters->setChecked(values.EmbedChapters);
        cbSponsorSegments->setCurrentIndex(values.SponsorSegments);
    }
}

// Reads the controls into a full set of values without storing or checking them. Besides the save,
// the skin preview, the cancel and the update button use it, so it must also cope with text that
// EditedProblem would refuse.
SettingValues TOptionsFrm::Edited() const
{
    // Starting from the values in force carries along whatever has no control here, and also gives
    // the lists without a selection a value to fall back on.
    SettingValues values = m_settings.Values();
    // A list with nothing selected leaves its setting as it is.
    const auto take = [](const QComboBox *box, int &value) {
        if (box->currentIndex() >= 0)
            value = box->currentIndex();
    };
    take(cbStatus, values.StatusAs);
    take(cbSize, values.SizeAs);
    take(cbGetFrom, values.GetFrom);
    values.UrlInClipboard = cbAutoAddUrl->isChecked();
    values.WatchClipboard = cbWatchClipboard->isChecked();
    values.StartOnAdd = cbStartOnAdd->isChecked();
    values.PerSiteLimit = sbPerSite->value();
    values.SiteWaitSeconds = sbSiteWait->value();
    values.ScheduleOn = cbSchedule->isChecked();
    values.ScheduleFrom = edtScheduleFrom->time().toString(QStringLiteral("HH:mm"));
    values.ScheduleTo = edtScheduleTo->time().toString(QStringLiteral("HH:mm"));
    values.DownloadsFolder = edtSavePath->text();
    values.ConverterFolder = edtConverterPath->text();
    take(cbSkin, values.MainSkinIndex);
    // Takes off the row for "none": row 0 gives -1 and row 3 gives kind 2. The test matters
    // because an unselected list, at -1, would otherwise yield -2, which is neither "none" nor a
    // kind.
    if (cbConvertAfterDownload->currentIndex() >= 0)
        values.ConvertAfterDownload = cbConvertAfterDownload->currentIndex() - 1;
    values.UseYtdlp = cbUseYtdlp->isChecked();
    values.YtdlpProgram = edtYtdlpPath->text().trimmed();
    take(cbQuality, values.VideoQuality);
    take(cbCookies, values.CookieBrowser);
    values.MaxRunningDownloads = sbMaxRunning->value();
    values.LimitSpeed = cbLimitSpeed->isChecked();
    // A disabled field still holds its number. With the limit unticked, a speed of 500 is kept
    // with the settings and is there again when the limit is switched back on.
    values.SpeedLimitKBps = sbSpeedLimit->value();
    values.ConnectionsPerDownload = sbConnections->value();
    values.KeepYtdlpUpdated = cbKeepYtdlpUpdated->isChecked();
    take(cbYtdlpChannel, values.YtdlpChannel);
    values.StartHidden = cbStartHidden->isChecked();
    RemotePage->Take(values);
    values.NameTemplate = edtNameTemplate->text().trimmed();
    // SubtitleLanguageList returns an optional. Text it cannot read becomes an empty string here;
    // on the way to a save, EditedProblem has already refused such text, so this matters for the
    // other callers.
    values.SubtitleLanguages = SubtitleLanguageList(edtSubtitleLanguages->text()).value_or(QString());
    values.AutomaticCaptions = cbAutoCaptions->isChecked();
    // Compared with row 1 and not with row 0, so a list with nothing selected counts as keeping
    // subtitles in the video.
    values.EmbedSubtitles = cbSubtitlesIn->currentIndex() != 1;
    values.EmbedMetadata = cbEmbedMetadata->isChecked();
    values.EmbedThumbnail = cbEmbedThumbnail->isChecked();
    values.EmbedChapters = cbEmbedChapters->isChecked();
    take(cbSponsorSegments, values.SponsorSegments);
    return values;
}

// Pages count from 0 in the order CreateControls adds them: 0 General, 1 Downloader, 2 Converter,
// 3 Remote, 4 Queue, 5 Files. The call returns once the dialog is done, which closeEvent brings
// about.
void TOptionsFrm::ExecOnPage(int page)
{
    PageControl->setCurrentIndex(page);
    exec();
}

// Spontaneous show events come from the window system, for instance when a minimized window is
// restored. Running FormShow for those would reread the autostart entry and lose a tick the user
// has not saved yet.
void TOptionsFrm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

// Brings up to date what Settings does not announce through its changed signal: the autostart
// entry, the yt-dlp in use, the state of the tool buttons and the JavaScript runtime. The other
// controls keep what ShowValues last gave them.
void TOptionsFrm::FormShow()
{
    m_okPressed = false;
    cbAutoStartup->setChecked(m_settings.AutoStart());
    // Set directly because setChecked sends no toggled signal when the tick already matches, as on
    // a first show with autostart off.
    cbStartHidden->setEnabled(cbAutoStartup->isChecked());
    // Nobody has left the field here; the call just starts a new probe, since the program may have
    // changed while the dialog was closed.
    edtYtdlpPathExit();
    ShowToolState();
    if (m_tools) {
        // The waiting text must be set before the search starts, so that it cannot overwrite an
        // answer. The answer comes through RuntimeFound.
        lblJsRuntime->setText(QStringLiteral("Looking for one..."));
        m_tools->FindRuntime();
    }
}

// Notes the choice and asks to close. The check and the save happen in closeEvent, which may
// refuse, so the dialog can still be open after this returns.
void TOptionsFrm::btnOkClick()
{
    m_okPressed = true;
    close();
}

void TOptionsFrm::btnCancelClick()
{
    m_okPressed = false;
    close();
}

// The one place where edits are kept or dropped, whichever way the close was asked for. With
// m_okPressed set it checks the fields and stores them, and a failure at either step ignores the
// event so the dialog stays. Otherwise it restores the stored values. Both ways that go through
// end in QDialog::done.
void TOptionsFrm::closeEvent(QCloseEvent *event)
{
    // A close event can also reach a dialog that is hidden already. Nothing is being edited then,
    // so it is accepted without storing or restoring a second time.
    if (!isVisible()) {
        event->accept();
        return;
    }
    if (m_okPressed) {
        if (const QString problem = EditedProblem(); !problem.isEmpty()) {
            // Cleared so that closing the window by its title bar after reading the message drops
            // the edits and does not count as another OK.
            m_okPressed = false;
            // Both fields that can fail the check are on this page, so it is shown first and the
            // user sees the field behind the message.
            PageControl->setCurrentWidget(m_filesPage);
            Messages().Show(problem, MessageBox::Information, MessageBox::Ok, this);
            event->ignore();
            return;
        }
        // Refused until the save is through: when the autostart entry cannot
        // be written, the failure is shown and the dialog stays open.
        if (!RunCommand([this] { m_settings.Store(Edited(), cbAutoStartup->isChecked()); })) {
            event->ignore();
            return;
        }
    } else {
        // Settings gets the edited values, puts the stored ones back and returns what to show. The
        // full key set rewrites the controls, because the same dialog may be shown again and must
        // not come up with the dropped edits.
        ShowValues(m_settings.PutStoredBack(Edited()), ~Settings::Keys());
        // The autostart tick is not part of the values just shown, so it is read again separately.
        cbAutoStartup->setChecked(m_settings.AutoStart());
    }
    event->accept();
    // Accepting the event does not by itself give exec() its result. done hides the dialog, ends
    // the loop that ExecOnPage waits in, and reports whether the edits were kept.
    QDialog::done(m_okPressed ? QDialog::Accepted : QDialog::Rejected);
}

// Hands over the edited values but names just the skin key, so the preview concerns the skin
// alone. A changed signal for that key makes ShowValues touch only cbSkin, and the other unsaved
// edits stay in their fields.
void TOptionsFrm::cbSkinChange()
{
    m_settings.Apply(Edited(), Settings::MainSkinIndex);
}

void TOptionsFrm::spdBtnBrowseClick()
{
    BrowseFolder(edtSavePath);
}

void TOptionsFrm::btnConvertFolderBrowseClick()
{
    BrowseFolder(edtConverterPath);
}

void TOptionsFrm::btnYtdlpBrowseClick()
{
    // It opens where the program in use is, else in the home folder.
    const QString current = YtdlpProgram(edtYtdlpPath->text());
    const QString program = Pickers().OpenFile(this, QStringLiteral("All files (*)"),
                                               current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath());
    if (program.isEmpty())
        return;  // cancelled
    edtYtdlpPath->setText(program);
    // setText does not send editingFinished, so the probe for the newly picked program has to be
    // started by hand.
    edtYtdlpPathExit();
}

// Shows a waiting text and starts a probe of the program in the field; the Found or NotFound
// handler from the constructor replaces the text later. It also serves wherever the program in use
// may have changed: on showing the dialog, after browsing, after stepping back and after an
// install.
void TOptionsFrm::edtYtdlpPathExit()
{
    lblYtdlpVersion->setText(QStringLiteral("Looking for yt-dlp..."));
    m_ytdlpProbe->Probe(edtYtdlpPath->text());
}

// Gives the dialog the object behind its tool buttons. Call it once with a real object: the
// connections are made on each call, so a second call with the same object would handle each
// report twice. It ends by refreshing the buttons, which were disabled for want of an updater.
void TOptionsFrm::SetToolUpdates(ToolUpdates *updates)
{
    m_tools = updates;
    connect(m_tools, &ToolUpdates::Reported, this, &TOptionsFrm::ToolReported);
    connect(m_tools, &ToolUpdates::RuntimeFound, this, [this](const JsRuntime &runtime) {
        lblJsRuntime->setText(runtime.IsUsable()
                                  ? runtime.Words()
                                  : QStringLiteral("None that yt-dlp can use (YouTube needs one)"));
        // Offers the install just while no usable runtime is known, and hides the button again
        // once a later search finds one.
        btnInstallDeno->setVisible(!runtime.IsUsable());
    });
    ShowToolState();
}

// Works out the enabled state of the three tool buttons from scratch. The null test stands first
// in each condition, so the updater is not touched when there is none. It must run after anything
// that starts or ends a job, since nothing else here follows Busy. Going back also needs a
// recorded previous copy.
void TOptionsFrm::ShowToolState()
{
    const bool tools = m_tools != nullptr;
    btnYtdlpUpdate->setEnabled(tools && !m_tools->Updater().Busy());
    btnInstallDeno->setEnabled(tools && !m_tools->Updater().Busy());
    btnYtdlpPrevious->setEnabled(tools && YtdlpCopies::Process().Ytdlp().Read().Previous.IsSet());
}

// Asks for the release of the channel now selected. The waiting line appears only if UpdateYtdlp
// returns true, so a refused request leaves the earlier message standing. The refresh at the end
// lets the buttons follow Busy either way.
void TOptionsFrm::btnYtdlpUpdateClick()
{
    if (!m_tools)
        return;
    // The channel as the dialog shows it, stored or not.
    ToolSettings settings = ToolSettingsOf(Edited());
    if (m_tools->Updater().UpdateYtdlp(settings.YtdlpRelease()))
        ShowUpdateLine(QStringLiteral("Looking for the latest yt-dlp..."));
    ShowToolState();
}

// The words StepBack returns are shown as they are, and an empty text hides the line. The version
// label then needs a new probe, as the copy in use may be another one, and the refresh checks
// whether a previous copy is still recorded.
void TOptionsFrm::btnYtdlpPreviousClick()
{
    if (!m_tools)
        return;
    ShowUpdateLine(m_tools->Updater().StepBack());
    edtYtdlpPathExit();
    ShowToolState();
}

void TOptionsFrm::btnInstallDenoClick()
{
    // The null test comes first, so without an updater this just refreshes the buttons. Progress
    // of this job goes to the runtime label and not to the update line, the same split that
    // ToolReported makes.
    if (m_tools && m_tools->Updater().InstallDeno())
        lblJsRuntime->setText(QStringLiteral("Looking for the latest Deno..."));
    ShowToolState();
}

// An empty text hides the line altogether, and the fixed-size layout then shrinks the dialog to
// fit.
void TOptionsFrm::ShowUpdateLine(const QString &text)
{
    lblYtdlpUpdate->setText(text);
    lblYtdlpUpdate->setVisible(!text.isEmpty());
}

// Takes each report of a running job, sends its words to the label of that job, and after an end
// looks again at what is installed. It is connected in SetToolUpdates after m_tools is set, so the
// pointer can be used here without a test.
void TOptionsFrm::ToolReported(const ToolReport &report)
{
    if (report.Of == ToolReport::Job::InstallDeno)
        lblJsRuntime->setText(report.Text);
    else
        ShowUpdateLine(report.Text);
    // Working and Waiting are the two results after which more reports may follow; any other
    // counts as the end of the job.
    const bool ended = report.Result != ToolReport::Kind::Working && report.Result != ToolReport::Kind::Waiting;
    // A Deno job that ended well starts a new search, whose answer replaces the report's text and
    // hides the button if the runtime is usable. After a failure no search runs, because its
    // answer would wipe out the reason just shown. A yt-dlp job needs a new probe only when
    // something was installed.
    if (ended && report.Of == ToolReport::Job::InstallDeno && report.Result != ToolReport::Kind::Failed)
        m_tools->FindRuntime();
    else if (ended && report.Result == ToolReport::Kind::Installed)
        edtYtdlpPathExit();
    // Refreshed on every report, so the buttons come back when the job ends, whether or not it
    // succeeded.
    ShowToolState();
}

// Shared by the two folder fields, for both the button and the Enter key. The picker starts at the
// folder now in the field, and a cancelled pick leaves the field unchanged. The new folder is just
// shown here; it reaches the settings with OK.
void TOptionsFrm::BrowseFolder(QLineEdit *edit)
{
    QString folder = Pickers().PickFolder(this, QStringLiteral("Select directory"), edit->text());
    if (folder.isEmpty())
        return;  // cancelled
    // Folders are kept with their trailing separator: a target file is the
    // folder text followed directly by the item's name.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // A pick of /data/video arrives here as /data/video/, while the root folder / already ends in
    // the separator and is not doubled. The field is read-only for typing, but setText still
    // works.
    edit->setText(folder);
}

void TOptionsFrm::btnHelpClick()
{
    OpenHelpFile();
}

}  // namespace kavio
