/*
 * Checks the table of video sites together with the lookups that read it. Most tests walk the
 * rows, let PageOf build an address that holds the row's pattern, and expect that row's id, site
 * name and list name back. A pattern is expected to match as a case-sensitive substring anywhere
 * in the address, query included. The other tests settle what follows from that: which row wins
 * when two patterns occur, and where the naming lookups choose another row than the id lookup.
 */
#include "sites/site_table.h"

#include <gtest/gtest.h>

#include <set>

namespace kavio {
namespace {

// A page address on a site: its pattern as (part of) the host, or for the one
// path-fragment site, in the path of an unrelated host.
QString PageOf(const SiteRow &row, const QString &hostPrefix = QStringLiteral("www."))
{
    const QString pattern = QString::fromLatin1(row.pattern);
    if (pattern.contains(QLatin1Char('/')) || pattern.contains(QLatin1Char('?')))
        return QStringLiteral("http://example.org/") + pattern + QStringLiteral("4711");
    return QStringLiteral("http://") + hostPrefix + pattern + QStringLiteral("/watch?v=4711");
}

TEST(SiteTable, HasSeventyRowsInAscendingOrderWithoutNoSite)
{
    auto table = SiteTable();
    // Stops the test on a wrong size; with an empty table the set below would stay empty and
    // *ids.begin() would be invalid.
    ASSERT_EQ(table.size(), 70u);
    std::set<int> ids;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_NE(table[i].id, NoSite);
        if (i > 0) {
            EXPECT_LT(table[i - 1].id, table[i].id);
        }
        ids.insert(table[i].id);
        // Compares addresses, not contents: FindSite has to return the row inside the same storage
        // that SiteTable() exposes.
        EXPECT_EQ(FindSite(table[i].id), &table[i]);
        EXPECT_EQ(table[i].listPrefix != nullptr, table[i].id < NoSite) << int(table[i].id);
    }
    // Seventy strictly rising ids that start at 0 and end at 70 leave out exactly one number.
    EXPECT_EQ(*ids.begin(), 0);
    EXPECT_EQ(*ids.rbegin(), 70);
    EXPECT_EQ(FindSite(NoSite), nullptr);
    EXPECT_EQ(FindSite(71), nullptr);
}

TEST(SiteTable, NoPatternIsASubstringOfAnother)
{
    for (const SiteRow &a : SiteTable()) {
        for (const SiteRow &b : SiteTable()) {
            // Comparing ids rather than patterns lets two rows with an equal pattern fail too. A
            // pattern inside another would match each page of the longer one, and the lower id
            // would then hide the other site.
            if (a.id != b.id) {
                EXPECT_EQ(std::string(b.pattern).find(a.pattern), std::string::npos)
                    << a.pattern << " is inside " << b.pattern;
            }
        }
    }
}

TEST(SiteTable, PatternsAreLowerCaseExceptThePathFragment)
{
    for (const SiteRow &row : SiteTable()) {
        const QString pattern = QString::fromLatin1(row.pattern);
        if (row.id == 61)
            EXPECT_EQ(pattern, QStringLiteral("openvideo1.php?vidID="));
        else
            EXPECT_EQ(pattern, pattern.toLower()) << row.pattern;
    }
}

TEST(SiteTable, EverySiteIsRecognisedOnItsOwnAndOnAnySubDomain)
{
    for (const SiteRow &row : SiteTable()) {
        for (const QString &prefix : {QString(), QStringLiteral("www."), QStringLiteral("media.cdn.")}) {
            const QString url = PageOf(row, prefix);
            SCOPED_TRACE(url.toStdString());
            EXPECT_TRUE(IsSiteUrl(url, row.id));
            EXPECT_EQ(GetSiteId(url), row.id);
            EXPECT_EQ(GetSiteName(url), QString::fromLatin1(row.siteName));
            EXPECT_EQ(GetListName(url), QString::fromLatin1(row.listName));
        }
    }
}

TEST(SiteTable, CapitalisedAddressesAreNotRecognised)
{
    for (const SiteRow &row : SiteTable()) {
        // Upper-casing the whole address changes the host and the path fragment alike, so no row
        // may match by ignoring case.
        const QString url = PageOf(row).toUpper();
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(IsSiteUrl(url, row.id));
        EXPECT_EQ(GetSiteId(url), NoSite);
        EXPECT_EQ(GetSiteName(url), QStringLiteral("None"));
        EXPECT_EQ(GetListName(url), QStringLiteral("None"));
    }
}

TEST(SiteTable, VideoHostSitesNeedTheirVideoHost)
{
    for (const char *url : {"http://www.google.com/videoplay?docid=1", "http://google.com/",
                            "http://www.afriville.com/watch/1", "http://afriville.com/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(GetSiteId(QString::fromLatin1(url)), NoSite);
    }
    EXPECT_EQ(GetSiteId(u"http://video.google.com/videoplay?docid=1"), 1);
    EXPECT_EQ(GetSiteId(u"http://video.afriville.com/v/1"), 46);
}

// The id decides, not the position in the address: a pattern in the query beats the host's own
// pattern when its id is lower. The last row has the highest id, so it loses to whichever other
// row's pattern is appended.
TEST(SiteTable, LowerSiteIdInTheQueryWins)
{
    const auto table = SiteTable();
    const QString youtube = QString::fromLatin1(table.front().pattern);
    const SiteRow &last = table.back();
    for (const SiteRow &row : table) {
        SCOPED_TRACE(row.pattern);
        // Any site's page carrying the first site's domain in its query...
        EXPECT_EQ(GetSiteId(PageOf(row) + QStringLiteral("&ref=") + youtube), 0);
        // ...and the last site's page carrying this site's pattern.
        EXPECT_EQ(GetSiteId(PageOf(last) + QStringLiteral("&from=") + QString::fromLatin1(row.pattern)), row.id);
    }
}

// Each address holds two patterns. For the first, the id is 45 but the site name is that of row
// 46, so GetSiteName ranks this pair the other way round from GetSiteId. In the second, site name
// and list name come from different matches. Putting all three lookups on one shared order would
// break these results.
TEST(SiteTable, NamingOrdersSwapOnePairEach)
{
    const QString both4546 = QStringLiteral("http://www.yourfilehost.com/redirect?to=video.afriville.com/v/1");
    EXPECT_EQ(GetSiteId(both4546), 45);
    EXPECT_EQ(GetSiteName(both4546), QStringLiteral("Afriville"));
    EXPECT_EQ(GetListName(both4546), QStringLiteral("YourFileHost"));

    const QString both5354 = QStringLiteral("http://www.flurl.com/item?src=www.godtube.com/v/2");
    EXPECT_EQ(GetSiteId(both5354), 53);
    EXPECT_EQ(GetSiteName(both5354), QStringLiteral("Flurl"));
    EXPECT_EQ(GetListName(both5354), QStringLiteral("God Tube"));
}

TEST(SiteTable, PathFragmentSiteOnAnyHostUnlessAnEarlierPatternOccurs)
{
    EXPECT_EQ(GetSiteId(u"http://any.host.net/openvideo1.php?vidID=77"), 61);
    EXPECT_EQ(GetSiteName(u"http://any.host.net/openvideo1.php?vidID=77"), QStringLiteral("PeekVid"));
    EXPECT_EQ(GetSiteId(u"http://any.host.net/openvideo1.php?vidid=77"), NoSite);
    // The host's pattern has id 56 and the fragment 61, so the host wins here.
    EXPECT_EQ(GetSiteId(u"http://www.bolt.com/openvideo1.php?vidID=77"), 56);
}

TEST(SiteTable, NamesDifferFromListNamesInFourRows)
{
    // The total catches a further row whose two names drift apart, even in letter case only, which
    // the four lookups below would not notice.
    int differing = 0;
    for (const SiteRow &row : SiteTable())
        differing += QLatin1StringView(row.siteName) != QLatin1StringView(row.listName);
    EXPECT_EQ(differing, 4);
    EXPECT_EQ(GetListName(u"http://www.youtube.com/watch?v=1"), QStringLiteral("Youtube"));
    EXPECT_EQ(GetListName(u"http://www.metacafe.com/watch/1"), QStringLiteral("MetaCafe"));
    EXPECT_EQ(GetListName(u"http://www.mentalfunk.com/v/1"), QStringLiteral("MentalFunk"));
    EXPECT_EQ(GetListName(u"http://www.godtube.com/v/1"), QStringLiteral("God Tube"));
}

TEST(SiteTable, DomainNamedSitesShowTheirDomainCapitalised)
{
    for (SiteId id : {SiteId(59), SiteId(66)}) {
        const SiteRow *row = FindSite(id);
        QString expected = QString::fromLatin1(row->pattern);
        expected[0] = expected[0].toUpper();
        EXPECT_EQ(QString::fromLatin1(row->siteName), expected);
    }
}

TEST(SiteTable, EmptyAndUnknownAddressesMatchNothing)
{
    // The bare word "youtube" is no match, because the pattern is longer than the site's name.
    for (const char *url : {"", "http://www.example.com/video.flv", "youtube"}) {
        EXPECT_EQ(GetSiteId(QString::fromLatin1(url)), NoSite) << url;
        EXPECT_EQ(GetSiteName(QString::fromLatin1(url)), QStringLiteral("None")) << url;
    }
    // NoSite has no row, so asking for it is false even for an address that belongs to a known
    // site.
    EXPECT_FALSE(IsSiteUrl(u"http://www.youtube.com/", NoSite));
}

}  // namespace
}  // namespace kavio
