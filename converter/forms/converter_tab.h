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

namespace kavio {

// The Converter tab: the input and output paths, the kind and quality, the
// gauge and the Convert/Stop button, over one ConversionJob. The job is
// running exactly while Converting() is true; the window's timer calls
// PollConversion every tick, which follows it and, at its end, unlocks the
// tab and says how it went.
class TConverterTab : public QWidget {
    Q_OBJECT
public:
    // The live setting the tab reads, from the Options dialog.
    struct LiveSettings {
        std::function<QString()> ConverterFolder;  // with its trailing separator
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

    void StartConversion();
    void LockConverterControls();
    void UnlockConverterControls();
    void PollConversion();

signals:
    // The job came to its end, as the message that follows says it in a word.
    void ConversionEnded(const QString &outputFile, bool completed, const QString &outcome);

private:
    void CreateControls();
    void SetConverterControlsEnabled(bool enabled);
    void EndConversion(bool completed);
    // Polls as soon as the job's script ends, between the timer's ticks.
    void WatchJobEnd();
    QString Extension() const;

    LiveSettings m_settings;
    QButtonGroup *m_videoTypes = nullptr;
    ConversionJob m_job;
    QSocketNotifier *m_jobEnd = nullptr;
};

}  // namespace kavio
