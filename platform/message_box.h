#pragma once

#include <QString>

class QWidget;

namespace kavio {

// Every message of the program goes through one modal box. Tests put a fake
// in place with SetMessageBox.
class MessageBox {
public:
    enum Kind { Information, Warning, Error };
    enum Buttons { Ok, YesNo, YesCancel };

    virtual ~MessageBox() = default;
    // Shows the text and waits; true only when the answer is Yes.
    virtual bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent = nullptr) = 0;
};

// The box in use: the QMessageBox one unless another was set.
MessageBox &Messages();
// Puts a box in place (nullptr: back to the QMessageBox one) and returns the
// one it replaces. The caller keeps ownership.
MessageBox *SetMessageBox(MessageBox *box);

// The QMessageBox implementation.
class QtMessageBox : public MessageBox {
public:
    bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent = nullptr) override;
};

}  // namespace kavio
