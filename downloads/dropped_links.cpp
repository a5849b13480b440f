/*
 * Turns dragged data and copied text into addresses and list files that the download list can
 * take. ReadDroppedLinks sorts a drop's URLs into local text files and web addresses, and turns to
 * the plain text only when the drop carries no URLs. CopiedVideoAddress judges one copied text,
 * first by the site it belongs to and then by the suffix of its path.
 */
#include "downloads/dropped_links.h"

#include "core/hand_off.h"
#include "core/web_names.h"
#include "sites/site_table.h"

#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

namespace kavio {

namespace {

bool IsTextFile(const QString &path)
{
    // isFile() comes first, so a folder or a missing path ends the test there. inherits() also
    // takes types derived from plain text.
    return QFileInfo(path).isFile()
           && QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("text/plain"));
}

}  // namespace

DroppedLinks ReadDroppedLinks(const QMimeData &data)
{
    DroppedLinks links;
    if (data.hasUrls()) {
        for (const QUrl &url : data.urls()) {
            if (url.isLocalFile() && IsTextFile(url.toLocalFile()))
                links.ListFiles << url.toLocalFile();
            else if (IsWebUrl(url))
                links.Addresses << url.toString(QUrl::FullyEncoded);
        }
        return links;
    }
    // Text is taken line by line, as a list file would be; what is not a web
    // address (a title, a sentence around the link) is left out.
    static const QRegularExpression lineEnds(QStringLiteral("[\r\n]+"));
    for (const QString &line : data.text().split(lineEnds, Qt::SkipEmptyParts)) {
        const QString address = line.trimmed();
        if (IsWebUrl(QUrl(address, QUrl::StrictMode)))
            links.Addresses << address;
    }
    return links;
}

QString CopiedVideoAddress(const QString &text)
{
    static const QStringList videoSuffixes{
        QStringLiteral("flv"), QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("webm"),
        QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("wmv"), QStringLiteral("mkv"),
        QStringLiteral("3gp"), QStringLiteral("m3u8"), QStringLiteral("mpd")};
    const QString address = text.trimmed();
    if (!IsHandOffAddress(address))
        return {};
    if (GetSiteId(address) != NoSite)
        return address;
    // The suffix is read from the URL's path alone, so a query does not hide it: /clip.MP4?t=5
    // gives mp4.
    const QString suffix = QFileInfo(QUrl(address).path()).suffix().toLower();
    return videoSuffixes.contains(suffix) ? address : QString();
}

}  // namespace kavio
