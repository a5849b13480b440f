/*
 * Picks a rule by the site id of the worker's page address and runs it to find and fetch the
 * video. A rule typically fetches one or two pages through the worker, passes their text to a
 * cutter and gives the address found back to the worker; a missing page or cut normally ends it,
 * with or without a report. The worker holds the state that outlives a step: PageUrl, FileName and
 * Item. A rule must therefore change FileName or PageUrl before the fetch that reads it. A relay
 * page replaces PageUrl and goes through a second choice of rule, which cannot lead back to the
 * relay rule.
 */
#include "worker/site_rules.h"

#include "sites/site_table.h"
#include "sites/text_functions.h"
#include "worker/download_thread.h"
#include "worker/page_cuts.h"
#include "worker/page_media_search.h"

#include <optional>

namespace kavio {

namespace {

// What a rule reports at one of its failures; nullopt reports nothing.
using Report = std::optional<DownloadResult>;
// The error a rule raises by default. Its counterpart below holds no value, so Raise does nothing
// with it and the rule ends without an error of its own.
constexpr Report kCannotExtract = drCannotExtract;
constexpr Report kSilent = std::nullopt;

// One rule run: strings the worker's fetches and the page cuts together.
class RuleRun {
public:
    // Keeps references only: the worker and the hosts must both outlive the run.
    RuleRun(TDownloadThread &worker, const RuleHosts &hosts) : m_worker(worker), m_hosts(hosts) {}

    void Dispatch(SiteId site);
    void DispatchRelayTarget();

private:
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

