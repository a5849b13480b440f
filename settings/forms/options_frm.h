#pragma once

#include "settings/settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kavio {

class TRemotePage;

class KeyReleaseActions;
class ToolUpdates;
struct ToolReport;
class YtdlpVersionProbe;

// The Options dialog: the editor of Settings. It shows the settings in
// force, previews a skin as soon as the user picks it, stores everything on
// OK (the autostart entry last) and, left by Cancel, Escape or the close box,
// has Settings put the stored values back (PutStoredBack says which). An
// edited display choice outlives such a close: it stays chosen here until
// the next OK. Created once at start-up and reused.
class TOptionsFrm : public QDialog {
    Q_OBJECT
public:
    // skinNames: the skin list, position n naming skin n.
    TOptionsFrm(Settings &settings, const QStringList &skinNames, QWidget *parent = nullptr);

    QTabWidget *PageControl = nullptr;
    // General
    QComboBox *cbSkin = nullptr;
    QCheckBox *cbAutoStartup = nullptr;
    QCheckBox *cbStartHidden = nullptr;  // with cbAutoStartup only
    // Downloader
    QLineEdit *edtSavePath = nullptr;
    QToolButton *spdBtnBrowse = nullptr;
    QComboBox *cbStatus = nullptr;
    QComboBox *cbSize = nullptr;
    QComboBox *cbGetFrom = nullptr;
    QCheckBox *cbAutoAddUrl = nullptr;
    QCheckBox *cbWatchClipboard = nullptr;
    QCheckBox *cbUseYtdlp = nullptr;
    QLineEdit *edtYtdlpPath = nullptr;
    QToolButton *btnYtdlpBrowse = nullptr;
    QLabel *lblYtdlpVersion = nullptr;  // the version in use, where it comes from, its age
    QCheckBox *cbKeepYtdlpUpdated = nullptr;
    QComboBox *cbYtdlpChannel = nullptr;
    QPushButton *btnYtdlpUpdate = nullptr;
    QPushButton *btnYtdlpPrevious = nullptr;
    QLabel *lblYtdlpUpdate = nullptr;  // what an update did last
    QLabel *lblJsRuntime = nullptr;
    QPushButton *btnInstallDeno = nullptr;
    QComboBox *cbQuality = nullptr;
    QComboBox *cbCookies = nullptr;
    QSpinBox *sbMaxRunning = nullptr;  // 0 shows as "no limit"
    QCheckBox *cbLimitSpeed = nullptr;
    QCheckBox *cbStartOnAdd = nullptr;  // the Queue page
    QSpinBox *sbPerSite = nullptr;
    QSpinBox *sbSiteWait = nullptr;
    QCheckBox *cbSchedule = nullptr;
    QTimeEdit *edtScheduleFrom = nullptr;
    QTimeEdit *edtScheduleTo = nullptr;
    QSpinBox *sbSpeedLimit = nullptr;  // KB/s
    QSpinBox *sbConnections = nullptr;
    // Converter
    QLineEdit *edtConverterPath = nullptr;
    QToolButton *btnConvertFolderBrowse = nullptr;
    // "none", then the converter's kinds in their order.
    QComboBox *cbConvertAfterDownload = nullptr;
    // Remote
    TRemotePage *RemotePage = nullptr;
    // Files: how new files are named and what yt-dlp brings along with them
    QLineEdit *edtNameTemplate = nullptr;
    QLineEdit *edtSubtitleLanguages = nullptr;  // empty: no subtitles
    QCheckBox *cbAutoCaptions = nullptr;
    QComboBox *cbSubtitlesIn = nullptr;  // 0 in the video, 1 beside it
    QCheckBox *cbEmbedMetadata = nullptr;
    QCheckBox *cbEmbedThumbnail = nullptr;
    QCheckBox *cbEmbedChapters = nullptr;
    QComboBox *cbSponsorSegments = nullptr;

    QPushButton *btnHelp = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // The settings as the dialog shows them now.
    SettingValues Edited() const;
    // Runs the dialog modally on one of its pages (0 General, 1 Downloader,
    // 2 Converter, 3 Remote, 4 Queue, 5 Files).
    void ExecOnPage(int page);

    void btnOkClick();
    void btnCancelClick();
    void cbSkinChange();
    void spdBtnBrowseClick();
    void btnConvertFolderBrowseClick();
    void btnYtdlpBrowseClick();
    // Finds out which yt-dlp the program field names and shows its version.
    void edtYtdlpPathExit();
    void btnYtdlpUpdateClick();
    void btnYtdlpPreviousClick();
    void btnInstallDenoClick();

    // Kavio's own yt-dlp and Deno: their updates and the runtime in use. Until
    // it is given, the buttons that install do nothing.
    void SetToolUpdates(ToolUpdates *updates);
    void btnHelpClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls(const QStringList &skinNames);
    QWidget *CreateFilesPage();
    // Why the edited values cannot be stored (a name template or subtitle
    // languages that are none); empty when they can.
    QString EditedProblem() const;
    void FormShow();
    // Puts those of the values named by keys into the controls.
    void ShowValues(const SettingValues &values, Settings::Keys keys);
    void BrowseFolder(QLineEdit *edit);
    void ToolReported(const ToolReport &report);
    // The line under the buttons, shown while it says something.
    void ShowUpdateLine(const QString &text);
    // The previous copy's button, and the runtime's line, as they stand.
    void ShowToolState();

    Settings &m_settings;
    QWidget *m_filesPage = nullptr;
    // False from every showing, true from OK until the close it asked for
    // is through; a save that failed leaves it set, so that Escape and the
    // close box try the save again.
    bool m_okPressed = false;
    KeyReleaseActions *m_keys = nullptr;
    YtdlpVersionProbe *m_ytdlpProbe = nullptr;
    ToolUpdates *m_tools = nullptr;
};

}  // namespace kavio
