#include "platform/message_box.h"

#include "core/app_title.h"
#include "platform/service_slot.h"

#include <QApplication>
#include <QMessageBox>

namespace kavio {

namespace {

QtMessageBox g_qtBox;
ServiceSlot<MessageBox> g_slot(g_qtBox);

}  // namespace

MessageBox &Messages()
{
    return g_slot.Get();
}

MessageBox *SetMessageBox(MessageBox *box)
{
    return g_slot.Replace(box);
}

bool QtMessageBox::Show(const QString &text, Kind kind, Buttons buttons, QWidget *parent)
{
    static constexpr QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                                  QMessageBox::Critical};
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    if (buttons == YesNo)
        standard = QMessageBox::Yes | QMessageBox::No;
    else if (buttons == YesCancel)
        standard = QMessageBox::Yes | QMessageBox::Cancel;

    // Texts break lines with "\n\r"; a label would show the carriage return.
    QString shown = text;
    shown.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));

    QMessageBox box(icons[kind], QString::fromLatin1(ApplicationTitle), shown, standard,
                    parent ? parent : QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace kavio
