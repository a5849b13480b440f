#pragma once

#include "core/content_sniff.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kavio {

// How a video came to be at its place, or why it is not there.
enum class PlaceOutcome {
    Linked,
    Copied,
    Refused,    // its leading bytes show no media container: removed again
    Failed,
    Cancelled,
};

// A file as the file system knows it: which one a path names at a moment.
struct FileId {
    quint64 Device = 0;
    quint64 Inode = 0;
    friend bool operator==(const FileId &, const FileId &) = default;
};

// How the placing of one video ended.
struct Placement {
    PlaceOutcome Outcome = PlaceOutcome::Failed;
    // What the placed file holds, by its leading bytes (placed or refused).
    ContentKind Content = ContentKind::Unknown;
    // The placed file, for Copy To to know it is still the one placed.
    FileId Placed;
    // Why it failed, in plain words ("no space left on device").
    QString Cause;
    // Where the video went: the slot's content file with the video's own
    // extension (VideoPlacer::Place).
    QString Video;
};

// How a copy out of a slot ended.
enum class CopyOutcome {
    Copied,
    NothingPlaced,  // the slot holds no video this run placed there
    Failed,
};

struct CopyResult {
    CopyOutcome Outcome = CopyOutcome::Failed;
    QString Cause;  // in plain words, for Failed
};

// Asked between chunks of a copy: true stops it.
using CancelCheck = std::function<bool()>;

// Puts the file at source in place as target (a slot's content.flv).
// Whatever is at target is removed first and never opened for writing: it may
// be a hard link to one of the user's own files. Then a hard link is made
// when mayLink is set and source and target share a file system, else a copy
// in chunks, which stops when cancelled says so. The placed file's leading
// bytes are then read: what they do not show to be a media container Kavio
// knows (a playlist, a web page, text, or anything else) is removed again
// (Refused), so that no media framework ever opens it and follows the
// addresses or files it names. A copy that fails or is cancelled leaves
// nothing at target.
Placement PlaceVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled,
                         bool mayLink = true);

// Copies source to target as a new whole file: written beside target, then
// renamed over it, so an existing target (which may share its data with
// source) is replaced only by a complete copy; source is opened without
// following a link. With expected, source must still be that very file
// (else NothingPlaced). Fails when source is missing, the copy fails or it is
// cancelled; then target is as it was.
CopyResult CopyVideoFile(const QString &source, const QString &target, const CancelCheck &cancelled,
                         const FileId *expected = nullptr);

// Runs the placing of videos into the play slots and the copies out of them
// on a thread of its own, one job after another in the order asked, so a
// large file never holds up the window. A video goes into its slot as
// "content" with its own extension, and whatever video an earlier request
// left in that slot under another extension goes first. A new placement
// cancels one still under way (its slot is left empty). It remembers which
// file each placement of this run put in which slot: a copy out of a slot
// copies only that file, under the chosen name with the video's extension,
// never one an earlier run or anyone else left there. Every job reports once, on
// the thread that owns the placer, when it is done; a placer being destroyed
// drops the jobs not begun, cancels the one in hand and waits for it, which
// stops within a chunk.
class VideoPlacer : public QObject {
    Q_OBJECT
public:
    explicit VideoPlacer(bool mayLink = true, QObject *parent = nullptr);
    ~VideoPlacer() override;

    // Starts placing source in the slot folder; returns the job's number
    // for Placed.
    int Place(const QString &source, const QString &slotFolder);
    // Starts copying the video a placement of this placer put in the slot
    // folder to the chosen name, its extension made the video's
    // (CopyVideoFile); reports CopiedOut with the name written.
    void CopyOut(const QString &slotFolder, const QString &chosen);

signals:
    void Placed(int job, const kavio::Placement &placement);
    void CopiedOut(const QString &target, const kavio::CopyResult &result);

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
    // What each placement put in its slot folder; only the jobs' thread
    // uses it.
    struct PlacedVideo {
        QString Path;
        FileId Id;
    };
    std::map<QString, PlacedVideo> m_placedFiles;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;     // guarded by m_mutex
    std::deque<std::function<void()>> m_reports;  // guarded by m_mutex
    // One thread, so jobs run in the order asked: a copy out of a slot
    // waits for that slot's placement. Last, to start after the rest exists.
    std::thread m_thread;
};

}  // namespace kavio
