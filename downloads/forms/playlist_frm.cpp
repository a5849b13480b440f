/*
 * Lets the user check which entries of a playlist are added and pick one quality for them.
 * SetEntries must run before each showing: it fills the list and resets the result. Row i of the
 * list stands for m_entries[i], and both Checked and the range field rely on that pairing. The
 * check marks are the only record of the choice; the buttons and the range field just set them,
 * and ShowCount derives the count and the state of OK from them.
 */
#include "downloads/forms/playlist_frm.h"

#include "platform/accessible_names.h"
#include "platform/key_release_actions.h"
#include "resolve/playlist_items.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kavio {

TPlaylistFrm::TPlaylistFrm(QWidget *parent) : QDialog(parent), m_keys(new KeyReleaseActions(this))
{
    setObjectName(QStringLiteral("PlaylistFrm"));
    setWindowTitle(QStringLiteral("Kavio - Playlist"));
    CreateControls();
}

void TPlaylistFrm::CreateControls()
{
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lvEntries = new QTreeWidget(this);
    lvEntries->setObjectName(QStringLiteral("lvEntries"));
    lvEntries->setRootIsDecorated(false);
    lvEntries->setUniformRowHeights(true);
    lvEntries->setAllColumnsShowFocus(true);
    lvEntries->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Length")});
    lvEntries->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The title takes the spare width; the last section's own stretching is turned off below so
    // that the length column stays narrow.
    lvEntries->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    lvEntries->header()->setStretchLastSection(false);
    lvEntries->setMinimumSize(520, 280);
    Name(lvEntries, QStringLiteral("Videos of the playlist"), QStringLiteral("Checked videos are added as rows"));
    btnAll = new QPushButton(QStringLiteral("All"), this);
    btnNone = new QPushButton(QStringLiteral("None"), this);
    lblRange = new QLabel(QStringLiteral("Items:"), this);
    edtRange = new QLineEdit(this);
    edtRange->setObjectName(QStringLiteral("edtRange"));
    edtRange->setPlaceholderText(QStringLiteral("1-5,8,12-"));
    LabelFor(lblRange, edtRange);
    lblRangeProblem = new QLabel(this);
    lblRangeProblem->setObjectName(QStringLiteral("lblRangeProblem"));
    lblRangeProblem->setTextFormat(Qt::PlainText);
    lblQuality = new QLabel(QStringLiteral("Quality:"), this);
    cbQuality = new QComboBox(this);
    cbQuality->setObjectName(QStringLiteral("cbQuality"));
    LabelFor(lblQuality, cbQuality);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    // With no default button, Enter in the range field does not close the dialog.
    for (QPushButton *button : {btnAll, btnNone, btnOk, btnCancel}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto *choose = new QHBoxLayout;
    choose->addWidget(btnAll);
    choose->addWidget(btnNone);
    choose->addSpacing(12);
    choose->addWidget(lblRange);
    choose->addWidget(edtRange, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lblQuality);
    buttons->addWidget(cbQuality);
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblCount);
    layout->addWidget(lvEntries, 1);
    layout->addLayout(choose);
    layout->addWidget(lblRangeProblem);
    layout->addLayout(buttons);

    connect(btnAll, &QPushButton::clicked, this, &TPlaylistFrm::btnAllClick);
    connect(btnNone, &QPushButton::clicked, this, &TPlaylistFrm::btnNoneClick);
    // textEdited reports only what the user types, so clearing the field in SetEntries does not
    // come back as a change.
    connect(edtRange, &QLineEdit::textEdited, this, &TPlaylistFrm::edtRangeChange);
    connect(btnOk, &QPushButton::clicked, this, &TPlaylistFrm::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TPlaylistFrm::btnCancelClick);
    // Fires for every check mark that changes. Code that sets many at once blocks the list's
    // signals and calls ShowCount itself at the end.
    connect(lvEntries, &QTreeWidget::itemChanged, this, &TPlaylistFrm::ShowCount);
    m_keys->On({this, lvEntries, edtRange, btnAll, btnNone, btnOk, btnCancel, cbQuality}, {Qt::Key_Escape},
               [this] { btnCancelClick(); });
    m_keys->On({lvEntries}, KeyReleaseActions::EnterKeys, [this] { btnOkClick(); });
}

