/*
 * Builds the Options dialog once, as three tab pages above a row of buttons. The constructor makes
 * the controls page by page, with ChoiceBox for the drop-down lists and FolderRow for a folder
 * field with its picker button, and leaves them in public members, so that other code can read and
 * fill them directly. When all of them exist, FormCreate puts the default folders into the two
 * folder fields. Nothing here reads or writes a stored setting.
 */
#include "settings/options_frm.h"

#include "settings/settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavio {

namespace {

// Makes a list with its first entry chosen, or with index -1 when items is empty. The three
// Downloader lists therefore start at 0, while cbSkin, made from an empty list, starts with
// nothing chosen.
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
    // edit and button refer to the caller's own pointers, so one call sets two members of the
    // dialog, such as edtSavePath and spdBtnBrowse. The returned row is the parent of both widgets
    // and deletes them with itself.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(row);
    edit->setObjectName(editName);
    // Read-only stops typing, not setText, which is how FormCreate fills the field.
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
    // setWindowFlags replaces the whole set, so Qt::Dialog has to be named again or the window
    // would lose its dialog type. Title, system menu and close box are asked for; minimise and
    // maximise buttons are not.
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
    // Takes up the spare height on a page shorter than the tallest one, so that the groups stay
    // together at the top.
    generalLayout->addStretch();
    // The page was made without a parent; addTab hands it to the tab widget, which from then on
    // owns it and all it holds.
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
    // An entry's position is the value of the StatusAs setting: 0 percent, 1 KB, 2 MB. Reordering
    // the entries would change what an already stored number means, and their count has to agree
    // with StatusAsChoices (3).
    cbStatus = ChoiceBox(QStringLiteral("cbStatus"),
                         {QStringLiteral("%   - Percents"), QStringLiteral("KB - KilloBytes"),
                          QStringLiteral("MB - MegaBytes")},
                         process);
    cbSize = ChoiceBox(QStringLiteral("cbSize"),
                       {QStringLiteral("KilloBytes    - KB"), QStringLiteral("MegaBytes - MB")}, process);
    cbGetFrom = ChoiceBox(QStringLiteral("cbGetFrom"),
                          {QStringLiteral("Host Name"), QStringLiteral("Full URL"), QStringLiteral("Video ID")},
                          process);
    // Makes the label itself instead of handing the caption to QFormLayout, so that the label can
    // be given an object name.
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
    // A new check box starts clear, so this one is ticked by hand to agree with the default of
    // UrlInClipboard.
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
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    // The dialog takes the size its contents ask for, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Has to come after the pages are built: it writes to both folder fields, which are null until
    // FolderRow has made them.
    FormCreate();
}

// With /home/u/Documents as the documents folder, the fields show /home/u/Documents/Kavio
// Downloads/ and /home/u/Documents/Kavio Converted Video/. Stored folders have to be put in after
// construction, or these defaults would replace them.
void TOptionsFrm::FormCreate()
{
    edtSavePath->setText(DefaultDownloadsFolder());
    edtConverterPath->setText(DefaultConverterFolder());
}

}  // namespace kavio
