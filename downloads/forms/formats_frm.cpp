/*
 * Shows what one video is offered in and hands back the row the user takes. Read only stores the
 * request; the first real show event clears the dialog and starts the reading, and ShowReading
 * fills the list when the answer comes. The rows carry their choice in item data, which btnOkClick
 * copies into the public fields before closing. The enabled state of btnOk is the shared sign that
 * a choice can be taken. Each way of closing passes through done, which cancels the reading.
 */
#include "downloads/forms/formats_frm.h"

#include "downloads/formats_reading.h"
#include "platform/accessible_names.h"
#include "platform/key_release_actions.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kavio {

namespace {

// Where a row keeps what it chooses.
constexpr int kQualityRole = Qt::UserRole;
// Set on the rows of the video's own formats only; a quality row is told apart by a kQualityRole
// of 0 or more.
constexpr int kFormatRole = Qt::UserRole + 1;
constexpr int kThumbnailSide = 160;

}  // namespace

TFormatsFrm::TFormatsFrm(QWidget *parent)
    : QDialog(parent), m_reading(new FormatsReading(this)), m_keys(new KeyReleaseActions(this))
{
    setObjectName(QStringLiteral("FormatsFrm"));
    setWindowTitle(QStringLiteral("Kavio - Formats"));
    CreateControls();
    connect(m_reading, &FormatsReading::Done, this, &TFormatsFrm::ShowReading);
}

TFormatsFrm::~TFormatsFrm() = default;

