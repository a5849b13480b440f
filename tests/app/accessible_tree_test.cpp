// What a screen reader finds: the accessible tree of the main window on each
// of its tabs (the Player's own controls among them), of the Add and Options
// dialogs and of the About box, through Qt's accessibility interface. Every
// control has a role and a name of its own (not merely its value, nor its
// group's title shared with its neighbours).
#include "app/about_frm.h"
#include "app/entry.h"
#include "app/main_frm.h"
#include "downloads/forms/add_frm.h"
#include "downloads/forms/downloader_commands.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_store.h"
#include "player/forms/player_tab.h"
#include "settings/forms/options_frm.h"

#include "support/fake_message_box.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QQuickItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <set>

namespace kavio {
namespace {

// Roles of what the user operates or reads a value from.
const std::set<QAccessible::Role> kControls{
    QAccessible::PushButton, QAccessible::CheckBox,   QAccessible::RadioButton, QAccessible::ComboBox,
    QAccessible::EditableText, QAccessible::SpinBox,  QAccessible::Slider,      QAccessible::Table,
    QAccessible::List,       QAccessible::ProgressBar, QAccessible::PageTab,    QAccessible::ButtonMenu,
    QAccessible::Dial,       QAccessible::Tree,
};
// Whose children are items, not controls of their own.
const std::set<QAccessible::Role> kItemHolders{QAccessible::Table, QAccessible::List, QAccessible::Tree,
                                               QAccessible::ComboBox, QAccessible::SpinBox};

struct Found {
    QAccessible::Role role;
    QString name;
    QString value;
    QString path;
    // A label of the window names it (AT-SPI's "labelled by"): how Qt names
    // a choice list on Linux, whose own name is its value.
    QString labelledBy;
};

// Controls whose value a screen reader reads out beside their name.
const std::set<QAccessible::Role> kValued{QAccessible::ComboBox, QAccessible::SpinBox, QAccessible::EditableText};

QString RoleName(QAccessible::Role role)
{
    return QString::number(int(role), 16);
}

void Walk(QAccessibleInterface *node, const QString &path, QList<Found> &found, int depth = 0)
{
    if (!node || !node->isValid() || depth > 40)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name).trimmed();
    const QString here = path + QLatin1Char('/') + (name.isEmpty() ? RoleName(role) : name);
    if (kControls.count(role)) {
        QString labelledBy;
        for (const auto &[label, relation] : node->relations(QAccessible::Label))
            labelledBy += label->text(QAccessible::Name).trimmed();
        found << Found{role, name, node->text(QAccessible::Value).trimmed(),
                       here + QStringLiteral(" [%1]").arg(node->object() ? node->object()->objectName() : QString()),
                       labelledBy};
    }
    if (kItemHolders.count(role))
        return;
    for (int i = 0; i < node->childCount(); ++i)
        Walk(node->child(i), here, found, depth + 1);
}

// Controls without a name of their own, in the tree from the window.
QStringList Unnamed(QWidget *window)
{
    QList<Found> found;
    Walk(QAccessible::queryAccessibleInterface(window), window->objectName(), found);
    QStringList faults;
    QMultiHash<QString, QString> seen;
    for (const Found &control : found) {
        const bool onlyItsValue = kValued.count(control.role) && control.name == control.value;
        const QString name = onlyItsValue || control.name.isEmpty() ? control.labelledBy : control.name;
        const QString key = RoleName(control.role) + name;
        if (name.isEmpty())
            faults << QStringLiteral("unnamed: ") + control.path;
        else if (seen.contains(key))
            faults << QStringLiteral("named as another: ") + control.path;
        seen.insert(key, control.path);
    }
    if (found.isEmpty())
        faults << QStringLiteral("no controls found under ") + window->objectName();
    return faults;
}

QStringList Names(QWidget *window)
{
    QList<Found> found;
    Walk(QAccessible::queryAccessibleInterface(window), window->objectName(), found);
    QStringList names;
    for (const Found &control : found)
        names << control.name;
    return names;
}

class AccessibleTree : public testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(ListStore::DefaultPath());
        main = CreateWindows();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    }
    void TearDown() override { main.reset(); }

    QTabWidget *Tabs() const { return main->findChild<QTabWidget *>(QStringLiteral("PageControl")); }

    test::FakeTray tray;
    test::FakeNotifications notifications;
    FakeMessageBox box;
    std::unique_ptr<TMainFrm> main;
};

TEST_F(AccessibleTree, EveryControlOfTheMainWindowOnEachTabHasANameOfItsOwn)
{
    for (int tab = 0; tab < Tabs()->count(); ++tab) {
        Tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
        EXPECT_EQ(Unnamed(main.get()).join(QLatin1Char('\n')).toStdString(), "") << "tab " << tab;
    }
}

