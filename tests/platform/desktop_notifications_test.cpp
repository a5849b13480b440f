// Notifications through the desktop's notification service over a real
// session bus of the test's own (QtDBus on both ends), with and without a
// tray, and the tray's balloon where no service answers.
#include "platform/desktop_notifications.h"

#include "support/fake_platform.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kavio {
namespace {

using test::FakeTray;
using test::NotificationServer;
using test::PrivateBus;

class Notifications : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.Address().isEmpty()) << "no dbus-daemon"; }

    // Kavio's end of the bus.
    std::unique_ptr<DesktopNotifications> Kavio() { return BusNotifications(bus.Connect(QStringLiteral("kavio"))); }

    Notice Offer()
    {
        return {QStringLiteral("clip"), QStringLiteral("Downloaded"),
                {{QStringLiteral("Open"), [this] { runs << QStringLiteral("open"); }},
                 {QStringLiteral("Open Folder"), [this] { runs << QStringLiteral("folder"); }}},
                [this] { runs << QStringLiteral("clicked"); }};
    }

    PrivateBus bus;
    FakeTray tray;
    QStringList runs;
};

TEST_F(Notifications, TheServiceShowsThemWithTheProgramsNameIconAndButtonsAndTheButtonsAct)
{
    // No tray at all, as on a desktop without one: the service alone shows them.
    tray.available = false;
    NotificationServer server(bus.Connect(QStringLiteral("server")));
    ASSERT_TRUE(server.registered);
    const auto notifications = Kavio();
    notifications->Notify(Offer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 1; }, 60'000));
    const NotificationServer::Shown shown = server.shown.front();
    EXPECT_EQ(shown.app, QStringLiteral("Kavio"));
    EXPECT_FALSE(shown.icon.isEmpty());
    EXPECT_EQ(shown.summary, QStringLiteral("clip"));
    EXPECT_EQ(shown.body, QStringLiteral("Downloaded"));
    EXPECT_EQ(shown.actions, (QStringList{"default", "", "0", "Open", "1", "Open Folder"}));
    EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("kavio"));

    // The service answered the call before it tells of the button, and the
    // bus keeps that order.
    server.Invoke(shown.id, QStringLiteral("1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.isEmpty(); }, 60'000));
    EXPECT_EQ(runs, QStringList{"folder"});
    server.Invoke(shown.id, QStringLiteral("default"));
    server.Invoke(shown.id, QStringLiteral("0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 3; }, 60'000));
    EXPECT_EQ(runs, (QStringList{"folder", "clicked", "open"}));
    // A key it never offered, and an id it never showed, do nothing.
    server.Invoke(shown.id, QStringLiteral("7"));
    server.Invoke(shown.id + 5, QStringLiteral("0"));
    notifications->Notify({QStringLiteral("sentinel"), QString()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.shown.size() == 2; }, 60'000));
    EXPECT_EQ(runs.size(), 3);
    EXPECT_TRUE(tray.messages.isEmpty());
}

TEST_F(Notifications, WithoutAServiceTheTraysBalloonShowsThemAndItsClickRunsTheFirstButton)
{
    tray.UpdateTrayIcon(TrayIcon::Add);
    const auto notifications = Kavio();
    Notice offer = Offer();
    offer.Clicked = {};
    notifications->Notify(offer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.messages.size() == 1; }, 60'000));
    EXPECT_EQ(tray.messages[0].title, QStringLiteral("clip"));
    EXPECT_EQ(tray.messages[0].text, QStringLiteral("Downloaded"));
    tray.ClickMessage();
    EXPECT_EQ(runs, QStringList{"open"});

    // A click on the notification itself is what the balloon's click does.
    notifications->Notify(Offer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.messages.size() == 2; }, 60'000));
    tray.ClickMessage();
    EXPECT_EQ(runs, (QStringList{"open", "clicked"}));
}

TEST_F(Notifications, WithNeitherAServiceNorATrayNothingIsShownAndNothingBreaks)
{
    tray.available = false;
    const auto notifications = Kavio();
    notifications->Notify(Offer());
    // The service's absence is the bus's answer; a second notice after it
    // finds the same.
    notifications->Notify({QStringLiteral("second"), QString()});
    QTest::qWait(0);
    NotificationServer late(bus.Connect(QStringLiteral("late")));
    notifications->Notify({QStringLiteral("after"), QString()});
    const auto shownAfter = [&] {
        return std::any_of(late.shown.cbegin(), late.shown.cend(),
                           [](const NotificationServer::Shown &s) { return s.summary == QLatin1String("after"); });
    };
    ASSERT_TRUE(QTest::qWaitFor(shownAfter, 60'000));
    EXPECT_TRUE(tray.messages.isEmpty());
    EXPECT_TRUE(runs.isEmpty());
}

}  // namespace
}  // namespace kavio
