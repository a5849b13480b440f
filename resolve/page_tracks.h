#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kavio {

// A page's subtitles as its <track> elements name them: the address of
// each (http or https, resolved against the page's), its language and its
// label. Chapters, descriptions and metadata tracks are none of them.
struct PageTrack {
    QString Url;
    QString Language;
    QString Label;
};

QList<PageTrack> PageTracks(const QByteArray &page, const QString &pageUrl);

// Whether a language is among those wanted ("en,de" or "all"): "en" takes
// "en-US" too, in any letter case.
bool IsWantedLanguage(const QString &wanted, const QString &language);

}  // namespace kavio
