#include "resolve/site_rules.h"

#include "resolve/page_cuts.h"
#include "resolve/page_media_search.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace kavio {

namespace {

// What a rule reports at one of its failures; nullopt reports nothing.
using Report = std::optional<DownloadResult>;
constexpr Report kCannotExtract = drCannotExtract;
constexpr Report kSilent = std::nullopt;

// One rule run: strings the download's fetches and the page cuts together.
class RuleRun {
public:
    RuleRun(RuleContext &download, const RuleHosts &hosts) : m_download(download), m_hosts(hosts) {}

    // Runs the rule of the address's site.
    void Dispatch(QStringView url);

private:
    struct Record;
    static const Record Rules[];
    static const Record *RecordOf(SiteRule rule);
    // The rule of the real video page a relay page named.
    void DispatchRelayTarget();

    // Fetches the page at url (in memory) and gives its text; nullopt, with
    // fetchFailed reported, ends the rule.
    std::optional<QString> FetchPage(const QString &url, Report fetchFailed);
    void FetchVideo(const QString &url);
    void Raise(Report report);
    void Apply(const ExtensionCut &cut);

    // A single page cut after a marker.
    template <typename Cutter>
    void OnePage(Cutter cutter, Report markerMissing);
    // A page searched for a video file extension; nothing is reported when none is there.
    template <typename Cutter>
    void ExtensionSearch(Cutter cutter);

    void YouTube() { OnePage([this](QStringView t) { return CutYouTube(t, m_hosts); }, kCannotExtract); }
    void DailyMotion() { OnePage(CutDailyMotion, kCannotExtract); }
    void BlipTv() { OnePage(CutBlipTv, kCannotExtract); }
    void IFilm() { OnePage(CutIFilm, kCannotExtract); }
    void Grouper() { OnePage(CutGrouper, kCannotExtract); }
    void MilkAndCookies() { OnePage(CutMilkAndCookies, kSilent); }
    void Fugly() { OnePage(CutFugly, kSilent); }
    void Jubito() { OnePage(CutJubito, kSilent); }
    void Snotr() { OnePage(CutSnotr, kSilent); }
    void StopDesi() { OnePage(CutStopDesi, kSilent); }
    void PutFile();
    void Break();
    void JibJab();
    void MySpace();
    void Relay();
    void GoogleFile();

    void Generic();
    void FetchMedia(const PageMedia &media);
    void StupidVideos() { ExtensionSearch([this](QStringView t) { return CutStupidVideos(t, m_hosts); }); }
    void Revision3() { ExtensionSearch(CutRevision3); }
    void Imeem() { ExtensionSearch(CutImeem); }
    void BroadCaster() { ExtensionSearch([this](QStringView t) { return CutBroadCaster(t, m_hosts); }); }
    void GodTube() { ExtensionSearch([this](QStringView t) { return CutGodTube(t, m_hosts); }); }
    void Bolt() { ExtensionSearch(CutBolt); }
    void VideoRigolo() { ExtensionSearch([this](QStringView t) { return CutVideoRigolo(t, m_hosts); }); }
    void Metacafe(Cut (*itemIdCutter)(QStringView));
    void DiscloseTv();
    void LiveVideo();
    void VidiLife();
    void ShoutFile();
    void PeekVid();
    void Metacafe() { Metacafe(CutMetacafeItemId); }
    void Clips4Us() { Metacafe(CutClips4UsItemId); }

