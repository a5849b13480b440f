// The main window on a real X display (run under Xvfb): every menu opens
// where it belongs and draws its entries, and the About box shows its
// picture. Screenshots of each go into the build tree to be looked at.
#include "app/about_frm.h"
#include "app/entry.h"
#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "player/forms/player_tab.h"

#include "support/fake_message_box.h"
#include "support/event_wait.h"
#include "support/fake_platform.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSet>
#include <QTableView>
#include <QTest>

#include <functional>

namespace kavio {
namespace {

using test::Settles;

// The screen as it shows now.
QImage Screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The share of a widget's place on the screen that shows what the widget
// draws itself: near all of it once it has come up and been painted.
double ShownShare(const QImage &screen, QWidget *widget)
{
    const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = widget->mapToGlobal(QPoint());
    int same = 0;
    int all = 0;
    for (int y = 0; y < own.height(); y += 2) {
        for (int x = 0; x < own.width(); x += 2) {
            const QPoint at = origin + QPoint(x, y);
            if (!screen.rect().contains(at))
                continue;
            ++all;
            const QRgb a = own.pixel(x, y);
            const QRgb b = screen.pixel(at);
            same += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) < 24;
        }
    }
    return all ? double(same) / all : 0;
}

// How many colours the screen shows within a widget.
int ColoursOf(const QImage &screen, const QWidget *widget)
{
    const QRect area = QRect(widget->mapToGlobal(QPoint()), widget->size()).intersected(screen.rect());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2)
            colours.insert(screen.pixel(x, y));
    return int(colours.size());
}

// Opens a window, waits until the screen shows it as it draws itself, and
// saves the screen.
::testing::AssertionResult ShotOf(QWidget *widget, const std::function<void()> &open, const QString &name)
{
    open();
    QImage screen;
    const bool drawn = Settles([&] {
        screen = Screen();
        return widget->isVisible() && ShownShare(screen, widget) > 0.9;
    }, 10000);
    screen.save(QDir(QStringLiteral(KAVIO_SHOT_DIR)).filePath(name));
    if (!drawn)
        return ::testing::AssertionFailure() << name.toStdString() << " was not drawn";
    return ::testing::AssertionSuccess();
}

TEST(WindowOnADisplay, EveryMenuOpensUnderItsPlaceAndTheAboutBoxShowsItsPicture)
{
    FakeMessageBox box;
    test::FakeTray tray;
    const std::unique_ptr<TMainFrm> main = CreateWindows();
    EXPECT_TRUE(ShotOf(main.get(), [&] { main->show(); }, QStringLiteral("frame-window.png")));
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));

    QMenuBar *bar = main->menuBar();
    const auto findMenu = [&](const char *name) { return main->findChild<QMenu *>(QLatin1String(name)); };
    for (QMenu *menu : {findMenu("mnuFile"), findMenu("mnuView"), findMenu("mnuOptions"), findMenu("mnuHelp")}) {
        const QRect title = bar->actionGeometry(menu->menuAction());
        EXPECT_TRUE(ShotOf(menu, [&] { QTest::mousePress(bar, Qt::LeftButton, {}, title.center()); },
                           QStringLiteral("frame-menu-%1.png").arg(menu->title())));
        // Open under its own title in the bar.
        const QPoint under = bar->mapToGlobal(title.bottomLeft());
        EXPECT_NEAR(menu->geometry().left(), under.x(), 4) << menu->title().toStdString();
        EXPECT_NEAR(menu->geometry().top(), under.y() + 1, 4) << menu->title().toStdString();
        menu->close();
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(-1, -1));
        ASSERT_TRUE(Settles([&] { return !menu->isVisible(); }, 60'000));
    }

    const QPoint inList =
        main->findChild<QTableView *>(QStringLiteral("lvDownloader"))->viewport()->mapToGlobal(QPoint(60, 40));
    QMenu *listMenu = findMenu("popDownloader");
    EXPECT_TRUE(ShotOf(listMenu, [&] { listMenu->popup(inList); }, QStringLiteral("frame-menu-list.png")));
    EXPECT_EQ(listMenu->geometry().topLeft(), inList);
    listMenu->close();

    QMenu *trayMenu = findMenu("TrayPopup");
    EXPECT_TRUE(ShotOf(trayMenu, [&] { trayMenu->popup(QPoint(900, 40)); }, QStringLiteral("frame-menu-tray.png")));
    trayMenu->close();

    TAboutFrm *about = main->AboutFrm();
    EXPECT_TRUE(ShotOf(about, [&] { about->show(); }, QStringLiteral("frame-about.png")));
    EXPECT_EQ(about->width(), 360);
    EXPECT_GE(ColoursOf(Screen(), about->imgAbout), 32);  // a picture, not a plain ground
    about->close();
}

}  // namespace
}  // namespace kavio
