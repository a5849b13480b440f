// Every skin, measured on the controls as they are drawn: text 4.5:1 against
// what it stands on, the edges of controls 3:1 against their ground, and the
// focus 3:1 against the same control without it. The Desktop skin is
// measured on Qt's light palette and on a dark desktop's.
#include "app/skin_manager.h"

#include "support/dark_palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace kavio {
namespace {

// Relative luminance of an sRGB colour: each channel is scaled to 0..1, made linear and weighted.
// The weights sum to 1, so black gives 0 and white gives 1; alpha is not looked at.
double Luminance(QRgb colour)
{
    const auto channel = [](int value) {
        // Dark values lie on the straight part of the curve: 10 / 255 = 0.0392 is divided by
        // 12.92, 11 / 255 = 0.0431 already takes the power.
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 (equal colours) to 1.05 / 0.05 = 21 (black and white).
double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What is measured: the pixels that differ between the control drawn one way
// and the other (its text and none, it and its ground alone, focused and
// not). Text takes the strongest such pixel; an edge and the focus the
// strongest of those on the rim of what changed (the control's frame, not a
// shifted text inside it).
enum class Measure { Text, Edge, Focus };

// Pending layout, polish and focus changes are handled first, or the picture would show the state
// before the change. RGB32 has no alpha, so pixels compare by colour alone.
QImage Draw(QWidget *window)
{
    QApplication::processEvents();
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Both pictures must have the same size, as one position is read in both; the test fixes the
// window's size for this.
double Strongest(const QImage &one, const QImage &other, bool rimOnly)
{
    // A null rectangle joined with a pixel's becomes that pixel's, so this grows to the box around
    // every pixel that differs.
    QRect changed;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != other.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    // Two equal pictures give 1.0, below both limits: a text, edge or focus that does not show at
    // all is a failure, not a skipped sample.
    if (changed.isEmpty())
        return 1.0;
    // The rim is two pixels deep on each side: a change from 10 to 109 has its inside from 12 to
    // 107.
    const QRect inner = changed.adjusted(2, 2, -2, -2);
    double strongest = 1.0;
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        for (int x = changed.left(); x <= changed.right(); ++x) {
            if (rimOnly && inner.contains(x, y))
                continue;
            // Compares one place in both pictures, not neighbours in one, so the other picture
            // supplies the ground. Smoothed pixels at the border of a letter give lower ratios,
            // which the maximum leaves behind.
            strongest = std::max(strongest, Contrast(one.pixel(x, y), other.pixel(x, y)));
        }
    return strongest;
}

// One control of a skin and how it is measured: `make` builds it in the
// window; `change` turns it to the other way (and back with false).
struct Sample {
    // Goes into the report and into the dumped pictures' file names, so two samples of one name
    // would overwrite each other's pictures.
    const char *what;
    // Decides three things in the test: the limit, whether the rim alone counts, and whether the
    // control may take the focus.
    Measure measure;
    // Returns the control to change. Its parent is the window or something in the window, which
    // the test then lays out instead; parents delete what is built here.
    std::function<QWidget *(QWidget *window)> make;
    // Called with false and then with true, a picture being taken after each.
    std::function<void(QWidget *control, bool other)> change;
};

const QString kText = QStringLiteral("Hxlmn Wiq");

// Makes a `change` out of a setter that takes one string: true empties the text, false puts kText
// there. The cast is unchecked, so Widget must fit what the sample's `make` builds.
template <typename Widget>
std::function<void(QWidget *, bool)> Texts(void (Widget::*set)(const QString &))
{
    return [set](QWidget *control, bool other) { (static_cast<Widget *>(control)->*set)(other ? QString() : kText); };
}

// With the control gone the second picture is the window's bare ground, so the rim of the
// difference is the control's own frame.
void Hide(QWidget *control, bool other)
{
    control->setVisible(!other);
}

// Focus as the keyboard moves it (Tab), which is when a style shows it.
void Focus(QWidget *control, bool other)
{
    // Set by hand, since no key is pressed here: styles read this attribute of the window to tell
    // a focus moved by the keyboard.
    control->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    // The window itself takes the focus, so the control loses it while the window stays active; an
    // inactive window could change more than the focus.
    if (other)
        control->window()->setFocus();
    else
        control->setFocus(Qt::TabFocusReason);
}

// The model belongs to the window, as a view does not take over the model it is given. The object
// name is the one the main window's download list has, so a sheet rule for that name applies here
// too.
QTableView *Table(QWidget *window, bool selected)
{
    auto *model = new QStandardItemModel(2, 2, window);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            model->setItem(row, column, new QStandardItem(kText));
    model->setHorizontalHeaderLabels({kText, kText});
    auto *table = new QTableView(window);
    table->setModel(model);
    table->setObjectName(QStringLiteral("lvDownloader"));
    if (selected)
        table->selectRow(0);
    return table;
}

// Two tabs, the first selected, wide enough that a caption's change moves nothing.
QWidget *TwoTabs(QWidget *window)
{
    auto *tabs = new QTabBar(window);
    // A sheet on the bar joins the application's and wins where both set this width, so the skin's
    // colours stay in force.
    tabs->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 120px; }"));
    tabs->addTab(kText);
    tabs->addTab(kText);
    return tabs;
}

// The first tab added becomes the current one, so 0 measures the selected look and 1 the look of
// the others.
std::function<void(QWidget *, bool)> TabText(int tab)
{
    return [tab](QWidget *c, bool other) { static_cast<QTabBar *>(c)->setTabText(tab, other ? QString() : kText); };
}

// For what Table builds, as the casts are unchecked. One cell of the first column changes and its
// neighbours keep their text, so the difference stays within that cell.
std::function<void(QWidget *, bool)> CellText(int row)
{
    return [row](QWidget *control, bool other) {
        auto *model = static_cast<QStandardItemModel *>(static_cast<QTableView *>(control)->model());
        model->item(row, 0)->setText(other ? QString() : kText);
    };
}

const std::vector<Sample> &Samples()
{
    // Built at the first call and used again for each look: the functions hold no widget, they get
    // theirs at each call.
    static const std::vector<Sample> samples{
        {"label text", Measure::Text, [](QWidget *w) { return new QLabel(kText, w); }, Texts(&QLabel::setText)},
        {"button text", Measure::Text, [](QWidget *w) { return new QPushButton(kText, w); },
         Texts(&QPushButton::setText)},
        {"field text", Measure::Text, [](QWidget *w) { return new QLineEdit(kText, w); }, Texts(&QLineEdit::setText)},
        {"choice text", Measure::Text,
         [](QWidget *w) {
             // The first item added becomes the current one, so a change of item 0 is a change of
             // what the box shows.
             auto *box = new QComboBox(w);
             box->addItem(kText);
             return box;
         },
         [](QWidget *c, bool other) { static_cast<QComboBox *>(c)->setItemText(0, other ? QString() : kText); }},
        {"check box text", Measure::Text, [](QWidget *w) { return new QCheckBox(kText, w); },
         Texts(&QCheckBox::setText)},
        {"group title", Measure::Text, [](QWidget *w) { return new QGroupBox(kText, w); },
         Texts(&QGroupBox::setTitle)},
        {"number text", Measure::Text,
         [](QWidget *w) {
             auto *spin = new QSpinBox(w);
             // The range goes first: under the default maximum of 99 the value would be cut down.
             // The number then stays and its suffix comes and goes, since a spin box shows some
             // number whatever it is set to.
             spin->setRange(0, 99999);
             spin->setValue(48888);
             return spin;
         },
         [](QWidget *c, bool other) { static_cast<QSpinBox *>(c)->setSuffix(other ? QString() : QStringLiteral(" KB/s")); }},
        {"tab text", Measure::Text, TwoTabs, TabText(1)},
        {"selected tab text", Measure::Text, TwoTabs, TabText(0)},
        {"list text", Measure::Text, [](QWidget *w) { return Table(w, false); }, CellText(1)},
        {"selected row text", Measure::Text, [](QWidget *w) { return Table(w, true); }, CellText(0)},
        {"list header text", Measure::Text, [](QWidget *w) { return Table(w, false); },
         [](QWidget *c, bool other) {
             // The model takes over the new item and deletes the one it replaces.
             static_cast<QStandardItemModel *>(static_cast<QTableView *>(c)->model())
                 ->setHorizontalHeaderItem(0, new QStandardItem(other ? QString() : kText));
         }},
        {"gauge text", Measure::Text,
         [](QWidget *w) {
             // 40 of the default 0 to 100 leaves the gauge partly filled, so both its grounds are
             // drawn.
             auto *gauge = new QProgressBar(w);
             gauge->setValue(40);
             return gauge;
         },
         [](QWidget *c, bool other) { static_cast<QProgressBar *>(c)->setFormat(other ? QString() : kText); }},
        {"header text", Measure::Text,
         [](QWidget *w) {
             auto *header = new QLabel(kText, w);
             header->setObjectName(QStringLiteral("imgHeader"));
             header->setFixedHeight(100);
             return header;
         },
         Texts(&QLabel::setText)},
        {"version text", Measure::Text,
         [](QWidget *w) {
             auto *header = new QLabel(w);
             header->setObjectName(QStringLiteral("imgHeader"));
             header->setFixedHeight(100);
             auto *version = new QLabel(kText, header);
             version->setObjectName(QStringLiteral("lblVersion"));
             // Placed by hand, as no layout holds it; it ends at 70 + 24 = 94, within the header's
             // height of 100.
             version->setGeometry(200, 70, 150, 24);
             return version;
         },
         Texts(&QLabel::setText)},
        {"menu text", Measure::Text,
         [](QWidget *w) {
             auto *menu = new QMenu(w);
             // As a plain widget the menu is drawn inside the window; with its own flags it would
             // be a separate pop-up, absent from the window's picture.
             menu->setWindowFlags(Qt::Widget);
             menu->addAction(kText);
             menu->setFixedWidth(220);
             return menu;
         },
         [](QWidget *c, bool other) { c->actions().value(0)->setText(other ? QString() : kText); }},

        {"check box edge", Measure::Edge, [](QWidget *w) { return new QCheckBox(w); }, Hide},
        {"radio edge", Measure::Edge, [](QWidget *w) { return new QRadioButton(w); }, Hide},
        {"field edge", Measure::Edge, [](QWidget *w) { return new QLineEdit(w); }, Hide},
        {"choice edge", Measure::Edge, [](QWidget *w) { return new QComboBox(w); }, Hide},
        {"button edge", Measure::Edge, [](QWidget *w) { return new QPushButton(w); }, Hide},
        {"small button edge", Measure::Edge, [](QWidget *w) { return new QToolButton(w); }, Hide},
        {"number edge", Measure::Edge, [](QWidget *w) { return new QSpinBox(w); }, Hide},

        {"button focus", Measure::Focus, [](QWidget *w) { return new QPushButton(kText, w); }, Focus},
        {"small button focus", Measure::Focus,
         [](QWidget *w) {
             auto *button = new QToolButton(w);
             button->setText(QStringLiteral("..."));
             button->setFocusPolicy(Qt::StrongFocus);
             return button;
         },
         Focus},
        // Read-only, as the folder fields are: a caret would stand for the focus.
        {"field focus", Measure::Focus,
         [](QWidget *w) {
             auto *field = new QLineEdit(kText, w);
             field->setReadOnly(true);
             return field;
         },
         Focus},
        {"choice focus", Measure::Focus,
         [](QWidget *w) {
             auto *box = new QComboBox(w);
             box->addItem(kText);
             return box;
         },
         Focus},
        {"check box focus", Measure::Focus, [](QWidget *w) { return new QCheckBox(kText, w); }, Focus},
        {"radio focus", Measure::Focus, [](QWidget *w) { return new QRadioButton(kText, w); }, Focus},
        {"number focus", Measure::Focus,
         [](QWidget *w) {
             auto *spin = new QSpinBox(w);
             // Read-only for the same reason as the field above: a spin box holds a line edit with
             // a caret of its own.
             spin->setReadOnly(true);
             return spin;
         },
         Focus},
        {"list focus", Measure::Focus, [](QWidget *w) { return Table(w, false); }, Focus},
        {"tab focus", Measure::Focus,
         [](QWidget *w) {
             // Without the width rule of TwoTabs, as the captions stay the same here and nothing
             // can move.
             auto *tabs = new QTabBar(w);
             tabs->addTab(kText);
             tabs->addTab(kText);
             tabs->setFocusPolicy(Qt::StrongFocus);
             return tabs;
         },
         Focus},
    };
    return samples;
}

struct Look {
    const char *name;
    int skin;
    // Tells the two rows of skin 5 apart, which share their sheet number and differ in the
    // palette.
    bool dark;
};

// Ratios below their limit are gathered and judged at the end, so one run names all the weak
// places. Each sample has a window of its own, so no focus or selection carries over to the next.
TEST(SkinContrast, EverySkinKeepsTextEdgesAndFocusApart)
{
    // Read before the loop changes it, both for the looks that are not dark and to be put back at
    // the end.
    const QPalette light = QApplication::palette();
    const std::vector<Look> looks{{"Light Windows", 0, false}, {"Windows Neutral", 1, false},
                                  {"Windows Vista", 2, false}, {"Wood Skin", 3, false},
                                  {"Office Style", 4, false},  {"Desktop, light", 5, false},
                                  {"Desktop, dark", 5, true}};
    QStringList table;
    QStringList failures;
    for (const Look &look : looks) {
        QApplication::setPalette(look.dark ? test::DarkPalette() : light);
        SkinManager::SetSkin(look.skin);
        if (qEnvironmentVariableIsSet("KAVIO_SHEET_DUMP"))
            std::printf("%s\n", qPrintable(qApp->styleSheet()));
        // A second round takes the events that the first one brings about, so the skin has settled
        // before a control is built.
        QApplication::processEvents();
        QApplication::processEvents();
        QStringList row{QString::fromLatin1(look.name)};
        for (const Sample &sample : Samples()) {
            QWidget window;
            // Keeps both pictures the same size whatever the change does to the control's size
            // hint.
            window.setFixedSize(380, 140);
            auto *layout = new QVBoxLayout(&window);
            QWidget *control = sample.make(&window);
            // Only where focus is measured may the control have it (a field
            // with the focus shows it and its caret).
            if (sample.measure != Measure::Focus)
                control->setFocusPolicy(Qt::NoFocus);
            // A version label stands on its header, which the layout holds.
            layout->addWidget(control->parentWidget() == &window ? control : control->parentWidget());
            window.show();
            window.activateWindow();
            // In a window that is not active no control has the focus, and colours may come from
            // the palette's inactive group.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
            // For focus this call is what gives it to the control, so `one` is the focused picture
            // and `other` the one without.
            sample.change(control, false);
            const QImage one = Draw(&window);
            sample.change(control, true);
            const QImage other = Draw(&window);
            const double ratio = Strongest(one, other, sample.measure != Measure::Text);
            // Names a folder that must be there already, as saving a picture makes none. A file is
            // called, for example, "Wood Skin-field edge-a.png", with b for the changed state.
            if (const QString dump = qEnvironmentVariable("KAVIO_CONTRAST_DUMP"); !dump.isEmpty()) {
                one.save(QStringLiteral("%1/%2-%3-a.png").arg(dump, QString::fromLatin1(look.name), QString::fromLatin1(sample.what)));
                other.save(QStringLiteral("%1/%2-%3-b.png").arg(dump, QString::fromLatin1(look.name), QString::fromLatin1(sample.what)));
            }
            const double needed = sample.measure == Measure::Text ? 4.5 : 3.0;
            row << QStringLiteral("%1 %2").arg(QString::fromLatin1(sample.what)).arg(ratio, 0, 'f', 2);
            // The ratio is compared unrounded: 4.496 is printed as 4.50 and still fails, while
            // exactly 4.5 passes.
            if (ratio < needed)
                failures << QStringLiteral("%1: %2 %3:1 (needs %4:1)")
                                .arg(QString::fromLatin1(look.name), QString::fromLatin1(sample.what))
                                .arg(ratio, 0, 'f', 2)
                                .arg(needed);
        }
        table << row.join(QStringLiteral(" | "));
    }
    QApplication::setPalette(light);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    // Printed also when every ratio passes, to see how near to its limit each one is.
    if (qEnvironmentVariableIsSet("KAVIO_CONTRAST_TABLE"))
        std::printf("%s\n", qPrintable(table.join(QLatin1Char('\n'))));
}

}  // namespace
}  // namespace kavio