    TDownloadThread &m_worker;
    const RuleHosts &m_hosts;
};

std::optional<QString> RuleRun::FetchPage(const QString &url, Report fetchFailed)
{
    const std::optional<QByteArray> bytes = m_worker.FetchPage(url);
    if (!bytes) {
        // The address was the video itself, and it has been fetched.
        if (!m_worker.TookDirectVideo())
            Raise(fetchFailed);
        // Callers get the same nullopt whether the fetch failed or the video is already there, so
        // they must return without raising anything more.
        return std::nullopt;
    }
    return PageTextFromBytes(*bytes);
}

void RuleRun::FetchVideo(const QString &url)
{
    // An empty address is dropped without a report. A cutter can thus find its marker, yield an
    // empty address and end the rule quietly, which is a different outcome from a missing marker.
    if (!url.isEmpty())
        m_worker.FetchVideo(m_worker.FileName, url);
}

void RuleRun::Raise(Report report)
{
    if (report)
        m_worker.RaiseError(*report);
}

void RuleRun::Apply(const ExtensionCut &cut)
{
    // Both parts are optional: without a format, or without an item to hold it, the item's format
    // stays as it is, and an empty extension leaves the file name alone. Call this before
    // FetchVideo, which reads FileName at the moment of the call.
    if (cut.Format && m_worker.Item)
        m_worker.Item->Format = *cut.Format;
    if (!cut.NewExtension.isEmpty())
        m_worker.FileName = ChangeFileExt(m_worker.FileName, cut.NewExtension);
}

template <typename Cutter>
void RuleRun::OnePage(Cutter cutter, Report markerMissing)
{
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // No value means that the marker is missing and is reported as the rule chose; an empty value
    // counts as found and is left to FetchVideo.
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // The return inside this branch makes the extension search final: once it finds something, the
    // page is not searched for media, even if the address found is empty.
    if (const std::optional<ExtensionCut> found = CutGeneric(*text)) {
        Apply(*found);
        FetchVideo(found->Address);
        return;
    }
    // Only a page the extension search finds nothing on is read as a page
    // of today's web, so every page it resolves resolves as it always did.
    // Its addresses are relative to where the page came from, after redirects.
    const QString pageAddress = m_worker.FinalUrl().isEmpty() ? m_worker.PageUrl : m_worker.FinalUrl();
    if (const std::optional<PageMedia> media = FindPageMedia(*text, pageAddress))
        FetchMedia(*media);
}

void RuleRun::FetchMedia(const PageMedia &media)
{
    // Only WebM gets its own format and extension; every other kind, the HLS and DASH streams
    // included, is saved as MP4.
    const bool webm = media.Kind == MediaKind::Webm;
    if (m_worker.Item)
        m_worker.Item->Format = webm ? FormatWebm : FormatMp4;
    m_worker.FileName = ChangeFileExt(m_worker.FileName, webm ? u".webm" : u".mp4");
    // The address of a stream leads to a playlist or manifest and not to the video's bytes, so it
    // needs the stream fetch; other kinds are fetched directly.
    if (media.Kind == MediaKind::Hls || media.Kind == MediaKind::Dash)
        m_worker.FetchStreamToFile(m_worker.FileName, media.Address);
    else
        m_worker.FetchVideo(m_worker.FileName, media.Address);
}

void RuleRun::PutFile()
{
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // The same steps as ExtensionSearch, except that a page without a match is reported here.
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // The cut reports its two parts separately. Neither check below returns, so both can raise for
    // one page, and whether a fetch is then asked for depends only on the address being non-empty.
    const BreakCut found = CutBreak(*text, m_hosts);
    if (!found.FileNameFound)
        Raise(kCannotExtract);
    if (!found.FolderFound)
        Raise(kCannotExtract);
    FetchVideo(found.Address);
}

void RuleRun::JibJab()
{
    // The configuration's address is derived from the page address. Where that gives nothing, the
    // page address itself is fetched as the video.
    const std::optional<QString> config = JibJabConfigUrl(m_worker.PageUrl);
    if (!config) {
        m_worker.FetchVideo(m_worker.FileName, m_worker.PageUrl);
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
    // No page is fetched: the video's address is built from the page address alone, and an id that
    // is too short is the one failure reported here.
    const MySpaceCut found = MySpaceVideoUrl(m_worker.PageUrl, m_hosts);
    if (found.IdTooShort) {
        Raise(kCannotExtract);
        return;
    }
    FetchVideo(found.Address);
}

void RuleRun::Relay()
{
    const auto text = FetchPage(m_worker.PageUrl, kSilent);
    if (!text)
        return;
    // A relay page that loads but names no target has its own error, while a relay page that does
    // not load raises none here.
    const Cut target = CutRelay(*text);
    if (!target) {
        Raise(drContentUrlNotFound);
        return;
    }
    // From here on the worker resolves the real video page, even an empty one.
    m_worker.PageUrl = *target;
    DispatchRelayTarget();
}

void RuleRun::GoogleFile()
{
    m_worker.FetchVideo(m_worker.FileName, GoogleFileUrl(m_worker.PageUrl));
}

// Goes through two pages: the first gives an item id, from which the player's address is built,
// and the player's text gives the video. Sites 7 and 47 share it and differ only in the cutter for
// the id.
void RuleRun::Metacafe(Cut (*itemIdCutter)(QStringView))
{
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    const Cut itemId = itemIdCutter(*text);
    if (!itemId) {
        Raise(kCannotExtract);
        return;
    }
    // Failure to load this page is reported as a second-page failure, so that it can be told from
    // a failure of the first; a page that loads without the expected text is reported like any
    // other failed cut.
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    const Cut secondUrl = CutLiveVideoSecondUrl(*text);
    // A blank address ends the rule before a useless second fetch. From here on nothing is
    // reported: only the failure to load the first page raises an error.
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // Only a missing marker stops the rule here; unlike in LiveVideo, a blank address is not
    // tested for. Later misses are just as silent.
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
    const auto text = FetchPage(m_worker.PageUrl, kCannotExtract);
    if (!text)
        return;
    // Follows the same pattern as VidiLife: after the first page has loaded, a missing
    // configuration, second page or video ends the rule without a report.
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
    // OnePage takes its address from the worker, so the rewritten one must be stored there first;
    // it stays in PageUrl after the rule.
    m_worker.PageUrl = PeekVidPageUrl(m_worker.PageUrl, m_hosts);
    OnePage(CutPeekVid, kSilent);
}

void RuleRun::Dispatch(SiteId site)
{
    // The numbers are the ids of the site table and must stay in step with it. An id without a
    // case falls to Generic, so a site needs an entry only when it has a rule of its own.
    switch (site) {
    case 0: YouTube(); break;
    case 1: Relay(); break;
    case 2: DailyMotion(); break;
    case 3: IFilm(); break;
    case 4: MySpace(); break;
    case 5: BlipTv(); break;
    case 6: Break(); break;
    case 7: Metacafe(CutMetacafeItemId); break;
    case 8: PutFile(); break;
    case 9: Grouper(); break;
    case 14: BroadCaster(); break;
    case 21: Fugly(); break;
    case 24: Imeem(); break;
    case 32: Revision3(); break;
    case 34: StupidVideos(); break;
    case 40: MilkAndCookies(); break;
    case 47: Metacafe(CutClips4UsItemId); break;
    case 48: DiscloseTv(); break;
    case 54: GodTube(); break;
    case 55: JibJab(); break;
    case 56: Bolt(); break;
    case 57: Jubito(); break;
    case 58: LiveVideo(); break;
    case 61: PeekVid(); break;
    case 65: ShoutFile(); break;
    case 66: Snotr(); break;
    case 67: StopDesi(); break;
    case 69: VideoRigolo(); break;
    case 70: VidiLife(); break;
    default: Generic(); break;
    }
}

void RuleRun::DispatchRelayTarget()
{
    // The relay's own site is tested last and has a rule of its own here, so
    // a relay page can never send the worker round again.
    constexpr SiteId kGoogle = 1;
    constexpr SiteId kMilkAndCookies = 40;
    // The first matching row wins, so the table's order decides when an address fits several
    // sites. If the first match has id 61, for example, Dispatch runs PeekVid and the loop ends.
    for (const SiteRow &row : SiteTable()) {
        if (row.id == kGoogle || !IsSiteUrl(m_worker.PageUrl, row.id))
            continue;
        // As a relay target this site is read by the generic search, not by the MilkAndCookies
        // rule that Dispatch would choose for the same id.
        if (row.id == kMilkAndCookies)
            Generic();
        else
            Dispatch(row.id);
        return;
    }
    // Reached only when no other row matched. Here id 1 means a direct fetch of a file address,
    // whereas in Dispatch it means the Relay rule.
    if (IsSiteUrl(m_worker.PageUrl, kGoogle))
        GoogleFile();
    else
        Generic();
}

}  // namespace

void RunSiteRule(TDownloadThread &worker)
{
    // The temporary hosts live until this call returns, which is long enough for the run that
    // refers to them.
    RunSiteRule(worker, RuleHosts{});
}

void RunSiteRule(TDownloadThread &worker, const RuleHosts &hosts)
{
    // The id is taken from PageUrl once, before any rule runs; a rule that changes PageUrl later
    // does not change the rule chosen here.
    RuleRun(worker, hosts).Dispatch(GetSiteId(worker.PageUrl));
}

}  // namespace kavio
