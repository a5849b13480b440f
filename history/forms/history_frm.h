#pragma once

#include <QDialog>
#include <QList>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kavio {

class DownloadHistory;
class HistoryModel;
class HistorySearchModel;
struct HistoryRecord;

// The History window: every download Kavio made, newest first, with a
// search over names, titles, sites, files and addresses, and the commands
// on the selected records: Open (the file with the desktop's player), Open
// Folder, Copy Address (one a line) and Forget (a forgotten video is
// downloaded again without a question). A window of its own beside the
// main window, not modal; it follows the history as downloads end.
class THistoryFrm : public QDialog {
    Q_OBJECT
public:
    explicit THistoryFrm(DownloadHistory &history, QWidget *parent = nullptr);

    QLabel *lblSearch = nullptr;
    QLineEdit *edtSearch = nullptr;
    QTableView *lvHistory = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnOpenFolder = nullptr;
    QPushButton *btnCopyAddress = nullptr;
    QPushButton *btnForget = nullptr;
    QPushButton *btnClose = nullptr;

    void btnOpenClick();
    void btnOpenFolderClick();
    void btnCopyAddressClick();
    void btnForgetClick();

    // The selected records as shown, top first.
    QList<HistoryRecord> SelectedRecords() const;

private:
    void CreateControls();
    void UpdateButtons();

    DownloadHistory &m_history;
    HistoryModel *m_model = nullptr;
    HistorySearchModel *m_search = nullptr;
};

}  // namespace kavio
