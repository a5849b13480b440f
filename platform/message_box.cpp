/*
 * Shows messages in a modal QMessageBox and turns exceptions into text for it. ShowAppException
 * goes through Messages(), so a box set in the slot receives failures too.
 */
#include "platform/message_box.h"

#include "core/app_title.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace kavio {

namespace {

class QtMessageBox : public MessageBox {
public:
    bool Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent = nullptr) override;
};

bool QtMessageBox::Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent)
{
    // Indexed by Kind, so the order has to follow that enum.
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                                  QMessageBox::Critical};
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    if (buttons == YesNo || buttons == YesNoDefaultNo)
        standard = QMessageBox::Yes | QMessageBox::No;
    else if (buttons == YesCancel)
        standard = QMessageBox::Yes | QMessageBox::Cancel;

    // Texts break lines with "\n\r"; a label would show the carriage return.
    QString shown = text;
    shown.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));

    QMessageBox box(icons[kind], QString::fromLatin1(ApplicationTitle), shown, standard,
                    parent ? parent : QApplication::activeWindow());
    // Otherwise Qt guesses the format, and a message with tags in it could be shown as rich text.
    box.setTextFormat(Qt::PlainText);
    if (buttons == YesNoDefaultNo)
        box.setDefaultButton(QMessageBox::No);
    // An OK box returns false as well, so the result means something only for questions.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

template <>
MessageBox &ServiceSlot<MessageBox>::Standard()
{
    // Built on first use and kept; each Show makes its own QMessageBox.
    static QtMessageBox box;
    return box;
}

QString AppExceptionText(const QString &message)
{
    return QStringLiteral("Sorry! Error occured! Please contact the developers.\n\rError: ") + message;
}

void ShowAppException(const QString &message)
{
    Messages().Show(AppExceptionText(message), MessageBox::Error, MessageBox::Ok);
}

QString CurrentExceptionMessage()
{
    try {
        // Rethrows the exception being handled to learn its type; with none being handled, this
        // would end the program through std::terminate.
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

}  // namespace kavio
