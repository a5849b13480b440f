#pragma once

#include <QMainWindow>

namespace kavio {

// The main window: the Downloader, Converter and Player tabs.
class TMainFrm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainFrm(QWidget *parent = nullptr);
};

}  // namespace kavio
