#include "app/entry.h"
#include "app/kavio_application.h"
#include "core/os_services.h"
#include "player/forms/player_tab.h"

int main(int argc, char *argv[])
{
    kavio::RaiseOpenFileLimit();
    kavio::PreparePlayerSurfaces();
    kavio::KavioApplication app(argc, argv);
    return kavio::RunKavio(app);
}
