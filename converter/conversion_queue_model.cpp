/*
 * Presents the conversion queue to Qt's views as a read-only table of three columns. No rows are
 * stored here: counts and cells are read from the queue's entries at the moment a view asks. The
 * queue announces a change before and after it makes it, and these pairs become Qt's begin and end
 * calls, which keeps selections and row counts in step with the entries.
 */
#include "converter/conversion_queue_model.h"

#include "converter/output_kinds.h"

#include <QFileInfo>

namespace kavio {

// The queue is held by reference, so it must live as long as views ask this model for data.
ConversionQueueModel::ConversionQueueModel(const ConversionQueue &queue, QObject *parent)
    : QAbstractTableModel(parent), m_queue(queue)
{
    connect(&queue, &ConversionQueue::AboutToInsert, this, [this](int row) { beginInsertRows({}, row, row); });
    connect(&queue, &ConversionQueue::Inserted, this, [this] { endInsertRows(); });
    connect(&queue, &ConversionQueue::AboutToRemove, this, [this](int row) { beginRemoveRows({}, row, row); });
    connect(&queue, &ConversionQueue::Removed, this, [this] { endRemoveRows(); });
    // Qt counts a move down as one to the place after the next row.
    connect(&queue, &ConversionQueue::AboutToMove, this, [this](int row, int step) {
        // Qt wants the row before which the moved one lands, counted before the move: row 2 down
        // gives 2 + 1 + 1 = 4, row 2 up gives 2 - 1 = 1.
        beginMoveRows({}, row, row, {}, step > 0 ? row + step + 1 : row + step);
    });
    connect(&queue, &ConversionQueue::Moved, this, [this] { endMoveRows(); });
    connect(&queue, &ConversionQueue::AboutToReset, this, [this] { beginResetModel(); });
    connect(&queue, &ConversionQueue::Reset, this, [this] { endResetModel(); });
    connect(&queue, &ConversionQueue::EntryChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
}

int ConversionQueueModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a cell; a flat table has none.
    return parent.isValid() ? 0 : int(m_queue.Entries().size());
}

int ConversionQueueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConversionQueueModel::data(const QModelIndex &index, int role) const
{
    const QList<ConversionQueue::Entry> &entries = m_queue.Entries();
    if (!index.isValid() || index.row() >= entries.size())
        return {};
    const ConversionQueue::Entry &entry = entries[index.row()];
    if (role == Qt::ToolTipRole) {
        QString tip = entry.Request.Input + QStringLiteral("\n-> ") + entry.Request.Output;
        if (!entry.Cause.isEmpty())
            tip += QLatin1Char('\n') + entry.Cause.join(QLatin1Char('\n'));
        return tip;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColumnInput: return QFileInfo(entry.Request.Input).fileName();
    case ColumnKind: return QString::fromLatin1(KindInfo(entry.Request.Kind).Caption);
    case ColumnState:
        if (entry.EarlierRun)
            return QStringLiteral("converting (started earlier)");
        // The queue has one job, so its progress belongs to the running entry alone; the others
        // pass 0.
        return ConversionQueue::StateText(entry.State,
                                          entry.State == ConversionQueue::EntryState::Running ? m_queue.Job().Progress()
                                                                                              : 0);
    default: return {};
    }
}

QVariant ConversionQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnInput: return QStringLiteral("Input");
    case ColumnKind: return QStringLiteral("Kind");
    case ColumnState: return QStringLiteral("State");
    default: return {};
    }
}

}  // namespace kavio
