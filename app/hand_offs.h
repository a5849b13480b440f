#pragma once

#include "downloads/new_items.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QTimer;

namespace kavio {

// What a later start of the program or the browser hands over, kept until
// the window may take it: while the Add dialog, a box or a picker is open a
// second dialog over it would run inside its loop, so the addresses and the
// file to play wait for it to close (looked at again every 250 ms), then go
// in the order they came.
class HandOffs : public QObject {
    Q_OBJECT
public:
    // add takes a hand-off's addresses and where they came from; play the
    // file to play.
    HandOffs(std::function<void(const QStringList &, AddedFrom)> add, std::function<void(const QString &)> play,
             QObject *parent = nullptr);

    void AddAddresses(const QStringList &addresses, bool fromBrowser);
    // One video plays at a time: a later file takes an earlier one's place.
    void Play(const QString &file);

private:
    void Take();

    std::function<void(const QStringList &, AddedFrom)> m_add;
    std::function<void(const QString &)> m_play;
    QList<std::pair<QStringList, bool>> m_addresses;
    QString m_fileToPlay;
    QTimer *m_wait = nullptr;
};

}  // namespace kavio
