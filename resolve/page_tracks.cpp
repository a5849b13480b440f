/*
 * Reads subtitle tracks out of a page with regular expressions and matches language codes against
 * a wish list. PageTracks cuts out the track tags and lets Attribute read each tag's fields;
 * IsWantedLanguage works on its own and needs just two strings.
 */
#include "resolve/page_tracks.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace kavio {

namespace {

// Bounds the list a page can produce; tracks that were passed over do not count towards it.
constexpr int kMostTracks = 32;

QString Attribute(const QString &tag, const char *name)
{
    // The leading space keeps data-src from matching src. At most one of the three groups captures
    // text, so joining them gives the value whichever quoting was used.
    const QRegularExpression attribute(
        QStringLiteral("\\s%1\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))").arg(QLatin1String(name)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = attribute.match(tag);
    QString value = match.captured(1) + match.captured(2) + match.captured(3);
    return value.replace(QStringLiteral("&amp;"), QStringLiteral("&")).trimmed();
}

}  // namespace

QList<PageTrack> PageTracks(const QByteArray &page, const QString &pageUrl)
{
    static const QRegularExpression track(QStringLiteral("<track\\s[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(page);
    const QUrl base(pageUrl);
    QList<PageTrack> tracks;
    for (const QRegularExpressionMatch &match : track.globalMatch(text)) {
        const QString tag = match.captured(0);
        const QString kind = Attribute(tag, "kind").toLower();
        // A track without a kind is kept, since HTML treats it as subtitles.
        if (!kind.isEmpty() && kind != QLatin1String("subtitles") && kind != QLatin1String("captions"))
            continue;
        const QUrl url = base.resolved(QUrl(Attribute(tag, "src")));
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            continue;
        tracks << PageTrack{url.toString(), Attribute(tag, "srclang"), Attribute(tag, "label")};
        if (tracks.size() >= kMostTracks)
            break;
    }
    return tracks;
}

bool IsWantedLanguage(const QString &wanted, const QString &language)
{
    if (wanted.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return true;
    // A track without a language can be matched by "all" alone.
    if (language.isEmpty())
        return false;
    for (const QString &code : wanted.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The added hyphen makes "en" take "en-US" but not "enm".
        if (language.compare(code, Qt::CaseInsensitive) == 0 ||
            language.startsWith(code + QLatin1Char('-'), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace kavio
