#pragma once

// Reading streaming playlists: just enough of HLS and DASH to choose what
// the stream copier takes (the best variant and its audio), to refuse a live
// stream and to know the total duration that progress is measured against.
// Pure text work; nothing here fetches.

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

// An ISO 8601 duration ("PT1M2.5S", "P1DT2H") in seconds; nullopt when the
// text is none.
std::optional<double> ParseIsoDuration(QStringView text);

}  // namespace kavio
