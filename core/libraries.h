#pragma once

#include <QList>
#include <QString>

namespace kavio {

// The libraries and programs Kavio is built on, with their licences, as the
// About box names them: Qt and libcurl linked into Kavio (with the versions
// it runs with), GStreamer under Qt Multimedia, FFmpeg and yt-dlp run as
// programs of their own.
struct BuiltOn {
    QString Name;
    QString Version;  // empty where Kavio cannot tell without running it
    QString Licence;
    QString Role;
};
QList<BuiltOn> BuiltOnLibraries();

}  // namespace kavio
