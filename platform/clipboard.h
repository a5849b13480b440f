#pragma once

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

Clipboard &SystemClipboard();
// Puts a clipboard in place (nullptr: back to the system's) and returns the
// one it replaces. The caller keeps ownership.
Clipboard *SetClipboard(Clipboard *clipboard);

// The clipboard's plain text, or the empty text.
inline QString GetClipboardText() { return SystemClipboard().Text(); }

}  // namespace kavio
