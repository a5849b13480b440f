#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kavio {

// What a screen reader says of a control. A label beside the control names
// it: LabelFor makes the label its buddy (Qt tells the desktop's
// accessibility bus that the label labels it) and gives the control the
// label's words as its name, which controls read as their value (a choice
// list, a number) need. A control without a label of its own (a "..."
// button, a list, a gauge) is named by Name.
void LabelFor(QLabel *label, QWidget *control);
void Name(QWidget *control, const QString &name, const QString &description = {});

}  // namespace kavio
