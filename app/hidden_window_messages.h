#pragma once

#include "platform/message_box.h"

#include <functional>

namespace kavio {

// While the main window is away (hidden in the tray or minimised after it
// was shown), a box that only informs would stand alone on the desktop, far
// from the window it is about: it becomes a desktop notification instead,
// and a click on it brings the window back. A question is still asked in a
// box, which needs its answer. In place as the program's message box for
// the object's lifetime; the box it replaced shows everything else.
class HiddenWindowMessages : public MessageBox {
public:
    HiddenWindowMessages(std::function<bool()> windowAway, std::function<void()> showWindow);
    ~HiddenWindowMessages() override;
    HiddenWindowMessages(const HiddenWindowMessages &) = delete;
    HiddenWindowMessages &operator=(const HiddenWindowMessages &) = delete;

    bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent = nullptr) override;

private:
    std::function<bool()> m_windowAway;
    std::function<void()> m_showWindow;
    MessageBox &m_boxes;
    MessageBox *m_replaced;
};

}  // namespace kavio
