#pragma once

#include <QDialog>

class QLabel;

namespace kavio {

// The About box: the maker, the version and the way to the help file.
// Created once at start-up and shown modally.
class TAboutFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutFrm(QWidget *parent = nullptr);

    QLabel *lblQuillmere = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblKavioHelp = nullptr;
};

}  // namespace kavio
