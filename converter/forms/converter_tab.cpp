/*
 * Builds the tab where a video is chosen, given an output path and kind, and handed to a queue
 * that converts one after another. A click on Convert checks the input, the output and any file to
 * be replaced, then adds a request made from the controls; from there the queue's signals drive
 * the gauge, the pace line and the closing message. The output path's extension is kept in step
 * with the selected kind. Results are gathered over a batch, the conversions that end until none
 * follows, and told in one box. The queue and its model must exist before the controls, and the
 * kept queue is loaded only after the signals are connected.
 */
#include "converter/forms/converter_tab.h"

#include "platform/accessible_names.h"
#include "core/web_names.h"

#include "converter/conversion_queue_model.h"
#include "converter/output_kinds.h"
#include "platform/file_pickers.h"
#include "platform/message_box.h"
#include "settings/settings.h"
#include "sites/text_functions.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QList>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kavio {

namespace {

// The gauge counts thousandths of the job.
constexpr int kGaugeMaximum = 1000;

// The object name is what Qt's findChild and style sheets find the button by; the caption is only
// what the user reads.
QPushButton *Button(const char *name, const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

// The order matters: the table in CreateControls needs the model, the connections need the
// controls, and Load comes after the connections so that whatever the queue announces while
// loading reaches the model and the buttons.
TConverterTab::TConverterTab(LiveSettings settings, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("ConverterTab"));
    // An empty QueueFile is replaced by the default file here, because a ConversionQueue given an
    // empty name does not keep its conversions.
    m_queue = new ConversionQueue(
        m_settings.QueueFile.isEmpty() ? ConversionQueue::DefaultFile() : m_settings.QueueFile, clock, this);
    m_queueModel = new ConversionQueueModel(*m_queue, this);
    CreateControls();
    connect(btnLoadFLV, &QPushButton::clicked, this, &TConverterTab::btnLoadFLVClick);
    connect(btnSaveTo, &QPushButton::clicked, this, &TConverterTab::btnSaveToClick);
    connect(btnConvert, &QPushButton::clicked, this, &TConverterTab::btnConvertClick);
    connect(btnStop, &QPushButton::clicked, this, &TConverterTab::btnStopClick);
    connect(btnQueueUp, &QPushButton::clicked, this, &TConverterTab::btnQueueUpClick);
    connect(btnQueueDown, &QPushButton::clicked, this, &TConverterTab::btnQueueDownClick);
    connect(btnQueueRemove, &QPushButton::clicked, this, &TConverterTab::btnQueueRemoveClick);
    connect(m_queue, &ConversionQueue::Progressed, this, &TConverterTab::JobProgressed);
    connect(m_queue, &ConversionQueue::Ended, this, &TConverterTab::JobEnded);
    // The gauge still shows the end of the previous conversion at this point, so each start sets
    // it back to 0. Its percentage becomes visible here, having been hidden while nothing had run.
    connect(m_queue, &ConversionQueue::Started, this, [this] {
        ConvertProgressBar->setValue(0);
        ConvertProgressBar->setTextVisible(true);
        lblConvertPace->clear();
    });
    // The buttons follow the model's signals, not the queue's: Qt sends these once a change to the
    // rows is complete, when the entries and the table agree again.
    connect(m_queueModel, &QAbstractItemModel::rowsInserted, this, &TConverterTab::UpdateQueueButtons);
    connect(m_queueModel, &QAbstractItemModel::rowsRemoved, this, &TConverterTab::UpdateQueueButtons);
    connect(m_queueModel, &QAbstractItemModel::rowsMoved, this, &TConverterTab::UpdateQueueButtons);
    connect(m_queueModel, &QAbstractItemModel::dataChanged, this, &TConverterTab::UpdateQueueButtons);
    connect(m_queueModel, &QAbstractItemModel::modelReset, this, &TConverterTab::UpdateQueueButtons);
    // The selection model comes into being with setModel in CreateControls. Giving the table
    // another model later would replace it, and this connection would have to be made again.
    connect(lvQueue->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TConverterTab::UpdateQueueButtons);
    // A kept queue that cannot be read is told once the window runs.
    if (const QString damaged = m_queue->Load(); !damaged.isEmpty())
        QTimer::singleShot(0, this, [this, damaged] { Inform(window(), damaged, MessageBox::Warning); });
    // What waited in the kept queue runs only on the user's word.
    if (m_queue->Held() > 0)
        QTimer::singleShot(0, this, &TConverterTab::AskAboutHeldConversions);
    UpdateQueueButtons();
    // Choosing another kind toggles two buttons, the old one off and the new one on. Only the one
    // switched on counts, so the extension is rewritten once, with the new kind already selected.
    connect(m_videoTypes, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rgVideoTypeClick();
    });
}

