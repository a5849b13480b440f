#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <span>

namespace kavio {

// The supported site of an address, held in one byte. 0..9 and 11..70 are the
// seventy sites; 10 sits between Grouper and 5Min and means "no site".
using SiteId = std::uint8_t;

inline constexpr SiteId NoSite = 10;
inline constexpr int SiteIdCount = 71;

// How a site's page is read for its video (resolve/site_rules.h runs each):
// a rule of its own, or the generic search of a page that every site
// without one shares.
enum class SiteRule : std::uint8_t {
    Generic,
    YouTube,
    Relay,
    DailyMotion,
    IFilm,
    MySpace,
    BlipTv,
    Break,
    Metacafe,
    Clips4Us,
    PutFile,
    Grouper,
    BroadCaster,
    Fugly,
    Imeem,
    Revision3,
    StupidVideos,
    MilkAndCookies,
    DiscloseTv,
    GodTube,
    JibJab,
    Bolt,
    Jubito,
    LiveVideo,
    PeekVid,
    ShoutFile,
    Snotr,
    StopDesi,
    VideoRigolo,
    VidiLife,
};

// One row of the site table. Every site is known by one fixed string that may
// occur anywhere in an address; the two names are how the site is shown.
struct SiteRow {
    SiteId id;
    const char *pattern;     // lower-case domain, full video host, or a path fragment
    const char *siteName;    // GetSiteName: the site the Add dialog names
    const char *listName;    // GetListName: the host name of the list's Get From cell
    const char *listPrefix;  // list-file name prefix; only the first ten sites have one
    SiteRule rule = SiteRule::Generic;
};

// The seventy sites in ascending SiteId (10 is not a row).
std::span<const SiteRow> SiteTable();

// The row of a site; nullptr for NoSite or a value outside the table.
const SiteRow *FindSite(SiteId id);
// The first row whose site is read by the rule; nullptr when none is.
const SiteRow *FindSiteOfRule(SiteRule rule);

// True when the site's pattern occurs in the address, byte for byte.
bool IsSiteUrl(QStringView url, SiteId id);

// The first site in ascending SiteId whose pattern occurs in the address, or NoSite.
SiteId GetSiteId(QStringView url);

// The site name of the recognised site ("None" when none). Afriville (46) is
// tested before YourFileHost (45).
QString GetSiteName(QStringView url);

// The host name the list's Get From cell shows ("None" when none). GodTube
// (54) is tested before Flurl (53).
QString GetListName(QStringView url);

}  // namespace kavio
