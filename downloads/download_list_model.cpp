/*
 * Shows a session's rows as a table without keeping rows of its own: reads go to the session, and
 * additions and removals are requested there and come back as signals that drive the Qt insert and
 * remove calls. Progress reports feed a speed meter per item, from which tooltips and the running
 * total take their pace. The meters are keyed by raw item pointers, so an entry must go before its
 * row does. Both constructors end in the same signal wiring, whether the session is owned or
 * borrowed.
 */
#include "downloads/download_list_model.h"

#include "session/download_session.h"

#include <array>

namespace kavio {

namespace {

struct ColumnLook {
    const char *caption;  // null: it follows the display modes
    int width;
    Qt::Alignment alignment;
};

// Indexed by column number, so the order here must match the Col constants. The two null captions
// are those of the Status and Size columns, which headerData answers before it would read them.
constexpr std::array<ColumnLook, ColumnCount> kColumns{{
    {"Video Name", 140, Qt::AlignLeft | Qt::AlignVCenter},
    {"Type", 40, Qt::AlignLeft | Qt::AlignVCenter},
    {"Get From", 100, Qt::AlignCenter},
    {nullptr, 75, Qt::AlignLeft | Qt::AlignVCenter},
    {nullptr, 75, Qt::AlignRight | Qt::AlignVCenter},
}};

}  // namespace

DownloadListModel::DownloadListModel(const Clock &clock, QObject *parent)
    : QAbstractTableModel(parent), m_ownSession(std::make_unique<DownloadSession>(clock)),
      m_session(m_ownSession.get())
{
    FollowSession();
}

DownloadListModel::DownloadListModel(DownloadSession &session, QObject *parent)
    : QAbstractTableModel(parent), m_session(&session)
{
    FollowSession();
}

// Members are destroyed before the QObject base drops its connections, and m_meters goes before
// m_ownSession. A signal raised while the owned session ends would otherwise run a lambda on a
// destroyed map.
DownloadListModel::~DownloadListModel()
{
    // A session of its own ends after the list's members: nothing of it
    // may reach them.
    if (m_ownSession)
        disconnect(m_ownSession.get(), nullptr, this, nullptr);
}

std::int64_t DownloadListModel::NowMs() const
{
    // Whole milliseconds, rounded down: 1,999,999 ns gives 1. The meters are fed and read through
    // this same clock, so their times compare.
    return m_session->Time().NowNs() / 1'000'000;
}

// Qt needs the begin call before the rows change and the end call after it, hence the pairs of
// signals. These slots have to run directly within the session's emit; a queued call would
// announce a change already made.
void DownloadListModel::FollowSession()
{
    connect(m_session, &DownloadSession::RowsAboutToBeAdded, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(m_session, &DownloadSession::RowsAdded, this, [this] { endInsertRows(); });
    connect(m_session, &DownloadSession::RowAboutToBeRemoved, this, [this](int row) {
        beginRemoveRows({}, row, row);
        // The row still exists at this point, so Item(row) finds the key. Left behind, the entry
        // could hold a dangling pointer that RunningDownloads would follow.
        m_meters.erase(Item(row).get());
    });
    connect(m_session, &DownloadSession::RowRemoved, this, [this] { endRemoveRows(); });
    connect(m_session, &DownloadSession::ItemChanged, this, &DownloadListModel::ItemChanged);
    connect(m_session, &DownloadSession::Progressed, this, &DownloadListModel::UpdateProgress);
}

int DownloadListModel::Count() const
{
    return m_session->Count();
}

const DownloadItemPtr &DownloadListModel::Item(int row) const
{
    return m_session->Item(row);
}

const QList<DownloadItemPtr> &DownloadListModel::Items() const
{
    return m_session->Items();
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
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
        // An empty tip becomes an invalid QVariant, meaning no tooltip data.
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
    // at() throws std::out_of_range for a column outside the table.
    return kColumns.at(column).width;
}

int DownloadListModel::IndexOf(const TDownloadItem *item) const
{
    return m_session->IndexOf(item);
}

void DownloadListModel::AddItems(const QList<DownloadItemPtr> &items)
{
    m_session->Add(items);
}

void DownloadListModel::RemoveRow(int row)
{
    // The row leaves the views through the session's removal signals, wired in FollowSession.
    m_session->Delete({row});
}

void DownloadListModel::SetDisplayModes(const DisplayModes &modes)
{
    m_modes = modes;
    emit headerDataChanged(Qt::Horizontal, ColStatus, ColSize);
    // Alignment and tooltips do not depend on the modes, so only the display role is announced.
    // With no rows, Count() - 1 would be -1 and give an invalid index.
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
    // Checked before the map is touched: operator[] would create a meter for an item whose row,
    // and with it the clean-up, is already gone.
    if (IndexOf(item) < 0)
        return;
    SpeedMeter &meter = m_meters[item];
    // Resetting here makes the pace start from the video's own bytes once the page phase ends.
    if (pagePhase)
        meter.Reset();
    else
        meter.Add(NowMs(), received);
    ItemChanged(item);
}

QString DownloadListModel::RateText(const TDownloadItem *item) const
{
    // A meter outlives its download while the row stays, so the item's state is tested before an
    // old pace can be shown.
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
    for (const DownloadItemPtr &item : Items()) {
        const ItemState state = StateOf(*item);
        running.Count += state == ItemState::Resolving || state == ItemState::Transferring ? 1 : 0;
        running.Queued += state == ItemState::Queued ? 1 : 0;
    }
    const std::int64_t now = NowMs();
    // The total stays empty until one meter knows its pace, which keeps "unknown" apart from zero.
    // Paces of 1,000,000, none and 500,000 give 1,500,000; three unknown paces give no value.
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
    const TDownloadItem &item = *Item(row);
    // A running download answers first, even with an empty text, so an earlier failure's cause is
    // not shown during a new attempt.
    if (item.Downloading)
        return RateText(&item);
    // A failed row tells why, beyond what its cell can hold; a row that was
    // downloaded since keeps its code, but the failure is past.
    if (StateOf(item) == ItemState::Failed && !item.Cause.isEmpty())
        return FailureLine(item.ResultCode, item.HttpStatus, item.Cause);
    return {};
}

}  // namespace kavio