// Runs from the event loop, after the constructor has returned. The held conversions are therefore
// counted anew, and with none left there is nothing to ask. Any answer but yes keeps them in the
// queue as stopped.
void TConverterTab::AskAboutHeldConversions()
{
    const int held = m_queue->Held();
    if (held == 0)
        return;
    const QString question = held == 1 ? QStringLiteral("1 conversion is waiting. Start it?")
                                       : QStringLiteral("%1 conversions are waiting. Start them?").arg(held);
    if (Messages().Show(question, MessageBox::Information, MessageBox::YesNo, window()))
        m_queue->StartHeld();
    else
        m_queue->StopHeld();
}

void TConverterTab::CreateControls()
{
    lblFlashVideoPath = new QLabel(QStringLiteral("Flash video file path /locate FLV video file/"), this);
    lblFlashVideoPath->setObjectName(QStringLiteral("lblFlashVideoPath"));
    edtFlashVideoPath = new QLineEdit(this);
    edtFlashVideoPath->setObjectName(QStringLiteral("edtFlashVideoPath"));
    edtFlashVideoPath->setReadOnly(true);
    btnLoadFLV = Button("btnLoadFLV", QStringLiteral("Load FLV ..."), this);

    lblConvertPath = new QLabel(QStringLiteral("Convert video path"), this);
    lblConvertPath->setObjectName(QStringLiteral("lblConvertPath"));
    edtConvertPath = new QLineEdit(this);
    edtConvertPath->setObjectName(QStringLiteral("edtConvertPath"));
    btnSaveTo = Button("btnSaveTo", QStringLiteral("Save To ..."), this);
    LabelFor(lblFlashVideoPath, edtFlashVideoPath);
    LabelFor(lblConvertPath, edtConvertPath);

    gbConvertSettings = new QGroupBox(QStringLiteral(" Conversion Settings "), this);
    gbConvertSettings->setObjectName(QStringLiteral("gbConvertSettings"));
    rgVideoType = new QGroupBox(QStringLiteral(" Convert To "), gbConvertSettings);
    rgVideoType->setObjectName(QStringLiteral("rgVideoType"));
    // Flat, and the rows close together: twelve kinds, the queue and the rest
    // share the window's fixed page.
    rgVideoType->setFlat(true);
    // Each button's id in the group is its kind, so checkedId gives the kind without a table
    // between them. The group is exclusive by Qt's default, so selecting one kind clears the
    // other.
    m_videoTypes = new QButtonGroup(rgVideoType);
    auto *kinds = new QGridLayout(rgVideoType);
    kinds->setContentsMargins(4, 2, 4, 0);
    kinds->setVerticalSpacing(0);
    for (int kind = 0; kind < OutputKindCount; ++kind) {
        auto *item = new QRadioButton(QString::fromLatin1(KindInfo(kind).Caption), rgVideoType);
        item->setObjectName(QStringLiteral("rgVideoType%1").arg(kind));
        m_videoTypes->addButton(item, kind);
        if (const char *description = KindInfo(kind).Description)
            item->setToolTip(QString::fromLatin1(description));
        // Four kinds to a row: kind 5 goes to row 5 / 4 = 1, column 5 % 4 = 1.
        kinds->addWidget(item, kind / 4, kind % 4);
    }
    // One kind has to be selected from the start: without it checkedId would be -1, and Extension
    // would look up a kind that does not exist.
    VideoTypeItem(KindAvi)->setChecked(true);
    cbSameQuality = new QCheckBox(
        QStringLiteral("Use the same quality as in the original flash file /Notice: this will increase file size/"),
        gbConvertSettings);
    cbSameQuality->setObjectName(QStringLiteral("cbSameQuality"));
    auto *settingsLayout = new QVBoxLayout(gbConvertSettings);
    settingsLayout->setContentsMargins(6, 2, 6, 4);
    settingsLayout->setSpacing(0);
    settingsLayout->addWidget(rgVideoType);
    settingsLayout->addWidget(cbSameQuality);

    ConvertProgressBar = new QProgressBar(this);
    ConvertProgressBar->setObjectName(QStringLiteral("ConvertProgressBar"));
    // The bar takes the queue's thousandths as they come, and %p in its format turns them into a
    // percentage: 437 of 1000 reads 43%.
    ConvertProgressBar->setRange(0, kGaugeMaximum);
    ConvertProgressBar->setValue(0);
    ConvertProgressBar->setFormat(QStringLiteral("%p%"));
    // Hidden until the first conversion starts, so that a tab at rest does not show 0% as if
    // something were running.
    ConvertProgressBar->setTextVisible(false);
    Name(ConvertProgressBar, QStringLiteral("Progress of the conversion"));
    lblConvertPace = new QLabel(this);
    lblConvertPace->setObjectName(QStringLiteral("lblConvertPace"));
    lblConvertPace->setMinimumWidth(120);
    btnConvert = Button("btnConvert", QStringLiteral("Convert"), this);

    gbQueue = new QGroupBox(QStringLiteral(" Queue "), this);
    gbQueue->setObjectName(QStringLiteral("gbQueue"));
    lvQueue = new QTableView(gbQueue);
    lvQueue->setObjectName(QStringLiteral("lvQueue"));
    // The model is set before the columns are configured below, as the header has no sections to
    // give a resize mode until it knows the model's columns.
    lvQueue->setModel(m_queueModel);
    lvQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With a single selection at most one row is chosen, which is what SelectedQueueRow and the
    // buttons that act on one conversion count on.
    lvQueue->setSelectionMode(QAbstractItemView::SingleSelection);
    lvQueue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvQueue->verticalHeader()->hide();
    Name(lvQueue, QStringLiteral("Conversion queue"),
         QStringLiteral("One row a conversion: its input, kind and state"));
    lvQueue->verticalHeader()->setDefaultSectionSize(lvQueue->fontMetrics().height() + 4);
    // The input column takes the width left over, while kind and state are as wide as their
    // contents.
    lvQueue->horizontalHeader()->setSectionResizeMode(ConversionQueueModel::ColumnInput, QHeaderView::Stretch);
    lvQueue->horizontalHeader()->setSectionResizeMode(ConversionQueueModel::ColumnKind, QHeaderView::ResizeToContents);
    lvQueue->horizontalHeader()->setSectionResizeMode(ConversionQueueModel::ColumnState, QHeaderView::ResizeToContents);
    btnStop = Button("btnStop", QStringLiteral("Stop"), gbQueue);
    btnQueueUp = Button("btnQueueUp", QStringLiteral("Move Up"), gbQueue);
    btnQueueDown = Button("btnQueueDown", QStringLiteral("Move Down"), gbQueue);
    btnQueueRemove = Button("btnQueueRemove", QStringLiteral("Remove"), gbQueue);
    // Two by two beside the table.
    auto *queueButtons = new QGridLayout;
    queueButtons->setSpacing(4);
    queueButtons->addWidget(btnStop, 0, 0);
    queueButtons->addWidget(btnQueueRemove, 0, 1);
    queueButtons->addWidget(btnQueueUp, 1, 0);
    queueButtons->addWidget(btnQueueDown, 1, 1);
    // The empty third row takes the spare height, which keeps the four buttons together at the
    // top.
    queueButtons->setRowStretch(2, 1);
    auto *queueLayout = new QHBoxLayout(gbQueue);
    queueLayout->setContentsMargins(6, 2, 6, 6);
    queueLayout->addWidget(lvQueue, 1);
    queueLayout->addLayout(queueButtons);

    // The paths and their buttons in a grid, so that the buttons line up.
    auto *paths = new QGridLayout;
    paths->addWidget(lblFlashVideoPath, 0, 0, 1, 2);
    paths->addWidget(edtFlashVideoPath, 1, 0);
    paths->addWidget(btnLoadFLV, 1, 1);
    paths->addWidget(lblConvertPath, 2, 0, 1, 2);
    paths->addWidget(edtConvertPath, 3, 0);
    paths->addWidget(btnSaveTo, 3, 1);
    paths->setColumnStretch(0, 1);
    paths->setVerticalSpacing(2);
    auto *convertRow = new QHBoxLayout;
    convertRow->addWidget(ConvertProgressBar, 1);
    convertRow->addWidget(lblConvertPace);
    convertRow->addWidget(btnConvert);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);
    layout->addLayout(paths);
    layout->addWidget(gbConvertSettings);
    layout->addLayout(convertRow);
    layout->addWidget(gbQueue, 1);

    // The keyboard walks the tab top to bottom; the kinds are one stop (the
    // selected one).
    QList<QWidget *> order{edtFlashVideoPath, btnLoadFLV, edtConvertPath, btnSaveTo};
    for (int kind = 0; kind < OutputKindCount; ++kind)
        order << VideoTypeItem(kind);
    order << cbSameQuality << btnConvert << lvQueue << btnStop << btnQueueUp << btnQueueDown << btnQueueRemove;
    // Each call places one widget after another, so the chain is built from the front in
    // overlapping pairs: first with second, then second with third. A control added to the tab
    // needs its place in the list above.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

