#include "downloads/download_list_model.h"

#include <array>

namespace kavio {

namespace {

struct ColumnLook {
    const char *caption;  // null: it follows the display modes
    int width;
    Qt::Alignment alignment;
};

constexpr std::array<ColumnLook, ColumnCount> kColumns{{
    {"Video Name", 140, Qt::AlignLeft | Qt::AlignVCenter},
    {"Type", 40, Qt::AlignLeft | Qt::AlignVCenter},
    {"Get From", 100, Qt::AlignCenter},
    {nullptr, 75, Qt::AlignLeft | Qt::AlignVCenter},
    {nullptr, 75, Qt::AlignRight | Qt::AlignVCenter},
}};

}  // namespace

DownloadListModel::DownloadListModel(const Clock &clock, QObject *parent) : QAbstractTableModel(parent), m_clock(clock)
{
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Count();
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    if (role == Qt::DisplayRole)
        return Cell(index.row(), index.column());
    if (role == Qt::ToolTipRole) {
        const QString tip = ToolTip(index.row());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumns[index.column()].alignment);
    return {};
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumns[section].alignment);
    if (role != Qt::DisplayRole)
        return {};
    if (section == ColStatus)
        return StatusCaption(m_modes.StatusAs);
    if (section == ColSize)
        return SizeCaption(m_modes.SizeAs);
    return QString::fromLatin1(kColumns[section].caption);
}

int DownloadListModel::ColumnWidth(int column)
{
    return kColumns.at(column).width;
}

int DownloadListModel::IndexOf(const TDownloadItem *item) const
{
    if (m_rowOfStale) {
        m_rowOf.clear();
        m_rowOf.reserve(Count());
        for (int row = 0; row < Count(); ++row)
            m_rowOf.insert(m_items.at(row).get(), row);
        m_rowOfStale = false;
    }
    return m_rowOf.value(item, -1);
}

void DownloadListModel::AddItems(const QList<DownloadItemPtr> &items)
{
    if (items.isEmpty())
        return;
    const int first = Count();
    beginInsertRows({}, first, first + int(items.size()) - 1);
    if (!m_rowOfStale) {
        m_rowOf.reserve(first + items.size());
        for (int i = 0; i < items.size(); ++i)
            m_rowOf.insert(items.at(i).get(), first + i);
    }
    m_items.append(items);
    endInsertRows();
}

void DownloadListModel::RemoveRow(int row)
{
    beginRemoveRows({}, row, row);
    m_meters.erase(m_items.at(row).get());
    m_items.removeAt(row);
    m_rowOfStale = true;
    endRemoveRows();
}

void DownloadListModel::SetDisplayModes(const DisplayModes &modes)
{
    m_modes = modes;
    emit headerDataChanged(Qt::Horizontal, ColStatus, ColSize);
    if (Count() > 0)
        emit dataChanged(index(0, ColGetFrom), index(Count() - 1, ColSize), {Qt::DisplayRole});
}

void DownloadListModel::ItemChanged(const TDownloadItem *item)
{
    const int row = IndexOf(item);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

void DownloadListModel::UpdateProgress(const TDownloadItem *item, std::int64_t received, bool pagePhase)
{
    if (IndexOf(item) < 0)
        return;
    SpeedMeter &meter = m_meters[item];
    if (pagePhase)
        meter.Reset();
    else
        meter.Add(NowMs(), received);
    ItemChanged(item);
}

QString DownloadListModel::RateText(const TDownloadItem *item) const
{
    if (!item->Downloading || item->PagePhase)
        return {};
    const auto meter = m_meters.find(item);
    if (meter == m_meters.end())
        return {};
    return kavio::RateText(meter->second.BytesPerSecond(NowMs()), item->TotalSize, item->Received);
}

DownloadListModel::Running DownloadListModel::RunningDownloads() const
{
    Running running;
    for (const DownloadItemPtr &item : m_items) {
        const ItemState state = StateOf(*item);
        running.Count += state == ItemState::Resolving || state == ItemState::Transferring ? 1 : 0;
        running.Queued += state == ItemState::Queued ? 1 : 0;
    }
    const std::int64_t now = NowMs();
    for (const auto &[item, meter] : m_meters) {
        if (!item->Downloading || item->PagePhase)
            continue;
        if (const std::optional<double> pace = meter.BytesPerSecond(now))
            running.BytesPerSecond = running.BytesPerSecond.value_or(0) + *pace;
    }
    return running;
}

QString DownloadListModel::ToolTip(int row) const
{
    const TDownloadItem &item = *m_items.at(row);
    if (item.Downloading)
        return RateText(&item);
    // A failed row tells why, beyond what its cell can hold; a row that was
    // downloaded since keeps its code, but the failure is past.
    if (StateOf(item) == ItemState::Failed && !item.Cause.isEmpty())
        return FailureLine(item.ResultCode, item.HttpStatus, item.Cause);
    return {};
}

}  // namespace kavio
