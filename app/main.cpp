#include "app/entry.h"
#include "app/kavio_application.h"
#include "core/os_services.h"
#include "player/forms/player_tab.h"
#include "remote/headless_run.h"

int main(int argc, char *argv[])
{
    // Commands that need no display are done before the application object,
    // which would need one.
    if (const std::optional<int> status = kavio::RunConsoleCommand(argc, argv))
        return *status;
    kavio::RaiseOpenFileLimit();
    // Without a display at all: no application object of the window's.
    if (const std::optional<int> status = kavio::RunHeadlessIfAsked(argc, argv))
        return *status;
    kavio::PreparePlayerSurfaces();
    // The display's connection takes the token out of the environment.
    const QString activationToken = kavio::ActivationTokenOfThisStart();
    kavio::KavioApplication app(argc, argv);
    // Qt has taken its own options out of them (-platform and the like).
    return kavio::RunKavio(app, app.arguments().mid(1), activationToken);
}
