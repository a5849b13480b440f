#pragma once

#include "platform/service_slot.h"

#include <QString>

#include <functional>

namespace kavio {

// The system clipboard's text, behind a small interface so that tests can
// put their own text in place.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's plain text; empty when it holds none.
    virtual QString Text() = 0;
    virtual void SetText(const QString &text) = 0;
    // Told whenever the clipboard's content changes, whoever changed it
    // (empty: no longer told).
    virtual void SetChangeHandler(std::function<void()> changed) = 0;
};

template <>
Clipboard &ServiceSlot<Clipboard>::Standard();

inline Clipboard &SystemClipboard() { return ServiceSlot<Clipboard>::Get(); }
inline Clipboard *SetClipboard(Clipboard *clipboard) { return ServiceSlot<Clipboard>::Replace(clipboard); }

// The clipboard's plain text, or the empty text.
inline QString GetClipboardText() { return SystemClipboard().Text(); }

}  // namespace kavio
