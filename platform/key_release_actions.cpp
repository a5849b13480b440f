/*
 * On stores one binding for each pair of control and key, and installs this object as the
 * control's event filter. The filter records a bound key's press in m_pressed, and a release runs
 * the action only if it can take that record out again. Keys without a binding pass on to the
 * control untouched.
 */
#include "platform/key_release_actions.h"

#include <QKeyEvent>
#include <QWidget>

namespace kavio {

const QList<int> KeyReleaseActions::EnterKeys{Qt::Key_Return, Qt::Key_Enter};

void KeyReleaseActions::On(const QList<QWidget *> &controls, const QList<int> &keys,
                           const std::function<void()> &action)
{
    for (QWidget *control : controls) {
        for (int key : keys)
            m_bindings.append({control, key, action});
        control->installEventFilter(this);
    }
}

const KeyReleaseActions::Binding *KeyReleaseActions::Find(const QObject *control, int key) const
{
    // The first match wins, so a second binding of the same control and key never runs.
    for (const Binding &binding : m_bindings) {
        if (binding.control == control && binding.key == key)
            return &binding;
    }
    return nullptr;
}

bool KeyReleaseActions::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusOut) {
        m_pressed.removeIf([watched](const auto &press) { return press.first == watched; });
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const Binding *binding = Find(watched, key->key());
    if (!binding)
        return false;
    // A held key may repeat as release and press pairs; swallowing both keeps the first press on
    // record until the real release.
    if (key->isAutoRepeat())
        return true;
    const std::pair<const QObject *, int> press{watched, key->key()};
    if (type == QEvent::KeyPress) {
        if (!m_pressed.contains(press))
            m_pressed.append(press);
    } else if (m_pressed.removeOne(press)) {
        // A copy: the action may open a dialog whose keys bind more here.
        const std::function<void()> action = binding->action;
        action();
    }
    return true;
}

}  // namespace kavio
