#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kavio {

// How a video came to be at its place.
enum class PlaceOutcome { Linked, Copied, Failed, Cancelled };

// Asked between chunks of a copy: true stops it.
using CancelCheck = std::function<bool()>;

// Puts the file at source in place as target (a slot's content.flv).
// Whatever is at target is removed first and never opened for writing: it may
// be a hard link to one of the user's own files. Then a hard link is made
// when mayLink is set and source and target share a file system, else a copy
// in chunks, which stops when cancelled says so. A copy that fails or is
// cancelled leaves nothing at target.
PlaceOutcome PlaceVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled,
                            bool mayLink = true);

// Copies source to target as a new whole file: written beside target, then
// renamed over it, so an existing target (which may share its data with
// source) is replaced only by a complete copy. False when source is missing,
// the copy fails or it is cancelled; then target is as it was.
bool CopyVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled);

// Runs the placing of videos into the play slots and the copies out of them
// on a thread of its own, one job after another in the order asked, so a
// large file never holds up the window. A new placement cancels one still
// under way (its slot is left empty). Every job reports once, on the thread
// that owns the placer, when it is done; a placer being destroyed drops the
// jobs not begun, cancels the one in hand and waits for it, which stops
// within a chunk.
class VideoPlacer : public QObject {
    Q_OBJECT
public:
    explicit VideoPlacer(bool mayLink = true, QObject *parent = nullptr);
    ~VideoPlacer() override;

    // Starts placing source as target; returns the job's number for Placed.
    int Place(const QString &source, const QString &target);
    // Starts copying source to target (CopyVideoFile); reports CopiedOut.
    void CopyOut(const QString &source, const QString &target);

signals:
    void Placed(int job, kavio::PlaceOutcome outcome);
    void CopiedOut(const QString &target, bool copied);

private slots:
    void DeliverReports();

private:
    void Enqueue(std::function<void()> job);
    void RunJobs();
    // From the jobs' thread: the report is run on the placer's thread.
    void Report(std::function<void()> report);

    const bool m_mayLink;
    int m_lastJob = 0;
    // The latest placement's cancel flag; older ones are set already.
    std::shared_ptr<std::atomic<bool>> m_placing;
    // Set when the placer goes: copies out stop too.
    std::atomic<bool> m_closing{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;     // guarded by m_mutex
    std::deque<std::function<void()>> m_reports;  // guarded by m_mutex
    // One thread, so jobs run in the order asked: a copy out of a slot
    // waits for that slot's placement. Last, to start after the rest exists.
    std::thread m_thread;
};

}  // namespace kavio
