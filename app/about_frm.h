#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace kavio {

// The About box: the program's picture, the maker and the version, with the
// ways to the maker's pages and to the help file, and below them the
// libraries Kavio is built on with their licences and a Close button.
// Created once at start-up and shown modally; the pages and the help open in
// the desktop's browser. Escape closes it when released.
class TAboutFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutFrm(QWidget *parent = nullptr);

    QFrame *pnlAbout = nullptr;
    QLabel *imgAbout = nullptr;
    QLabel *lblQuillmere = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblKavioHelp = nullptr;
    QLabel *lblLibraries = nullptr;
    QPushButton *btnClose = nullptr;

    void imgAboutClick();
    void lblQuillmereClick();
    void lblKavioHelpClick();
    void lblKavioHelpMouseEnter();
    void lblKavioHelpMouseLeave();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SetHelpColour(const QColor &colour);
    // The libraries and the Close button from the height top on.
    void CreateBuiltOn(int top);
};

}  // namespace kavio
