#pragma once

#include <QList>

#include <utility>

class QEvent;
class QObject;

namespace kavio {

// For controls that act when a key is released. A key that confirms a
// dialog, a message box or a picker closes it on its press; its release then
// goes to whatever has the focus behind, which would act on it a second time
// (Enter in a file picker would start a download in the list). So a release
// counts only where the same key's press was seen; a control that loses the
// focus forgets the presses it saw.
//
// The owner feeds it every event of the controls it watches (from its event
// filter or event handlers).
class KeyPressMemory {
public:
    // Notes presses and focus losses; true for a release whose press this
    // control saw, which is then forgotten.
    bool IsCompletedRelease(const QObject *control, const QEvent *event);

private:
    QList<std::pair<const QObject *, int>> m_pressed;
};

}  // namespace kavio
