#include "app/entry.h"

#include "app/about_frm.h"
#include "downloads/forms/add_frm.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "core/single_instance.h"
#include "platform/message_box.h"
#include "settings/forms/options_frm.h"

#include <exception>

namespace kavio {

std::unique_ptr<TMainFrm> CreateWindows()
{
    auto mainFrm = std::make_unique<TMainFrm>();
    auto *addFrm = new TAddFrm(mainFrm.get());
    auto *aboutFrm = new TAboutFrm(mainFrm.get());
    auto *optionsFrm = new TOptionsFrm(mainFrm.get());
    mainFrm->SetDialogs(addFrm, aboutFrm, optionsFrm);
    return mainFrm;
}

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

    const std::unique_ptr<TMainFrm> mainFrm = CreateWindows();
    mainFrm->show();
    return app.exec();
}

}  // namespace kavio
