#pragma once

#include "resolve/ytdlp.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kavio {

class KeyReleaseActions;

// The videos of a playlist page, to choose which become rows: each entry
// with its place, title and length where known, all checked at first, with
// "All", "None", a range field ("1-5,8,12-") that checks exactly what it
// names, and the quality every added row takes (the setting's, or one of
// the choices). Created once and reused; the caller sets the entries, runs
// it modally and reads Accepted, Checked and ChosenQuality.
class TPlaylistFrm : public QDialog {
    Q_OBJECT
public:
    explicit TPlaylistFrm(QWidget *parent = nullptr);

    // The entries to show at the next run, all checked; settingQuality
    // names the quality the settings take.
    void SetEntries(const QList<YtdlpEntry> &entries, int settingQuality);

    bool Accepted = false;
    // The checked entries, in the playlist's order.
    QList<YtdlpEntry> Checked() const;
    // The quality chosen for every added row; -1: the settings'.
    int ChosenQuality() const;

    QLabel *lblCount = nullptr;
    QTreeWidget *lvEntries = nullptr;
    QPushButton *btnAll = nullptr;
    QPushButton *btnNone = nullptr;
    QLabel *lblRange = nullptr;
    QLineEdit *edtRange = nullptr;
    QLabel *lblRangeProblem = nullptr;
    QLabel *lblQuality = nullptr;
    QComboBox *cbQuality = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    void btnAllClick();
    void btnNoneClick();
    void edtRangeChange();
    void btnOkClick();
    void btnCancelClick();

private:
    void CreateControls();
    void CheckAll(bool checked);
    void ShowCount();

    KeyReleaseActions *m_keys = nullptr;
    QList<YtdlpEntry> m_entries;
};

}  // namespace kavio
