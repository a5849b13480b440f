#pragma once

// Reading a recorded DASH presentation into the tracks Kavio fetches and
// joins itself: in each period the best video (the highest bandwidth within
// the height asked for) and the best audio, each an adaptation set and a
// representation of it (ids may repeat across sets), and their pieces in
// order, however the manifest names them: a SegmentTemplate ($Number$,
// $Time$, $Bandwidth$, $RepresentationID$, with widths; a fixed duration or
// a SegmentTimeline, with repeats up to the period's end), a SegmentList
// (initialisation sections and byte ranges included), or one file a track
// (SegmentBase, or a BaseURL alone). BaseURL at every level, absolute or
// relative. Numbers may be written as decimals or with exponents; every
// sum and product is checked. Pure text work; nothing here fetches.

#include "streams/stream_playlist.h"

#include <QStringView>
#include <QUrl>

namespace kavio {

// True when the text is an MPD document.
bool IsDashManifest(QStringView text);

// The periods' tracks joined: a later period's track continues the first's
// when it has the same initialisation section (or none). A presentation of
// several periods whose tracks change form cannot be joined and says so.
Reading<StreamTracks> ReadDashTracks(QStringView manifest, const QUrl &base, int maxHeight = 0);

// The cause of periods that cannot be joined into one track each.
QString UnjoinablePeriodsText();

}  // namespace kavio
