/*
 * Sorts and filters the download list for its view without touching the list's own order.
 * SetSearch splits the text into words and has the rows filtered again; filterAcceptsRow then asks
 * RowMatches about a row, and lessThan compares two rows by the values behind a column. Two caches
 * keyed by item pointer hold the site names and the Get From texts. They are filled on first use
 * and emptied by the list model's own signals, so a change that the model does not announce leaves
 * old keys in place.
 */
#include "downloads/list_filter.h"

#include "downloads/download_list_model.h"
#include "sites/site_table.h"

#include <algorithm>
#include <tuple>

namespace kavio {

namespace {

// The order of states when the Status column is sorted: what needs a look
// first, what is done last.
int StateRank(ItemState state)
{
    switch (state) {
    case ItemState::Failed: return 0;
    case ItemState::Stopped: return 1;
    case ItemState::Idle: return 2;
    case ItemState::Queued: return 3;
    case ItemState::Resolving: return 4;
    case ItemState::Transferring: return 5;
    case ItemState::Downloaded: return 6;
    }
    return 7;
}

// -1, 0 or 1, as a < b, a == b or a > b.
template <typename T>
int Compare(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareProgress(const TDownloadItem &a, const TDownloadItem &b)
{
    // The state decides before any figure does: a failed row at 90 percent still comes before a
    // stopped one at 10.
    if (const int byState = Compare(StateRank(StateOf(a)), StateRank(StateOf(b))); byState != 0)
        return byState;
    const VideoCounts x = VideoCountsOf(a);
    const VideoCounts y = VideoCountsOf(b);
    // By the share done (cross-multiplied, no rounding), then by the bytes.
    const long double shareX = x.Total > 0 ? (long double)x.Received / x.Total : 0;
    // The shares are long double quotients. An unknown total counts as share 0, which leaves such
    // rows to be told apart by their bytes.
    const long double shareY = y.Total > 0 ? (long double)y.Received / y.Total : 0;
    if (const int byShare = Compare(shareX, shareY); byShare != 0)
        return byShare;
    // Reached on equal shares: 50 of 100 and 100 of 200 are both 0.5, so the row with 50 bytes is
    // the lesser.
    return Compare(x.Received, y.Received);
}

}  // namespace

QString StateWords(const TDownloadItem &item)
{
    switch (StateOf(item)) {
    case ItemState::Idle: return QStringLiteral("not started");
    case ItemState::Queued: return QStringLiteral("queued");
    // Both running states answer to one word, so a search does not lose a row when it goes from
    // reading the page to the transfer.
    case ItemState::Resolving:
    case ItemState::Transferring: return QStringLiteral("downloading");
    case ItemState::Downloaded: return QStringLiteral("downloaded");
    case ItemState::Stopped: return QStringLiteral("stopped");
    case ItemState::Failed: return QStringLiteral("failed error");
    }
    return {};
}

bool RowMatches(const TDownloadItem &item, const DisplayModes &modes, const QString &siteNames,
                const QStringList &words)
{
    if (words.isEmpty())
        return true;
    const QString fields[] = {item.Name, item.Url, item.SiteName, siteNames, StateWords(item),
                              GetFromCell(item, modes.GetFrom)};
    // The words may be found in different fields: "holiday failed" finds a failed row named
    // Holiday, though no single field holds both.
    return std::all_of(words.begin(), words.end(), [&](const QString &word) {
        return std::any_of(std::begin(fields), std::end(fields),
                           [&](const QString &field) { return field.contains(word, Qt::CaseInsensitive); });
    });
}

DownloadListFilter::DownloadListFilter(DownloadListModel &list, QObject *parent)
    : QSortFilterProxyModel(parent), m_list(list)
{
    // Connected before the list is taken as the source, so that the keys of
    // a changed row are forgotten before it is sorted and looked at anew.
    connect(&list, &QAbstractItemModel::dataChanged, this, &DownloadListFilter::ForgetKeys);
    const auto forgetAll = [this] {
        m_siteNames.clear();
        m_getFrom.clear();
    };
    // An item taken out may leave its address to a new one.
    connect(&list, &QAbstractItemModel::rowsRemoved, this, forgetAll);
    // A reset replaces the items as a whole, so no pointer in the caches can be relied on after
    // it.
    connect(&list, &QAbstractItemModel::modelReset, this, forgetAll);
    setSourceModel(&list);
    setDynamicSortFilter(true);
}

void DownloadListFilter::SetSearch(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Kept as typed even when the words are the same. Adding a blank after "cat" changes the text
    // but still gives the one word, so the rows are not filtered again.
    m_search = text;
    if (words == m_words)
        return;
    m_words = words;
    invalidateFilter();
}

int DownloadListFilter::SourceRow(int shownRow) const
{
    // A shown row out of range gives an invalid index, and so -1.
    return mapToSource(index(shownRow, 0)).row();
}

int DownloadListFilter::ShownRow(int sourceRow) const
{
    return mapFromSource(m_list.index(sourceRow, 0)).row();
}

const QString &DownloadListFilter::SiteNames(const TDownloadItem &item) const
{
    auto found = m_siteNames.find(&item);
    // An address of no known site is kept as an empty text, so the table is not searched again for
    // it either.
    if (found == m_siteNames.end()) {
        // One look through the table gives both of the site's names.
        const SiteRow *site = FindSite(GetSiteId(item.Url));
        found = m_siteNames.insert(&item, site ? QLatin1String(site->listName) + QLatin1Char(' ') +
                                                     QLatin1String(site->siteName)
                                               : QString());
    }
    return *found;
}

const QString &DownloadListFilter::GetFromKey(const TDownloadItem &item) const
{
    auto found = m_getFrom.find(&item);
    if (found == m_getFrom.end())
        found = m_getFrom.insert(&item, GetFromCell(item, m_list.Modes().GetFrom));
    return *found;
}

void DownloadListFilter::ForgetKeys(const QModelIndex &first, const QModelIndex &last)
{
    // For a wide change, emptying the whole cache replaces many single removals: rows 0 to 1000
    // are still removed one by one, rows 0 to 1001 clear it. The site names stay, as they hang on
    // the address alone.
    if (last.row() - first.row() > 1000) {
        m_getFrom.clear();
        return;
    }
    for (int row = first.row(); row <= last.row(); ++row)
        m_getFrom.remove(m_list.Item(row).get());
}

bool DownloadListFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_words.isEmpty())
        return true;
    const TDownloadItem &item = *m_list.Item(sourceRow);
    return RowMatches(item, m_list.Modes(), SiteNames(item), m_words);
}

