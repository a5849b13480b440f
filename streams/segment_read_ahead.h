#pragma once

#include "transfer/fetch.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <poll.h>

namespace kavio {

// What a stream copy reads, fetched ahead of it: the segments, keys and
// initialisation sections of a recorded stream, as jobs of the transfer
// engine, as many at a time as the download's connections (Kavio's own
// transfer: its proxy, its stall rule, its causes, the one retry policy),
// into files of a private folder. The copier reads them in its own order
// from a local address that only this run knows (127.0.0.1, a random path),
// each as it arrives: it is handed the bytes while they come, so that a
// segment that runs on or carries nothing is caught by the copy's bounds as
// before. The local answers are served by whoever runs the copy, between
// its other waits (AddPollFds, Serve): a stream holds no thread of its own
// for its segments, none for a connection and none for an answer.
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
    // (its stall time, agent, headers, clock and retry policy).
    SegmentReadAhead(QStringList urls, QStringList readAgain, const FetchOptions &base, const FetchSink &outer,
                     int parallel);
    // Stops everything and waits for the fetches under way to let go.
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
    int Completed() const;

    // The descriptors the server waits on, added to fds; then, after the
    // wait, Serve with the same entries (from the first one added), which
    // takes new copier connections, reads their requests and sends what
    // the resources hold. The wait should end after TimeoutMs (-1: none
    // needed), when an answer that caught up with its fetch looks again.
    void AddPollFds(std::vector<pollfd> &fds);
    void Serve(const pollfd *fds, std::size_t count);
    int TimeoutMs() const;

    // The most one resource may hold: a server cannot fill the disk ahead
    // of the copy's own bounds (a segment of a few seconds is a few MB).
    static constexpr std::int64_t MaxResourceBytes = 256 * 1024 * 1024;
    // Answers to the copier at once; it asks for one or two.
    static constexpr int MaxAnswers = 8;

private:
    struct Resource;
    struct Answer;
    class FetchSinkFor;

    // The next resources, while fewer than the connections are under way.
    void StartFetches();
    void Fetch(int index);
    void Fetched(int index, const FetchResult &result);
    // Tells the copy's thread, from the engine's, to look at its answers.
    void WakeCopy();
    // A fetch, or a wait before one, has let go of the object.
    void LetGo();
    bool Stopping() const;
    void Accept();
    // One step of an answer; false once it is over.
    bool Step(Answer &answer);
    bool ReadRequest(Answer &answer);
    bool Begin(Answer &answer);
    bool SendFile(Answer &answer);

    const QStringList m_urls;
    const QStringList m_readAgain;
    const FetchOptions m_base;
    const FetchSink &m_outer;
    const int m_parallel;
    QString m_folder;
    QString m_token;
    int m_port = 0;
    int m_listenFd = -1;
    // Readable once a resource has opened or ended since the copy's
    // thread last looked (an eventfd): the answers that wait go on at once.
    int m_wakeFd = -1;

    mutable std::mutex m_mutex;  // the resources' states, the fetches under way
    std::condition_variable m_letGo;
    std::vector<std::unique_ptr<Resource>> m_resources;
    int m_next = 0;
    int m_fetching = 0;
    // Fetches and waits that still refer to the object.
    int m_outstanding = 0;
    int m_completed = 0;
    bool m_stop = false;
    std::optional<FetchResult> m_failure;

    // The copier's connections, served by the copy's thread alone.
    std::list<Answer> m_answers;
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
