#pragma once

#include <QString>

class QWidget;

namespace kavio {

// The open, save and folder pickers, behind a small interface so that tests
// answer them. Every picker returns the empty text when the user cancels.
class FilePickers {
public:
    virtual ~FilePickers() = default;
    // filter: Qt's form, "TXT files (*.txt);;All files (*)".
    virtual QString OpenFile(QWidget *parent, const QString &filter) = 0;
    virtual QString SaveFile(QWidget *parent, const QString &filter, const QString &suggested) = 0;
    virtual QString PickFolder(QWidget *parent, const QString &caption, const QString &start) = 0;
};

FilePickers &Pickers();
// Puts pickers in place (nullptr: back to the Qt dialogs) and returns the
// ones they replace. The caller keeps ownership.
FilePickers *SetPickers(FilePickers *pickers);

}  // namespace kavio
