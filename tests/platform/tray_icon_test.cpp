// The desktop's tray icon through Qt, on a real X display with a real
// notification area (run by tests/e2e/with_tray.sh under Xvfb): what the
// icon does in the tray, and what the mouse on it reaches the program as.
#include "app/pictures.h"
#include "platform/tray_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

namespace kavio {
namespace {

QString RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The windows of this program docked in the notification area, that is below
// the tray's panel, by their X window ids.
QStringList IconWindows()
{
    const QString panel = RunTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                                             QStringLiteral("^panel$")})
                              .trimmed();
    const QString tree = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel});
    QStringList windows;
    for (const QString &line : tree.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("(\"tray_icon_test\" ")))
            windows << line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return windows;
}

int IconsInTheTray()
{
    return int(IconWindows().size());
}

// Waits until the condition holds; false when it still does not after a
// minute, a bound that only ends a hung test.
template <typename Condition>
bool Eventually(Condition condition)
{
    return QTest::qWaitFor(condition, 60'000);
}

class QtTray : public testing::Test {
protected:
    void TearDown() override
    {
        Tray().SetMouseHandler({});
        Tray().SetMenu(nullptr);
        Tray().UpdateTrayIcon(TrayIcon::Delete);
    }

    // Clicks on the docked icon through the X server's own input, as a user would.
    void Click(const QString &button, int times = 1)
    {
        ASSERT_TRUE(Eventually([] { return IconsInTheTray() == 1; }));
        const QString window = IconWindows().front();
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("8"),
                 QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(times),
                 QStringLiteral("--delay"), QStringLiteral("60"), button});
    }
};

TEST_F(QtTray, AddShowsOneIconHoweverOftenDeleteRemovesItModifyNeedsOne)
{
    // The tray claims its place on the display a moment after its window shows.
    ASSERT_TRUE(Eventually([] { return Tray().IsAvailable(); }));
    Tray().SetTip(QStringLiteral("Kavio ver.1.0.3"));
    EXPECT_FALSE(Tray().UpdateTrayIcon(TrayIcon::Modify));  // nothing to modify yet

    EXPECT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Add));
    EXPECT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Add));
    EXPECT_TRUE(Eventually([] { return IconsInTheTray() == 1; })) << IconsInTheTray();
    EXPECT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Modify));
    EXPECT_EQ(qApp->findChild<QSystemTrayIcon *>()->toolTip(), QStringLiteral("Kavio ver.1.0.3"));
    // The tray docks icons in the order asked: once a marker asked for after
    // them is docked, a second icon of the Adds would be too.
    {
        QSystemTrayIcon marker(ApplicationIcon());
        marker.show();
        EXPECT_TRUE(Eventually([] { return IconsInTheTray() >= 2; }));
        EXPECT_EQ(IconsInTheTray(), 2);
    }
    EXPECT_TRUE(Eventually([] { return IconsInTheTray() == 1; })) << IconsInTheTray();

    EXPECT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Delete));
    EXPECT_TRUE(Eventually([] { return IconsInTheTray() == 0; })) << IconsInTheTray();
    EXPECT_FALSE(Tray().UpdateTrayIcon(TrayIcon::Modify));
    EXPECT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Add));
    EXPECT_TRUE(Eventually([] { return IconsInTheTray() == 1; })) << IconsInTheTray();
}

TEST_F(QtTray, MouseActionsReachTheHandlerAsTheProgramKnowsThem)
{
    QList<TrayIcon::Mouse> heard;
    QList<QPoint> cursors;
    Tray().SetMouseHandler([&](TrayIcon::Mouse mouse, QPoint cursor) {
        heard << mouse;
        cursors << cursor;
    });
    QMenu menu;
    menu.addAction(QStringLiteral(" Show/Hide"));
    Tray().SetMenu(&menu);
    ASSERT_TRUE(Tray().UpdateTrayIcon(TrayIcon::Add));
    Click(QStringLiteral("1"));
    EXPECT_TRUE(Eventually([&] { return heard.size() >= 1; }));
    EXPECT_EQ(heard, QList<TrayIcon::Mouse>{TrayIcon::LeftButtonUp});
    ASSERT_FALSE(cursors.isEmpty());
    EXPECT_EQ(cursors.front(), QCursor::pos());

    // Far enough from the first click not to make a double click of it.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    heard.clear();
    Click(QStringLiteral("1"), 2);
    const QList<TrayIcon::Mouse> doubleClick{TrayIcon::LeftButtonUp, TrayIcon::LeftButtonDoubleClick,
                                             TrayIcon::LeftButtonUp};
    EXPECT_TRUE(Eventually([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard, doubleClick);

    heard.clear();
    Click(QStringLiteral("3"));
    EXPECT_TRUE(Eventually([&] { return heard.size() >= 1; }));
    EXPECT_EQ(heard, QList<TrayIcon::Mouse>{TrayIcon::RightButtonUp});
    EXPECT_TRUE(Eventually([&] { return menu.isVisible(); }));
    menu.close();
}

}  // namespace
}  // namespace kavio

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setWindowIcon(kavio::ApplicationIcon());
    return RUN_ALL_TESTS();
}
