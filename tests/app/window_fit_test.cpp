// The window fits its content: 602 x 484 at the standard font and scale,
// larger where a larger font needs it (12 pt here; the same binary runs at
// scale 2 too), with no visible control over another or cut short; the user
// may make it larger, the list, the queue and the picture taking the room,
// and the size is kept for the next run.
#include "app/entry.h"
#include "app/main_frm.h"
#include "converter/forms/converter_tab.h"
#include "downloads/forms/downloader_tab.h"
#include "downloads/list_store.h"
#include "player/forms/player_tab.h"

#include "support/fake_message_box.h"
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace kavio {
namespace {

bool IsControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget)
           || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
           || qobject_cast<const QProgressBar *>(widget) || qobject_cast<const QAbstractItemView *>(widget)
           || qobject_cast<const QTabBar *>(widget) || qobject_cast<const QGroupBox *>(widget)
           || (qobject_cast<const QLabel *>(widget) && !static_cast<const QLabel *>(widget)->text().isEmpty());
}

// Controls that are drawn whole by their own parts: what lies inside them is theirs.
bool HoldsItsParts(const QWidget *widget)
{
    return qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QTabBar *>(widget);
}

void Collect(QWidget *widget, QList<QWidget *> &controls)
{
    for (QObject *child : widget->children()) {
        auto *sub = qobject_cast<QWidget *>(child);
        if (!sub || sub->isWindow() || !sub->isVisible())
            continue;
        if (IsControl(sub))
            controls << sub;
        if (!HoldsItsParts(sub))
            Collect(sub, controls);
    }
}

QRect OnWindow(const QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint()), widget->size());
}

QString Named(const QWidget *widget)
{
    QString name = widget->objectName();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        name += QLatin1Char('"') + label->text().left(30) + QLatin1Char('"');
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        name += QLatin1Char('"') + button->text().left(30) + QLatin1Char('"');
    return name + QStringLiteral(" at %1,%2 %3x%4")
                      .arg(OnWindow(widget).x())
                      .arg(OnWindow(widget).y())
                      .arg(widget->width())
                      .arg(widget->height());
}

// Every visible control whole on the window: none over another (apart from
// one inside the other), none smaller than its text needs, none past the
// edge of what holds it.
QStringList Faults(QWidget *window)
{
    QList<QWidget *> controls;
    Collect(window, controls);
    QStringList faults;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget *a = controls[i];
        const QSize needed = a->minimumSizeHint();
        // A control of a size given it (the header's corner button) is as drawn.
        const bool given = a->minimumSize() == a->maximumSize();
        const bool wraps = qobject_cast<QLabel *>(a) && static_cast<QLabel *>(a)->wordWrap();
        if (!given && ((!wraps && a->width() < needed.width()) || a->height() < needed.height()))
            faults << QStringLiteral("cut short (needs %1x%2): ").arg(needed.width()).arg(needed.height()) + Named(a);
        const QWidget *holder = a->parentWidget();
        if (holder && !holder->rect().contains(QRect(a->pos(), a->size())))
            faults << QStringLiteral("past its holder's edge: ") + Named(a);
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget *b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (OnWindow(a).intersects(OnWindow(b)))
                faults << QStringLiteral("over each other: ") + Named(a) + QStringLiteral(" and ") + Named(b);
        }
    }
    return faults;
}

class WindowFit : public testing::Test {
protected:
    void SetUp() override { QFile::remove(ListStore::DefaultPath()); }
    void TearDown() override
    {
        main.reset();
        QApplication::setFont(m_font);
    }

    void Start()
    {
        main = CreateWindows();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        QApplication::processEvents();
    }
    QTabWidget *Tabs() const { return main->findChild<QTabWidget *>(QStringLiteral("PageControl")); }

    // Each tab in turn, its controls checked as they are drawn.
    void ExpectEveryTabWhole()
    {
        for (int tab = 0; tab < Tabs()->count(); ++tab) {
            Tabs()->setCurrentIndex(tab);
            QApplication::processEvents();
            EXPECT_EQ(Faults(main.get()).join(QLatin1Char('\n')).toStdString(), "") << "tab " << tab;
        }
        // Every kind's name whole in the list's Type column.
        auto *list = main->findChild<QTableView *>(QStringLiteral("lvDownloader"));
        EXPECT_GE(list->columnWidth(1), list->horizontalHeader()->sectionSizeHint(1));
        EXPECT_GE(list->columnWidth(1), list->fontMetrics().horizontalAdvance(QStringLiteral("MP4")) + 8);
        EXPECT_GE(list->verticalHeader()->defaultSectionSize(), list->fontMetrics().height());
    }

    test::FakeTray tray;
    test::FakeNotifications notifications;
    FakeMessageBox box;
    std::unique_ptr<TMainFrm> main;

private:
    QFont m_font = QApplication::font();
};

TEST_F(WindowFit, AtTheStandardFontItIsItsOwnSizeAndWhole)
{
    Start();
    EXPECT_EQ(main->centralWidget()->size(), QSize(602, 484));
    ExpectEveryTabWhole();
}

TEST_F(WindowFit, AtTwelvePointsItGrowsToFitAndStaysWhole)
{
    QFont font = QApplication::font();
    font.setPointSize(12);
    QApplication::setFont(font);
    Start();
    EXPECT_GT(main->centralWidget()->width(), 602);
    EXPECT_GE(main->centralWidget()->height(), 484);
    ExpectEveryTabWhole();
}

TEST_F(WindowFit, TheUserMayEnlargeItTheListsAndThePictureTakeTheRoomAndTheSizeIsKept)
{
    Start();
    TPlayerTab &player = main->PlayerTab();
    const auto sizes = [&] {
        QList<QSize> shown;
        for (int tab = 0; tab < Tabs()->count(); ++tab) {
            Tabs()->setCurrentIndex(tab);
            QApplication::processEvents();
        }
        shown << main->findChild<QTableView *>(QStringLiteral("lvDownloader"))->size()
              << main->ConverterTab().lvQueue->size() << player.PlayerSurface->size();
        return shown;
    };
    const QList<QSize> before = sizes();
    const QSize larger = main->size() + QSize(300, 200);
    main->resize(larger);
    QApplication::processEvents();
    const QList<QSize> after = sizes();
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_GE(after[i].width(), before[i].width() + 250) << i;
        EXPECT_GE(after[i].height(), before[i].height() + 150) << i;
    }
    ExpectEveryTabWhole();

    main.reset();
    Start();
    EXPECT_EQ(main->size(), larger);
}

}  // namespace
}  // namespace kavio
