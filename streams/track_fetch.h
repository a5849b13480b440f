#pragma once

#include "streams/stream_playlist.h"
#include "transfer/fetch.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kavio {

// Every track of a stream fetched and joined by Kavio, one file a track in
// the stream's own folder: the pieces of all tracks are asked for by their
// place in time (an audio track never waits behind the whole video), as
// jobs of the transfer engine, as many at a time as the download's
// connections, each into a file of its own; the stream's thread appends
// each track's pieces to the track's file in their order as they come
// (decrypting those under an AES-128 key), so that pieces fetched out of
// order never wait long on disk. What each track holds is written beside
// the files after every piece (its pieces and bytes, and what the pieces
// were), so that a later start, in the same run or after a restart, takes
// the complete leading pieces of every track up again and fetches the rest,
// as long as the stream names the same pieces; otherwise it starts anew.
//
// A piece whose fetch breaks off or cannot connect is fetched again from
// its start, after the retry policy's waits; any other failure fails the
// stream with its cause ("segment 3 of 200 of the audio: server error
// 404"). A piece may hold at most MaxPieceBytes (a whole-file track as
// much as its server says).
class TrackFetch {
public:
    TrackFetch(StreamTracks tracks, const FetchOptions &base, const FetchSink &outer, int parallel);
    // Stops everything and waits for the fetches under way to let go.
    ~TrackFetch();
    TrackFetch(const TrackFetch &) = delete;
    TrackFetch &operator=(const TrackFetch &) = delete;

    // Fetches until every track is whole (Completed), a stop (Stopped) or
    // a failure, on the calling thread; received is told the bytes the
    // tracks hold whenever they grow. folder is made when it is missing.
    FetchResult Run(const QString &folder, const std::function<void(std::int64_t received, double share)> &progress);

    // The file of a track, once Run has begun.
    QString TrackFile(int track) const;
    // What names the pieces: the same for the same stream.
    QByteArray Signature() const;

    // The most one piece may hold: a server cannot fill the disk ahead of
    // the copy's bounds (a segment of a few seconds is a few MB).
    static constexpr std::int64_t MaxPieceBytes = 256 * 1024 * 1024;
    // How many pieces past the first one a track still waits for may be
    // asked for, for each connection: bounds what waits on disk.
    static constexpr int AheadPerConnection = 4;

private:
    struct Piece;
    class PieceSink;

    bool TakeUp();
    bool WriteState();
    std::optional<FetchResult> FetchKeys();
    void StartFetches();
    void Fetch(std::size_t order);
    void Fetched(std::size_t order, const FetchResult &result);
    void LetGo();
    bool Stopping() const;
    // Appends what has come in order; a failure to write, or nullopt.
    std::optional<FetchResult> Append();
    FetchResult Failure(const FetchResult &result, const Piece &piece) const;

    const StreamTracks m_tracks;
    const FetchOptions m_base;
    const FetchSink &m_outer;
    const int m_parallel;
    QString m_folder;
    std::vector<QByteArray> m_keys;

    // Per track: the pieces appended and the bytes the file holds.
    std::vector<int> m_appended;
    std::vector<std::int64_t> m_bytes;
    std::vector<int> m_trackFds;

    mutable std::mutex m_mutex;  // the pieces' states, the fetches under way
    std::condition_variable m_changed;
    // The pieces still to append, by their place in time.
    std::vector<std::unique_ptr<Piece>> m_order;
    // Each track's pieces by their index: their place in m_order.
    std::vector<std::vector<std::size_t>> m_orderOf;
    std::size_t m_next = 0;
    // The first piece in time not yet appended (all before it are).
    std::size_t m_firstMissing = 0;
    int m_fetching = 0;
    int m_outstanding = 0;
    bool m_stop = false;
    std::optional<FetchResult> m_failure;
};

// AES-128 in CBC mode with PKCS#7 padding undone; nullopt for data that is
// no such cipher text under that key.
std::optional<QByteArray> DecryptAes128(const QByteArray &data, const QByteArray &key, const QByteArray &iv);

}  // namespace kavio
