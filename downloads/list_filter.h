#pragma once

#include "core/download_item.h"
#include "downloads/list_cells.h"

#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

namespace kavio {

class DownloadListModel;

// What a search finds a row's state by: "downloading", "queued",
// "downloaded", "stopped", "failed" and "error", "not started".
QString StateWords(const TDownloadItem &item);

// True when every word is found, in any letter case, in the row's name, its
// address, its site (as the site table and yt-dlp name it), its Get From
// cell (a failure's text) or its state.
bool RowMatches(const TDownloadItem &item, const DisplayModes &modes, const QString &siteNames,
                const QStringList &words);

// The download list as its view shows it: only the rows the search finds,
// in the order of a column when one is chosen (its figures by value, not
// by their text; rows that compare equal keep the list's order), else in
// the list's own. The list itself keeps its order, which downloads start
// in and the kept list is written in: the commands act on the list's rows
// (SourceRow), never on the rows as shown.
class DownloadListFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DownloadListFilter(DownloadListModel &list, QObject *parent = nullptr);

    // The words to find, separated by blanks; empty shows every row.
    void SetSearch(const QString &text);
    const QString &Search() const { return m_search; }

    // The list's row of a row shown; the row shown of a list's row, -1 while
    // the search hides it.
    int SourceRow(int shownRow) const;
    int ShownRow(int sourceRow) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    // The names of the site of an item's address, which never changes: looked
    // up once (the site table is read for each), not at every key press.
    const QString &SiteNames(const TDownloadItem &item) const;
    // The Get From cell, kept until its row changes: sorting by it compares
    // each row many times.
    const QString &GetFromKey(const TDownloadItem &item) const;
    void ForgetKeys(const QModelIndex &first, const QModelIndex &last);

    DownloadListModel &m_list;
    QString m_search;
    QStringList m_words;
    mutable QHash<const TDownloadItem *, QString> m_siteNames;
    mutable QHash<const TDownloadItem *, QString> m_getFrom;
};

}  // namespace kavio
