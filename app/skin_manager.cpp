#include "app/skin_manager.h"

#include "settings/settings.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include <array>

namespace kavio {

namespace {

struct Skin {
    const char *name;
    const char *sheet;
};

constexpr std::array<Skin, 6> kSkins{{
    {"Light Windows", ":/skins/light_windows.qss"},
    {"Windows Neutral", ":/skins/windows_neutral.qss"},
    {"Windows Vista", ":/skins/windows_vista.qss"},
    {"Wood Skin", ":/skins/wood_skin.qss"},
    {"Office Style", ":/skins/office_style.qss"},
    {"Desktop", ":/skins/desktop.qss"},
}};

// The settings keep a skin as its position in this list.
static_assert(kSkins.size() == SkinChoices);
static_assert(SkinManager::DesktopSkin == int(kSkins.size()) - 1);

int g_current = 0;

// Relative luminance and contrast ratio, as the web's accessibility
// guidelines measure them.
double Luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour moved as little as it must toward black or white to stand
// `ratio` apart from every one of `others`; the farthest it gets where
// neither end would do.
QColor StandApart(const QColor &colour, const QList<QColor> &others, double ratio)
{
    const auto weakest = [&](const QColor &c) {
        double least = 21.0;
        for (const QColor &other : others)
            least = std::min(least, Contrast(c, other));
        return least;
    };
    const auto toward = [&](const QColor &end, double t) {
        return QColor::fromRgbF(colour.redF() + (end.redF() - colour.redF()) * t,
                                colour.greenF() + (end.greenF() - colour.greenF()) * t,
                                colour.blueF() + (end.blueF() - colour.blueF()) * t);
    };
    QColor best = colour;
    for (int step = 0; step <= 40; ++step) {
        for (const QColor &end : {QColor(Qt::white), QColor(Qt::black)}) {
            const QColor moved = toward(end, step / 40.0);
            if (weakest(moved) >= ratio)
                return moved;
            if (weakest(moved) > weakest(best))
                best = moved;
        }
    }
    return best;
}

// The Desktop skin's sheet for the palette the desktop hands Kavio.
QString DesktopSheet(QString sheet, const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window), base = palette.color(QPalette::Base);
    // With some room over the 3:1 and 4.5:1 asked for: thin lines and small
    // text, smoothed, come out a little weaker than their colours.
    const QColor edge = StandApart(palette.color(QPalette::Mid), {window, base}, 3.3);
    const QColor focus = StandApart(palette.color(QPalette::Highlight), {edge, window, base}, 4.0);
    const QColor selectionText = palette.color(QPalette::HighlightedText);
    const QColor selection = StandApart(palette.color(QPalette::Highlight), {selectionText}, 5.5);
    const QColor button = palette.color(QPalette::Button);
    const std::pair<const char *, QColor> colours[] = {
        {"@window@", window},
        {"@base@", base},
        {"@text@", palette.color(QPalette::WindowText)},
        {"@field-text@", palette.color(QPalette::Text)},
        {"@button@", button},
        {"@button-text@", palette.color(QPalette::ButtonText)},
        {"@button-hover@", Luminance(button) > 0.18 ? button.lighter(106) : button.lighter(125)},
        {"@button-pressed@", button.darker(115)},
        {"@disabled-text@", palette.color(QPalette::Disabled, QPalette::ButtonText)},
        {"@edge@", edge},
        {"@focus@", focus},
        {"@selection@", selection},
        {"@selection-text@", selectionText},
    };
    for (const auto &[name, colour] : colours)
        sheet.replace(QLatin1String(name), colour.name());
    return sheet.replace(QLatin1String("@mark@"),
                         Luminance(base) > 0.18 ? QStringLiteral("dark") : QStringLiteral("light"));
}

void ApplySheet(int index)
{
    const QString text = SkinManager::Sheet(index);
    if (text.isEmpty())
        return;  // resources are linked in; only a broken build gets here
    // A sheet's palette colours are read when it is put on: the same sheet
    // again after a change of the palette takes the new ones.
    if (qApp->styleSheet() == text)
        qApp->setStyleSheet({});
    qApp->setStyleSheet(text);
}

// Puts the Desktop skin on anew when the desktop's palette changes (a dark
// theme chosen while Kavio runs).
class PaletteFollower : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_pending) {
            m_pending = true;
            // After the change has reached every widget.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_pending = false;
                    if (g_current == SkinManager::DesktopSkin)
                        ApplySheet(g_current);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_pending = false;
};

void FollowPalette()
{
    static QPointer<PaletteFollower> follower;
    if (follower || !qApp)
        return;
    follower = new PaletteFollower;
    follower->setParent(qApp);
    qApp->installEventFilter(follower);
}

}  // namespace

QStringList SkinManager::SkinNames()
{
    QStringList names;
    for (const Skin &skin : kSkins)
        names << QString::fromLatin1(skin.name);
    return names;
}

void SkinManager::SetSkin(int index)
{
    if (index < 0 || index >= int(kSkins.size()))
        index = 0;
    g_current = index;
    if (index == DesktopSkin)
        FollowPalette();
    ApplySheet(index);
}

int SkinManager::CurrentSkin()
{
    return g_current;
}

QString SkinManager::Sheet(int index)
{
    QFile file(QString::fromLatin1(kSkins[std::clamp(index, 0, int(kSkins.size()) - 1)].sheet));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString sheet = QString::fromUtf8(file.readAll());
    return index == DesktopSkin ? DesktopSheet(sheet, QApplication::palette()) : sheet;
}

}  // namespace kavio
