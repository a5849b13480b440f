#include "app/hidden_window_messages.h"

#include "core/app_title.h"
#include "platform/desktop_notifications.h"

namespace kavio {

// Messages() must be read before SetMessageBox(this), or Show would forward to itself. Members
// initialise in declaration order, so m_boxes has to stay declared above m_replaced.
HiddenWindowMessages::HiddenWindowMessages(std::function<bool()> windowAway, std::function<void()> showWindow)
    : m_windowAway(std::move(windowAway)), m_showWindow(std::move(showWindow)), m_boxes(Messages()),
      m_replaced(SetMessageBox(this))
{
}

HiddenWindowMessages::~HiddenWindowMessages()
{
    SetMessageBox(m_replaced);
}

bool HiddenWindowMessages::Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent)
{
    if (buttons != Ok || !m_windowAway())
        return m_boxes.Show(text, kind, buttons, parent);
    // The box's line breaks ("\n\r") are a notification's plain ones.
    QString body = text;
    body.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    Notifications().Notify({QString::fromLatin1(ProgramName), body, {}, m_showWindow});
    // Returns at once, without waiting for a click, so false here does not mean that the user
    // declined.
    return false;
}

}  // namespace kavio
