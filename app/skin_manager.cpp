#include "app/skin_manager.h"

#include "settings/settings.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>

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

void ApplySheet(int index)
{
    QFile sheet(QString::fromLatin1(kSkins[index].sheet));
    if (!sheet.open(QIODevice::ReadOnly))
        return;  // resources are linked in; only a broken build gets here
    const QString text = QString::fromUtf8(sheet.readAll());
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

}  // namespace kavio
