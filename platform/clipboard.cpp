#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kavio {

namespace {

class QtClipboard : public Clipboard {
public:
    QString Text() override
    {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    }
};

}  // namespace

template <>
Clipboard &ServiceSlot<Clipboard>::Standard()
{
    static QtClipboard clipboard;
    return clipboard;
}

}  // namespace kavio
