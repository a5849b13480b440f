#pragma once

// Reading streaming playlists: just enough of HLS and DASH to choose what
// the stream copier takes (the best variant and its audio), to refuse a live
// stream, to know the total duration that progress and the copy's length
// are measured against, and to write the copies of the playlists the copier
// reads instead of fetching them again. Pure text work; nothing here fetches.

#include "core/web_names.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace kavio {

// --- HLS ---------------------------------------------------------------------

// True when the text is an HLS playlist (it begins with #EXTM3U).
bool IsHlsPlaylist(QStringView text);

// True when the playlist lists variants (a master playlist).
bool IsHlsMaster(QStringView text);

// What a master playlist offers at its best: the variant with the highest
// bandwidth (the first of equals) and the playlist of its audio rendition
// when the audio comes separately. Addresses are resolved against base.
struct HlsChoice {
    QUrl Video;
    QUrl Audio;  // empty when the variant carries its own audio
    std::int64_t Bandwidth = 0;
};
std::optional<HlsChoice> ChooseHlsVariant(QStringView master, const QUrl &base);

// A media playlist: its length and whether it is complete (an end tag).
struct HlsMedia {
    double TotalSeconds = 0;
    bool Ended = false;
};
HlsMedia ReadHlsMedia(QStringView text);

// A media playlist as the copier is to read it from a copy, where no
// address can be resolved against the playlist's own: every address in it
// (each segment's line and the URI of every tag: keys, initialisation
// sections) made absolute against base. Nothing when one of them is not on
// the web (http or https with a host): a copy never names a file.
std::optional<QString> HlsPlaylistForCopier(QStringView media, const QUrl &base);


// --- DASH --------------------------------------------------------------------

struct DashRepresentation {
    QString Id;
    std::int64_t Bandwidth = 0;
};

// A manifest: whether it is live (type="dynamic"), its length (0 when it does
// not say) and the representations chosen: the video and the audio with the
// highest bandwidth (the first of equals).
struct DashChoice {
    bool Live = false;
    double TotalSeconds = 0;
    std::optional<DashRepresentation> Video;
    std::optional<DashRepresentation> Audio;
};
// nullopt when the text is no MPD document.
std::optional<DashChoice> ReadDashManifest(QStringView text);

// The manifest as the copier is to read it from a copy: the BaseURL at its
// top made absolute against base, or, when it has none, one added that
// names base's folder, so that every address in it resolves as it would
// have on the web. Nothing when the text is no MPD document or its BaseURL
// is not on the web.
std::optional<QString> DashManifestForCopier(QStringView manifest, const QUrl &base);

// An ISO 8601 duration ("PT1M2.5S", "P1DT2H") in seconds; nullopt when the
// text is none.
std::optional<double> ParseIsoDuration(QStringView text);

}  // namespace kavio
