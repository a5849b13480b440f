#pragma once

#include "resolve/ytdlp.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kavio {

class KeyReleaseActions;
class Settings;
class TFormatsFrm;

// The Add dialog: a name and a page address for a new download, with the
// site the address belongs to shown as it is typed. The name may be left
// empty: the row is then named after the video once it is known.
// "Formats..." shows what yt-dlp finds of a web address, to choose the
// format of this video. The same dialog renames
// an item in its Item Properties mode, which it tells from its button's
// caption ("Apply"). Created once at start-up and reused; the caller reads
// Accepted after the modal run. Shown for adding, it starts with the
// clipboard's address when the settings say so.
class TAddFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAddFrm(const Settings &settings, QWidget *parent = nullptr);

    bool Accepted = false;
    QString DetectedSite;
    // An address to show in place of the clipboard's at the next showing
    // (a link dropped onto the list); used once.
    QString GivenUrl;
    // In Item Properties mode, why a name may not be taken (empty when it
    // may): Apply then says so and the dialog stays open. None: any name.
    std::function<QString(const QString &name)> NameCheck;
    // How yt-dlp reads for "Formats..." (the session's setup); unset, or
    // nothing while yt-dlp is turned off, the button stays greyed.
    std::function<std::optional<YtdlpSetup>()> SetupForFormats;
    // What "Formats..." chose for the video at this showing: a quality or
    // a format (resolve/ytdlp.h); none: as the settings say.
    int ChosenQuality = -1;
    QString ChosenFormat;

    QLabel *lblVideoName = nullptr;
    QLineEdit *edtVideoName = nullptr;
    QLabel *lblVideoURL = nullptr;
    QLineEdit *edtVideoURL = nullptr;
    QLabel *lblSiteDetected = nullptr;
    QLabel *lblSite = nullptr;
    QLabel *lblFormat = nullptr;
    QPushButton *btnFormats = nullptr;
    TFormatsFrm *FormatsFrm = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnHelp = nullptr;

    // Sets the mode: the window caption and the button's caption.
    void SetAddMode();
    void SetPropertiesMode();
    bool IsPropertiesMode() const;

    void btnAddClick();
    void btnCancelClick();
    void btnHelpClick();
    void btnFormatsClick();
    void edtVideoURLChange();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
    void CreateControls();

    const Settings &m_settings;
    KeyReleaseActions *m_keys = nullptr;
};

}  // namespace kavio
