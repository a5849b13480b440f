/*
 * Queues what is handed over and passes it to the two callbacks once no modal window or popup is
 * open.
 */
#include "app/hand_offs.h"

#include <QApplication>
#include <QTimer>

namespace kavio {

HandOffs::HandOffs(std::function<void(const QStringList &, AddedFrom)> add, std::function<void(const QString &)> play,
                   QObject *parent)
    : QObject(parent), m_add(std::move(add)), m_play(std::move(play))
{
}

void HandOffs::AddAddresses(const QStringList &addresses, bool fromBrowser)
{
    m_addresses.append({addresses, fromBrowser});
    Take();
}

void HandOffs::Play(const QString &file)
{
    m_fileToPlay = file;
    Take();
}

void HandOffs::Take()
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        if (!m_wait) {
            m_wait = new QTimer(this);
            m_wait->setSingleShot(true);
            m_wait->setInterval(250);
            connect(m_wait, &QTimer::timeout, this, &HandOffs::Take);
        }
        // One timer serves all waiting hand-offs; a new arrival starts its 250 ms afresh.
        m_wait->start();
        return;
    }
    // Each entry leaves the queue before m_add runs, so if a dialog opened there lets Take run
    // again, nothing is added twice.
    while (!m_addresses.isEmpty()) {
        const auto [addresses, fromBrowser] = m_addresses.takeFirst();
        m_add(addresses, fromBrowser ? AddedFrom::Browser : AddedFrom::CommandLine);
    }
    if (const QString file = std::exchange(m_fileToPlay, {}); !file.isEmpty())
        m_play(file);
}

}  // namespace kavio