int TConverterTab::OutputKind() const
{
    return m_videoTypes->checkedId();
}

// The kind must be one of those given a button, 0 to OutputKindCount - 1; for another id the group
// returns null, which is dereferenced here. Once the constructor is done, a change of kind also
// runs rgVideoTypeClick and so rewrites the output path's extension.
void TConverterTab::SetOutputKind(int kind)
{
    VideoTypeItem(kind)->setChecked(true);
}

QAbstractButton *TConverterTab::VideoTypeItem(int kind) const
{
    return m_videoTypes->button(kind);
}

QString TConverterTab::Extension() const
{
    return QString::fromLatin1(KindInfo(OutputKind()).Extension);
}

// Takes a download over into the path fields and returns true when it did; the conversion itself
// still waits for Convert. The null test comes first because the others read the item. An output
// path already filled in is left as it is.
bool TConverterTab::btnGotoConvertClick(const TDownloadItem *item)
{
    if (!item) {
        Inform(window(), QStringLiteral("Please select a file!"));
        return false;
    }
    if (item->Downloading) {
        Inform(window(), QStringLiteral("Cannot convert now - downloading the file!"));
        return false;
    }
    if (!item->Downloaded) {
        Inform(window(), QStringLiteral("Cannot convert - first need to download the file!"));
        return false;
    }
    // While a job runs this changes only the text: the job keeps its paths.
    edtFlashVideoPath->setText(item->FilePath);
    // Here the folder is always the documents' one, whatever the setting.
    if (IsBlank(edtConvertPath->text()))
        edtConvertPath->setText(DefaultConverterFolder()
                                + ChangeFileExt(QFileInfo(item->FilePath).fileName(), Extension()));
    return true;
}

