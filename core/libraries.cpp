/*
 * Builds the list afresh at each call from fixed words, asking just Qt and libcurl for their
 * versions at run time; the other entries leave Version empty.
 */
#include "core/libraries.h"

#include <QtGlobal>

#include <curl/curl.h>

namespace kavio {

QList<BuiltOn> BuiltOnLibraries()
{
    // Asked of the library in use, not taken from the headers Kavio was built with. A null answer
    // leaves the version empty rather than failing.
    const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
    return {
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL 3"),
         QStringLiteral("the windows, the player")},
        {QStringLiteral("libcurl"), curl ? QString::fromLatin1(curl->version) : QString(),
         QStringLiteral("curl licence, MIT style"), QStringLiteral("every download")},
        {QStringLiteral("GStreamer"), {}, QStringLiteral("LGPL 2.1 or later"), QStringLiteral("playback")},
        // Debian builds it with its GPL parts.
        {QStringLiteral("FFmpeg"), {}, QStringLiteral("GPL 2 or later"),
         QStringLiteral("the converter and stream copies, run as a program")},
        {QStringLiteral("yt-dlp"), {}, QStringLiteral("Unlicense, public domain"),
         QStringLiteral("pages no rule of Kavio's reads, run as a program")},
    };
}

}  // namespace kavio
