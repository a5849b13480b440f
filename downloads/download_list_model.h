#pragma once

#include "core/download_item.h"
#include "downloads/list_cells.h"

#include <QAbstractTableModel>
#include <QList>

#include <array>

namespace kavio {

// The download list: ItemList in row order and the five cells of every row.
// Row i always shows item i. The cells are stored texts, written when the
// list is added to, refreshed, or told of a worker's progress, so that a view
// only reads them; painting never computes a cell. Window thread only.
class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DownloadListModel(QObject *parent = nullptr);

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The column widths in pixels of the list view.
    static int ColumnWidth(int column);

    // ItemList
    int Count() const { return int(m_items.size()); }
    const DownloadItemPtr &Item(int row) const { return m_items.at(row); }
    int IndexOf(const TDownloadItem *item) const;
    const QList<DownloadItemPtr> &Items() const { return m_items; }

    // Appends an item with the cells of a new row: its name, "FLV", the given
    // Get From text, "0" and "0.0".
    void AddItem(DownloadItemPtr item, const QString &getFromText);
    // Removes the item and its row; the item lives on while others hold it.
    void RemoveRow(int row);

    QString Cell(int row, int column) const { return m_rows.at(row).at(column); }
    void SetCell(int row, int column, const QString &text);

    const DisplayModes &Modes() const { return m_modes; }

    // Rewrites the display modes, the two variable column captions and the
    // Get From, Status and Size cells of every row. It does not look at the
    // items' states: failure texts and "parsing" are overwritten like any cell.
    void RefreshList(const DisplayModes &modes);

    // The live update of one row while its download runs, with the numbers
    // of a progress report and the page phase as it was when it was raised.
    // Does nothing when the item is no longer in the list.
    void UpdateProgress(TDownloadItem *item, std::int64_t total, std::int64_t received, bool pagePhase);

private:
    using Row = std::array<QString, ColumnCount>;

    static QString ToolTip(const TDownloadItem &item);

    void EmitRowChanged(int row, int firstColumn, int lastColumn);

    QList<DownloadItemPtr> m_items;
    QList<Row> m_rows;
    DisplayModes m_modes;
    QString m_statusCaption = QStringLiteral("Status (%)");
    QString m_sizeCaption = QStringLiteral("Size (KB)");
};

}  // namespace kavio