void TFormatsFrm::CreateControls()
{
    lblThumbnail = new QLabel(this);
    lblThumbnail->setObjectName(QStringLiteral("lblThumbnail"));
    // Multiplied before dividing, as these are integers: 160 * 9 / 16 is 90, while 9 / 16 on its
    // own would be 0.
    lblThumbnail->setFixedSize(kThumbnailSide, kThumbnailSide * 9 / 16);
    lblThumbnail->setAlignment(Qt::AlignCenter);
    lblThumbnail->setFrameShape(QFrame::StyledPanel);
    Name(lblThumbnail, QStringLiteral("Thumbnail"));
    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setWordWrap(true);
    // What a page says is shown as it is written, never as markup.
    lblTitle->setTextFormat(Qt::PlainText);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblLength = new QLabel(this);
    lblLength->setObjectName(QStringLiteral("lblLength"));
    lblState = new QLabel(this);
    lblState->setObjectName(QStringLiteral("lblState"));
    lblState->setWordWrap(true);
    lblState->setTextFormat(Qt::PlainText);
    lvFormats = new QTreeWidget(this);
    lvFormats->setObjectName(QStringLiteral("lvFormats"));
    lvFormats->setRootIsDecorated(false);
    lvFormats->setUniformRowHeights(true);
    lvFormats->setAllColumnsShowFocus(true);
    lvFormats->setHeaderLabels(FormatHeaders() << QStringLiteral("Note"));
    lvFormats->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lvFormats->setMinimumSize(780, 320);
    Name(lvFormats, QStringLiteral("Formats"), QStringLiteral("The qualities and formats the video is offered in"));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    // QDialog makes its buttons auto-default, so Enter could press one of them; here Enter is
    // bound to the list instead.
    for (QPushButton *button : {btnOk, btnCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto *about = new QVBoxLayout;
    about->addWidget(lblTitle);
    about->addWidget(lblLength);
    about->addWidget(lblState);
    about->addStretch(1);
    auto *top = new QHBoxLayout;
    top->addWidget(lblThumbnail);
    top->addLayout(about, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lvFormats, 1);
    layout->addLayout(buttons);

    connect(btnOk, &QPushButton::clicked, this, &TFormatsFrm::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFormatsFrm::btnCancelClick);
    // A double click and Enter reach btnOkClick without the button, so that method checks for
    // itself whether OK is enabled.
    connect(lvFormats, &QTreeWidget::itemDoubleClicked, this, &TFormatsFrm::btnOkClick);
    m_keys->On({this, lvFormats, btnOk, btnCancel}, {Qt::Key_Escape}, [this] { btnCancelClick(); });
    m_keys->On({lvFormats}, KeyReleaseActions::EnterKeys, [this] { btnOkClick(); });
}

// Must come before the dialog is shown, since showEvent is what uses these values.
void TFormatsFrm::Read(const QString &url, const YtdlpSetup &setup, int chosenQuality, const QString &chosenFormat)
{
    m_url = url;
    m_setup = setup;
    // The setting's quality is what is read: the answer names the formats it takes.
    m_setup.Format.clear();
    m_firstQuality = chosenQuality;
    m_firstFormat = chosenFormat;
}

void TFormatsFrm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The window system also sends show events, as when a minimized window is restored; those must
    // not wipe the list and start the reading again.
    if (event->spontaneous())
        return;
    // Closing from the title bar does not run btnCancelClick, so a refusal has to be the state
    // from the start.
    Accepted = false;
    m_answer = YtdlpAnswer{};
    lvFormats->clear();
    lblTitle->setText(m_url);
    lblLength->clear();
    lblThumbnail->clear();
    lblState->setText(QStringLiteral("Reading the video's formats with yt-dlp..."));
    btnOk->setEnabled(false);
    // Started after everything is cleared, so that nothing ShowReading writes is wiped.
    m_reading->Start(m_url, m_setup);
    lvFormats->setFocus();
}

// accept(), reject() and closing the window all end here.
void TFormatsFrm::done(int result)
{
    // A reading still under way ends with the dialog.
    m_reading->Cancel();
    QDialog::done(result);
}

// The new row goes to the end of the list, which owns it, so the order of calls is the order
// shown. Fonts are kept per column, hence the loop for a marked row.
QTreeWidgetItem *TFormatsFrm::AddRow(const QStringList &cells, bool marked)
{
    auto *row = new QTreeWidgetItem(lvFormats, cells);
    if (marked) {
        QFont bold = lvFormats->font();
        bold.setBold(true);
        for (int column = 0; column < cells.size(); ++column)
            row->setFont(column, bold);
    }
    return row;
}

void TFormatsFrm::ShowReading(const YtdlpReading &reading, const QByteArray &thumbnail)
{
    // A failure or a playlist leaves the list empty, m_answer blank and OK disabled; the user can
    // only cancel.
    if (reading.Result != YtdlpReading::Outcome::Read || reading.Answer.Playlist) {
        lblState->setText(reading.Result == YtdlpReading::Outcome::Read
                              ? QStringLiteral("The page holds %1 videos: add it, and choose them as it downloads.")
                                    .arg(reading.Answer.Entries.size())
                              : reading.Cause);
        // Sent on this path too, so a listener hears of every reading that gets here.
        emit FormatsShown();
        return;
    }
    m_answer = reading.Answer;
    lblTitle->setText(m_answer.Title);
    const QString length = LengthText(m_answer.Duration);
    lblLength->setText(length.isEmpty() ? QString() : QStringLiteral("Length: ") + length);
    lblState->clear();
    QImage picture;
    // Bytes that do not decode leave the label empty. The picture is fitted whole into 160x90: one
    // of 480x360 becomes 120x90.
    if (!thumbnail.isEmpty() && picture.loadFromData(thumbnail))
        lblThumbnail->setPixmap(QPixmap::fromImage(picture.scaled(lblThumbnail->size(), Qt::KeepAspectRatio,
                                                                  Qt::SmoothTransformation)));

    const QStringList qualities = QualityNames();
    const int columns = int(FormatHeaders().size());
    QTreeWidgetItem *first = nullptr;
    for (int quality = 0; quality < qualities.size(); ++quality) {
        const bool setting = quality == m_setup.Quality;
        QStringList cells{qualities[quality]};
        // Padded to the number of format columns, so that the next cell lands under "Note", the
        // header added after them.
        while (cells.size() < columns)
            cells << QString();
        cells << (setting ? QStringLiteral("Options' quality") : QString());
        QTreeWidgetItem *row = AddRow(cells, setting);
        row->setData(0, kQualityRole, quality);
        // A requested format rules out the quality rows. Otherwise the requested quality wins, and
        // -1 falls back to the setting: with a setting of 2, -1 selects row 2 and 0 selects row 0.
        if ((m_firstFormat.isEmpty() && quality == (m_firstQuality >= 0 ? m_firstQuality : m_setup.Quality)))
            first = row;
    }
    if (!m_answer.Choices.isEmpty()) {
        auto *heading = new QTreeWidgetItem(lvFormats, {QStringLiteral("The video's own formats:")});
        // The heading must not be selectable: it has no kQualityRole, and a missing value reads as
        // 0, which is a real quality.
        heading->setFlags(Qt::NoItemFlags);
        heading->setFirstColumnSpanned(true);
    }
    // Best first, as a user reads a list of qualities.
    for (auto it = m_answer.Choices.crbegin(); it != m_answer.Choices.crend(); ++it) {
        const bool taken = IsChosenFormat(m_answer.FormatId, it->FormatId);
        QStringList cells = FormatCells(*it);
        cells << (taken ? QStringLiteral("what Options' quality takes") : it->Note);
        QTreeWidgetItem *row = AddRow(cells, taken);
        // -1 tells btnOkClick to take the selector from kFormatRole.
        row->setData(0, kQualityRole, -1);
        row->setData(0, kFormatRole, it->Selector());
        // Compared by selector, the same value ChosenFormat carries out, so an earlier choice can
        // be given back to Read.
        if (!m_firstFormat.isEmpty() && it->Selector() == m_firstFormat)
            first = row;
    }
    if (first)
        lvFormats->setCurrentItem(first);
    btnOk->setEnabled(true);
    emit FormatsShown();
}

void TFormatsFrm::btnOkClick()
{
    const QTreeWidgetItem *row = lvFormats->currentItem();
    if (!btnOk->isEnabled() || !row)
        return;
    // These fields keep their values from an earlier run, so they count only while Accepted is
    // true.
    ChosenQuality = row->data(0, kQualityRole).toInt();
    ChosenFormat = ChosenQuality >= 0 ? QString() : row->data(0, kFormatRole).toString();
    ChoiceText = ChosenQuality >= 0 ? row->text(0)
                                    : QStringLiteral("%1 %2 (%3)").arg(row->text(1), row->text(5), row->text(0));
    // Set before accept(), which announces the end of the dialog, so whoever reads the result then
    // finds it complete.
    Accepted = true;
    accept();
}

void TFormatsFrm::btnCancelClick()
{
    Accepted = false;
    reject();
}

}  // namespace kavio