bool DownloadListFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const TDownloadItem &a = *m_list.Item(left.row());
    const TDownloadItem &b = *m_list.Item(right.row());
    // Stays 0 for a column not listed below, which then sorts as all equal. For a descending sort
    // Qt calls with the two rows swapped, so the tie rule is turned round there: for rows 3 and 5
    // it is asked about (5, 3), says true, and 3 stays ahead.
    int order = 0;
    switch (left.column()) {
    case ColName: order = a.Name.compare(b.Name, Qt::CaseInsensitive); break;
    case ColType: order = TypeCell(a).compare(TypeCell(b)); break;
    case ColGetFrom: order = GetFromKey(a).compare(GetFromKey(b), Qt::CaseInsensitive); break;
    case ColStatus: order = CompareProgress(a, b); break;
    case ColSize:
        // By exact bytes, so two sizes that read the same in the cell still have an order; the
        // bytes received settle equal totals.
        order = Compare(std::tuple(VideoCountsOf(a).Total, VideoCountsOf(a).Received),
                        std::tuple(VideoCountsOf(b).Total, VideoCountsOf(b).Received));
        break;
    }
    // Equal rows keep the list's order, whichever way the column goes.
    if (order == 0)
        return sortOrder() == Qt::AscendingOrder ? left.row() < right.row() : left.row() > right.row();
    return order < 0;
}

}  // namespace kavio
