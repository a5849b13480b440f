#include "downloads/download_list_model.h"

#include <algorithm>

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

DownloadListModel::DownloadListModel(QObject *parent) : QAbstractTableModel(parent) {}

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
        return m_rows.at(index.row()).at(index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumns[index.column()].alignment);
    if (role == Qt::ToolTipRole)
        return ToolTip(*m_items.at(index.row()));
    return {};
}

QString DownloadListModel::ToolTip(const TDownloadItem &item)
{
    // A failed row tells why, beyond what its cell can hold.
    if (item.ResultCode != drNone && !item.Downloading && !item.Cause.isEmpty())
        return FailureLine(item.ResultCode, item.HttpStatus, item.Cause);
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
    auto it = std::find_if(m_items.cbegin(), m_items.cend(),
                           [item](const DownloadItemPtr &p) { return p.get() == item; });
    return it == m_items.cend() ? -1 : int(it - m_items.cbegin());
}

void DownloadListModel::AddItem(DownloadItemPtr item, const QString &getFromText)
{
    const int row = Count();
    beginInsertRows({}, row, row);
    m_rows.append(Row{item->Name, QStringLiteral("FLV"), getFromText, QStringLiteral("0"), QStringLiteral("0.0")});
    m_items.append(std::move(item));
    endInsertRows();
}

void DownloadListModel::RemoveRow(int row)
{
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void DownloadListModel::SetCell(int row, int column, const QString &text)
{
    QString &cell = m_rows[row][column];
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

    for (int row = 0; row < Count(); ++row) {
        const TDownloadItem &item = *m_items.at(row);
        const std::int64_t total = item.TotalSize;
        Row &cells = m_rows[row];
        cells[ColGetFrom] = GetFromText(modes.GetFrom, item.Url);
        cells[ColStatus] = RefreshStatusText(modes.StatusAs, item.Received, total);
        cells[ColSize] = RefreshSizeText(modes.SizeAs, total);
    }
    if (Count() > 0)
        emit dataChanged(index(0, ColGetFrom), index(Count() - 1, ColSize), {Qt::DisplayRole});
}

void DownloadListModel::UpdateProgress(TDownloadItem *item, std::int64_t total, std::int64_t received,
                                       bool pagePhase)
{
    const int row = IndexOf(item);
    if (row < 0)
        return;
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

}  // namespace kavio
