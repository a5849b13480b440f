#pragma once

#include "converter/conversion_job.h"
#include "core/download_item.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QSocketNotifier;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kavio {

// The Converter tab: the input and output paths, the kind and quality, the
// gauge and the Convert/Stop button, over one ConversionJob. The job is
// running exactly while Converting() is true; the tab follows it by a timer
// of its own and sees its end at once through the job's end signal, then
// unlocks itself and says how it went. Before anything runs, Convert refuses
// what cannot be converted and asks before an existing output is replaced.
class TConverterTab : public QWidget {
    Q_OBJECT
public:
    // The setting the tab reads, from the program's settings.
    struct LiveSettings {
        std::function<QString()> ConverterFolder;  // with its trailing separator
        std::function<QString()> DownloadsFolder;  // where Load FLV opens; none: the converter folder
    };

    explicit TConverterTab(LiveSettings settings, QWidget *parent = nullptr);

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
    QPushButton *btnConvert = nullptr;

    // The selected kind (OutputKind), and its radio item.
    int OutputKind() const;
    void SetOutputKind(int kind);
    QAbstractButton *VideoTypeItem(int kind) const;

    bool Converting() const { return m_job.IsRunning(); }
    const ConversionJob &Job() const { return m_job; }

    // The list's Convert with the list's current item (nullptr: none
    // selected): true when the item was taken and the tab is to be shown.
    bool btnGotoConvertClick(const TDownloadItem *item);
    void btnLoadFLVClick();
    void btnSaveToClick();
    void rgVideoTypeClick();
    void btnConvertClick();

    void StartConversion(bool replaceOutput);
    void LockConverterControls();
    void UnlockConverterControls();

signals:
    // The job came to its end, as the message that follows says it in a word.
    void ConversionEnded(const QString &outputFile, bool completed, const QString &outcome);

private:
    void CreateControls();
    void SetConverterControlsEnabled(bool enabled);
    // One look at the running job: the gauge, or its end.
    void FollowConversion();
    void EndConversion(bool completed);
    // Looks as soon as the job's script ends, between the timer's ticks.
    void WatchJobEnd();
    void StopFollowing();
    // Whether the output may be written: it is not there, the Save To
    // picker asked about it, or the user says Yes now. False on No.
    bool MayWriteOutput(const QString &output, bool &replace);
    QString Extension() const;

    LiveSettings m_settings;
    QButtonGroup *m_videoTypes = nullptr;
    ConversionJob m_job;
    QTimer *m_follow = nullptr;
    QSocketNotifier *m_jobEnd = nullptr;
    // The output the Save To picker's own question let replace.
    QString m_agreedOutput;
};

}  // namespace kavio
