/*
 * Drives the Converter tab, from choosing paths and an output kind to running one job and telling
 * how it ended. Convert checks the input, the job's own refusal and any existing output, then
 * locks the controls and starts the job. While it runs, a timer and a notifier on the job's end
 * signal both lead to FollowConversion, which moves the gauge or finishes the job. Each way out
 * stops the following before unlocking the controls, because message boxes run the event loop and
 * could otherwise let a late tick in.
 */
#include "converter/forms/converter_tab.h"

#include "core/web_names.h"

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
#include <QList>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace kavio {

namespace {

// The gauge counts thousandths of the job.
constexpr int kGaugeMaximum = 1000;
// How often the running job is looked at: the converter reports twice a
// second, the output grows all the time.
constexpr int kFollowMs = 100;

QPushButton *Button(const char *name, const QString &caption, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace

TConverterTab::TConverterTab(LiveSettings settings, QWidget *parent) : QWidget(parent), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("ConverterTab"));
    // The controls must exist before they are connected. The first kind is also checked in here,
    // before idToggled is connected, so that check does not run rgVideoTypeClick.
    CreateControls();
    m_follow = new QTimer(this);
    m_follow->setInterval(kFollowMs);
    connect(m_follow, &QTimer::timeout, this, &TConverterTab::FollowConversion);
    connect(btnLoadFLV, &QPushButton::clicked, this, &TConverterTab::btnLoadFLVClick);
    connect(btnSaveTo, &QPushButton::clicked, this, &TConverterTab::btnSaveToClick);
    connect(btnConvert, &QPushButton::clicked, this, &TConverterTab::btnConvertClick);
    // A change of kind signals twice, once for the item switched off and once for the one switched
    // on; only the second is acted on.
    connect(m_videoTypes, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rgVideoTypeClick();
    });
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

    gbConvertSettings = new QGroupBox(QStringLiteral(" Conversion Settings "), this);
    gbConvertSettings->setObjectName(QStringLiteral("gbConvertSettings"));
    rgVideoType = new QGroupBox(QStringLiteral(" Convert To "), gbConvertSettings);
    rgVideoType->setObjectName(QStringLiteral("rgVideoType"));
    m_videoTypes = new QButtonGroup(rgVideoType);
    auto *kinds = new QGridLayout(rgVideoType);
    // The kind itself is the button's id, so checkedId() gives it back directly. Items lie four to
    // a row: kind 5 goes to row 1, column 1.
    for (int kind = 0; kind < OutputKindCount; ++kind) {
        auto *item = new QRadioButton(QString::fromLatin1(KindInfo(kind).Caption), rgVideoType);
        item->setObjectName(QStringLiteral("rgVideoType%1").arg(kind));
        m_videoTypes->addButton(item, kind);
        kinds->addWidget(item, kind / 4, kind % 4);
    }
    // One kind is selected from the start, and the exclusive group keeps it so. Otherwise
    // checkedId() would return -1, and Extension() would look that up as a kind.
    VideoTypeItem(KindAvi)->setChecked(true);
    cbSameQuality = new QCheckBox(
        QStringLiteral("Use the same quality as in the original flash file /Notice: this will increase file size/"),
        gbConvertSettings);
    cbSameQuality->setObjectName(QStringLiteral("cbSameQuality"));
    auto *settingsLayout = new QVBoxLayout(gbConvertSettings);
    settingsLayout->addWidget(rgVideoType);
    settingsLayout->addWidget(cbSameQuality);

    ConvertProgressBar = new QProgressBar(this);
    ConvertProgressBar->setObjectName(QStringLiteral("ConvertProgressBar"));
    ConvertProgressBar->setRange(0, kGaugeMaximum);
    ConvertProgressBar->setValue(0);
    ConvertProgressBar->setFormat(QStringLiteral("%p%"));
    // The percentage stays hidden until StartConversion has a running job to show.
    ConvertProgressBar->setTextVisible(false);
    btnConvert = Button("btnConvert", QStringLiteral("Convert"), this);

    // The paths and their buttons in a grid, so that the buttons line up.
    auto *paths = new QGridLayout;
    paths->addWidget(lblFlashVideoPath, 0, 0, 1, 2);
    paths->addWidget(edtFlashVideoPath, 1, 0);
    paths->addWidget(btnLoadFLV, 1, 1);
    paths->addWidget(lblConvertPath, 2, 0, 1, 2);
    paths->addWidget(edtConvertPath, 3, 0);
    paths->addWidget(btnSaveTo, 3, 1);
    paths->setColumnStretch(0, 1);
    auto *convertRow = new QHBoxLayout;
    convertRow->addWidget(ConvertProgressBar, 1);
    convertRow->addWidget(btnConvert);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(paths);
    layout->addWidget(gbConvertSettings);
    layout->addStretch();
    layout->addLayout(convertRow);

    // The keyboard walks the tab top to bottom; the kinds are one stop (the
    // selected one).
    QList<QWidget *> order{edtFlashVideoPath, btnLoadFLV, edtConvertPath, btnSaveTo};
    for (int kind = 0; kind < OutputKindCount; ++kind)
        order << VideoTypeItem(kind);
    order << cbSameQuality << btnConvert;
    // setTabOrder links two widgets at a time, so the chain is made pair by pair from the front.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

