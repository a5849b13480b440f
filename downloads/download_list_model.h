#pragma once

#include "core/download_item.h"
#include "core/monotonic_clock.h"
#include "downloads/list_cells.h"
#include "downloads/speed_meter.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace kavio {

// The download list: ItemList in row order, shown one item a row. Row i
// always shows item i. No cell is stored: data() computes every cell from
// its item and the display modes when a view asks (list_cells.h), so a long
// list costs nothing for the rows that are not shown, and a change of the
// modes is one signal. Whoever changes an item tells the list
// (ItemChanged), so that the views ask again. The list also keeps the pace
// of every running download (its speed meter), fed by the progress reports
// at the moments its clock gives. Window thread only.
class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DownloadListModel(const Clock &clock = SteadyClock(), QObject *parent = nullptr);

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

    void AddItem(DownloadItemPtr item) { AddItems({std::move(item)}); }
    // Appends the items in order, announced to the views as one insertion.
    void AddItems(const QList<DownloadItemPtr> &items);
    // Removes the item and its row; the item lives on while others hold it.
    void RemoveRow(int row);

    // The text of a cell, as data() shows it.
    QString Cell(int row, int column) const { return CellText(*m_items.at(row), column, m_modes); }

    // How the Status, Size and Get From columns show; the two variable
    // column captions follow. Every row is shown anew.
    void SetDisplayModes(const DisplayModes &modes);
    const DisplayModes &Modes() const { return m_modes; }

    // The item's row shows anew: its state, its name or its file changed.
    // Nothing when the item is no longer in the list.
    void ItemChanged(const TDownloadItem *item);

    // A progress report of the item's download, with its count and the
    // page phase as they were when it was raised: the row shows anew, and
    // the count goes to the item's speed meter (the page phase does not
    // count: its pages are small and say nothing of the video's pace).
    // Nothing when the item is no longer in the list.
    void UpdateProgress(const TDownloadItem *item, std::int64_t received, bool pagePhase);

    // The pace of the item's download, "1.4 MB/s, 0:42 left" or "1.4 MB/s";
    // empty when it is not downloading a video or no pace is known yet.
    QString RateText(const TDownloadItem *item) const;
    // The downloads running and their pace together; no pace while none of
    // them has one yet. Those waiting for room are counted apart.
    struct Running {
        int Count = 0;
        int Queued = 0;
        std::optional<double> BytesPerSecond;
    };
    Running RunningDownloads() const;
    // The row's tooltip: the pace while it downloads, the cause of its
    // failure when it failed with one.
    QString ToolTip(int row) const;

private:
    std::int64_t NowMs() const { return m_clock.NowNs() / 1'000'000; }

    QList<DownloadItemPtr> m_items;
    // The row of every item, so that a worker's report finds its row at
    // once in a list of thousands; rebuilt after a removal.
    mutable QHash<const TDownloadItem *, int> m_rowOf;
    mutable bool m_rowOfStale = false;
    DisplayModes m_modes;
    const Clock &m_clock;
    std::unordered_map<const TDownloadItem *, SpeedMeter> m_meters;
};

}  // namespace kavio
