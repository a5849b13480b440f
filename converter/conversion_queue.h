#pragma once

#include "converter/conversion_job.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

namespace kavio {

// The conversions asked for, run one at a time in their order through one
// ConversionJob: the one queue of the window (shown as a table by
// ConversionQueueModel) and of kavio-get. A conversion waits until those
// before it have ended; while it waits it can be removed or moved; Stop
// ends the running one and the next starts.
//
// The window's queue is kept in the user's data folder beside the download
// list, written whole through a temporary file at every change, so a
// restart finds it as it was and goes on with what waits. A job left
// running when Kavio ended goes on by itself (ConversionJob); the next run
// shows it running until its marker is free, then reads how it ended from
// the note its script leaves, and only then starts the next. A kept file
// that cannot be read is moved aside and the queue starts empty. A job of
// another queue (kavio-get's, the window's) that holds the workspace is
// waited for.
class ConversionQueue : public QObject {
    Q_OBJECT
public:
    enum class EntryState { Waiting, Running, Completed, Failed, Stopped };

    struct Entry {
        ConversionJob::Request Request;
        EntryState State = EntryState::Waiting;
        // Why it failed, the converter's last lines.
        QStringList Cause = {};
        // Started by an earlier run of Kavio and still running by itself.
        bool EarlierRun = false;
        // Read waiting from the kept queue: it runs only once the user
        // agrees (StartHeld).
        bool Held = false;
    };

    // file: where the queue is kept, DefaultFile() in the window; empty: a
    // queue that is not kept (kavio-get's). The clock times the running
    // job's pace.
    explicit ConversionQueue(QString file, const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    ~ConversionQueue() override;
    static QString DefaultFile();

    // Reads the kept queue: a job an earlier run left running is followed
    // once the event loop runs; what waits is held for the user's word and
    // never replaces a file (it was never started, so no file is its own),
    // and an entry no user could have chosen (a path that is not whole, a
    // control character, an input that is no plain file, a file of Kavio's
    // own folders) is shown failed, never run. Returns what to tell the
    // user when the file could not be read (it is then moved aside), else
    // nothing.
    QString Load();
    // The conversions held since Load.
    int Held() const;
    // The user agreed: the held conversions run in their order.
    void StartHeld();
    // The user did not: they stay in the queue as stopped.
    void StopHeld();

    // Appends a conversion; it starts at once when nothing else runs.
    void Add(const ConversionJob::Request &request);
    // A downloaded video converted to the kind with the kind's own options,
    // beside it, named after it with the kind's extension, replacing
    // nothing: the first name free on disk and among the queue's outputs.
    // Refused before anything is queued when no name is free or the input
    // is no video the converter may read; why then says why.
    enum class Added { Queued, NoFreeName, Refused };
    Added AddDownloaded(const QString &file, int kind, QString *why = nullptr);
    // Takes out a conversion that is not running; false for the running one.
    bool Remove(int row);
    // Moves a waiting conversion one place up (-1) or down (1) among the
    // others; false when it is running, done or has no place to go.
    bool Move(int row, int step);
    // Ends the running conversion (Stopped, its partial output kept, no
    // message) and starts the next.
    void StopCurrent();

    const QList<Entry> &Entries() const { return m_entries; }
    // The running conversion's row, or -1.
    int RunningRow() const;
    bool IsRunning() const { return m_job.IsRunning(); }
    // Whether any conversion waits or runs.
    bool Busy() const;
    const ConversionJob &Job() const { return m_job; }

    // The words of a state as the table shows them.
    static QString StateText(EntryState state, int progress);

signals:
    // The entries change, announced before and after (for a model of them).
    void AboutToInsert(int row);
    void Inserted(int row);
    void AboutToRemove(int row);
    void Removed(int row);
    // row goes one place up (-1) or down (1).
    void AboutToMove(int row, int step);
    void Moved(int row, int step);
    void AboutToReset();
    void Reset();
    // The entry's state or progress changed.
    void EntryChanged(int row);
    // The next conversion waits for a job of another queue that holds the
    // workspace; told when the wait begins.
    void WaitingForOtherJob();
    // The running job's thousandths done and its pace line ("3.2x, 0:41 left").
    void Progressed(int progress, const QString &paceLine);
    // A conversion came to its end (not by Stop); moreFollow: another one
    // waits and starts now.
    void Ended(const kavio::ConversionQueue::Entry &entry, bool moreFollow);
    // A conversion started.
    void Started(const kavio::ConversionQueue::Entry &entry);

private:
    void StartNext();
    void Follow();
    void Finish(int row, EntryState state, const QStringList &cause);
    void WatchEnd();
    void StopWatching();
    // A job of an earlier run: how it ended, once its marker is free.
    void JudgeEarlierJob(int row);
    void RowChanged(int row);
    void Save() const;

    QString m_file;
    QList<Entry> m_entries;
    ConversionJob m_job;
    QTimer *m_follow = nullptr;
    // The wait for another queue's job has been told.
    bool m_waitingForOther = false;
    QSocketNotifier *m_jobEnd = nullptr;
};

}  // namespace kavio
