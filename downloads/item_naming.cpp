/*
 * Makes a name for a list-file line from its site's table row and a drawn number, and tests names
 * for forbidden characters and for a match among given items.
 */
#include "downloads/item_naming.h"

#include "downloads/download_item.h"
#include "sites/site_table.h"

#include <QRandomGenerator>

#include <algorithm>

namespace kavio {

bool IsValidFileName(QStringView name)
{
    static constexpr QStringView forbidden = u"\"*/:<>?\\|";
    // An empty name passes too, since none_of over nothing is true.
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

QString ListLineName(QStringView line, int number)
{
    const SiteRow *row = FindSite(GetSiteId(line));
    if (!row)
        return {};
    // The digits are joined, not added: a site without a prefix and the number 7 give the site's
    // name followed by 10007.
    const QString prefix = row->listPrefix ? QString::fromLatin1(row->listPrefix)
                                           : QString::fromLatin1(row->siteName) + QStringLiteral("1000");
    return prefix + QString::number(number);
}

int DrawListNumber()
{
    return int(QRandomGenerator::global()->bounded(9000));
}

namespace {

// Letter case is ignored for ASCII letters only.
bool EqualsAsciiNoCase(QStringView a, QStringView b)
{
    // The loop indexes both texts by the length of a, so unequal lengths must leave first.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(x) != lower(y))
            return false;
    }
    return true;
}

}  // namespace

bool IsInList(const QList<const TDownloadItem *> &items, QStringView name, QStringView url)
{
    return std::any_of(items.begin(), items.end(), [&](const TDownloadItem *item) {
        return EqualsAsciiNoCase(item->Name, name) || EqualsAsciiNoCase(item->Url, url);
    });
}

}  // namespace kavio
