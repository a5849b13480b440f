#pragma once

#include "transfer/fetch.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavio {

class HttpTransfer;

// What a stream copy reads, fetched ahead of it: the segments, keys and
// initialisation sections of a recorded HLS stream, several at a time with
// Kavio's own transfer (its proxy, its stall rule, its causes), into files
// of a private folder. The copier reads them in its own order from a local
// address that only this run knows (127.0.0.1, a random path), each as it
// arrives: it is handed the bytes while they come, so that a segment that
// runs on or carries nothing is caught by the copy's bounds as before.
//
// A resource whose fetch breaks off is fetched again, from its start, while
// the copier has read nothing of it; once the copier has begun it, the
// break is the copy's failure (Failure), as a segment the copier could not
// get would be. A resource the server refuses is refused to the copier with
// the same status. A segment's file goes once the copier has read it whole
// (a stream is not kept twice in the temporary folder); keys and
// initialisation sections, which it may read again, stay to the end.
// Everything ends, and the files go, with the object; those of a run that
// was killed outright go at the next read-ahead's start.
class SegmentReadAhead {
public:
    // The resources by their web addresses, in the order the copier takes
    // them, and those it may read more than once; every fetch like base
    // (its stall time, agent and headers).
    SegmentReadAhead(QStringList urls, QStringList readAgain, const FetchOptions &base, const FetchSink &outer,
                     int parallel);
    ~SegmentReadAhead();
    SegmentReadAhead(const SegmentReadAhead &) = delete;
    SegmentReadAhead &operator=(const SegmentReadAhead &) = delete;

    // Makes the folder and the local address and starts the fetches;
    // nullopt, or what failed.
    std::optional<FetchResult> Start(const QString &folder);
    // The local address the copier reads the resource at.
    QString LocalAddress(int index) const;
    // Ends every fetch and every answer to the copier at once.
    void Stop();
    // A resource that failed after the copier began it; nullopt while none did.
    std::optional<FetchResult> Failure() const;
    // How many of the resources are whole.
    int Completed() const { return m_completed.load(); }

    // Fetches of a resource broken off before the copier began it.
    static constexpr int MaxAttempts = 3;
    // The most one resource may hold: a server cannot fill the disk ahead
    // of the copy's own bounds (a segment of a few seconds is a few MB).
    static constexpr std::int64_t MaxResourceBytes = 256 * 1024 * 1024;
    // Answers to the copier at once; it asks for one or two.
    static constexpr int MaxAnswers = 8;

private:
    struct Resource;
    struct AnswerThread;
    class FetchSinkFor;

    void Fetcher();
    void FetchOne(Resource &resource, HttpTransfer &transfer, int index);
    void Listener();
    void Serve(int fd, AnswerThread &self);
    // Joins the answers that have ended, so that a long stream's many
    // answers do not pile up; the number still running.
    int ReapAnswers();
    void Answer(int fd, Resource &resource);
    bool Stopping() const;

    const QStringList m_urls;
    const QStringList m_readAgain;
    const FetchOptions m_base;
    const FetchSink &m_outer;
    const int m_parallel;
    QString m_folder;
    QString m_token;
    int m_port = 0;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};  // wakes the listener and the answers at a stop

    std::vector<std::unique_ptr<Resource>> m_resources;
    std::atomic<int> m_next{0};
    std::atomic<int> m_completed{0};
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_mutex;  // the resources' states, the transfers, the answers
    std::condition_variable m_changed;
    std::vector<HttpTransfer *> m_transfers;
    std::vector<int> m_answerFds;
    // Each answer's thread, and whether it has ended (under the mutex).
    struct AnswerThread {
        std::thread thread;
        bool ended = false;
    };
    std::list<AnswerThread> m_answers;
    std::optional<FetchResult> m_failure;

    std::vector<std::thread> m_fetchers;
    std::thread m_listener;
};

// The web addresses of a playlist's copy (each line that is not a tag, and
// every URI="..." of a tag), each once, in the order they come; appended to
// urls. False, leaving them, when the playlist asks for parts of a file
// (EXT-X-BYTERANGE): the copier then fetches it itself.
bool AddReadAheadUrls(const QString &copy, QStringList &urls);
// The addresses of the copy's tags (keys, initialisation sections): the
// copier may read them more than once.
QStringList TagUrls(const QString &copy);
// The copy with each of those addresses replaced by the local address of
// its place among urls.
QString WithLocalAddresses(const QString &copy, const QStringList &urls, const std::function<QString(int)> &local);

}  // namespace kavio
