// The libFuzzer target of the stream readers: any text read as an HLS
// master and media playlist and as a DASH manifest. Whatever comes in,
// the readers end, every piece they give is on the web with a sane range
// and time, and a refusal has its cause.

#include "streams/dash_segments.h"
#include "streams/stream_playlist.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace kavio;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckTracks(const StreamTracks &tracks)
{
    Check(std::isfinite(tracks.TotalSeconds) && tracks.TotalSeconds > 0 && tracks.TotalSeconds <= MaxStreamSeconds);
    Check(!tracks.Tracks.isEmpty());
    for (const StreamTrack &track : tracks.Tracks) {
        Check(!track.Pieces.isEmpty() && track.Pieces.size() <= MaxStreamSegments + 1);
        for (const StreamPiece &p : track.Pieces) {
            Check(IsWebUrl(QUrl(p.Url)));
            Check(p.First >= 0 && p.Length >= 0 && p.First <= INT64_MAX - p.Length);
            Check(std::isfinite(p.Start));
            Check(p.Key < int(tracks.Keys.size()) && (p.Key < 0 || p.Iv.size() == 16));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl base(QStringLiteral("http://media.test/a/master.m3u8"));

    if (const auto choice = ChooseHlsVariant(text, base, 720))
        Check(choice->Bandwidth >= 0);
    StreamTracks hls;
    double seconds = 0;
    const Reading<StreamTrack> track = ReadHlsTrack(text, base, QStringLiteral("video"), hls.Keys, seconds);
    Check(track.Value.has_value() != !track.Cause.isEmpty());
    if (track.Value) {
        hls.Tracks << *track.Value;
        hls.TotalSeconds = seconds;
        CheckTracks(hls);
    }

    const Reading<StreamTracks> dash = ReadDashTracks(text, base, 1080);
    Check(dash.Value.has_value() != !dash.Cause.isEmpty());
    if (dash.Value)
        CheckTracks(*dash.Value);
    return 0;
}
