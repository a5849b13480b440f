/*
 * Answers the FilePickers interface with Qt's own file dialogs and supplies it as the standard
 * service.
 */
#include "platform/file_pickers.h"

#include <QFileDialog>
#include <QStringList>

namespace kavio {

namespace {

class QtFilePickers : public FilePickers {
public:
    QString OpenFile(QWidget *parent, const QString &filter, const QString &start) override
    {
        return QFileDialog::getOpenFileName(parent, {}, start, filter);
    }

    QString SaveFile(QWidget *parent, const QString &filter, const QString &suggested) override
    {
        return QFileDialog::getSaveFileName(parent, {}, suggested, filter);
    }

    TypedFile SaveTypedFile(QWidget *parent, const QString &filter, const QString &suggested, int fileType) override
    {
        const QStringList types = filter.split(QStringLiteral(";;"));
        // File type 2 is entry 1 of the list. value() gives an empty text for a number outside the
        // filter, where indexing would be out of bounds.
        QString chosenType = types.value(fileType - 1);
        // chosenType goes in as the type offered first and comes back as the one the user picked.
        const QString file = QFileDialog::getSaveFileName(parent, {}, suggested, filter, &chosenType);
        if (file.isEmpty())
            return {};
        // indexOf gives -1 for a type that is not in the filter, which becomes the 0 of "none".
        return {file, int(types.indexOf(chosenType)) + 1};
    }

    QString PickFolder(QWidget *parent, const QString &caption, const QString &start) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, start);
    }
};

}  // namespace

template <>
FilePickers &ServiceSlot<FilePickers>::Standard()
{
    static QtFilePickers pickers;
    return pickers;
}

}  // namespace kavio
