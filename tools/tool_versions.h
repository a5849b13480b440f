#pragma once

#include <QDate>
#include <QString>
#include <QStringView>

namespace kavio {

// What the versions of the programs Kavio runs say: a yt-dlp version is the
// date of its release ("2025.11.12", a nightly's with its build after it:
// "2025.11.12.232934"), which tells its age and what it can be asked.

// The release date a yt-dlp version names; a null date for anything else.
QDate YtdlpReleaseDate(QStringView version);
// A version as yt-dlp prints it, nothing more.
bool IsYtdlpVersion(QStringView version);
// yt-dlp learnt --js-runtimes in its release of 2025.11.12; an older one
// (Debian 12's 2023.03.04) refuses the whole command for it.
bool TakesJsRuntimes(QStringView ytdlpVersion);

// The age of a release in words, as of today: "3 days old", "2 months old",
// "3 years old"; "released today" on its day; empty for a null date or a
// day still to come.
QString AgeWords(QDate released, QDate today);
// A copy older than this is named in every failure of its.
inline constexpr int OldYtdlpDays = 60;

// Compares versions by their numbers in order ("20.20.2" > "20.9"; "2023-12-09"
// as 2023, 12, 9): negative, zero or positive.
int CompareVersions(QStringView a, QStringView b);

}  // namespace kavio