    RuleContext &m_download;
    const RuleHosts &m_hosts;
};

// Each rule of the site table, and what a relay page that leads to one of
// its sites runs: the rule itself, but for the few whose own rule a relay
// target cannot take.
struct RuleRun::Record {
    SiteRule rule;
    void (RuleRun::*run)();
    void (RuleRun::*afterRelay)() = nullptr;  // nullptr: run
};

const RuleRun::Record RuleRun::Rules[] = {
    {SiteRule::Generic, &RuleRun::Generic},
    {SiteRule::YouTube, &RuleRun::YouTube},
    // The relay's own site: a relay page can never send the download round
    // again; one it leads to is the relay's video service.
    {SiteRule::Relay, &RuleRun::Relay, &RuleRun::GoogleFile},
    {SiteRule::DailyMotion, &RuleRun::DailyMotion},
    {SiteRule::IFilm, &RuleRun::IFilm},
    {SiteRule::MySpace, &RuleRun::MySpace},
    {SiteRule::BlipTv, &RuleRun::BlipTv},
    {SiteRule::Break, &RuleRun::Break},
    {SiteRule::Metacafe, &RuleRun::Metacafe},
    {SiteRule::Clips4Us, &RuleRun::Clips4Us},
    {SiteRule::PutFile, &RuleRun::PutFile},
    {SiteRule::Grouper, &RuleRun::Grouper},
    {SiteRule::BroadCaster, &RuleRun::BroadCaster},
    {SiteRule::Fugly, &RuleRun::Fugly},
    {SiteRule::Imeem, &RuleRun::Imeem},
    {SiteRule::Revision3, &RuleRun::Revision3},
    {SiteRule::StupidVideos, &RuleRun::StupidVideos},
    {SiteRule::MilkAndCookies, &RuleRun::MilkAndCookies, &RuleRun::Generic},
    {SiteRule::DiscloseTv, &RuleRun::DiscloseTv},
    {SiteRule::GodTube, &RuleRun::GodTube},
    {SiteRule::JibJab, &RuleRun::JibJab},
    {SiteRule::Bolt, &RuleRun::Bolt},
    {SiteRule::Jubito, &RuleRun::Jubito},
    {SiteRule::LiveVideo, &RuleRun::LiveVideo},
    {SiteRule::PeekVid, &RuleRun::PeekVid},
    {SiteRule::ShoutFile, &RuleRun::ShoutFile},
    {SiteRule::Snotr, &RuleRun::Snotr},
    {SiteRule::StopDesi, &RuleRun::StopDesi},
    {SiteRule::VideoRigolo, &RuleRun::VideoRigolo},
    {SiteRule::VidiLife, &RuleRun::VidiLife},
};

const RuleRun::Record *RuleRun::RecordOf(SiteRule rule)
{
    const auto found = std::find_if(std::begin(Rules), std::end(Rules),
                                    [rule](const Record &record) { return record.rule == rule; });
    return found != std::end(Rules) ? found : &Rules[0];
}

std::optional<QString> RuleRun::FetchPage(const QString &url, Report fetchFailed)
{
    const std::optional<QByteArray> bytes = m_download.FetchPage(url);
    if (!bytes) {
        // The address was the video itself, and it has been fetched.
        if (!m_download.TookDirectVideo())
            Raise(fetchFailed);
        return std::nullopt;
    }
    return PageTextFromBytes(*bytes);
}

void RuleRun::FetchVideo(const QString &url)
{
    if (!url.isEmpty())
        m_download.FetchVideo(url);
}

void RuleRun::Raise(Report report)
{
    if (report)
        m_download.Report(*report);
}

void RuleRun::Apply(const ExtensionCut &cut)
{
    if (cut.Format)
        m_download.SetFormat(*cut.Format);
    if (!cut.NewExtension.isEmpty())
        m_download.SetFileName(ChangeFileExt(m_download.FileName(), cut.NewExtension));
}

template <typename Cutter>
void RuleRun::OnePage(Cutter cutter, Report markerMissing)
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut found = cutter(*text);
    if (!found) {
        Raise(markerMissing);
        return;
    }
    FetchVideo(*found);
}

template <typename Cutter>
void RuleRun::ExtensionSearch(Cutter cutter)
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const std::optional<ExtensionCut> found = cutter(*text);
    if (!found)
        return;
    Apply(*found);
    FetchVideo(found->Address);
}

void RuleRun::Generic()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    if (std::optional<ExtensionCut> found = CutGeneric(*text)) {
        // A cut that would leave the page's own link (its host made of a
        // number, or of text that is no host) is that link where the page
        // has one; else it is no video address, and the search goes on.
        if (!IsFetchableCut(found->Address)) {
            const std::optional<QString> link = LinkEndingWith(*text, found->Address);
            if (link && IsFetchableCut(*link))
                found->Address = *link;
            else
                found.reset();
        }
        if (found) {
            Apply(*found);
            FetchVideo(found->Address);
            return;
        }
    }
    // Only a page the extension search finds nothing on is read as a page
    // of today's web, so every page it resolves resolves as it always did.
    // Its addresses are relative to where the page came from, after redirects.
    const QString pageAddress = m_download.FinalUrl().isEmpty() ? m_download.PageUrl() : m_download.FinalUrl();
    if (const std::optional<PageMedia> media = FindPageMedia(*text, pageAddress))
        FetchMedia(*media);
}

void RuleRun::FetchMedia(const PageMedia &media)
{
    const bool webm = media.Kind == MediaKind::Webm;
    m_download.SetFormat(webm ? FormatWebm : FormatMp4);
    m_download.SetFileName(ChangeFileExt(m_download.FileName(), webm ? u".webm" : u".mp4"));
    if (media.Kind == MediaKind::Hls || media.Kind == MediaKind::Dash)
        m_download.FetchStream(media.Address);
    else
        m_download.FetchVideo(media.Address);
}

void RuleRun::PutFile()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const std::optional<ExtensionCut> found = CutPutFile(*text);
    if (!found) {
        Raise(kCannotExtract);
        return;
    }
    Apply(*found);
    FetchVideo(found->Address);
}

