#pragma once

#include <QString>

namespace kavio {

// The hosts behind the addresses the rules build. Only the hosts are
// configurable; each rule fixes its own path. The defaults are the sites' own
// hosts.
struct RuleHosts {
    QString YouTube = QStringLiteral("www.youtube.com");
    QString MySpaceMedia = QStringLiteral("content.movies.myspace.com");
    QString BreakMedia = QStringLiteral("media1.break.com");
    QString Metacafe = QStringLiteral("www.metacafe.com");
    QString StupidVideos = QStringLiteral("www.stupidvideos.com");
    QString BroadCasterVideo = QStringLiteral("video.broadcaster.com");
    QString GodTube = QStringLiteral("www.godtube.com");
    QString PeekVid = QStringLiteral("www.peekvid.com");
    QString VideoRigolo = QStringLiteral("www.videorigolo.com");
};

}  // namespace kavio
