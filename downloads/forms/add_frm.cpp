/*
 * Runs a reusable dialog that collects a name and an address, either for a new download or to edit
 * an existing item. The caller picks the mode before showing it; each showing resets the result
 * and the format choice, and fills the address when adding. Edits to the address refresh the
 * detected site and the Formats button. Add checks the fields and closes only when they pass,
 * leaving the outcome in Accepted and the fields for the caller to read.
 */
#include "downloads/forms/add_frm.h"

#include "platform/accessible_names.h"
#include "downloads/forms/formats_frm.h"
#include "downloads/new_items.h"
#include "platform/clipboard.h"
#include "platform/key_release_actions.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

namespace kavio {

TAddFrm::TAddFrm(const Settings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_keys(new KeyReleaseActions(this))
{
    setObjectName(QStringLiteral("AddFrm"));
    // A single-line border, a system menu and a minimise box; no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The controls must exist first, since SetAddMode writes to the button and the format row.
    CreateControls();
    SetAddMode();
}

void TAddFrm::CreateControls()
{
    lblVideoName = new QLabel(QStringLiteral("Video Name - will be used for downloaded filename"), this);
    edtVideoName = new QLineEdit(this);
    lblVideoURL = new QLabel(QStringLiteral("Video URL - URL of video to be downloaded"), this);
    edtVideoURL = new QLineEdit(this);
    LabelFor(lblVideoName, edtVideoName);
    LabelFor(lblVideoURL, edtVideoURL);
    lblSiteDetected = new QLabel(QStringLiteral("Kavio detected next site:  "), this);
    lblSiteDetected->setStyleSheet(QStringLiteral("color: navy;"));
    lblSite = new QLabel(this);
    lblSite->setObjectName(QStringLiteral("lblSite"));
    lblSite->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    lblFormat = new QLabel(this);
    lblFormat->setObjectName(QStringLiteral("lblFormat"));
    // A format's name comes from the page's site: shown as written.
    lblFormat->setTextFormat(Qt::PlainText);
    btnFormats = new QPushButton(QStringLiteral("Formats..."), this);
    btnFormats->setObjectName(QStringLiteral("btnFormats"));
    Name(btnFormats, QStringLiteral("Formats..."), QStringLiteral("Choose the format of this video"));
    // Built once as a child of this dialog, which owns it, and reused by each click on the Formats
    // button.
    FormatsFrm = new TFormatsFrm(this);
    btnAdd = new QPushButton(this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    // Enter and Escape act on their release (below), not through a default button.
    for (QPushButton *button : {btnFormats, btnAdd, btnCancel, btnHelp}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto *site = new QHBoxLayout;
    site->addWidget(lblSiteDetected);
    site->addWidget(lblSite, 1);
    auto *format = new QHBoxLayout;
    format->addWidget(lblFormat, 1);
    format->addWidget(btnFormats);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    auto *layout = new QGridLayout(this);
    layout->addWidget(lblVideoName, 0, 0);
    layout->addWidget(edtVideoName, 1, 0);
    layout->addWidget(lblVideoURL, 2, 0);
    layout->addWidget(edtVideoURL, 3, 0);
    layout->addLayout(site, 4, 0);
    layout->addLayout(format, 5, 0);
    layout->addLayout(buttons, 6, 0);
    // The dialog keeps to its layout's size hint, so it shrinks when the format row is hidden. The
    // name field's minimum width sets how wide the single grid column is.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edtVideoName->setMinimumWidth(380);

    setTabOrder(edtVideoName, edtVideoURL);
    setTabOrder(edtVideoURL, btnFormats);
    setTabOrder(btnFormats, btnAdd);
    setTabOrder(btnAdd, btnCancel);
    setTabOrder(btnCancel, btnHelp);

    connect(btnAdd, &QPushButton::clicked, this, &TAddFrm::btnAddClick);
    connect(btnCancel, &QPushButton::clicked, this, &TAddFrm::btnCancelClick);
    connect(btnHelp, &QPushButton::clicked, this, &TAddFrm::btnHelpClick);
    connect(btnFormats, &QPushButton::clicked, this, &TAddFrm::btnFormatsClick);
    connect(edtVideoURL, &QLineEdit::textChanged, this, &TAddFrm::edtVideoURLChange);
    m_keys->On({this, edtVideoName, edtVideoURL, btnFormats, btnAdd, btnCancel}, {Qt::Key_Escape}, [this] { btnCancelClick(); });
    // Enter in the name field moves on to the address; Enter in the address field submits, with
    // the same checks as a click.
    m_keys->On({edtVideoName}, KeyReleaseActions::EnterKeys, [this] { edtVideoURL->setFocus(); });
    m_keys->On({edtVideoURL}, KeyReleaseActions::EnterKeys, [this] { btnAddClick(); });
    // No text has changed yet, so the site label and the button get their first state from this
    // direct call.
    edtVideoURLChange();
}

void TAddFrm::SetAddMode()
{
    setWindowTitle(QStringLiteral("Kavio - Add"));
    btnAdd->setText(QStringLiteral("Add"));
    lblFormat->show();
    btnFormats->show();
}

// Call it before showing the dialog: FormShow reads the mode to decide on the placeholder and
// whether to fill the address.
void TAddFrm::SetPropertiesMode()
{
    setWindowTitle(QStringLiteral("Kavio - Item Properties"));
    btnAdd->setText(QStringLiteral("Apply"));
    lblFormat->hide();
    btnFormats->hide();
}

bool TAddFrm::IsPropertiesMode() const
{
    // The button's caption is the only record of the mode, so rewording "Apply" in
    // SetPropertiesMode means changing it here too.
    return btnAdd->text().compare(QStringLiteral("Apply"), Qt::CaseInsensitive) == 0;
}

void TAddFrm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show event comes from the window system, for instance on restoring a minimised
    // window. Resetting then would wipe what the user had typed.
    if (!event->spontaneous())
        FormShow();
}

void TAddFrm::FormShow()
{
    // Nothing chosen at an earlier showing may carry over to this one. Closing by the title bar
    // also relies on this false, as it does not pass through btnCancelClick.
    Accepted = false;
    ChosenQuality = -1;
    ChosenFormat.clear();
    lblFormat->setText(QStringLiteral("Format: as the quality in Options says"));
    edtVideoName->setPlaceholderText(IsPropertiesMode() ? QString()
                                                        : QStringLiteral("left empty: named after the video's title"));
    if (!IsPropertiesMode()) {
        edtVideoURL->setReadOnly(false);
        // A given address wins over the clipboard. With neither, the field keeps its earlier text.
        if (!GivenUrl.isEmpty())
            edtVideoURL->setText(GivenUrl);
        else if (m_settings.Values().UrlInClipboard)
            edtVideoURL->setText(GetClipboardText());
    }
    GivenUrl.clear();
    // setText with an unchanged text emits no textChanged, and the setup may differ from last
    // time, so the state is refreshed explicitly.
    edtVideoURLChange();
    // Centres on the parent's frame: with its centre at (500, 400) and a dialog of 400 by 200,
    // whose rect centre is (199, 99), the corner goes to (301, 301).
    if (parentWidget())
        move(parentWidget()->window()->frameGeometry().center() - rect().center());
    edtVideoName->setFocus();
}

void TAddFrm::edtVideoURLChange()
{
    DetectedSite = GetSiteName(edtVideoURL->text());
    lblSite->setText(DetectedSite);
    const QUrl url(edtVideoURL->text().trimmed(), QUrl::StrictMode);
    btnFormats->setEnabled(SetupForFormats && SetupForFormats() && url.isValid() && !url.host().isEmpty() &&
                           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")));
}

void TAddFrm::btnFormatsClick()
{
    // Asked anew rather than remembered from the last edit, since the callback may by now return
    // nothing; the dereference below needs a value.
    const std::optional<YtdlpSetup> setup = SetupForFormats ? SetupForFormats() : std::nullopt;
    if (!btnFormats->isEnabled() || !setup)
        return;
    FormatsFrm->Read(edtVideoURL->text().trimmed(), *setup, ChosenQuality, ChosenFormat);
    FormatsFrm->exec();
    // Leaving the formats dialog without accepting keeps the choice made before.
    if (!FormatsFrm->Accepted)
        return;
    ChosenQuality = FormatsFrm->ChosenQuality;
    ChosenFormat = FormatsFrm->ChosenFormat;
    lblFormat->setText(QStringLiteral("Format: ") + FormatsFrm->ChoiceText);
    // An empty name takes the title the dialog showed.
    if (IsBlank(edtVideoName->text()))
        edtVideoName->setPlaceholderText(FormatsFrm->Answer().Title);
}

void TAddFrm::btnAddClick()
{
    // Each refusal shows its message and returns without closing, so the user can correct the
    // entry.
    const auto refuse = [this](const QString &text) {
        Messages().Show(text, MessageBox::Information, MessageBox::Ok, this);
    };
    // Adding, an empty name is named after the video's title once it is known.
    if ((IsPropertiesMode() && IsBlank(edtVideoName->text())) || IsBlank(edtVideoURL->text())) {
        refuse(QStringLiteral("Please fill all the fields!"));
        return;
    }
    DetectedSite = GetSiteName(edtVideoURL->text());
    // A blank name gets here only when adding, and is let through without the file name test. A
    // title shown as placeholder still counts as blank, because it is not the field's text.
    if (!IsBlank(edtVideoName->text()) && !IsValidFileName(edtVideoName->text())) {
        refuse(QStringLiteral("The video name will be your video filename - so try to avoid incorrect symbols for files!"));
        return;
    }
    // NameCheck may be unset, and calling an empty std::function throws. It runs last, on a name
    // already known to be a valid file name.
    if (IsPropertiesMode() && NameCheck) {
        if (const QString refusal = NameCheck(edtVideoName->text()); !refusal.isEmpty()) {
            refuse(refusal);
            return;
        }
    }
    // Set before accept(), whose signals may reach code that reads it.
    Accepted = true;
    accept();
}

void TAddFrm::btnCancelClick()
{
    Accepted = false;
    reject();
}

void TAddFrm::btnHelpClick()
{
    OpenHelpFile();
}

}  // namespace kavio
