#pragma once

// The segments of a recorded DASH presentation, listed out: what Kavio
// fetches ahead of the stream copier, and the manifest the copier reads
// them by. Pure text work; nothing here fetches.

#include "streams/stream_playlist.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace kavio {

// A segment's place on its representation's time line, as the manifest's
// SegmentTimeline gives it (t, d, r).
struct DashTimelineEntry {
    std::int64_t Start = 0;
    std::int64_t Duration = 0;
    std::int64_t Repeat = 0;
};

// One chosen representation: what the copier is told of it, its
// initialisation section and its media segments, every address absolute,
// and its time line (a fixed Duration, or Timeline) in Timescale units.
struct DashTrack {
    QString Kind;  // "video" or "audio"
    QString Id;
    std::int64_t Bandwidth = 0;
    QString MimeType;
    QString Codecs;
    QString Width;
    QString Height;
    QString FrameRate;
    QString AudioSamplingRate;
    QString Initialization;
    QStringList Media;
    std::int64_t Timescale = 1;
    std::int64_t Duration = 0;
    std::int64_t PresentationTimeOffset = 0;
    QList<DashTimelineEntry> Timeline;
};

struct DashListing {
    double TotalSeconds = 0;
    QList<DashTrack> Tracks;

    // Every address, each once: each track's initialisation section, then
    // its segments.
    QStringList Urls() const;
    // The initialisation sections, which the copier may read again.
    QStringList InitializationUrls() const;
};

// The chosen representations' segments of a manifest of one period whose
// segments are named by a SegmentTemplate ($RepresentationID$, $Number$,
// $Time$, $Bandwidth$, with widths) or listed by a SegmentList, every
// address on the web (against base and the manifest's BaseURLs). Nothing
// for what is beyond that (several periods, a single indexed file, byte
// ranges, more than MaxSegments segments): the copier then reads the
// manifest itself.
std::optional<DashListing> ListDashSegments(QStringView manifest, const QUrl &base, const DashChoice &choice);

// A manifest the copier reads the listing by: one period, each track in an
// adaptation set of its own, its segments listed at the addresses local
// gives for each web address.
QString DashManifestForListing(const DashListing &listing, const std::function<QString(const QString &)> &local);

// The most segments a listing holds (hours of a stream of two-second segments).
inline constexpr int MaxDashSegments = 20000;

}  // namespace kavio
