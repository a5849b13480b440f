// A test main for the window and its forms: a throw-away home, the
// program's own application object (its error net and its look), and the
// player's surfaces prepared as the program prepares them. Without a display
// named by QT_QPA_PLATFORM it runs on KAVIO_TEST_PLATFORM (offscreen unless
// the test program says otherwise), also when ctest lists the tests.
#include "app/kavio_application.h"
#include "player/forms/player_tab.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#ifndef KAVIO_TEST_PLATFORM
#define KAVIO_TEST_PLATFORM "offscreen"
#endif

int main(int argc, char **argv)
{
    TempHome home;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", KAVIO_TEST_PLATFORM);
    kavio::PreparePlayerSurfaces();
    kavio::KavioApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
