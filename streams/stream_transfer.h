#pragma once

#include "streams/stream_playlist.h"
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
// audio (or the best representations of a manifest), to refuse a live
// stream and to learn the total duration. Every chosen track (video, audio;
// one for a stream whose video carries its sound) is then fetched and
// joined by Kavio itself (streams/track_fetch.h): its pieces through the
// transfer engine, as many at a time as the fetch's ConnectionsPerDownload,
// all tracks by their place in time, AES-128 undone by Kavio, each track
// into one file in the stream's folder beside the video
// (StreamTracksFolderOf). The system's ffmpeg, a child process that dies
// with Kavio, then only merges the tracks' files into the MP4 without
// re-encoding; it opens those local files and nothing else, and writes
// under a name of its own beside the video, which takes the video's name
// only once it is whole. A stop keeps the folder, whose complete leading
// pieces a later start of the same stream takes up.
//
// The copy is bounded by the playlist: the merge fails when its output runs
// past the playlist's duration by more than the margin (a tenth and three
// seconds), when it makes no progress for the stall time, and the video
// counts as whole only when its length is the playlist's within that margin.
//
// Seen from its caller it is one more fetcher: the start once the tracks'
// fetch begins, the counts with a total estimated from the share of pieces
// in, and a result. Playlists are fetched by the HTTP transfer it is given,
// so they share its connections and its rules.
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
    static QString CannotMergeText(const QString &message);

    // How far a copy's length may be from the playlist's, in microseconds.
    static std::int64_t LengthMarginUs(double totalSeconds);

private:
    struct Plan {
        StreamTracks tracks;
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
    FetchResult FetchTracks(const Plan &plan);
    FetchResult Merge(const Plan &plan, const QStringList &files);
    QStringList MergerArguments(const Plan &plan, const QStringList &files, const QString &output) const;
    bool ShouldStop() const { return m_sink->Stop() != FetchSink::StopRequest::None; }

    HttpTransfer &m_playlists;
    // The fetch under way.
    const FetchOptions *m_options = nullptr;
    FetchSink *m_sink = nullptr;
};

// Where a stream's tracks are joined while it is fetched: beside the video,
// under its name.
QString StreamTracksFolderOf(const QString &fileName);

// The last meaningful line of the copier's messages, without the
// "[component @ 0x...] " that leads many of them.
QString CopierMessage(QStringView line);

}  // namespace kavio
