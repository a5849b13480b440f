#pragma once

#include "core/download_item.h"
#include "downloads/list_cells.h"
#include "downloads/speed_meter.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace kavio {

// The download list: ItemList in row order and the five cells of every row.
// Row i always shows item i. The cells are stored texts, written when the
// list is added to or told of a worker's progress, so that a view only reads
// them. A refresh does no work per row: it marks every row's refreshed cells
// out of date, and a row computes them from its item when first asked for
// after it, so a long list refreshes at once and pays only for the rows that
// are shown. The list also keeps the pace of every running download (its
// speed meter), fed by the progress reports. Window thread only.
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

    // An item and the Get From text of its new row.
    struct NewRow {
        DownloadItemPtr Item;
        QString GetFrom;
    };

    // Appends an item with the cells of a new row: its name, "FLV", the given
    // Get From text, "0" and "0.0".
    void AddItem(DownloadItemPtr item, const QString &getFromText);
    // Appends the rows in order, announced to the views as one insertion.
    void AddItems(QList<NewRow> rows);
    // Appends items kept from an earlier run, in one insertion: their names,
    // the names of their kinds, and the cells a refresh gives them.
    void AddKeptItems(const QList<DownloadItemPtr> &items);
    // Removes the item and its row; the item lives on while others hold it.
    void RemoveRow(int row);

    QString Cell(int row, int column) const { return CellsOf(row).at(column); }
    void SetCell(int row, int column, const QString &text);

    const DisplayModes &Modes() const { return m_modes; }

    // Rewrites the display modes, the two variable column captions and the
    // Get From, Status and Size cells of every row. It does not look at the
    // items' states: failure texts and "parsing" are overwritten like any cell.
    void RefreshList(const DisplayModes &modes);

    // The live update of one row while its download runs, with the numbers
    // of a progress report and the page phase as it was when it was raised.
    // Does nothing when the item is no longer in the list.
    // Also notes the count for the item's speed meter (the page phase does
    // not count: its pages are small and say nothing of the video's pace).
    void UpdateProgress(TDownloadItem *item, std::int64_t total, std::int64_t received, bool pagePhase);

    // The pace of the item's download, "1.4 MB/s, 0:42 left" or "1.4 MB/s";
    // empty when it is not downloading a video or no pace is known yet.
    QString RateText(const TDownloadItem *item) const;
    // The row's tooltip: the pace while it downloads, the cause of its
    // failure when it failed with one.
    QString ToolTip(int row) const;

private:
    using Cells = std::array<QString, ColumnCount>;
    struct Row {
        Cells cells;
        // The refresh the Get From, Status and Size cells belong to; an
        // older one means they are still to be computed.
        std::uint32_t refresh = 0;
    };

    // The row's cells, with those of the last refresh computed if need be.
    const Cells &CellsOf(int row) const;
    Cells &CellsOf(int row);
    void EmitRowChanged(int row, int firstColumn, int lastColumn);
    std::int64_t NowMs() const { return m_clock.elapsed(); }

    QList<DownloadItemPtr> m_items;
    // The row of every item, so that a worker's report finds its row at
    // once in a list of thousands; rebuilt after a removal.
    mutable QHash<const TDownloadItem *, int> m_rowOf;
    mutable bool m_rowOfStale = false;
    mutable QList<Row> m_rows;
    // Starts at 1, so that kept rows (0) are computed by the first look.
    std::uint32_t m_refresh = 1;
    DisplayModes m_modes;
    QElapsedTimer m_clock;
    std::unordered_map<const TDownloadItem *, SpeedMeter> m_meters;
    QString m_statusCaption = QStringLiteral("Status (%)");
    QString m_sizeCaption = QStringLiteral("Size (KB)");
};

}  // namespace kavio