int TConverterTab::OutputKind() const
{
    return m_videoTypes->checkedId();
}

// The kind must be an id of the group, since button() returns null for others. Selecting a
// different kind also runs rgVideoTypeClick, which changes the extension in the output path;
// selecting the current one again changes nothing.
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

bool TConverterTab::btnGotoConvertClick(const TDownloadItem *item)
{
    // The null test comes first because the later ones read the item. Downloading is tested before
    // Downloaded so that a download under way gets its own message.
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
    // The caller may show the tab now. An output path that was already filled in has been left as
    // it was.
    return true;
}

void TConverterTab::btnLoadFLVClick()
{
    // DownloadsFolder may be an empty function, which would throw if called; ConverterFolder is
    // called without a test and so must be set.
    const QString file = Pickers().OpenFile(
        window(), kFlvFilesFilter,
        m_settings.DownloadsFolder ? m_settings.DownloadsFolder() : m_settings.ConverterFolder());
    // A cancelled picker leaves both paths untouched.
    if (file.isEmpty())
        return;
    // The input is always replaced, but the output only when blank, so a target chosen earlier
    // survives loading another file.
    edtFlashVideoPath->setText(file);
    if (IsBlank(edtConvertPath->text()))
        edtConvertPath->setText(m_settings.ConverterFolder()
                                + ChangeFileExt(QFileInfo(file).fileName(), Extension()));
}

void TConverterTab::btnSaveToClick()
{
    // The picker opens at the current output, or in the converter folder when there is none, with
    // the selected kind's file type.
    const FilePickers::TypedFile chosen = Pickers().SaveTypedFile(
        window(), ConvertSaveFilter(),
        IsBlank(edtConvertPath->text()) ? m_settings.ConverterFolder() : edtConvertPath->text(),
        KindInfo(OutputKind()).SaveFileType);
    if (chosen.File.isEmpty())
        return;
    // A type the filter does not know (a desktop dialog's own) keeps the kind.
    if (const int kind = KindOfSaveFileType(chosen.FileType); kind >= 0)
        SetOutputKind(kind);
    // Extension() is read after the kind has been set, so the name follows the type just chosen in
    // the picker. This also overwrites the path that the change of kind may have altered.
    const QString output = ChangeFileExt(chosen.File, Extension());
    edtConvertPath->setText(output);
    // The picker asked before it let an existing file be chosen; a file of
    // another extension is another file, which it did not ask about.
    const QFileInfo picked(chosen.File);
    // Agreement is noted only when the final name is exactly the one picked and something is
    // there. Anything else clears it, so an earlier agreement does not carry over to a later
    // choice. isSymLink() adds links with a missing target, for which exists() is false.
    m_agreedOutput = output == chosen.File && (picked.exists() || picked.isSymLink()) ? output : QString();
}

void TConverterTab::rgVideoTypeClick()
{
    // A blank path stays blank, so that loading a file can still fill it in.
    if (!IsBlank(edtConvertPath->text()))
        edtConvertPath->setText(ChangeFileExt(edtConvertPath->text(), Extension()));
}

void TConverterTab::btnConvertClick()
{
    // While a job runs the same button means Stop. Following ends first, so that the notifier no
    // longer watches the descriptor when the job is stopped. EndConversion is not called, so a
    // stop by the user emits no ConversionEnded and shows no message.
    if (Converting()) {
        StopFollowing();
        m_job.Stop();
        UnlockConverterControls();
        return;
    }
    const QFileInfo input(edtFlashVideoPath->text());
    // A folder exists too, so it is ruled out separately.
    if (!input.exists() || input.isDir()) {
        Inform(window(), QStringLiteral("Cannot find the FLV file!"), MessageBox::Error);
        return;
    }
    const QString output = edtConvertPath->text();
    if (IsBlank(output))
        return;
    // Asked before the question about replacing, so that the user is not asked to give up a file
    // for a conversion that is then refused.
    if (const QString refusal = ConversionJob::Refusal({input.filePath(), output}); !refusal.isEmpty()) {
        Inform(window(), refusal, MessageBox::Error);
        return;
    }
    bool replace = false;
    // On Yes, or when nothing needs asking, replace tells the job whether it may overwrite the
    // output.
    if (!MayWriteOutput(output, replace))
        return;
    StartConversion(replace);
}

bool TConverterTab::MayWriteOutput(const QString &output, bool &replace)
{
    const QFileInfo existing(output);
    // A link with a missing target counts as existing, so it is asked about as well.
    replace = existing.exists() || existing.isSymLink();
    // The agreement holds for the same text only: a path edited by hand after Save To is asked
    // about again. replace is already true here for an agreed file.
    if (!replace || output == m_agreedOutput)
        return true;
    // On No, replace remains true, so the caller must go by the returned value.
    return Messages().Show(QStringLiteral("%1 already exists. Replace it?").arg(existing.fileName()),
                           MessageBox::Warning, MessageBox::YesNo, window());
}

