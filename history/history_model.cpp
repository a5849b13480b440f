/*
 * Presents the download history as a table that a search can narrow. HistoryModel keeps no records
 * of its own: it reads them from DownloadHistory when asked and turns that object's two signals
 * into Qt's insert and reset notices. HistorySearchModel sits on top, filtering by the words last
 * set and sorting on Qt::UserRole. A row as shown can therefore differ from the row in the history
 * and has to be mapped back before its record is read.
 */
#include "history/history_model.h"

#include "history/download_history.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <iterator>

namespace kavio {

QString HistoryDayText(const QDateTime &when)
{
    return QLocale().toString(when.toLocalTime().date(), QStringLiteral("d MMMM yyyy"));
}

HistoryModel::HistoryModel(DownloadHistory &history, QObject *parent) : QAbstractTableModel(parent), m_history(history)
{
    connect(&m_history, &DownloadHistory::RecordAdded, this, [this] {
        // The new record is taken to be the last one, so the signal has to come after it was
        // appended: with three records then held, row 2 is announced.
        const int row = int(m_history.Records().size()) - 1;
        beginInsertRows({}, row, row);
        endInsertRows();
    });
    connect(&m_history, &DownloadHistory::RecordsReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(m_history.Records().size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const HistoryRecord &HistoryModel::Record(int row) const
{
    return m_history.Records().at(row);
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const HistoryRecord &record = Record(index.row());
    // Dates and sizes sort by value, since their texts would sort wrongly: "10" comes before "9"
    // as text.
    if (role == Qt::UserRole && index.column() == ColDate)
        return record.When;
    if (role == Qt::UserRole && index.column() == ColSize)
        return qint64(record.Size);
    if (role == Qt::ToolTipRole) {
        return record.Title.isEmpty() || record.Title == record.Name ? record.File
                                                                       : record.Title + QLatin1Char('\n') + record.File;
    }
    // Both roles go on from here, so the remaining columns sort by the text they show.
    if (role != Qt::DisplayRole && role != Qt::UserRole)
        return {};
    switch (index.column()) {
    case ColName: return record.Name;
    case ColSite: return record.Site;
    case ColDate: return QLocale().toString(record.When.toLocalTime(), QLocale::ShortFormat);
    case ColSize:
        return QLocale().formattedDataSize(record.Size, 1, QLocale::DataSizeTraditionalFormat);
    case ColFile: return QFileInfo(record.File).fileName();
    case ColAddress: return record.Url;
    }
    return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColName: return QStringLiteral("Name");
    case ColSite: return QStringLiteral("Site");
    case ColDate: return QStringLiteral("Downloaded");
    case ColSize: return QStringLiteral("Size");
    case ColFile: return QStringLiteral("File");
    case ColAddress: return QStringLiteral("Address");
    }
    return {};
}

HistorySearchModel::HistorySearchModel(HistoryModel &history, QObject *parent)
    : QSortFilterProxyModel(parent), m_history(history)
{
    setSourceModel(&history);
    setSortRole(Qt::UserRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
}

void HistorySearchModel::SetSearch(const QString &text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Spacing alone does not filter again: "a  b " splits into the same two words as "a b".
    if (words == m_words)
        return;
    m_words = words;
    invalidateFilter();
}

const HistoryRecord &HistorySearchModel::Record(int row) const
{
    // Sorting and filtering move rows, so the shown row is mapped to the history's row first.
    return m_history.Record(mapToSource(index(row, 0)).row());
}

bool HistorySearchModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (m_words.isEmpty())
        return true;
    const HistoryRecord &record = m_history.Record(sourceRow);
    const QString fields[] = {record.Name, record.Title, record.Site, record.File, record.Url};
    // Each word may match in a different field: "cat example" accepts a record with "cat" in its
    // name and "example" only in its address.
    return std::all_of(m_words.begin(), m_words.end(), [&](const QString &word) {
        return std::any_of(std::begin(fields), std::end(fields),
                           [&](const QString &field) { return field.contains(word, Qt::CaseInsensitive); });
    });
}

}  // namespace kavio
