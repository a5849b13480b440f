#include "app/entry.h"

#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "core/single_instance.h"
#include "platform/message_box.h"

namespace kavio {

std::unique_ptr<TMainFrm> CreateWindows()
{
    return std::make_unique<TMainFrm>();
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
    } catch (...) {
        // No private folder to work in: nothing can run safely.
        ShowAppException(CurrentExceptionMessage());
        return 1;
    }

    const std::unique_ptr<TMainFrm> mainFrm = CreateWindows();
    // The run ends when the main window's close goes ahead, not when the last
    // window goes: the window may hide in the tray, and a box may close while
    // it is hidden. Queued, so the close is over before the loop ends.
    QObject::connect(mainFrm.get(), &TMainFrm::Closed, &app, [] { QCoreApplication::quit(); },
                     Qt::QueuedConnection);
    mainFrm->show();
    return app.exec();
}

}  // namespace kavio
