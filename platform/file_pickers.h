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
    // filter: Qt's form, "TXT files (*.txt);;All files (*)"; the picker
    // opens in the folder `start` (never the program's working folder).
    virtual QString OpenFile(QWidget *parent, const QString &filter, const QString &start) = 0;
    // suggested: a file, or the folder to open in.
    virtual QString SaveFile(QWidget *parent, const QString &filter, const QString &suggested) = 0;
    virtual QString PickFolder(QWidget *parent, const QString &caption, const QString &start) = 0;

    // A save picker over several file types: the chosen file and the number
    // of the file type chosen with it, counted from 1 in the filter's order
    // (0 when cancelled or when the type is none of the filter's).
    struct TypedFile {
        QString File;
        int FileType = 0;
    };
    // filter: the types in Qt's form, separated by ";;"; fileType: the number
    // of the type offered first.
    virtual TypedFile SaveTypedFile(QWidget *parent, const QString &filter, const QString &suggested,
                                    int fileType) = 0;
};

// The filter of every picker for Flash video, the converter's and the player's alike.
inline const QString kFlvFilesFilter = QStringLiteral("FLV files (*.flv)");

template <>
FilePickers &ServiceSlot<FilePickers>::Standard();

inline FilePickers &Pickers() { return ServiceSlot<FilePickers>::Get(); }
inline FilePickers *SetPickers(FilePickers *pickers) { return ServiceSlot<FilePickers>::Replace(pickers); }

}  // namespace kavio
