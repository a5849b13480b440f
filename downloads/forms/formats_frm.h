#pragma once

#include "resolve/ytdlp.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kavio {

class FormatsReading;
class KeyReleaseActions;

// "Formats...": what yt-dlp finds of one video (its title, length and
// thumbnail) and every format it is offered in (resolution, frame rate,
// codecs, container, bitrate, size or its estimate), below the choices of
// the quality setting. The choice the setting would take is marked, and so
// are the formats it would take. OK takes the selected choice: a quality, or
// one format (a video without sound with the best sound beside it).
//
// The page is read while the dialog shows (the window goes on); OK waits
// for it. Created once and reused; Read asks for a reading and the caller
// runs it modally, then reads Accepted and the choice.
class TFormatsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TFormatsFrm(QWidget *parent = nullptr);
    ~TFormatsFrm() override;

    // The page to read at the next showing, with the setup of the session
    // (whose quality is the one marked), and the choice to select first
    // (a quality or a format; none: the setting's).
    void Read(const QString &url, const YtdlpSetup &setup, int chosenQuality = -1, const QString &chosenFormat = {});

    bool Accepted = false;
    // The choice OK took: a quality (ChosenFormat empty), or a format
    // (ChosenQuality -1); ChoiceText says it in words ("720p mp4 (22)").
    int ChosenQuality = -1;
    QString ChosenFormat;
    QString ChoiceText;
    // What was read (empty until then).
    const YtdlpAnswer &Answer() const { return m_answer; }

    QLabel *lblThumbnail = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblLength = nullptr;
    QLabel *lblState = nullptr;  // "Reading ..." or why nothing could be read
    QTreeWidget *lvFormats = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    void btnOkClick();
    void btnCancelClick();

signals:
    // The reading came back and the list shows it (or why it could not).
    void FormatsShown();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void CreateControls();
    void ShowReading(const YtdlpReading &reading, const QByteArray &thumbnail);
    QTreeWidgetItem *AddRow(const QStringList &cells, bool marked);

    FormatsReading *m_reading = nullptr;
    KeyReleaseActions *m_keys = nullptr;
    QString m_url;
    YtdlpSetup m_setup;
    int m_firstQuality = -1;
    QString m_firstFormat;
    YtdlpAnswer m_answer;
};

}  // namespace kavio
