#pragma once

#include "core/download_item.h"
#include "core/monotonic_clock.h"
#include "downloads/list_cells.h"
#include "downloads/speed_meter.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kavio {

class DownloadSession;

// The download list: the rows of a download session (session/download_session.h)
// in their order, shown one item a row. Row i always shows item i. No cell
// is stored: data() computes every cell from
// its item and the display modes when a view asks (list_cells.h), so a long
// list costs nothing for the rows that are not shown, and a change of the
// modes is one signal. Whoever changes an item tells the list
// (ItemChanged), so that the views ask again. The list also keeps the pace
// of every running download (its speed meter), fed by the progress reports
// at the moments its clock gives. Window thread only.
class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A list over a session of its own, on the clock given.
    explicit DownloadListModel(const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    // The rows of the session, which outlives the list; paces by its clock.
    explicit DownloadListModel(DownloadSession &session, QObject *parent = nullptr);
    ~DownloadListModel() override;

    DownloadSession &Session() const { return *m_session; }

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The column widths in pixels of the list view.
    static int ColumnWidth(int column);

    // The session's rows
    int Count() const;
    const DownloadItemPtr &Item(int row) const;
    int IndexOf(const TDownloadItem *item) const;
    const QList<DownloadItemPtr> &Items() const;

    void AddItem(DownloadItemPtr item) { AddItems({std::move(item)}); }
    // Appends the items in order, announced to the views as one insertion.
    void AddItems(const QList<DownloadItemPtr> &items);
    // Removes the item and its row, its download stopped first; the item
    // lives on while others hold it.
    void RemoveRow(int row);

    // The text of a cell, as data() shows it.
    QString Cell(int row, int column) const { return CellText(*Item(row), column, m_modes); }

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
    std::int64_t NowMs() const;
    void FollowSession();

    std::unique_ptr<DownloadSession> m_ownSession;
    DownloadSession *m_session;
    DisplayModes m_modes;
    std::unordered_map<const TDownloadItem *, SpeedMeter> m_meters;
};

}  // namespace kavio
