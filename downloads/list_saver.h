#pragma once

#include "core/monotonic_clock.h"
#include "downloads/list_store.h"

#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kavio {

// Keeps the list file in step with the list. Every change asks for a save;
// the list is taken (a quick copy, on the owner's thread) shortly after,
// never more often than twice a second, and written on a thread of its own
// so that a long list never holds up the window. A write that fails is
// told once through SaveFailed; the next success clears that. The moments
// of the takes are the clock's; a timer wakes the saver when one is due.
class ListSaver : public QObject {
    Q_OBJECT
public:
    // take: the list as it is now, called on the owner's thread. onDisk:
    // what the file holds now, if known.
    ListSaver(ListStore store, std::function<StoredList()> take, QByteArray onDisk = {},
              const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    // Finishes a write under way; a change not yet taken is not written
    // (call SaveNow first to keep it).
    ~ListSaver() override;

    // Something in the list changed.
    void Changed();
    // Takes the list if a take is due by the clock, else waits on for it;
    // the timer calls it when the take should be due.
    void TakeWhenDue();
    // Writes the list as it is now and waits for it: at exit. A change
    // waiting for its turn is taken along. Throws KavioError when the write fails.
    void SaveNow();

    // How long after a change the list is taken, and the least time
    // between two takes.
    int DelayMs = 100;
    int MinimumGapMs = 500;

    // Takes and writes since the start, for tests and the benchmark.
    int Takes() const { return m_takes; }
    // Waits until every list taken so far is written; for tests.
    void WaitWritten();

signals:
    void SaveFailed(const QString &reason);
    void SaveSucceeded();

private:
    struct Job {
        std::uint64_t number;
        StoredList list;
    };

    void TakeNow();
    // Wakes the saver when the waiting take is due by the clock.
    void WakeWhenDue();
    void WriterLoop(std::stop_token stop);
    // Writes unless a later list has been written already; returns the
    // failure's reason, empty on success.
    QString WriteJob(const Job &job);
    void Report(const QString &reason);

    const ListStore m_store;
    std::function<StoredList()> m_take;
    const Clock &m_clock;
    QTimer m_timer;
    // When the waiting take is due, if one waits; when the last was made.
    std::optional<std::int64_t> m_dueNs;
    std::optional<std::int64_t> m_lastTakeNs;
    int m_takes = 0;
    std::uint64_t m_nextNumber = 1;
    bool m_failing = false;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::optional<Job> m_pending;
    std::uint64_t m_written = 0;
    bool m_busy = false;
    // What the file holds, as far as this saver knows: a list that reads
    // the same (a refresh of the cells changes nothing kept) is not
    // written again. Guarded by m_fileMutex.
    QByteArray m_lastBytes;
    // Held for every write, so that two never run at once.
    std::mutex m_fileMutex;
    // Last, so that it stops before the rest goes.
    std::jthread m_writer;
};

}  // namespace kavio
