#include "resolve/direct_video.h"

#include "core/content_sniff.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>

namespace kavio {

namespace {

// The extension of the address's path, lower-cased, without the dot; empty
// when its last segment has none.
QString PathExtension(const QString &url)
{
    const QString path = QUrl(url).path();
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? last.mid(dot + 1).toLower() : QString();
}

// Extensions of video and sound files that an address may end in.
bool IsMediaExtension(const QString &extension)
{
    static const QStringList kKnown{
        QStringLiteral("flv"), QStringLiteral("f4v"), QStringLiteral("mp4"),  QStringLiteral("m4v"),
        QStringLiteral("mov"), QStringLiteral("webm"), QStringLiteral("mkv"), QStringLiteral("avi"),
        QStringLiteral("wmv"), QStringLiteral("asf"), QStringLiteral("mpg"),  QStringLiteral("mpeg"),
        QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("3gp"), QStringLiteral("ogv"),
        QStringLiteral("ogg"), QStringLiteral("m4a"), QStringLiteral("mp3"),  QStringLiteral("wav"),
    };
    return kKnown.contains(extension);
}

// The media type without its parameters, lower-cased.
QByteArray MediaType(QByteArrayView contentType)
{
    QByteArray type = contentType.toByteArray();
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

bool IsWebmHeader(QByteArrayView leading)
{
    // The EBML header names its document type near the start: "webm" or "matroska".
    return leading.first(std::min<qsizetype>(leading.size(), 64)).toByteArray().contains("webm");
}

}  // namespace

VideoKind KindOfExtension(const QString &extension)
{
    // An .m4v file is an MP4 file by another name.
    const QString ext = extension.toLower() == QLatin1StringView("m4v") ? QStringLiteral("mp4") : extension.toLower();
    for (int format = 0; format < FormatOther; ++format) {
        if (ext == QLatin1StringView(VideoExtensions[format] + 1))
            return {VideoFormat(format), QLatin1Char('.') + ext};
    }
    const bool plain = !ext.isEmpty() && ext.size() <= 5 &&
                       std::all_of(ext.begin(), ext.end(), [](QChar c) {
                           return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
                       });
    if (!plain)
        return {FormatFlv, QStringLiteral(".flv")};
    return {FormatOther, QLatin1Char('.') + ext};
}

std::optional<VideoKind> DirectVideoKind(QByteArrayView contentType, const QString &url, QByteArrayView leading)
{
    const ContentKind content = SniffContent(leading);
    if (IsTextContent(content))
        return std::nullopt;
    const QString extension = PathExtension(url);
    if (content == ContentKind::Unknown) {
        const QByteArray type = MediaType(contentType);
        // An answer without a type is binary data to HTTP (RFC 9110 8.3),
        // so it counts as application/octet-stream.
        const bool binary = type.isEmpty() || type == "application/octet-stream";
        const bool video = type.startsWith("video/") || (binary && IsMediaExtension(extension));
        if (!video)
            return std::nullopt;
    }
    switch (content) {
    case ContentKind::Flv: return VideoKind{FormatFlv, QStringLiteral(".flv")};
    case ContentKind::Mp4:
        if (extension == QLatin1StringView("mov"))
            return VideoKind{FormatMov, QStringLiteral(".mov")};
        if (extension == QLatin1StringView("m4a"))
            return VideoKind{FormatM4a, QStringLiteral(".m4a")};
        return VideoKind{FormatMp4, QStringLiteral(".mp4")};
    case ContentKind::Matroska:
        return IsWebmHeader(leading) ? VideoKind{FormatWebm, QStringLiteral(".webm")}
                                     : VideoKind{FormatMkv, QStringLiteral(".mkv")};
    case ContentKind::Avi: return VideoKind{FormatAvi, QStringLiteral(".avi")};
    case ContentKind::Asf: return VideoKind{FormatWmv, QStringLiteral(".wmv")};
    case ContentKind::Mp3: return VideoKind{FormatMp3, QStringLiteral(".mp3")};
    default: break;
    }
    return KindOfExtension(extension);
}

}  // namespace kavio
