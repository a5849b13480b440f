#pragma once

#include "converter/conversion_queue.h"

#include <QAbstractTableModel>

namespace kavio {

// The conversion queue as the Converter tab shows it: one row a conversion
// (input, kind, state), each cell computed from its entry when a view asks.
class ConversionQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColumnInput, ColumnKind, ColumnState, ColumnCount };

    explicit ConversionQueueModel(const ConversionQueue &queue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const ConversionQueue &m_queue;
};

}  // namespace kavio
