#include "app/skin_manager.h"

#include "settings/settings.h"

#include <QApplication>
#include <QFile>

#include <array>

namespace kavio {

namespace {

struct Skin {
    const char *name;
    const char *sheet;
};

constexpr std::array<Skin, 5> kSkins{{
    {"Light Windows", ":/skins/light_windows.qss"},
    {"Windows Neutral", ":/skins/windows_neutral.qss"},
    {"Windows Vista", ":/skins/windows_vista.qss"},
    {"Wood Skin", ":/skins/wood_skin.qss"},
    {"Office Style", ":/skins/office_style.qss"},
}};

// The settings keep a skin as its position in this list.
static_assert(kSkins.size() == SkinChoices);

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
    QFile sheet(QString::fromLatin1(kSkins[index].sheet));
    if (!sheet.open(QIODevice::ReadOnly))
        return;  // resources are linked in; only a broken build gets here
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace kavio
