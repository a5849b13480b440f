// Screenshots of the window on a real X display, to be looked at: at 12 pt
// (the Converter, whose choices once overlapped), the Desktop skin on a
// dark desktop's palette (the window and Options), and, where a
// notification service runs on the session bus, one of Kavio's
// notifications with its buttons (the screen, as the service draws it).
// Each is also checked for what a look would catch.
#include "app/entry.h"
#include "app/main_frm.h"
#include "app/skin_manager.h"
#include "converter/forms/converter_tab.h"
#include "downloads/list_store.h"
#include "platform/desktop_notifications.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"

#include "support/fake_message_box.h"
#include "support/dark_palette.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

namespace kavio {
namespace {

// KAVIO_SHOT_DIR is joined to "/" by the preprocessor, so the build must define it as a quoted
// string. The folder is not made here: if it is missing, save() returns false and the test that
// asked for the picture fails.
QString ShotPath(const QString &name)
{
    return QStringLiteral(KAVIO_SHOT_DIR "/") + name;
}

// Font, palette and skin belong to the whole process, so what a test changes would reach the tests
// after it. The first two are copied when the fixture is built, before the test body runs, and put
// back in TearDown. The window is made by Start() and not by SetUp(), so a test can change the
// font first or do without a window.
class DesktopShots : public testing::Test {
protected:
    void SetUp() override { QFile::remove(ListStore::DefaultPath()); }
    void TearDown() override
    {
        // The window goes first, so the resets below do not restyle a window that is about to
        // close.
        main.reset();
        QApplication::setFont(m_font);
        QApplication::setPalette(m_palette);
        SkinManager::SetSkin(0);
    }
    // A failed wait leaves only Start(), not the calling test; main is already set by then.
    void Start()
    {
        main = CreateWindows();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    QTabWidget *Tabs() const { return main->findChild<QTabWidget *>(QStringLiteral("PageControl")); }

    test::FakeTray tray;
    FakeMessageBox box;
    std::unique_ptr<TMainFrm> main;

private:
    QFont m_font = QApplication::font();
    QPalette m_palette = QApplication::palette();
};

TEST_F(DesktopShots, TheWindowAtTwelvePoints)
{
    // This is a copy of the application's font, so the family stays and only the size changes. It
    // is set before Start() so that the windows are built and laid out with it.
    QFont font = QApplication::font();
    font.setPointSize(12);
    QApplication::setFont(font);
    Start();
    // setCurrentWidget() takes only a page of the tab widget, and here the page is the parent of
    // the Converter's form.
    Tabs()->setCurrentWidget(main->ConverterTab().parentWidget());
    QTest::qWait(200);
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("desktop-12pt-converter.png"))));
    Tabs()->setCurrentIndex(0);
    QTest::qWait(200);
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("desktop-12pt-downloader.png"))));
    EXPECT_GT(main->centralWidget()->width(), 602);
}

TEST_F(DesktopShots, TheDesktopSkinOnADarkPalette)
{
    const QPalette dark = test::DarkPalette();
    Start();
    // The skin is chosen under the old palette, so the palette change has to reach a window that
    // already wears it.
    SkinManager::SetSkin(SkinManager::DesktopSkin);
    // The desktop turns dark while Kavio runs.
    QApplication::setPalette(dark);
    // Declared outside the wait so that the last grab is still there to save, even when the window
    // never went dark.
    QImage window;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            window = main->grab().toImage();
            // One pixel is sampled, at half the width and 30 pixels above the bottom edge. qGray
            // runs from 0 (black) to 255 (white): a grey of 50, 50, 50 gives 50 and ends the wait,
            // while 240, 240, 240 gives 240 and the window is grabbed again.
            return qGray(window.pixel(window.width() / 2, window.height() - 30)) < 90;
        },
        60'000))
        << "the window went dark";
    EXPECT_TRUE(window.save(ShotPath(QStringLiteral("desktop-skin-dark.png"))));
    TOptionsFrm *options = main->OptionsFrm();
    options->PageControl->setCurrentIndex(0);
    options->show();
    QTest::qWait(300);
    EXPECT_TRUE(options->grab().save(ShotPath(QStringLiteral("desktop-skin-dark-options.png"))));
    options->close();
}

TEST_F(DesktopShots, ThePlayersBarWithTheKeyboardOnIt)
{
    Start();
    TPlayerTab &player = main->PlayerTab();
    Tabs()->setCurrentWidget(&player);
    // The document may come some time after the page is shown. The lines below dereference it, so
    // the test stops here without one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Document() != nullptr; }, 60'000));
    // Key focus shows only in the active window, so activation is waited for before the surface
    // takes the focus.
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    player.PlayerSurface->setFocus(Qt::TabFocusReason);
    QTest::keyClick(player.PlayerSurface, Qt::Key_Tab);
    QTest::keyClick(player.PlayerSurface, Qt::Key_Tab);
    QTest::keyClick(player.PlayerSurface, Qt::Key_Tab);
    // Stops are counted from 0, so three Tabs end on index 2. A property that does not exist would
    // read as 0 and could not pass for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return player.Document()->property("focusIndex").toInt() == 2; }, 60'000))
        << player.Document()->property("focusIndex").toInt();
    QTest::qWait(300);  // for the picture only: the ring is drawn
    // The picture is cut from the screen at the window's place, unlike main->grab(), which has the
    // widget paint itself anew. Whatever covers the window would be in it too.
    const QRect area(main->mapToGlobal(QPoint()), main->size());
    EXPECT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(ShotPath(QStringLiteral("desktop-player-keyboard.png"))));
}

TEST_F(DesktopShots, ANotificationWithItsButtons)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first, as the bus interface is of use only on a connected bus.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")))
        GTEST_SKIP() << "no notification service on the session bus";
    // The buttons are there to be drawn, so their actions do nothing.
    Notifications().Notify({QStringLiteral("clip"), QStringLiteral("Downloaded"),
                            {{QStringLiteral("Open"), [] {}}, {QStringLiteral("Open Folder"), [] {}}}});
    Notifications().Notify({QStringLiteral("Add to Kavio?"), QStringLiteral("https://www.youtube.com/watch?v=z9"),
                            {{QStringLiteral("Add"), [] {}}}});
    // The service draws in its own process and the test gets no sign that it has finished, hence a
    // fixed wait.
    QTest::qWait(1500);
    // The service chooses where its notifications appear, so the whole screen is taken.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(ShotPath(QStringLiteral("desktop-notification.png"))));
}

}  // namespace
}  // namespace kavio