void RuleRun::Break()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const BreakCut found = CutBreak(*text, m_hosts);
    if (!found.FileNameFound)
        Raise(kCannotExtract);
    if (!found.FolderFound)
        Raise(kCannotExtract);
    FetchVideo(found.Address);
}

void RuleRun::JibJab()
{
    const std::optional<QString> config = JibJabConfigUrl(m_download.PageUrl());
    if (!config) {
        m_download.FetchVideo(m_download.PageUrl());
        return;
    }
    const auto text = FetchPage(*config, kCannotExtract);
    if (!text)
        return;
    const Cut found = CutJibJab(*text);
    if (!found) {
        Raise(kCannotExtract);
        return;
    }
    FetchVideo(*found);
}

void RuleRun::MySpace()
{
    const MySpaceCut found = MySpaceVideoUrl(m_download.PageUrl(), m_hosts);
    if (found.IdTooShort) {
        Raise(kCannotExtract);
        return;
    }
    FetchVideo(found.Address);
}

void RuleRun::Relay()
{
    const auto text = FetchPage(m_download.PageUrl(), kSilent);
    if (!text)
        return;
    const Cut target = CutRelay(*text);
    if (!target) {
        Raise(drContentUrlNotFound);
        return;
    }
    // From here on the download resolves the real video page, even an empty one.
    m_download.SetPageUrl(*target);
    DispatchRelayTarget();
}

void RuleRun::GoogleFile()
{
    m_download.FetchVideo(GoogleFileUrl(m_download.PageUrl()));
}

void RuleRun::Metacafe(Cut (*itemIdCutter)(QStringView))
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut itemId = itemIdCutter(*text);
    if (!itemId) {
        Raise(kCannotExtract);
        return;
    }
    const auto player = FetchPage(MetacafePlayerUrl(*itemId, m_hosts), drSecondPageFailed);
    if (!player)
        return;
    const Cut video = CutMetacafePlayer(*player);
    if (!video) {
        Raise(kCannotExtract);
        return;
    }
    FetchVideo(*video);
}

void RuleRun::DiscloseTv()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut config = CutDiscloseTvConfig(*text);
    if (!config) {
        Raise(kCannotExtract);
        return;
    }
    const auto second = FetchPage(*config, drSecondPageFailed);
    if (!second)
        return;
    const Cut video = CutDiscloseTvVideo(*second);
    if (!video) {
        Raise(kCannotExtract);
        return;
    }
    FetchVideo(*video);
}

void RuleRun::LiveVideo()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut secondUrl = CutLiveVideoSecondUrl(*text);
    if (!secondUrl || IsBlank(*secondUrl))
        return;
    const auto second = FetchPage(*secondUrl, kSilent);
    if (!second)
        return;
    if (const Cut video = CutLiveVideoVideo(*second))
        FetchVideo(*video);
}

void RuleRun::VidiLife()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut secondUrl = CutVidiLifeSecondUrl(*text);
    if (!secondUrl)
        return;
    const auto second = FetchPage(*secondUrl, kSilent);
    if (!second)
        return;
    if (const Cut video = CutVidiLifeVideo(*second))
        FetchVideo(*video);
}

void RuleRun::ShoutFile()
{
    const auto text = FetchPage(m_download.PageUrl(), kCannotExtract);
    if (!text)
        return;
    const Cut config = CutShoutFileConfig(*text);
    if (!config)
        return;
    const auto second = FetchPage(*config, kSilent);
    if (!second)
        return;
    if (const Cut video = CutShoutFileVideo(*second))
        FetchVideo(*video);
}

void RuleRun::PeekVid()
{
    m_download.SetPageUrl(PeekVidPageUrl(m_download.PageUrl(), m_hosts));
    OnePage(CutPeekVid, kSilent);
}

void RuleRun::Dispatch(QStringView url)
{
    const SiteRow *site = FindSite(GetSiteId(url));
    (this->*RecordOf(site ? site->rule : SiteRule::Generic)->run)();
}

void RuleRun::DispatchRelayTarget()
{
    // The relay's own sites are tested last: a relay page can never send
    // the download round again.
    const QString url = m_download.PageUrl();
    const SiteRow *relay = nullptr;
    for (const SiteRow &row : SiteTable()) {
        if (!IsSiteUrl(url, row.id))
            continue;
        if (row.rule == SiteRule::Relay) {
            relay = relay ? relay : &row;
            continue;
        }
        const Record *record = RecordOf(row.rule);
        (this->*(record->afterRelay ? record->afterRelay : record->run))();
        return;
    }
    if (relay)
        (this->*RecordOf(SiteRule::Relay)->afterRelay)();
    else
        Generic();
}

}  // namespace

void RunSiteRule(RuleContext &download, const RuleHosts &hosts)
{
    RuleRun(download, hosts).Dispatch(download.PageUrl());
}

}  // namespace kavio
