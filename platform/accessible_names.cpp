#include "platform/accessible_names.h"

#include <QLabel>

namespace kavio {

void LabelFor(QLabel *label, QWidget *control)
{
    label->setBuddy(control);
    // A caption's letter mark and its spaces are no part of the name.
    QString name = label->text();
    name.remove(QLatin1Char('&'));
    Name(control, name.simplified());
}

void Name(QWidget *control, const QString &name, const QString &description)
{
    control->setAccessibleName(name);
    if (!description.isEmpty())
        control->setAccessibleDescription(description);
}

}  // namespace kavio
