#pragma once

#include "streams/dash_segments.h"
#include "transfer/fetch.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

namespace kavio {

class HttpTransfer;

// Fetches an HLS or DASH stream into an MP4 file, on the fetching thread.
// The playlists are read here, once: to choose the best variant and its
// audio, to refuse a live stream and to learn the total duration. The
// copying itself is the system's ffmpeg, run as a child process that dies
// with Kavio and takes the chosen streams into the MP4 without re-encoding.
// It reads the playlists Kavio read, not the server's again: the first from
// its standard input, an HLS variant's separate audio from a private file,
// every address in them made absolute and checked to be on the web. So a
// server cannot show Kavio a recorded video and the copier a live one, and
// the copier fetches each listed segment once. The price: ffmpeg takes the
// user agent and cookies of a playlist it fetched itself only, so segments
// go with its own user agent and no cookie. It may fetch over the web only
// (no file, no other protocol) and through the proxy the environment gives.
//
// The copy is bounded by the playlist: it fails when its output runs past
// the playlist's duration by more than the margin (a tenth and three
// seconds), when it makes no progress for the stall time, and it counts as
// whole only when its length is the playlist's within that margin.
//
// A recorded HLS stream's segments, keys and initialisation sections, and
// the segments of a recorded DASH presentation whose manifest names or
// lists them (streams/dash_segments), are fetched by Kavio, as many at a time
// as the fetch's ConnectionsPerDownload, ahead of the copier, which reads them from a
// local address as they come (streams/segment_read_ahead): a stream's many
// small answers no longer wait for each other, and the copier reads nothing
// from the web. A DASH copier is then given a manifest of the chosen
// representations alone, their segments listed. HLS that names parts of
// files, and DASH beyond that (several periods, one indexed file), are
// fetched by the copier itself.
//
// Seen from its caller it is one more fetcher: the start once the copier
// runs, the counts with a total estimated from the time done against the
// duration (so the percentage follows the time), and a result. Playlists
// are fetched by the HTTP transfer it is given, so they share its
// connections and its rules. A stop ends the copier within a second and
// leaves the partial file.
class StreamTransfer final : public Fetcher {
public:
    explicit StreamTransfer(HttpTransfer &playlists);

    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    // The copier is looked at every tenth of a second; a playlist fetch is
    // woken by the HTTP transfer's own Wake.
    void Wake() override {}

    // Causes of failures of its own, beside the failure codes.
    static QString LiveStreamText();
    static QString UnreadablePlaylistText();
    static QString OffWebAddressText();
    static QString CopierMissingText();
    static QString OverrunText(double totalSeconds);
    static QString WrongLengthText(double copySeconds, double totalSeconds);
    static QString NoProgressText(int seconds);

    // How far a copy's length may be from the playlist's, in microseconds.
    static std::int64_t LengthMarginUs(double totalSeconds);

private:
    struct Plan {
        bool hls = true;
        QString playlist;     // the copy of the first playlist: the copier's standard input
        QString audio;        // the copy of an HLS variant's separate audio playlist; empty when none
        QUrl address;         // where the first playlist came from
        QStringList maps;     // the copier's -map arguments
        double totalSeconds = 0;
        std::optional<DashListing> dash;  // a DASH presentation's segments, listed out
    };
    struct Text {
        QString body;
        QUrl address;  // after redirects
    };
    // How the stream is going: a playlist, a plan, or the result that ends it.
    template <typename T>
    using Step = std::variant<T, FetchResult>;

    Step<Text> FetchText(const QString &url);
    Step<Plan> PlanHls(const Text &playlist);
    Step<Plan> PlanDash(const Text &manifest);
    FetchResult RunCopier(Plan plan);
    QStringList CopierArguments(const Plan &plan, const QString &audioFile, bool readAhead) const;
    bool ShouldStop() const { return m_sink->Stop() != FetchSink::StopRequest::None; }

    HttpTransfer &m_playlists;
    // The fetch under way.
    const FetchOptions *m_options = nullptr;
    FetchSink *m_sink = nullptr;
};

// The last meaningful line of the copier's messages, without the
// "[component @ 0x...] " that leads many of them.
QString CopierMessage(QStringView line);

// The HTTP status a copier message tells of ("HTTP error 404 Not Found",
// "Server returned 403 Forbidden ..."), 0 when none.
int HttpStatusInCopierMessage(QStringView line);

}  // namespace kavio
