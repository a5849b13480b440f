#pragma once

// The text work of the site rules: page text in, video address (or the reason
// there is none) out. Nothing here touches the network or a file, so every
// rule can be tried on a page held in memory.
//
// Positions are 1-based and every search is case-sensitive and finds the
// first occurrence. A scan whose start lies outside the text collects nothing,
// so no page, however it is cut, makes a scan read past either end.

#include "core/download_item.h"
#include "core/web_names.h"
#include "resolve/rule_hosts.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace kavio {

// --- File names and page text -----------------------------------------------


// Single-byte page bytes as lines (ended by CR, LF or CR LF) joined again with
// CR LF after every line, the last one included.
QString PageTextFromBytes(const QByteArray &bytes);

// --- Scans -------------------------------------------------------------------

// Characters of text from start backwards, stopping before the first
// apostrophe, equals sign, double quote or semicolon, or at the start.
QString ScanBack(QStringView text, qsizetype start);

// The same with the one stop character stop.
QString ScanBackTo(QStringView text, qsizetype start, QChar stop);

// Characters of text from start forwards up to, not including, the first stop
// (or the end); then the first "amp;" of the result is removed, so an escaped
// ampersand reads as a plain one.
QString ScanForwardTo(QStringView text, qsizetype start, QChar stop);

// --- Results -----------------------------------------------------------------

// What a rule cut from a page. nullopt: the marker is missing. An empty text:
// the marker is there but nothing follows it, and nothing is fetched.
// Otherwise the address to fetch, every transformation applied.
using Cut = std::optional<QString>;

// A video found by its file extension.
struct ExtensionCut {
    QString Address;                    // never empty
    std::optional<VideoFormat> Format;  // written to the item when set
    QString NewExtension;               // the video file's new extension; empty keeps it
};

// --- One-page rules ----------------------------------------------------------

Cut CutYouTube(QStringView text, const RuleHosts &hosts);
Cut CutDailyMotion(QStringView text);
Cut CutBlipTv(QStringView text);
Cut CutIFilm(QStringView text);
Cut CutGrouper(QStringView text);
Cut CutMilkAndCookies(QStringView text);
Cut CutFugly(QStringView text);
Cut CutJubito(QStringView text);
Cut CutSnotr(QStringView text);
Cut CutStopDesi(QStringView text);

// The flv marker, or else the first ".wmv" (Format WMV, renamed); nullopt when
// neither is there.
std::optional<ExtensionCut> CutPutFile(QStringView text);

struct BreakCut {
    bool FileNameFound = false;
    bool FolderFound = false;
    QString Address;  // set only when both were found
};
BreakCut CutBreak(QStringView text, const RuleHosts &hosts);

// The player configuration address of a JibJab page address; nullopt when the
// address is not a "view/" page and is itself the video.
std::optional<QString> JibJabConfigUrl(QStringView pageUrl);
Cut CutJibJab(QStringView text);

struct MySpaceCut {
    bool IdTooShort = false;  // an id the address scheme cannot be built from
    QString Address;          // empty: no video id, nothing to do
};
MySpaceCut MySpaceVideoUrl(QStringView pageUrl, const RuleHosts &hosts);

// The address of the real video page on a relay page.
Cut CutRelay(QStringView text);

// The file address the relay's own video service takes.
QString GoogleFileUrl(QStringView pageUrl);

// --- Extension search --------------------------------------------------------

// Each returns nullopt when none of its extensions (or markers) occurs.
std::optional<ExtensionCut> CutGeneric(QStringView text);

// Whether an address the generic search cut out can be fetched as the
// page's video: an absolute http or https address whose host stands as it
// is written, a name (a letter in its last label) or an IPv4 address in
// full, never a number that a client would make a host of ("3.0" for
// 3.0.0.0) or text that is no host.
bool IsFetchableCut(const QString &address);
// The page's own link that the cut ends: from the last http:// or https://
// before it in the same run of address characters to its end; nullopt when
// the page has none there.
std::optional<QString> LinkEndingWith(QStringView text, const QString &cut);
std::optional<ExtensionCut> CutStupidVideos(QStringView text, const RuleHosts &hosts);
std::optional<ExtensionCut> CutRevision3(QStringView text);
std::optional<ExtensionCut> CutImeem(QStringView text);
std::optional<ExtensionCut> CutBroadCaster(QStringView text, const RuleHosts &hosts);
// Address empty when "video=" is followed by nothing.
std::optional<ExtensionCut> CutGodTube(QStringView text, const RuleHosts &hosts);
std::optional<ExtensionCut> CutBolt(QStringView text);
std::optional<ExtensionCut> CutVideoRigolo(QStringView text, const RuleHosts &hosts);

// --- Two-page rules ----------------------------------------------------------

Cut CutMetacafeItemId(QStringView text);
Cut CutClips4UsItemId(QStringView text);
QString MetacafePlayerUrl(QStringView itemId, const RuleHosts &hosts);
Cut CutMetacafePlayer(QStringView text);

Cut CutDiscloseTvConfig(QStringView text);
Cut CutDiscloseTvVideo(QStringView text);

Cut CutLiveVideoSecondUrl(QStringView text);
Cut CutLiveVideoVideo(QStringView text);

Cut CutVidiLifeSecondUrl(QStringView text);
Cut CutVidiLifeVideo(QStringView text);

Cut CutShoutFileConfig(QStringView text);
Cut CutShoutFileVideo(QStringView text);

// The page address rebuilt on the site's own host from its video number;
// unchanged when the number is blank.
QString PeekVidPageUrl(QStringView pageUrl, const RuleHosts &hosts);
Cut CutPeekVid(QStringView text);

}  // namespace kavio
