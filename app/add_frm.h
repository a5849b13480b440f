#pragma once

#include <QDialog>

namespace kavio {

// The Add dialog: a name and a page address for a new download. Created once
// at start-up and reused; its fields and commands are still to come.
class TAddFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAddFrm(QWidget *parent = nullptr);
};

}  // namespace kavio
