/*
 * Implements the Clipboard interface on Qt's clipboard and supplies it as the standard service.
 * Change notices run through a single Qt connection that calls whichever handler was set last.
 */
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

    void SetText(const QString &text) override
    {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text, QClipboard::Clipboard);
    }

    void SetChangeHandler(std::function<void()> changed) override
    {
        m_changed = std::move(changed);
        QClipboard *clipboard = QGuiApplication::clipboard();
        // The handler is stored before this test, so a later call swaps it without connecting
        // again; a second connection would report each change twice.
        if (!clipboard || m_connected)
            return;
        m_connected = true;
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, [this] {
            // A copy: the handler may put another in its place.
            if (const std::function<void()> changed = m_changed)
                changed();
        });
    }

private:
    std::function<void()> m_changed;
    bool m_connected = false;
};

}  // namespace

template <>
Clipboard &ServiceSlot<Clipboard>::Standard()
{
    // Static because the connection made in SetChangeHandler keeps a pointer to this object.
    static QtClipboard clipboard;
    return clipboard;
}

}  // namespace kavio
