#include "downloads/forms/add_frm.h"

#include "downloads/new_items.h"
#include "platform/clipboard.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kavio {

TAddFrm::TAddFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddFrm"));
    // A single-line border, a system menu and a minimise box; no resizing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    CreateControls();
    SetAddMode();
}

void TAddFrm::CreateControls()
{
    lblVideoName = new QLabel(QStringLiteral("Video Name - will be used for downloaded filename"), this);
    edtVideoName = new QLineEdit(this);
    lblVideoURL = new QLabel(QStringLiteral("Video URL - URL of video to be downloaded"), this);
    edtVideoURL = new QLineEdit(this);
    lblSiteDetected = new QLabel(QStringLiteral("Kavio detected next site:  "), this);
    lblSiteDetected->setStyleSheet(QStringLiteral("color: navy;"));
    lblSite = new QLabel(this);
    lblSite->setObjectName(QStringLiteral("lblSite"));
    lblSite->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    btnAdd = new QPushButton(this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    // Enter and Escape act on their release (below), not through a default button.
    for (QPushButton *button : {btnAdd, btnCancel, btnHelp}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto *site = new QHBoxLayout;
    site->addWidget(lblSiteDetected);
    site->addWidget(lblSite, 1);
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
    layout->addLayout(buttons, 5, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edtVideoName->setMinimumWidth(380);

    setTabOrder(edtVideoName, edtVideoURL);
    setTabOrder(edtVideoURL, btnAdd);
    setTabOrder(btnAdd, btnCancel);
    setTabOrder(btnCancel, btnHelp);

    connect(btnAdd, &QPushButton::clicked, this, &TAddFrm::btnAddClick);
    connect(btnCancel, &QPushButton::clicked, this, &TAddFrm::btnCancelClick);
    connect(btnHelp, &QPushButton::clicked, this, &TAddFrm::btnHelpClick);
    connect(edtVideoURL, &QLineEdit::textChanged, this, &TAddFrm::edtVideoURLChange);
    for (QWidget *w : {static_cast<QWidget *>(edtVideoName), static_cast<QWidget *>(edtVideoURL),
                       static_cast<QWidget *>(btnAdd), static_cast<QWidget *>(btnCancel)})
        w->installEventFilter(this);
    edtVideoURLChange();
}

void TAddFrm::SetAddMode()
{
    setWindowTitle(QStringLiteral("Kavio - Add"));
    btnAdd->setText(QStringLiteral("Add"));
}

void TAddFrm::SetPropertiesMode()
{
    setWindowTitle(QStringLiteral("Kavio - Item Properties"));
    btnAdd->setText(QStringLiteral("Apply"));
}

bool TAddFrm::IsPropertiesMode() const
{
    return btnAdd->text().compare(QStringLiteral("Apply"), Qt::CaseInsensitive) == 0;
}

void TAddFrm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TAddFrm::FormShow()
{
    Accepted = false;
    if (!IsPropertiesMode()) {
        edtVideoURL->setReadOnly(false);
        if (!GivenUrl.isEmpty())
            edtVideoURL->setText(GivenUrl);
        else if (IsAutoAddUrlOn && IsAutoAddUrlOn())
            edtVideoURL->setText(GetClipboardText());
    }
    GivenUrl.clear();
    if (parentWidget())
        move(parentWidget()->window()->frameGeometry().center() - rect().center());
    edtVideoName->setFocus();
}

void TAddFrm::edtVideoURLChange()
{
    DetectedSite = GetSiteName(edtVideoURL->text());
    lblSite->setText(DetectedSite);
}

void TAddFrm::btnAddClick()
{
    const auto refuse = [this](const QString &text) {
        Messages().Show(text, MessageBox::Information, MessageBox::Ok, this);
    };
    if (IsBlank(edtVideoName->text()) || IsBlank(edtVideoURL->text())) {
        refuse(QStringLiteral("Please fill all the fields!"));
        return;
    }
    DetectedSite = GetSiteName(edtVideoURL->text());
    if (!IsValidFileName(edtVideoName->text())) {
        refuse(QStringLiteral("The video name will be your video filename - so try to avoid incorrect symbols for files!"));
        return;
    }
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

void TAddFrm::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape act when released (eventFilter); the dialog's own
    // handling on the press would close it too early.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TAddFrm::eventFilter(QObject *watched, QEvent *event)
{
    // A release acts only where its press was seen: the Enter or Escape that
    // closed one of this dialog's message boxes is not an answer to the dialog.
    const bool completed = m_keys.IsCompletedRelease(watched, event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;  // handled on release
    }
    if (event->type() != QEvent::KeyRelease || !completed)
        return QDialog::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() == Qt::Key_Escape) {
        btnCancelClick();
        return true;
    }
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && watched == edtVideoName) {
        edtVideoURL->setFocus();
        return true;
    }
    if (enter && watched == edtVideoURL) {
        btnAddClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kavio