TEST_F(AccessibleTree, ThePlayersOwnControlsAreNamedItemsInTheTabOrder)
{
    Tabs()->setCurrentWidget(&main->PlayerTab());
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->PlayerTab().Document() != nullptr; }, 60'000));
    QApplication::processEvents();
    const QStringList names = Names(main.get());
    for (const char *name : {"Play", "Stop", "Position", "Full screen", "Volume"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name << " in " << names.join(" | ").toStdString();
    EXPECT_EQ(Unnamed(main.get()).join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(AccessibleTree, TheDialogsControlsHaveNamesOfTheirOwn)
{
    TOptionsFrm *options = main->OptionsFrm();
    QTimer::singleShot(0, options, [&] {
        for (int page = 0; page < options->PageControl->count(); ++page) {
            options->PageControl->setCurrentIndex(page);
            QApplication::processEvents();
            EXPECT_EQ(Unnamed(options).join(QLatin1Char('\n')).toStdString(), "") << "options page " << page;
        }
        options->close();
    });
    options->ExecOnPage(0);

    TAddFrm add(main->AppSettings(), main.get());
    add.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&add));
    EXPECT_EQ(Unnamed(&add).join(QLatin1Char('\n')).toStdString(), "");
    add.close();

    TAboutFrm *about = main->AboutFrm();
    about->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_EQ(Unnamed(about).join(QLatin1Char('\n')).toStdString(), "");
    about->close();
}

// The keyboard on the Player: Tab walks the bar's controls with a ring on
// the one it is on and then goes on to the tab's buttons; Backtab comes back
// to the last; keys of their own, clashing with none of the window's, set
// the volume, stop and go to full screen. Alt and a menu's letter opens it.
TEST_F(AccessibleTree, TheKeyboardReachesEveryControlOfThePlayerAndTheMenus)
{
    TPlayerTab &player = main->PlayerTab();
    Tabs()->setCurrentWidget(&player);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Document() != nullptr; }, 60'000));
    QQuickItem *document = player.Document();
    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    player.PlayerSurface->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(player.PlayerSurface->hasFocus());
    EXPECT_EQ(document->property("focusIndex").toInt(), -1) << "the picture first";
    for (int control = 0; control < 5; ++control) {
        QTest::keyClick(player.PlayerSurface, Qt::Key_Tab);
        EXPECT_EQ(document->property("focusIndex").toInt(), control);
        EXPECT_TRUE(document->property("keyboardFocus").toBool());
    }
    QTest::keyClick(player.PlayerSurface, Qt::Key_Tab);
    EXPECT_TRUE(player.btnLoadVideo->hasFocus()) << "on to the tab's buttons";
    EXPECT_FALSE(document->property("keyboardFocus").toBool()) << "no ring where the keyboard is not";
    QTest::keyClick(player.btnLoadVideo, Qt::Key_Backtab);
    ASSERT_TRUE(player.PlayerSurface->hasFocus());
    EXPECT_EQ(document->property("focusIndex").toInt(), 4);

    document->setProperty("volumePos", 0);
    const int volume = document->property("volume").toInt();
    QTest::keyClick(player.PlayerSurface, Qt::Key_Up);
    EXPECT_EQ(document->property("volume").toInt(), volume + 5);
    QTest::keyClick(player.PlayerSurface, Qt::Key_Down);
    QTest::keyClick(player.PlayerSurface, Qt::Key_Down);
    EXPECT_EQ(document->property("volume").toInt(), volume - 5);
    // Enter on the volume button (where the keyboard is) turns the sound off.
    QTest::keyClick(player.PlayerSurface, Qt::Key_Return);
    EXPECT_TRUE(document->property("muted").toBool());
    // Play with nothing loaded says so, and nothing fails.
    QMetaObject::invokeMethod(document, "play");
    EXPECT_EQ(document->property("note").toString(), QStringLiteral("No video loaded."));
    EXPECT_FALSE(document->property("failed").toBool());
    QTest::keyClick(player.PlayerSurface, Qt::Key_X);
    EXPECT_FALSE(document->property("playing").toBool());
    QTest::keyClick(player.PlayerSurface, Qt::Key_F);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.IsFullScreen(); }, 60'000));
    QTest::keyClick(player.PlayerSurface, Qt::Key_F);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.IsFullScreen(); }, 60'000));

    QApplication::setActiveWindow(main.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QTest::keyClick(main.get(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() != nullptr; }, 60'000));
    EXPECT_EQ(QApplication::activePopupWidget()->objectName(), QStringLiteral("mnuFile"));
    QApplication::activePopupWidget()->close();
}

}  // namespace
}  // namespace kavio
