#pragma once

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
class TOptionsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsFrm(QWidget *parent = nullptr);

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

private:
    void FormCreate();
};

}  // namespace kavio
