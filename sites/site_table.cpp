/*
 * Recognises the video site of an address by looking for fixed substrings, and gives the site's
 * number, display names and page-reading rule. The data is one constant table; both name lookups
 * walk it in an order of their own, worked out at compile time, while the number lookup follows
 * the table itself. Tests for a site go through the same substring check, which first finds the
 * row by its number. An address that matches nothing becomes NoSite, which has no row, and the
 * name lookups turn that into "None". Nothing here changes at run time, so calls may come in any
 * order.
 */
#include "sites/site_table.h"

namespace kavio {

namespace {

// Patterns are lower case on purpose: recognition is an exact substring test,
// so an address that spells a domain in capitals is not recognised.
constexpr std::array<SiteRow, 70> kSites{{
    {0, "youtube.com", "YouTube", "Youtube", "Youtube1000", SiteRule::YouTube},
    {1, "video.google.com", "Google", "Google", "Google1000", SiteRule::Relay},
    {2, "dailymotion.com", "DailyMotion", "DailyMotion", "DailyMotion1000", SiteRule::DailyMotion},
    {3, "ifilm.com", "iFilm", "iFilm", "IFilm1000", SiteRule::IFilm},
    {4, "myspace.com", "MySpace", "MySpace", "MySpace1000", SiteRule::MySpace},
    {5, "blip.tv", "BlipTv", "BlipTv", "BlipTv1000", SiteRule::BlipTv},
    {6, "break.com", "Break", "Break", "Break1000", SiteRule::Break},
    {7, "metacafe.com", "Metacafe", "MetaCafe", "Metacafe1000", SiteRule::Metacafe},
    {8, "putfile.com", "PutFile", "PutFile", "PutFile1000", SiteRule::PutFile},
    {9, "grouper.com", "Grouper", "Grouper", "Grouper1000", SiteRule::Grouper},
    {11, "5min.com", "5Min", "5Min", nullptr},
    {12, "abum.com", "ABum", "ABum", nullptr},
    {13, "bored.net", "BoredNet", "BoredNet", nullptr},
    {14, "broadcaster.com", "BroadCaster", "BroadCaster", nullptr, SiteRule::BroadCaster},
    {15, "chillpocket.com", "ChillPocket", "ChillPocket", nullptr},
    {16, "devilducky.com", "DevilDucky", "DevilDucky", nullptr},
    {17, "dissacration.com", "Dissacration", "Dissacration", nullptr},
    {18, "weakgame.com", "WeakGame", "WeakGame", nullptr},
    {19, "fark.com", "Fark", "Fark", nullptr},
    {20, "flix.com", "Flix", "Flix", nullptr},
    {21, "fugly.com", "Fugly", "Fugly", nullptr, SiteRule::Fugly},
    {22, "funnyordie.com", "FunnyOrdie", "FunnyOrdie", nullptr},
    {23, "guba.com", "Guba", "Guba", nullptr},
    {24, "imeem.com", "Imeem", "Imeem", nullptr, SiteRule::Imeem},
    {25, "jokeroo.com", "Jokeroo", "Jokeroo", nullptr},
    {26, "izlesene.com", "Izlesene", "Izlesene", nullptr},
    {27, "kewego.com", "Kewego", "Kewego", nullptr},
    {28, "lulu.tv", "Lulu", "Lulu", nullptr},
    {29, "mentalfunk.com", "Mental", "MentalFunk", nullptr},
    {30, "muchosucko.com", "Muchosucko", "Muchosucko", nullptr},
    {31, "plsthx.com", "Plsthx", "Plsthx", nullptr},
    {32, "revision3.com", "Revision3", "Revision3", nullptr, SiteRule::Revision3},
    {33, "spikedhumor.com", "SpikedHumor", "SpikedHumor", nullptr},
    {34, "stupidvideos.com", "StupidVideos", "StupidVideos", nullptr, SiteRule::StupidVideos},
    {35, "tetesaclaques.tv", "Tetesaclaques", "Tetesaclaques", nullptr},
    {36, "thatlitevideosite.com", "ThatLiteVideoSite", "ThatLiteVideoSite", nullptr},
    {37, "thatvideosite.com", "ThatVideoSite", "ThatVideoSite", nullptr},
    {38, "tontuyau.com", "Tontuyau", "Tontuyau", nullptr},
    {39, "totallycrap.com", "TotallyCrap", "TotallyCrap", nullptr},
    {40, "milkandcookies.com", "MilkAndCookies", "MilkAndCookies", nullptr, SiteRule::MilkAndCookies},
    {41, "uonline.com", "UOnline", "UOnline", nullptr},
    {42, "vidfan.com", "VidFan", "VidFan", nullptr},
    {43, "vidmax.com", "VidMax", "VidMax", nullptr},
    {44, "wideo.fr", "Wideo", "Wideo", nullptr},
    {45, "yourfilehost.com", "YourFileHost", "YourFileHost", nullptr},
    {46, "video.afriville.com", "Afriville", "Afriville", nullptr},
    {47, "clips4us.com", "Clips4US", "Clips4US", nullptr, SiteRule::Clips4Us},
    {48, "disclose.tv", "DiscloseTV", "DiscloseTV", nullptr, SiteRule::DiscloseTv},
    {49, "ebaumsworld.com", "eBaumsWorld", "eBaumsWorld", nullptr},
    {50, "vume.com", "Vume", "Vume", nullptr},
    {51, "ejb.com", "EJB", "EJB", nullptr},
    {52, "flicklife.com", "FlickLife", "FlickLife", nullptr},
    {53, "flurl.com", "Flurl", "Flurl", nullptr},
    {54, "godtube.com", "GodTube", "God Tube", nullptr, SiteRule::GodTube},
    {55, "jibjab.com", "JibJab", "JibJab", nullptr, SiteRule::JibJab},
    {56, "bolt.com", "Bolt", "Bolt", nullptr, SiteRule::Bolt},
    {57, "jubito.com", "Jubito", "Jubito", nullptr, SiteRule::Jubito},
    {58, "livevideo.com", "LiveVideo", "LiveVideo", nullptr, SiteRule::LiveVideo},
    {59, "myvideo.de", "Myvideo.de", "Myvideo.de", nullptr},
    {60, "nothingtoxic.com", "NothingToxic", "NothingToxic", nullptr},
    {61, "openvideo1.php?vidID=", "PeekVid", "PeekVid", nullptr, SiteRule::PeekVid},
    {62, "photobucket.com", "PhotoBucket", "PhotoBucket", nullptr},
    {63, "pickle.com", "Pickle", "Pickle", nullptr},
    {64, "radioactif.com", "RadioActif", "RadioActif", nullptr},
    {65, "shoutfile.com", "ShoutFile", "ShoutFile", nullptr, SiteRule::ShoutFile},
    {66, "snotr.com", "Snotr.com", "Snotr.com", nullptr, SiteRule::Snotr},
    {67, "stopdesi.com", "StopDesi", "StopDesi", nullptr, SiteRule::StopDesi},
    {68, "tonclip.com", "TonClip", "TonClip", nullptr},
    {69, "videorigolo.com", "VideoRigolo", "VideoRigolo", nullptr, SiteRule::VideoRigolo},
    {70, "vidilife.com", "VidiLife", "VidiLife", nullptr, SiteRule::VidiLife},
}};

// Ascending SiteId with one neighbouring pair swapped.
template <SiteId First, SiteId Second>
constexpr std::array<SiteId, 70> SwappedOrder()
{
    // The length 70 must agree with the table's. A longer table would write past this array, which
    // the constexpr uses below turn into a compile error.
    std::array<SiteId, 70> order{};
    for (std::size_t i = 0; i < kSites.size(); ++i)
        order[i] = kSites[i].id;
    // Taken by reference so that the swap changes the array itself. The second test must stay an
    // else: with a plain if, an id just changed from First to Second would be changed straight
    // back.
    for (auto &id : order) {
        if (id == First)
            id = Second;
        else if (id == Second)
            id = First;
    }
    return order;
}

// Runs ..., 44, 46, 45, 47, ..., so an address holding both patterns is named Afriville.
constexpr auto kSiteNameOrder = SwappedOrder<45, 46>();
// Runs ..., 52, 54, 53, 55, ...; 45 and 46 keep their ascending order here.
constexpr auto kListNameOrder = SwappedOrder<53, 54>();

// The earliest site in the given order wins, wherever its pattern stands in the address.
SiteId FirstMatch(QStringView url, std::span<const SiteId> order)
{
    for (SiteId id : order) {
        if (IsSiteUrl(url, id))
            return id;
    }
    return NoSite;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run and copies nothing.
std::span<const SiteRow> SiteTable() { return kSites; }

const SiteRow *FindSite(SiteId id)
{
    // The rows are in ascending SiteId with the gap at NoSite.
    if (id == NoSite || id >= SiteIdCount)
        return nullptr;
    // Ids below the gap are their own index, later ones sit one lower: 9 gives index 9, 11 gives
    // 10 and 70 gives 69. This holds only while the rows stay ascending with no other gap.
    return &kSites[id < NoSite ? id : id - 1];
}

// Many rows share Generic, so asking for that rule gives merely the first of them, 5Min (11).
const SiteRow *FindSiteOfRule(SiteRule rule)
{
    for (const SiteRow &row : kSites) {
        if (row.rule == rule)
            return &row;
    }
    return nullptr;
}

bool IsSiteUrl(QStringView url, SiteId id)
{
    const SiteRow *row = FindSite(id);
    // NoSite and ids past the table have no row and so match no address.
    if (!row || url.isEmpty())
        return false;
    // The whole address is searched, path and query included, so a site's domain inside a query
    // parameter counts as a match too.
    return url.contains(QLatin1StringView(row->pattern), Qt::CaseSensitive);
}

// Uses plain table order, so the result can differ from the name lookups: an address holding both
// "flurl.com" and "godtube.com" gives 53 here, while GetListName gives "God Tube".
SiteId GetSiteId(QStringView url)
{
    for (const SiteRow &row : kSites) {
        if (IsSiteUrl(url, row.id))
            return row.id;
    }
    return NoSite;
}

QString GetSiteName(QStringView url)
{
    const SiteRow *row = FindSite(FirstMatch(url, kSiteNameOrder));
    // A null row means that no pattern matched, since FirstMatch then returned NoSite.
    return row ? QString::fromLatin1(row->siteName) : QStringLiteral("None");
}

QString GetListName(QStringView url)
{
    // Differs from GetSiteName in the order walked as well as in the name taken, so for an address
    // with two patterns the two may describe different sites.
    const SiteRow *row = FindSite(FirstMatch(url, kListNameOrder));
    return row ? QString::fromLatin1(row->listName) : QStringLiteral("None");
}

}  // namespace kavio