void TPlaylistFrm::SetEntries(const QList<YtdlpEntry> &entries, int settingQuality)
{
    // Closing from the title bar does not pass btnCancelClick, so an acceptance from an earlier
    // run must be dropped here.
    Accepted = false;
    m_entries = entries;
    // Each row built below would otherwise report its changes and have all the rows counted again.
    const QSignalBlocker quiet(lvEntries);
    lvEntries->clear();
    for (const YtdlpEntry &entry : entries) {
        // The first column shows the entry's own place in the playlist, not the row number; an
        // entry without a title shows its address instead.
        auto *row = new QTreeWidgetItem(lvEntries, {QString::number(entry.Index),
                                                    entry.Title.isEmpty() ? entry.Url : entry.Title,
                                                    LengthText(entry.Duration)});
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Checked);
        row->setToolTip(1, entry.Url);
    }
    if (lvEntries->topLevelItemCount() > 0)
        lvEntries->setCurrentItem(lvEntries->topLevelItem(0));
    cbQuality->clear();
    const QStringList names = QualityNames();
    // This extra line at index 0 shifts the qualities by one, which ChosenQuality undoes. A
    // setting outside the list shows the first name; QualityNames must not be empty, as first()
    // needs an element.
    cbQuality->addItem(QStringLiteral("As in Options (%1)").arg(names.value(settingQuality, names.first())));
    cbQuality->addItems(names);
    edtRange->clear();
    lblRangeProblem->clear();
    ShowCount();
    lvEntries->setFocus();
}

// Walks rows and entries side by side, stopping at the shorter of the two, so the result keeps the
// order given to SetEntries.
QList<YtdlpEntry> TPlaylistFrm::Checked() const
{
    QList<YtdlpEntry> checked;
    for (int i = 0; i < lvEntries->topLevelItemCount() && i < m_entries.size(); ++i) {
        if (lvEntries->topLevelItem(i)->checkState(0) == Qt::Checked)
            checked << m_entries[i];
    }
    return checked;
}

// Index 0 is "As in Options" and gives -1; index 1 gives quality 0, index 3 gives quality 2.
// Meaningful once SetEntries has filled the box.
int TPlaylistFrm::ChosenQuality() const
{
    return cbQuality->currentIndex() - 1;
}

// Drops any complaint about the range as well, since the check marks no longer come from it.
void TPlaylistFrm::CheckAll(bool checked)
{
    const QSignalBlocker quiet(lvEntries);
    for (int i = 0; i < lvEntries->topLevelItemCount(); ++i)
        lvEntries->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    lblRangeProblem->clear();
    ShowCount();
}

void TPlaylistFrm::btnAllClick()
{
    CheckAll(true);
}

void TPlaylistFrm::btnNoneClick()
{
    CheckAll(false);
}

// Runs on each edit. An empty field or a range that cannot be read leaves the check marks as they
// were.
void TPlaylistFrm::edtRangeChange()
{
    if (edtRange->text().trimmed().isEmpty()) {
        lblRangeProblem->clear();
        return;
    }
    QString problem;
    // The places are the playlist's own, which need not run from 1 without a gap.
    int last = 0;
    // The highest place, not the number of entries: places 3, 4 and 9 give 9, though there are
    // only three rows.
    for (const YtdlpEntry &entry : m_entries)
        last = std::max(last, entry.Index);
    const std::optional<QList<int>> places = PlaylistItems(edtRange->text(), last, &problem);
    if (!places) {
        lblRangeProblem->setText(problem);
        return;
    }
    lblRangeProblem->clear();
    const QSet<int> chosen(places->begin(), places->end());
    const QSignalBlocker quiet(lvEntries);
    // Every row is set one way or the other, so marks made by hand are replaced. With rows at
    // places 3, 4 and 9 and chosen places 4 and 5, only the second row is checked; 5 has no row
    // and changes nothing.
    for (int i = 0; i < lvEntries->topLevelItemCount() && i < m_entries.size(); ++i)
        lvEntries->topLevelItem(i)->setCheckState(0, chosen.contains(m_entries[i].Index) ? Qt::Checked : Qt::Unchecked);
    ShowCount();
}

// Counts from the check marks each time rather than keeping a running number, so it is right after
// any kind of change. With nothing checked OK is disabled.
void TPlaylistFrm::ShowCount()
{
    const qsizetype checked = Checked().size();
    lblCount->setText(QStringLiteral("This page holds %1 videos; %2 checked will be added.")
                          .arg(m_entries.size())
                          .arg(checked));
    btnOk->setEnabled(checked > 0);
}

void TPlaylistFrm::btnOkClick()
{
    // Enter on the list comes here without the button, so an empty choice has to be stopped here
    // too.
    if (!btnOk->isEnabled())
        return;
    Accepted = true;
    accept();
}

void TPlaylistFrm::btnCancelClick()
{
    Accepted = false;
    reject();
}

}  // namespace kavio
