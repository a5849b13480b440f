#pragma once

#include "platform/key_press_memory.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kavio {

// The Options dialog. It lives for the whole run and its controls are the
// program's live settings: everything else reads them here. The store is
// read into them by the main window's LoadSettings.
//
// The dialog does not call the main window: it leaves marks in Tag and
// SkinTag, which the main window's timer carries out and clears.
class TOptionsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsFrm(QWidget *parent = nullptr);

    static constexpr int MarkNone = 0;
    // Tag: closed with OK and the settings are stored; refresh the list.
    static constexpr int MarkSettingsStored = 111;
    // SkinTag: the user chose another skin; preview it.
    static constexpr int MarkSkinPreview = 111;
    // SkinTag: closed without OK; put the stored values back.
    static constexpr int MarkRevert = 222;

    int Tag = MarkNone;
    int SkinTag = MarkNone;
    // False from every showing, true once OK is pressed, false again after a revert.
    bool OkPressed = false;

    QTabWidget *PageControl = nullptr;
    // General
    QComboBox *cbSkin = nullptr;
    QCheckBox *cbAutoStartup = nullptr;
    // Downloader
    QLineEdit *edtSavePath = nullptr;
    QToolButton *spdBtnBrowse = nullptr;
    QComboBox *cbStatus = nullptr;
    QComboBox *cbSize = nullptr;
    QComboBox *cbGetFrom = nullptr;
    QCheckBox *cbAutoAddUrl = nullptr;
    // Converter
    QLineEdit *edtConverterPath = nullptr;
    QToolButton *btnConvertFolderBrowse = nullptr;

    QPushButton *btnHelp = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    void btnOkClick();
    void btnCancelClick();
    void cbSkinChange();
    void spdBtnBrowseClick();
    void btnConvertFolderBrowseClick();
    void btnHelpClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    void BrowseFolder(QLineEdit *edit);
    // True when the key event was Escape or Enter and has been dealt with.
    bool KeyUp(QObject *watched, QKeyEvent *event);

    // Escape closes on its release, but only a release whose press came
    // here: the press that shuts an open drop-down list went to the list.
    bool m_escapePressed = false;
    // The folder fields' presses: Enter opens a picker on its release.
    KeyPressMemory m_keys;
};

}  // namespace kavio