// An empty name from the picker changes nothing. DownloadsFolder is optional and the converter
// folder stands in for it; ConverterFolder is called without a test, so it must be set. The folder
// and file name are joined as they are, so the folder has to bring its own closing separator.
void TConverterTab::btnLoadFLVClick()
{
    const QString file = Pickers().OpenFile(
        window(), kMediaFilesFilter,
        m_settings.DownloadsFolder ? m_settings.DownloadsFolder() : m_settings.ConverterFolder());
    if (file.isEmpty())
        return;
    edtFlashVideoPath->setText(file);
    if (IsBlank(edtConvertPath->text()))
        edtConvertPath->setText(m_settings.ConverterFolder()
                                + ChangeFileExt(QFileInfo(file).fileName(), Extension()));
}

// Lets the user pick the output and its kind in one dialog, which opens at the path already
// entered, or at the converter folder when there is none. The kind is taken over before the
// extension is read, since Extension goes by the selected button; the other way round the name
// would get the old kind's extension.
void TConverterTab::btnSaveToClick()
{
    const FilePickers::TypedFile chosen = Pickers().SaveTypedFile(
        window(), ConvertSaveFilter(),
        IsBlank(edtConvertPath->text()) ? m_settings.ConverterFolder() : edtConvertPath->text(),
        KindInfo(OutputKind()).SaveFileType);
    if (chosen.File.isEmpty())
        return;
    // A type the filter does not know (a desktop dialog's own) keeps the kind.
    if (const int kind = KindOfSaveFileType(chosen.FileType); kind >= 0)
        SetOutputKind(kind);
    const QString output = ChangeFileExt(chosen.File, Extension());
    edtConvertPath->setText(output);
    // The picker asked before it let an existing file be chosen; a file of
    // another extension is another file, which it did not ask about.
    const QFileInfo picked(chosen.File);
    // Set anew at each pick, so agreement to an earlier file does not outlast the choice of
    // another. It holds the whole path, and a name edited afterwards no longer matches it.
    m_agreedOutput = output == chosen.File && (picked.exists() || picked.isSymLink()) ? output : QString();
}

