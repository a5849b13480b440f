#pragma once

#include "converter/conversion_job.h"
#include "converter/conversion_queue.h"
#include "core/download_item.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;

namespace kavio {

class ConversionQueueModel;

// The Converter tab: the input and output paths, the kind and quality, the
// gauge with the pace line, the Convert button and the queue of conversions
// (ConversionQueue) with Stop, Move Up, Move Down and Remove. Convert adds
// the conversion to the queue, which starts it at once when nothing else
// runs; the tab stays free meanwhile, so more can be added. Before anything
// is queued, Convert refuses what cannot be converted and asks before an
// existing output is replaced. When the queue has run out it says how it
// went: the outcome of its last conversions, those that failed named.
class TConverterTab : public QWidget {
    Q_OBJECT
public:
    // The setting the tab reads, from the program's settings.
    struct LiveSettings {
        std::function<QString()> ConverterFolder;  // with its trailing separator
        std::function<QString()> DownloadsFolder;  // where Load FLV opens; none: the converter folder
        // Where the queue is kept; ConversionQueue's default file when empty.
        QString QueueFile = {};
        // True while the window is away in the tray: the end of the queue is
        // then not told in a box, its conversions' notifications told it.
        std::function<bool()> WindowAway = {};
    };

    // The clock times the running job's pace.
    explicit TConverterTab(LiveSettings settings, const Clock &clock = SteadyClock(), QWidget *parent = nullptr);

    QLabel *lblFlashVideoPath = nullptr;
    QLineEdit *edtFlashVideoPath = nullptr;
    QPushButton *btnLoadFLV = nullptr;
    QLabel *lblConvertPath = nullptr;
    QLineEdit *edtConvertPath = nullptr;
    QPushButton *btnSaveTo = nullptr;
    QGroupBox *gbConvertSettings = nullptr;
    QGroupBox *rgVideoType = nullptr;
    QCheckBox *cbSameQuality = nullptr;
    QProgressBar *ConvertProgressBar = nullptr;
    QLabel *lblConvertPace = nullptr;
    QPushButton *btnConvert = nullptr;
    QGroupBox *gbQueue = nullptr;
    QTableView *lvQueue = nullptr;
    QPushButton *btnStop = nullptr;
    QPushButton *btnQueueUp = nullptr;
    QPushButton *btnQueueDown = nullptr;
    QPushButton *btnQueueRemove = nullptr;

    // The selected kind (OutputKind), and its radio item.
    int OutputKind() const;
    void SetOutputKind(int kind);
    QAbstractButton *VideoTypeItem(int kind) const;

    bool Converting() const { return m_queue->IsRunning(); }
    const ConversionJob &Job() const { return m_queue->Job(); }
    ConversionQueue &Queue() { return *m_queue; }

    // The list's Convert with the list's current item (nullptr: none
    // selected): true when the item was taken and the tab is to be shown.
    bool btnGotoConvertClick(const TDownloadItem *item);
    void btnLoadFLVClick();
    void btnSaveToClick();
    void rgVideoTypeClick();
    void btnConvertClick();
    void btnStopClick();
    void btnQueueUpClick();
    void btnQueueDownClick();
    void btnQueueRemoveClick();

    // Queues the conversion the tab shows.
    void StartConversion(bool replaceOutput);
    // A finished download's file that its conversion after download could
    // not take (ConversionQueue::AddDownloaded): said in a message.
    void ConversionRefused(const QString &file, const QString &why, bool noFreeName);
    void LockConverterControls();
    void UnlockConverterControls();

signals:
    // The job came to its end, as the message that follows says it in a word.
    void ConversionEnded(const QString &outputFile, bool completed, const QString &outcome);

private:
    void CreateControls();
    void SetConverterControlsEnabled(bool enabled);
    void JobProgressed(int progress, const QString &paceLine);
    void JobEnded(const ConversionQueue::Entry &entry, bool moreFollow);
    void UpdateQueueButtons();
    void AskAboutHeldConversions();
    int SelectedQueueRow() const;
    // Whether the output may be written: it is not there, the Save To
    // picker asked about it, or the user says Yes now. False on No.
    bool MayWriteOutput(const QString &output, bool &replace);
    QString Extension() const;

    LiveSettings m_settings;
    QButtonGroup *m_videoTypes = nullptr;
    ConversionQueue *m_queue = nullptr;
    ConversionQueueModel *m_queueModel = nullptr;
    // The conversions that ended since the queue last ran out, failed ones
    // with their causes: said when it runs out.
    int m_batchEnded = 0;
    QStringList m_batchFailures;
    QStringList m_lastFailureLines;
    // The output the Save To picker's own question let replace.
    QString m_agreedOutput;
};

}  // namespace kavio