void TConverterTab::StartConversion(bool replaceOutput)
{
    // Locked before the start, so that the paths and options handed to the job match what the tab
    // shows. A failed start is unlocked again by EndConversion.
    LockConverterControls();
    ConvertProgressBar->setValue(0);
    if (!m_job.Start({edtFlashVideoPath->text(), edtConvertPath->text(), OutputKind(), cbSameQuality->isChecked(),
                      replaceOutput})) {
        // Nothing ran: the gauge stays at rest beside the error.
        ConvertProgressBar->setTextVisible(false);
        // A failed start ends like a failed job, with the same signal and error message.
        EndConversion(false);
        return;
    }
    ConvertProgressBar->setTextVisible(true);
    // The end signal belongs to the job just started, so it can be watched only after Start() has
    // succeeded.
    WatchJobEnd();
    m_follow->start();
}

void TConverterTab::WatchJobEnd()
{
    // Clears any notifier still left from an earlier job, so that at most one is held.
    delete std::exchange(m_jobEnd, nullptr);
    // Without a descriptor the timer alone finds the end, up to one interval of 100 ms later.
    if (m_job.EndSignal() < 0)
        return;
    m_jobEnd = new QSocketNotifier(m_job.EndSignal(), QSocketNotifier::Read, this);
    connect(m_jobEnd, &QSocketNotifier::activated, this, [this] {
        // Once: the descriptor closes when the end is seen.
        m_jobEnd->setEnabled(false);
        FollowConversion();
    });
}

void TConverterTab::FollowConversion()
{
    // Nothing is left to follow, so the timer stops itself instead of polling an idle job.
    if (!Converting()) {
        m_follow->stop();
        return;
    }
    // Timer and notifier share this path; whichever sees the end first calls EndConversion, which
    // switches both off.
    switch (m_job.Poll()) {
    case ConversionJob::State::Running:
        ConvertProgressBar->setValue(m_job.Progress());
        return;
    case ConversionJob::State::Completed:
        ConvertProgressBar->setValue(kGaugeMaximum);
        EndConversion(true);
        return;
    // Idle in answer to a look at a running job is treated as a failure. The gauge is filled here
    // too, so a full gauge alone does not mean success.
    case ConversionJob::State::Failed:
    case ConversionJob::State::Idle:
        ConvertProgressBar->setValue(kGaugeMaximum);
        EndConversion(false);
        return;
    }
}

void TConverterTab::StopFollowing()
{
    m_follow->stop();
    // Its descriptor is closed by now or soon: the notifier must not watch
    // it again (a message box runs the event loop). It may be the sender.
    if (QSocketNotifier *ended = std::exchange(m_jobEnd, nullptr)) {
        // Disabling takes effect at once, while the deletion waits for the event loop: deleting
        // the notifier during its own signal would destroy an object still in use. The member is
        // already null, so a second call does nothing here.
        ended->setEnabled(false);
        ended->deleteLater();
    }
}

void TConverterTab::EndConversion(bool completed)
{
    // Following stops and the controls are unlocked before the signal and the message box. The box
    // runs the event loop, and a tick arriving then must not find this end still unfinished.
    StopFollowing();
    UnlockConverterControls();
    const QString outcome =
        completed ? QStringLiteral("Converting was completed!") : QStringLiteral("It was an error during converting!");
    // Told before the box, which waits for its answer.
    emit ConversionEnded(edtConvertPath->text(), completed, outcome);
    if (completed) {
        Inform(window(), outcome);
        return;
    }
    // Only a failure gets this far; the converter's last telling lines are added below the
    // outcome.
    QString text = outcome;
    for (const QString &line : m_job.ErrorLines())
        text += QStringLiteral("\n\r") + line;
    Inform(window(), text, MessageBox::Error);
}

void TConverterTab::LockConverterControls()
{
    SetConverterControlsEnabled(false);
    // btnConvert is not among the controls being disabled, so it stays usable as the way to stop
    // the job.
    btnConvert->setText(QStringLiteral("Stop"));
}

void TConverterTab::UnlockConverterControls()
{
    SetConverterControlsEnabled(true);
    btnConvert->setText(QStringLiteral("Convert"));
}

void TConverterTab::SetConverterControlsEnabled(bool enabled)
{
    // The casts give the list a single element type. Disabling the rgVideoType box disables the
    // radio items inside it, so they need no entries of their own.
    for (QWidget *control : {static_cast<QWidget *>(edtFlashVideoPath), static_cast<QWidget *>(edtConvertPath),
                             static_cast<QWidget *>(btnLoadFLV), static_cast<QWidget *>(btnSaveTo),
                             static_cast<QWidget *>(rgVideoType), static_cast<QWidget *>(cbSameQuality)})
        control->setEnabled(enabled);
}

}  // namespace kavio
