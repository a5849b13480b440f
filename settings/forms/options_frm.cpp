#include "settings/forms/options_frm.h"

#include "platform/file_pickers.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "settings/settings_store.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavio {

namespace {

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

TOptionsFrm::TOptionsFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("OptionsFrm"));
    setWindowTitle(QStringLiteral("Kavio - Options"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    PageControl = new QTabWidget(this);

    // General
    auto *general = new QWidget;
    auto *skins = new QGroupBox(QStringLiteral(" Skins "), general);
    auto *skinsLayout = new QVBoxLayout(skins);
    auto *lblChooseSkin = new QLabel(QStringLiteral("Choose Available Skin"), skins);
    lblChooseSkin->setObjectName(QStringLiteral("lblChooseSkin"));
    cbSkin = ChoiceBox(QStringLiteral("cbSkin"), {}, skins);  // filled by the main window
    skinsLayout->addWidget(lblChooseSkin);
    skinsLayout->addWidget(cbSkin);
    auto *autoStart = new QGroupBox(QStringLiteral(" AutoStartUp "), general);
    auto *autoStartLayout = new QVBoxLayout(autoStart);
    cbAutoStartup = new QCheckBox(QStringLiteral("Start Kavio on Windows Startup"), autoStart);
    cbAutoStartup->setObjectName(QStringLiteral("cbAutoStartup"));
    autoStartLayout->addWidget(cbAutoStartup);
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
    auto *process = new QGroupBox(QStringLiteral(" Downloading Process "), downloader);
    auto *processLayout = new QFormLayout(process);
    cbStatus = ChoiceBox(QStringLiteral("cbStatus"),
                         {QStringLiteral("%   - Percents"), QStringLiteral("KB - KilloBytes"),
                          QStringLiteral("MB - MegaBytes")},
                         process);
    cbSize = ChoiceBox(QStringLiteral("cbSize"),
                       {QStringLiteral("KilloBytes    - KB"), QStringLiteral("MegaBytes - MB")}, process);
    cbGetFrom = ChoiceBox(QStringLiteral("cbGetFrom"),
                          {QStringLiteral("Host Name"), QStringLiteral("Full URL"), QStringLiteral("Video ID")},
                          process);
    const auto addRow = [process, processLayout](const QString &name, const QString &caption, QComboBox *box) {
        auto *label = new QLabel(caption, process);
        label->setObjectName(name);
        processLayout->addRow(label, box);
    };
    addRow(QStringLiteral("lblShowStatus"), QStringLiteral("Show Status As"), cbStatus);
    addRow(QStringLiteral("lblSize"), QStringLiteral("Show Full Size As"), cbSize);
    addRow(QStringLiteral("lblGetFrom"), QStringLiteral("Show Get From"), cbGetFrom);
    auto *clipboard = new QGroupBox(QStringLiteral(" Clipboard "), downloader);
    auto *clipboardLayout = new QVBoxLayout(clipboard);
    cbAutoAddUrl = new QCheckBox(QStringLiteral("Check for video link in the Windows clipboard and  add it "), clipboard);
    cbAutoAddUrl->setObjectName(QStringLiteral("cbAutoAddUrl"));
    cbAutoAddUrl->setChecked(true);
    clipboardLayout->addWidget(cbAutoAddUrl);
    auto *downloaderLayout = new QVBoxLayout(downloader);
    downloaderLayout->addWidget(dirs);
    downloaderLayout->addWidget(process);
    downloaderLayout->addWidget(clipboard);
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
    auto *converterLayout = new QVBoxLayout(converter);
    converterLayout->addWidget(convDirs);
    converterLayout->addStretch();
    PageControl->addTab(converter, QStringLiteral(" Converter "));

    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Enter in a folder field runs its picker; no button takes it over.
    for (QPushButton *button : {btnHelp, btnOk, btnCancel}) {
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
    layout->setSizeConstraint(QLayout::SetFixedSize);

    FormCreate();
}

void TOptionsFrm::FormCreate()
{
    edtSavePath->setText(DefaultDownloadsFolder());
    edtConverterPath->setText(DefaultConverterFolder());

    connect(btnOk, &QPushButton::clicked, this, &TOptionsFrm::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TOptionsFrm::btnCancelClick);
    connect(btnHelp, &QPushButton::clicked, this, &TOptionsFrm::btnHelpClick);
    connect(spdBtnBrowse, &QToolButton::clicked, this, &TOptionsFrm::spdBtnBrowseClick);
    connect(btnConvertFolderBrowse, &QToolButton::clicked, this, &TOptionsFrm::btnConvertFolderBrowseClick);
    // activated comes from the user only; the program's own selections stay unmarked.
    connect(cbSkin, &QComboBox::activated, this, &TOptionsFrm::cbSkinChange);

    const QList<QWidget *> keyed{edtSavePath, edtConverterPath, cbStatus, cbSize, cbGetFrom, cbAutoAddUrl,
                                 cbAutoStartup};
    for (QWidget *control : keyed)
        control->installEventFilter(this);
}

void TOptionsFrm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TOptionsFrm::FormShow()
{
    OkPressed = false;
    m_escapePressed = false;
    cbAutoStartup->setChecked(IsAutoStart());
}

void TOptionsFrm::btnOkClick()
{
    OkPressed = true;
    close();
}

void TOptionsFrm::btnCancelClick()
{
    OkPressed = false;
    close();
}

void TOptionsFrm::closeEvent(QCloseEvent *event)
{
    if (!isVisible()) {
        event->accept();
        return;
    }
    FormCloseQuery();
    // Refused until the save is through: when writing the autostart entry
    // fails, the failure is shown and the dialog stays open.
    if (!RunCommand([this] { FormClose(); })) {
        event->ignore();
        return;
    }
    event->accept();
    QDialog::done(OkPressed ? QDialog::Accepted : QDialog::Rejected);
}

void TOptionsFrm::FormCloseQuery()
{
    if (!OkPressed)
        SkinTag = MarkRevert;
}

void TOptionsFrm::FormClose()
{
    if (!OkPressed)
        return;
    WriteSetting(QString::fromLatin1(SettingStatusAs), QString::number(cbStatus->currentIndex()));
    WriteSetting(QString::fromLatin1(SettingSizeAs), QString::number(cbSize->currentIndex()));
    WriteSetting(QString::fromLatin1(SettingGetFrom), QString::number(cbGetFrom->currentIndex()));
    WriteSetting(QString::fromLatin1(SettingUrlInClipboard),
                 cbAutoAddUrl->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    WriteSetting(QString::fromLatin1(SettingDownloadsFolder), edtSavePath->text());
    WriteSetting(QString::fromLatin1(SettingConverterFolder), edtConverterPath->text());
    WriteSetting(QString::fromLatin1(SettingMainSkinIndex), QString::number(cbSkin->currentIndex()));
    SetAutoStart(cbAutoStartup->isChecked());
    Tag = MarkSettingsStored;
}

void TOptionsFrm::cbSkinChange()
{
    SkinTag = MarkSkinPreview;
}

void TOptionsFrm::spdBtnBrowseClick()
{
    BrowseFolder(edtSavePath);
}

void TOptionsFrm::btnConvertFolderBrowseClick()
{
    BrowseFolder(edtConverterPath);
}

void TOptionsFrm::BrowseFolder(QLineEdit *edit)
{
    QString folder = Pickers().PickFolder(this, QStringLiteral("Select directory"), edit->text());
    if (folder.isEmpty())
        return;  // cancelled
    // Folders are kept with their trailing separator: a target file is the
    // folder text followed directly by the item's name.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    edit->setText(folder);
}

void TOptionsFrm::btnHelpClick()
{
    OpenHelpFile();
}

void TOptionsFrm::keyPressEvent(QKeyEvent *event)
{
    // Escape acts on its release (keyReleaseEvent); QDialog would close on
    // the press and skip the marks.
    if (event->key() == Qt::Key_Escape) {
        m_escapePressed = true;
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TOptionsFrm::keyReleaseEvent(QKeyEvent *event)
{
    if (!KeyUp(this, event))
        QDialog::keyReleaseEvent(event);
}

bool TOptionsFrm::eventFilter(QObject *watched, QEvent *event)
{
    const bool folderField = watched == edtSavePath || watched == edtConverterPath;
    // The Enter that confirmed the folder picker comes back to its field as
    // a release; only an Enter pressed in the field opens the picker.
    if (folderField && !m_keys.IsCompletedRelease(watched, event) && event->type() == QEvent::KeyRelease)
        return true;
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            m_escapePressed = true;
            return true;
        }
        if (folderField && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            return true;  // the picker runs on the release
    }
    if (event->type() == QEvent::KeyRelease && KeyUp(watched, static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

bool TOptionsFrm::KeyUp(QObject *watched, QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return false;
    if (event->key() == Qt::Key_Escape) {
        if (!m_escapePressed)
            return false;
        m_escapePressed = false;
        close();
        return true;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (watched == edtSavePath) {
        spdBtnBrowseClick();
        return true;
    }
    if (watched == edtConverterPath) {
        btnConvertFolderBrowseClick();
        return true;
    }
    return false;
}

}  // namespace kavio