// A blank path stays blank, so that loading a file can still fill it with a suggested name. The
// rewritten name differs from the one agreed to in the picker, so MayWriteOutput asks again if a
// file is there.
void TConverterTab::rgVideoTypeClick()
{
    if (!IsBlank(edtConvertPath->text()))
        edtConvertPath->setText(ChangeFileExt(edtConvertPath->text(), Extension()));
}

// The checks go from the input to the output, and the question about replacing a file comes last,
// so the user is not asked about an output whose input is then turned down. A blank output path
// ends the click without a message.
void TConverterTab::btnConvertClick()
{
    const QFileInfo input(edtFlashVideoPath->text());
    if (!input.exists() || input.isDir()) {
        Inform(window(), QStringLiteral("Cannot find the FLV file!"), MessageBox::Error);
        return;
    }
    const QString output = edtConvertPath->text();
    if (IsBlank(output))
        return;
    // A job an earlier run left running is waited for by the queue.
    if (const QString refusal = ConversionJob::InputRefusal({input.filePath(), output}); !refusal.isEmpty()) {
        Inform(window(), refusal, MessageBox::Error);
        return;
    }
    // Filled in by MayWriteOutput and handed on with the request, so the queue knows whether a
    // file under the output's name may be replaced.
    bool replace = false;
    if (!MayWriteOutput(output, replace))
        return;
    StartConversion(replace);
}

// A stopped conversion does not come through JobEnded, so what that method would tidy up at the
// end of a batch is done here. IsRunning, asked after the stop, tells whether the next conversion
// has already started; if so, the batch goes on with its counts.
void TConverterTab::btnStopClick()
{
    // Silent: the next conversion starts, or the queue has run out.
    m_queue->StopCurrent();
    lblConvertPace->clear();
    // A queue the user stopped says nothing, also of the conversions that
    // ended before the stop: they are not left to the next queue's word.
    if (!m_queue->IsRunning()) {
        m_batchEnded = 0;
        m_batchFailures.clear();
        m_lastFailureLines.clear();
    }
}

