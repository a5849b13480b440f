#include "platform/file_pickers.h"

#include <QFileDialog>

namespace kavio {

namespace {

class QtFilePickers : public FilePickers {
public:
    QString OpenFile(QWidget *parent, const QString &filter) override
    {
        return QFileDialog::getOpenFileName(parent, {}, {}, filter);
    }

    QString SaveFile(QWidget *parent, const QString &filter, const QString &suggested) override
    {
        return QFileDialog::getSaveFileName(parent, {}, suggested, filter);
    }

    QString PickFolder(QWidget *parent, const QString &caption, const QString &start) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, start);
    }
};

QtFilePickers g_qtPickers;
FilePickers *g_pickers = nullptr;

}  // namespace

FilePickers &Pickers()
{
    return g_pickers ? *g_pickers : g_qtPickers;
}

FilePickers *SetPickers(FilePickers *pickers)
{
    FilePickers *previous = g_pickers;
    g_pickers = pickers;
    return previous;
}

}  // namespace kavio
