#include "app/main_frm.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kavio ver.1.0.3"));
    kavio::TMainFrm mainFrm;
    mainFrm.show();
    return app.exec();
}
