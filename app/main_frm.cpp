#include "app/main_frm.h"

namespace kavio {

TMainFrm::TMainFrm(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Kavio - Flash Video To Desktop Software"));
    setFixedSize(602, 484);
}

}  // namespace kavio
