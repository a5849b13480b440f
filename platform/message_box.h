#pragma once

#include "platform/service_slot.h"

#include <QString>

#include <utility>

class QWidget;

namespace kavio {

// Every message of the program goes through one modal box. Tests put a fake
// in place with SetMessageBox.
class MessageBox {
public:
    enum Kind { Information, Warning, Error };
    // YesNoDefaultNo: Yes and No, with No the answer Enter gives, for a
    // question whose Yes loses something.
    enum Buttons { Ok, YesNo, YesCancel, YesNoDefaultNo };

    virtual ~MessageBox() = default;
    // Shows the text and waits; true only when the answer is Yes.
    virtual bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent = nullptr) = 0;
};

template <>
MessageBox &ServiceSlot<MessageBox>::Standard();

// The box in use: the QMessageBox one unless another was set.
inline MessageBox &Messages() { return ServiceSlot<MessageBox>::Get(); }
inline MessageBox *SetMessageBox(MessageBox *box) { return ServiceSlot<MessageBox>::Replace(box); }

// A message that only needs OK.
inline void Inform(QWidget *parent, const QString &text, MessageBox::Kind kind = MessageBox::Information)
{
    Messages().Show(text, kind, MessageBox::Ok, parent);
}

// The text the program shows for a failure that ends a command.
QString AppExceptionText(const QString &message);
// Shows that text in an error box with OK.
void ShowAppException(const QString &message);
// The message of the exception being handled; call it in a catch block.
QString CurrentExceptionMessage();

// Runs one step of a command of the window. An exception it throws ends
// the step and is shown by ShowAppException, and the program carries on:
// nothing is thrown through Qt's event and signal code. False when it threw.
template <typename Step>
bool RunCommand(Step &&step)
{
    try {
        std::forward<Step>(step)();
        return true;
    } catch (...) {
        ShowAppException(CurrentExceptionMessage());
        return false;
    }
}

}  // namespace kavio
