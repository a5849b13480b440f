#include "platform/clipboard.h"

#include "platform/service_slot.h"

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

QtClipboard g_qtClipboard;
ServiceSlot<Clipboard> g_slot(g_qtClipboard);

}  // namespace

Clipboard &SystemClipboard()
{
    return g_slot.Get();
}

Clipboard *SetClipboard(Clipboard *clipboard)
{
    return g_slot.Replace(clipboard);
}

}  // namespace kavio
