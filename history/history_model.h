#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

namespace kavio {

class DownloadHistory;
struct HistoryRecord;

// The day a download was made, in the words the questions and the History
// window use ("12 March 2026"), in local time.
QString HistoryDayText(const QDateTime &when);

// The history shown one record a row, in the order of the file; the rows
// follow the history as records come and go. Sort keys (Qt::UserRole) are
// the raw values: the time, the size in bytes.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName, ColSite, ColDate, ColSize, ColFile, ColAddress, ColumnCount };

    explicit HistoryModel(DownloadHistory &history, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const HistoryRecord &Record(int row) const;

private:
    DownloadHistory &m_history;
};

// The history as the History window shows it: the records whose name,
// title, site, file or address hold every word of the search (in any
// letter case), sorted by a column's raw values.
class HistorySearchModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit HistorySearchModel(HistoryModel &history, QObject *parent = nullptr);

    void SetSearch(const QString &text);
    // The record of a row as shown.
    const HistoryRecord &Record(int row) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    HistoryModel &m_history;
    QStringList m_words;
};

}  // namespace kavio
