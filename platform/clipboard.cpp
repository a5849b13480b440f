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

QtClipboard g_qtClipboard;
Clipboard *g_clipboard = nullptr;

}  // namespace

Clipboard &SystemClipboard()
{
    return g_clipboard ? *g_clipboard : g_qtClipboard;
}

Clipboard *SetClipboard(Clipboard *clipboard)
{
    Clipboard *previous = g_clipboard;
    g_clipboard = clipboard;
    return previous;
}

}  // namespace kavio
