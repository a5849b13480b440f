#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <utility>

class QWidget;

namespace kavio {

// The one way the forms act on a key: when it is released. A key that
// confirms a dialog, a message box or a picker closes it on its press; its
// release then goes to whatever has the focus behind, which would act on it
// a second time (Enter in a file picker would start a download in the list).
// So a release acts only in the control that saw the same key's press, and a
// control that loses the focus forgets the presses it saw. The presses of
// the keys bound here go no further (a dialog would close on the press of
// Escape), and a key held down acts once.
class KeyReleaseActions : public QObject {
    Q_OBJECT
public:
    explicit KeyReleaseActions(QObject *parent = nullptr) : QObject(parent) {}

    // Runs the action when one of the keys is released in one of the
    // controls after its press there.
    void On(const QList<QWidget *> &controls, const QList<int> &keys, const std::function<void()> &action);

    // Return and the keypad's Enter.
    static const QList<int> EnterKeys;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding {
        const QObject *control;
        int key;
        std::function<void()> action;
    };

    const Binding *Find(const QObject *control, int key) const;

    QList<Binding> m_bindings;
    QList<std::pair<const QObject *, int>> m_pressed;
};

}  // namespace kavio
