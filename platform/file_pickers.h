#pragma once

#include "platform/service_slot.h"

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

template <>
FilePickers &ServiceSlot<FilePickers>::Standard();

inline FilePickers &Pickers() { return ServiceSlot<FilePickers>::Get(); }
inline FilePickers *SetPickers(FilePickers *pickers) { return ServiceSlot<FilePickers>::Replace(pickers); }

}  // namespace kavio