// Gives -1 when nothing is selected. UpdateQueueButtons keeps Move Up, Move Down and Remove
// disabled in that case.
int TConverterTab::SelectedQueueRow() const
{
    const QModelIndexList rows = lvQueue->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TConverterTab::btnQueueUpClick()
{
    // The row is read before the move, because the selection can shift with it. Selecting row - 1
    // afterwards keeps the same conversion chosen, so two clicks carry it from row 3 to 2 and on
    // to 1. When the queue declines the move, the selection stays put.
    const int row = SelectedQueueRow();
    if (m_queue->Move(row, -1))
        lvQueue->selectRow(row - 1);
}

void TConverterTab::btnQueueDownClick()
{
    const int row = SelectedQueueRow();
    if (m_queue->Move(row, 1))
        lvQueue->selectRow(row + 1);
}

void TConverterTab::btnQueueRemoveClick()
{
    m_queue->Remove(SelectedQueueRow());
}

// Stop depends on the queue as a whole, the other three on the selected row. Of three entries, a
// waiting one in row 2 can go up (2 > 0) but not down (2 + 1 is not below 3). Remove is open to
// ended conversions too, as only the running one must stay. The range is tested before an entry is
// read, since the row may be -1.
void TConverterTab::UpdateQueueButtons()
{
    const int row = SelectedQueueRow();
    const QList<ConversionQueue::Entry> &entries = m_queue->Entries();
    const bool waiting = row >= 0 && row < entries.size() && entries[row].State == ConversionQueue::EntryState::Waiting;
    btnStop->setEnabled(m_queue->IsRunning());
    btnQueueUp->setEnabled(waiting && row > 0);
    btnQueueDown->setEnabled(waiting && row + 1 < entries.size());
    btnQueueRemove->setEnabled(row >= 0 && row < entries.size()
                               && entries[row].State != ConversionQueue::EntryState::Running);
}

// replace tells whether something is under the output's name, the result whether the conversion
// may go ahead. It is set before the question, so it is true even when the user says no, and
// callers must look at the result first.
bool TConverterTab::MayWriteOutput(const QString &output, bool &replace)
{
    const QFileInfo existing(output);
    // A link whose target is gone counts as not existing, yet it occupies the name; isSymLink
    // catches it.
    replace = existing.exists() || existing.isSymLink();
    if (!replace || output == m_agreedOutput)
        return true;
    return Messages().Show(QStringLiteral("%1 already exists. Replace it?").arg(existing.fileName()),
                           MessageBox::Warning, MessageBox::YesNo, window());
}

// The request takes the controls' values as they are now, so editing the fields afterwards does
// not alter a conversion already queued. The values are matched by position: input, output, kind,
// same quality, replace.
void TConverterTab::StartConversion(bool replaceOutput)
{
    m_queue->Add({edtFlashVideoPath->text(), edtConvertPath->text(), OutputKind(), cbSameQuality->isChecked(),
                  replaceOutput});
}

// The reason in why is shown only when the refusal was not about names; with noFreeName set, the
// message is complete without it.
void TConverterTab::ConversionRefused(const QString &file, const QString &why, bool noFreeName)
{
    const QString name = QFileInfo(file).fileName();
    if (noFreeName)
        Inform(window(),
               QStringLiteral("%1 is not converted: every name for its converted file is taken!").arg(name),
               MessageBox::Warning);
    else
        Inform(window(), name + QStringLiteral(" is not converted.\n") + why, MessageBox::Warning);
}

void TConverterTab::JobProgressed(int progress, const QString &paceLine)
{
    ConvertProgressBar->setValue(progress);
    lblConvertPace->setText(paceLine);
}

// Each conversion that ends adds to the batch, and only the one after which none follows opens a
// box. If the second of three fails, the box at the end shows the error with one line, that
// input's name and the first line of its cause.
void TConverterTab::JobEnded(const ConversionQueue::Entry &entry, bool moreFollow)
{
    const bool completed = entry.State == ConversionQueue::EntryState::Completed;
    const QString outcome =
        completed ? QStringLiteral("Converting was completed!") : QStringLiteral("It was an error during converting!");
    ++m_batchEnded;
    if (!completed) {
        // A failure without any recorded cause still gets its line, as value(0, ...) returns the
        // given text for an empty list.
        m_batchFailures << QFileInfo(entry.Request.Input).fileName() + QStringLiteral(": ")
                               + entry.Cause.value(0, QStringLiteral("no reason given"));
        // Overwritten by each later failure. It is read only when the batch had a single
        // conversion, so it then holds that conversion's lines.
        m_lastFailureLines = entry.Cause;
    }
    if (!moreFollow) {
        lblConvertPace->clear();
        // Nothing ran: the gauge stays at rest beside the error.
        if (!completed && ConvertProgressBar->value() == 0)
            ConvertProgressBar->setTextVisible(false);
    }
    // Told before the box, which waits for its answer.
    emit ConversionEnded(entry.Request.Output, completed, outcome);
    if (moreFollow)
        return;
    // The batch is emptied before a box opens: conversions that end while the box waits for its
    // answer count towards a new batch. Emptying it ahead of the WindowAway test also keeps
    // results that got no box out of the next message.
    const int ended = std::exchange(m_batchEnded, 0);
    const QStringList failures = std::exchange(m_batchFailures, {});
    const QStringList lastLines = std::exchange(m_lastFailureLines, {});
    if (m_settings.WindowAway && m_settings.WindowAway())
        return;
    if (failures.isEmpty()) {
        Inform(window(), QStringLiteral("Converting was completed!"));
        return;
    }
    // One conversion alone says its converter's lines; several name each
    // one that failed with its first line.
    QString text = QStringLiteral("It was an error during converting!");
    for (const QString &line : ended == 1 ? lastLines : failures)
        text += QStringLiteral("\n\r") + line;
    Inform(window(), text, MessageBox::Error);
}

void TConverterTab::LockConverterControls()
{
    SetConverterControlsEnabled(false);
    btnConvert->setText(QStringLiteral("Stop"));
}

void TConverterTab::UnlockConverterControls()
{
    SetConverterControlsEnabled(true);
    btnConvert->setText(QStringLiteral("Convert"));
}

// The controls are of different classes, so each is cast to QWidget to give the list one type.
// Disabling the rgVideoType box disables the buttons of the kinds inside it as well.
void TConverterTab::SetConverterControlsEnabled(bool enabled)
{
    for (QWidget *control : {static_cast<QWidget *>(edtFlashVideoPath), static_cast<QWidget *>(edtConvertPath),
                             static_cast<QWidget *>(btnLoadFLV), static_cast<QWidget *>(btnSaveTo),
                             static_cast<QWidget *>(rgVideoType), static_cast<QWidget *>(cbSameQuality)})
        control->setEnabled(enabled);
}

}  // namespace kavio
