// Feeds arbitrary bytes to the reader of yt-dlp's answers, which come from
// a child that reads hostile pages. Beyond the sanitizers it checks what
// every caller relies on: a video's answer names only addresses of the web,
// its sizes are counts a sum can take, its headers cannot split a request,
// and a playlist's entries are web addresses.

#include "core/counts.h"
#include "resolve/ytdlp.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace kavio;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool IsWeb(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    QString problem;
    const std::optional<YtdlpAnswer> answer = ReadYtdlpAnswer(json, &problem);
    if (!answer) {
        Check(!problem.isEmpty());
        return 0;
    }
    if (answer->Playlist) {
        Check(!answer->Entries.isEmpty());
        for (const YtdlpEntry &entry : answer->Entries)
            Check(IsWeb(entry.Url));
        return 0;
    }
    Check(!answer->Formats.isEmpty());
    for (const YtdlpFormat &format : answer->Formats) {
        Check(!format.Url.isEmpty() && IsWeb(format.Url));
        Check(format.Size >= 0 && format.Size <= MaxByteCount);
        for (const QByteArray &line : format.Headers)
            Check(!line.contains('\r') && !line.contains('\n') && !line.contains('\0'));
    }
    (void)answer->IsPlainFile();
    return 0;
}
