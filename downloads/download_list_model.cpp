#include "downloads/download_list_model.h"

#include <algorithm>
#include <utility>

namespace kavio {

namespace {

struct ColumnLook {
    const char *caption;
    int width;
    Qt::Alignment alignment;
};

constexpr std::array<ColumnLook, ColumnCount> kColumns{{
    {"Video Name", 140, Qt::AlignLeft | Qt::AlignVCenter},
    {"Type", 40, Qt::AlignLeft | Qt::AlignVCenter},
    {"Get From", 100, Qt::AlignCenter},
    {"Status (%)", 75, Qt::AlignLeft | Qt::AlignVCenter},
    {"Size (KB)", 75, Qt::AlignRight | Qt::AlignVCenter},
}};

}  // namespace

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractTableModel(parent)
{
    m_clock.start();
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
        return CellsOf(index.row()).at(index.column());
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
        return m_statusCaption;
    if (section == ColSize)
        return m_sizeCaption;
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

void DownloadListModel::AddItem(DownloadItemPtr item, const QString &getFromText)
{
    AddItems({NewRow{std::move(item), getFromText}});
}

void DownloadListModel::AddItems(QList<NewRow> rows)
{
    if (rows.isEmpty())
        return;
    const int first = Count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_rows.reserve(m_rows.size() + rows.size());
    for (NewRow &row : rows) {
        const Cells cells{row.Item->Name, QStringLiteral("FLV"), row.GetFrom, QStringLiteral("0"),
                          QStringLiteral("0.0")};
        m_rows.append(Row{cells, m_refresh});
        if (!m_rowOfStale)
            m_rowOf.insert(row.Item.get(), Count());
        m_items.append(std::move(row.Item));
    }
    endInsertRows();
}

void DownloadListModel::AddKeptItems(const QList<DownloadItemPtr> &items)
{
    if (items.isEmpty())
        return;
    beginInsertRows({}, Count(), Count() + int(items.size()) - 1);
    m_rows.reserve(m_rows.size() + items.size());
    for (const DownloadItemPtr &item : items) {
        QString type = FormatName(item->Format);
        if (type.isEmpty())
            type = QStringLiteral("FLV");
        m_rows.append(Row{Cells{item->Name, type, {}, {}, {}}, 0});
    }
    m_items.append(items);
    m_rowOfStale = true;
    endInsertRows();
}

void DownloadListModel::RemoveRow(int row)
{
    beginRemoveRows({}, row, row);
    m_meters.erase(m_items.at(row).get());
    m_items.removeAt(row);
    m_rows.removeAt(row);
    m_rowOfStale = true;
    endRemoveRows();
}

const DownloadListModel::Cells &DownloadListModel::CellsOf(int row) const
{
    Row &r = m_rows[row];
    if (r.refresh != m_refresh) {
        const TDownloadItem &item = *m_items.at(row);
        const std::int64_t total = item.TotalSize;
        r.cells[ColGetFrom] = GetFromText(m_modes.GetFrom, item.Url);
        r.cells[ColStatus] = RefreshStatusText(m_modes.StatusAs, item.Received, total);
        r.cells[ColSize] = RefreshSizeText(m_modes.SizeAs, total);
        r.refresh = m_refresh;
    }
    return r.cells;
}

DownloadListModel::Cells &DownloadListModel::CellsOf(int row)
{
    return const_cast<Cells &>(std::as_const(*this).CellsOf(row));
}

void DownloadListModel::SetCell(int row, int column, const QString &text)
{
    QString &cell = CellsOf(row)[column];
    if (cell == text)
        return;
    cell = text;
    EmitRowChanged(row, column, column);
}

void DownloadListModel::EmitRowChanged(int row, int firstColumn, int lastColumn)
{
    emit dataChanged(index(row, firstColumn), index(row, lastColumn), {Qt::DisplayRole});
}

void DownloadListModel::RefreshList(const DisplayModes &modes)
{
    m_modes = modes;
    m_statusCaption = StatusCaption(modes.StatusAs);
    m_sizeCaption = SizeCaption(modes.SizeAs);
    emit headerDataChanged(Qt::Horizontal, ColStatus, ColSize);

    ++m_refresh;
    if (Count() > 0)
        emit dataChanged(index(0, ColGetFrom), index(Count() - 1, ColSize), {Qt::DisplayRole});
}

void DownloadListModel::UpdateProgress(TDownloadItem *item, std::int64_t total, std::int64_t received,
                                       bool pagePhase)
{
    const int row = IndexOf(item);
    if (row < 0)
        return;
    SpeedMeter &meter = m_meters[item];
    if (pagePhase)
        meter.Reset();
    else
        meter.Add(NowMs(), received);
    if (pagePhase) {
        SetCell(row, ColStatus, QStringLiteral("parsing"));
        SetCell(row, ColSize, QStringLiteral("extracting"));
        return;
    }

    switch (m_modes.StatusAs) {
    case 1:
        SetCell(row, ColStatus, KbText(received));
        break;
    case 2:
        SetCell(row, ColStatus, MbText(received, 3));
        break;
    default: {
        // Only a changed percentage is written, so most reports cost nothing.
        const int percent = Percentage(received, total);
        if (percent != item->LastPercent) {
            SetCell(row, ColStatus, QString::number(percent));
            item->LastPercent = percent;
        }
        break;
    }
    }

    if (total > 0)
        SetCell(row, ColSize, m_modes.SizeAs == 1 ? MbText(total, 3) : KbText(total));
    else if (total == 0)
        SetCell(row, ColSize, QStringLiteral("?"));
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

QString DownloadListModel::ToolTip(int row) const
{
    const TDownloadItem *item = m_items.at(row).get();
    if (item->Downloading)
        return RateText(item);
    // A failed row tells why, beyond what its cell can hold; a row that was
    // downloaded since keeps its code, but the failure is past.
    if (item->ResultCode != drNone && !item->Downloaded && !item->Cause.isEmpty())
        return FailureLine(item->ResultCode, item->HttpStatus, item->Cause);
    return {};
}

}  // namespace kavio
