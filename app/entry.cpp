#include "app/entry.h"

#include "app/about_frm.h"
#include "app/add_frm.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "app/single_instance.h"
#include "platform/message_box.h"
#include "settings/options_frm.h"

#include <exception>

namespace kavio {

int RunKavio(KavioApplication &app)
{
    SingleInstance instance;
    try {
        if (!instance.TryAcquire()) {
            // The running instance is neither activated nor told anything.
            Messages().Show(QStringLiteral("The Kavio is running yet!"), MessageBox::Information, MessageBox::Ok);
            return 0;
        }
    } catch (const std::exception &e) {
        // No private folder to work in: nothing can run safely.
        ShowAppException(QString::fromUtf8(e.what()));
        return 1;
    }

    TMainFrm mainFrm;
    auto *addFrm = new TAddFrm(&mainFrm);
    auto *aboutFrm = new TAboutFrm(&mainFrm);
    auto *optionsFrm = new TOptionsFrm(&mainFrm);
    mainFrm.SetDialogs(addFrm, aboutFrm, optionsFrm);
    mainFrm.show();
    return app.exec();
}

}  // namespace kavio
