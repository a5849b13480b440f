/*
 * Remembers which keys went down on which control, so that a release counts only when its press
 * was seen there too.
 */
#include "platform/key_press_memory.h"

#include <QKeyEvent>

namespace kavio {

bool KeyPressMemory::IsCompletedRelease(const QObject *control, const QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const std::pair<const QObject *, int> press{control, static_cast<const QKeyEvent *>(event)->key()};
        // A held key repeats its press; one entry is kept so that one release clears it.
        if (!m_pressed.contains(press))
            m_pressed.append(press);
        return false;
    }
    case QEvent::FocusOut:
        // The release may now reach another control, so this one's presses are dropped.
        m_pressed.removeIf([control](const auto &press) { return press.first == control; });
        return false;
    case QEvent::KeyRelease:
        return m_pressed.removeOne({control, static_cast<const QKeyEvent *>(event)->key()});
    default:
        return false;
    }
}

}  // namespace kavio
