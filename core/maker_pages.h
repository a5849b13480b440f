#pragma once

#include <QString>

namespace kavio {

// The maker's web site. The host is a reserved example name of ours, so no
// page of someone else is ever opened from the program; only this constant
// changes when the site moves.
inline constexpr const char *MakerDomain = "quillmere.example";

// The site's root.
inline QString MakerHomePage()
{
    return QStringLiteral("http://%1/").arg(QLatin1StringView(MakerDomain));
}

// The product's own page.
inline QString ProductPage()
{
    return MakerHomePage() + QStringLiteral("projects/kavio");
}

// The help on the web, beside the help file that comes with the program.
inline QString OnlineHelpPage()
{
    return MakerHomePage() + QStringLiteral("projects/kavio/onlinehelp.html");
}

}  // namespace kavio
