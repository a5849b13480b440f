#pragma once

#include "platform/service_slot.h"

#include <QString>

namespace kavio {

// The system clipboard's text, behind a small interface so that tests can
// put their own text in place.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's plain text; empty when it holds none.
    virtual QString Text() = 0;
};

template <>
Clipboard &ServiceSlot<Clipboard>::Standard();

inline Clipboard &SystemClipboard() { return ServiceSlot<Clipboard>::Get(); }
inline Clipboard *SetClipboard(Clipboard *clipboard) { return ServiceSlot<Clipboard>::Replace(clipboard); }

// The clipboard's plain text, or the empty text.
inline QString GetClipboardText() { return SystemClipboard().Text(); }

}  // namespace kavio
