/*
 * Gives the dialog its object name and its window title.
 */
#include "app/add_frm.h"

namespace kavio {

TAddFrm::TAddFrm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddFrm"));
    setWindowTitle(QStringLiteral("Kavio - Add"));
}

}  // namespace kavio
