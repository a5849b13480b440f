// Every rule through a real worker and libcurl, with the local server acting
// as the HTTP proxy, so that the pages keep their sites' own addresses.

#include "support/http_test_server.h"
#include "support/worker_recorder.h"
#include "session/download_job.h"
#include "resolve/site_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kavio {
namespace {

using test::HttpTestServer;
using test::Reply;
using test::WorkerRecorder;

// The worker's own body, telling when the rule has ended, so that a test can
// tell the rule's reports from the worker's end-of-run report.
class RuleWorker : public TDownloadJob {
public:
    // Set this before Start. It is called on the worker's thread, so what it writes may be read
    // elsewhere once WaitForEnd has returned.
    std::function<void()> OnRuleEnd;

protected:
    // The base body runs to its end first and the callback follows before this override returns. A
    // snapshot taken in the callback therefore holds the rule's own reports but not the one the
    // worker adds after its body. Calling it earlier would give an empty or partial snapshot.
    void Execute() override
    {
        TDownloadJob::Execute();
        if (OnRuleEnd)
            OnRuleEnd();
    }
};

using Route = std::pair<std::string, Reply>;

// The url is the whole address, host included, because a client that talks to an HTTP proxy puts
// the absolute address in its request line, and that is the target the server matches.
Route Page(std::string url, std::string body) { return {std::move(url), Reply::Ok(std::move(body))}; }
// Cases with such a page expect "2/404" from the rule: error code 2 together with the status the
// server gave.
Route Missing(std::string url) { return {std::move(url), Reply::Status(404)}; }
// An answer that is no HTTP at all: the fetch cannot open the address.
Route Unreachable(std::string url)
{
    // The bytes hold no status line, so there is no HTTP status to report. The cases built on this
    // expect a bare code such as "5", unlike the "2/404" of a page that is missing.
    Reply reply;
    reply.kind = Reply::Kind::Raw;
    reply.body = "no http here\r\n\r\n";
    return {std::move(url), std::move(reply)};
}

// One row of the tables below. The rows are filled by position, so the order of the fields is part
// of the contract: a new field belongs at the end with a default, as format has, or every row must
// change.
struct RuleCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // nothing but letters, digits and underscores, as GoogleTest demands.
    const char *name;
    std::string pageUrl;
    // Served before the run starts. It is empty for rules that work the video address out of the
    // page address alone, such as MySpace.
    std::vector<Route> pages;
    std::string video;  // the video address expected last; empty: no video is fetched
    // Every address the worker asks for, in order, the video included.
    std::vector<std::string> requests;
    // Tested through its first character, so it must never be null. The worker starts with
    // clip.flv; a row with clip.wmv or clip.mp4 therefore also checks that the file took the
    // extension of what was found.
    const char *videoFile;  // name of the video file on disk; "" when none may exist
    // Also read through its first character, so a quiet rule is written as "" and not as a null
    // pointer. The codes are those of the rule alone; the report a silent run ends with is worked
    // out in the test.
    const char *reports;    // OnError codes in order, "code/status" for server errors
    // Checked after failed runs as well, so a row that fetches nothing and keeps the default also
    // states that the item's format stayed FormatFlv.
    int format = FormatFlv;
};

// GoogleTest finds this by argument lookup, which needs it in the namespace of RuleCase. Without
// it a failing row would be printed as a dump of the struct's raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

// The body names the address it was served from, so a file on disk proves which address it came
// from. Serving and checking both go through here; a fixed body would let a fetch of the wrong
// video pass.
QByteArray VideoBytes(const std::string &url) { return QByteArray("video bytes of ") + url.c_str(); }

// Turns the recorded errors into one line that a table row can state. A missing page (code 2,
// status 404) followed by code 1 gives "2/404 1", and a run without errors gives an empty string.
std::string Reports(const WorkerRecorder &recorder)
{
    std::string text;
    for (const WorkerRecorder::Event &e : recorder.Events()) {
        // The recorder keeps other kinds of event too. They are left out so that the text depends
        // on errors and their order alone.
        if (e.kind != WorkerRecorder::Event::Error)
            continue;
        // The space goes before a code, not after it, so the text has no trailing space and can be
        // compared exactly.
        if (!text.empty())
            text += ' ';
        text += std::to_string(int(e.code));
        // A status of zero means the error came without an HTTP answer, and the code then stands
        // alone, as in "5 1" for a failed connection.
        if (e.httpStatus)
            text += "/" + std::to_string(e.httpStatus);
    }
    return text;
}

// GoogleTest builds a new fixture for each test, so the directory, the server's routes and
// requests, and the recorded events start empty every time. A table row can thus expect exact
// lists and need not allow for earlier rows.
class SiteRulesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to write
        // its clip under an empty path.
        ASSERT_TRUE(dir.isValid());
        // libcurl reads the proxy for plain http from the lower-case name and ignores the
        // upper-case one. It must be in place before a worker starts, or the pages would be asked
        // for on the real network.
        qputenv("http_proxy", QByteArray::fromStdString(server.ProxyAddress()));
        // A host listed in either spelling would bypass the proxy and be contacted directly. The
        // developer's own settings are therefore removed, in both the spellings libcurl looks at.
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }
    // The variable belongs to the whole process, while the server goes with this fixture. Left
    // set, it would send later tests' requests to a proxy that no longer listens.
    void TearDown() override { qunsetenv("http_proxy"); }

    // Runs the worker on its thread; ruleReports gets what the rule itself
    // reported, Reports(recorder) the whole run's.
    std::unique_ptr<RuleWorker> Run(const std::string &pageUrl)
    {
        // The worker is handed back after its run, so a test can look at its Item and PageUrl. It
        // refers to the fixture through OnRuleEnd and the recorder, so it must not outlive the
        // fixture.
        auto worker = std::make_unique<RuleWorker>();
        worker->Item = std::make_shared<TDownloadItem>();
        worker->PageUrl = QString::fromStdString(pageUrl);
        // The flv name is just the starting point. Runs that find another kind of video may leave
        // a file such as clip.wmv or clip.mp4 in the directory.
        worker->FileName = dir.filePath(QStringLiteral("clip.flv"));
        // Runs on the worker's thread and writes a member of the fixture. The test's thread reads
        // ruleReports after WaitForEnd, which is what keeps the two from touching the string at
        // the same time.
        worker->OnRuleEnd = [this] { ruleReports = Reports(recorder); };
        // Attached before Start, so that a report made in the first moments of the run is not
        // lost.
        recorder.Attach(*worker);
        worker->Start();
        // An EXPECT and not an ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one. A run longer than 60 seconds counts as a
        // failure.
        EXPECT_TRUE(worker->WaitForEnd(60'000));
        return worker;
    }

    // Repeated requests stay in the list and the order of arrival is kept, so a comparison also
    // catches a page read twice or a video asked for before its page.
    std::vector<std::string> Requested() const
    {
        std::vector<std::string> targets;
        for (const auto &request : server.Requests())
            targets.push_back(request.target);
        return targets;
    }

    // The list comes back sorted by name and leaves out hidden files and directories. Expected
    // lists must be written in that order.
    QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files); }

    QTemporaryDir dir;
    HttpTestServer server;
    WorkerRecorder recorder;
    std::string ruleReports;
};

// WithParamInterface adds the table row to the existing fixture, so the tables share the proxy,
// directory and Run with the plain TEST_F tests below.
class RuleTable : public SiteRulesTest, public testing::WithParamInterface<RuleCase> {};

// One row is one full run: its pages and video are put on the server, the worker runs to its end,
// and then the requests, the two sets of reports, the format and the directory are compared. The
// rows therefore say what a rule does without any code of their own.
TEST_P(RuleTable, ResolvesFetchesAndReports)
{
    const RuleCase &c = GetParam();
    for (const Route &page : c.pages)
        server.Route(page.first, page.second);
    // An empty video address marks a row in which no video may be fetched, so there is nothing to
    // serve.
    if (!c.video.empty())
        server.Route(c.video, Reply::Ok(VideoBytes(c.video).toStdString()));

    const auto worker = Run(c.pageUrl);

    // Exact equality, so one extra, missing or reordered fetch fails. The YouTube row allows two
    // requests: the page and then the video.
    EXPECT_EQ(Requested(), c.requests);
    EXPECT_EQ(ruleReports, c.reports);
    // A run that neither reported nor completed a video ends with the worker's one report.
    const bool silentEnd = !*c.reports && !*c.videoFile;
    // LiveVideoBlank reports nothing and fetches nothing, so its whole run reads "1".
    // YouTubeMarkerMissing has reported "1" itself and must stay at "1", not "1 1": the worker's
    // closing report stands in for silence and does not add to a rule's own.
    EXPECT_EQ(Reports(recorder), silentEnd ? std::string("1") : std::string(c.reports));
    EXPECT_EQ(int(worker->Item->Format), c.format);
    // Pages are read in memory; the video file exists only when fetched.
    if (*c.videoFile) {
        // The directory must hold exactly this one file, so a page copy or a leftover clip.flv
        // beside a clip.wmv also fails.
        EXPECT_EQ(Files(), QStringList{QString::fromLatin1(c.videoFile)});
        QFile file(dir.filePath(QString::fromLatin1(c.videoFile)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The bytes carry the address, so this fails if the page, or a video from some other
        // address, was stored under the right name.
        EXPECT_EQ(file.readAll(), VideoBytes(c.video));
    } else {
        // A run without a video must not leave an empty clip.flv behind either.
        EXPECT_EQ(Files(), QStringList{});
    }
}

// These constants stand above the tables because objects of one source file are initialised from
// top to bottom. A table placed before them would copy strings that are not built yet.
const std::string kYouTube = "http://www.youtube.com/watch?v=abc";
// Follows from the page text in the tables: the marker is watch_fullscreen?video_id=, and
// abc&t=xyz, up to the closing quote, is carried over into the get_video.php address.
const std::string kYouTubeVideo = "http://www.youtube.com/get_video.php?video_id=abc&t=xyz";
const std::string kMilk = "http://www.milkandcookies.com/link/1/";
const std::string kMetacafe = "http://www.metacafe.com/watch/123/clip/";
// Made from the number after itemID= on the watch page, which ends at an ampersand or a quote.
// "itemID=123&t=a" and "itemID=123" before a quote both lead here, the page's own t value being
// replaced by t=embedded.
const std::string kMetacafePlayer = "http://www.metacafe.com/fplayer.php?itemID=123&t=embedded";
// Here the number comes from a path: /fplayer/555/clip.swf on the page gives itemID=555, and the
// rest is as for the Metacafe page.
const std::string kClipsPlayer = "http://www.metacafe.com/fplayer.php?itemID=555&t=embedded";
const std::string kDisclose = "http://www.disclose.tv/action/viewvideo/1/";
const std::string kDiscloseConfig = "http://www.disclose.tv/config/1.xml";
const std::string kLive = "http://www.livevideo.com/video/1/clip.aspx";
// The LiveVideo row writes this address percent-encoded in the page and LiveVideoSecondNotFound
// writes it plainly. Both must end in the same request.
const std::string kLiveSecond = "http://www.livevideo.com/flvplayer/1";
const std::string kVidi = "http://www.vidilife.com/video_play_1.htm";
const std::string kVidiSecond = "http://www.vidilife.com/cfg/1";
const std::string kShout = "http://www.shoutfile.com/v/1/clip";
const std::string kShoutConfig = "http://www.shoutfile.com/cfg/1";
const std::string kGoogle = "http://video.google.com/videoplay?docid=1";
// Ends just inside an open quote, so a row appends the target address and a closing quote.
// Appending the quote alone makes the empty target of RelayEmptyTarget.
const std::string kRelayPage = "window.location.href = url ? url : \"";

// One-page rules: main path, and the failures each one reports (or not).
const RuleCase kOnePageCases[] = {
    {"YouTube", kYouTube, {Page(kYouTube, "<a href=\"/watch_fullscreen?video_id=abc&t=xyz\">")}, kYouTubeVideo,
     {kYouTube, kYouTubeVideo}, "clip.flv", ""},
    {"YouTubeMarkerMissing", kYouTube, {Page(kYouTube, "<html>no video</html>")}, "", {kYouTube}, "", "1"},
    {"YouTubeEmptyKey", kYouTube, {Page(kYouTube, "watch_fullscreen?video_id=\"")}, "", {kYouTube}, "", ""},
    {"YouTubePageNotFound", kYouTube, {Missing(kYouTube)}, "", {kYouTube}, "", "2/404 1"},
    {"YouTubeNoConnection", kYouTube, {Unreachable(kYouTube)}, "", {kYouTube}, "", "5 1"},
    {"DailyMotion", "http://www.dailymotion.com/video/x1",
     {Page("http://www.dailymotion.com/video/x1", "so.addVariable(\"url\", \"http%3A%2F%2Fcdn.test%2Fdm%2Fv.flv\");")},
     "http://cdn.test/dm/v.flv", {"http://www.dailymotion.com/video/x1", "http://cdn.test/dm/v.flv"}, "clip.flv", ""},
    {"DailyMotionMarkerMissing", "http://www.dailymotion.com/video/x1",
     {Page("http://www.dailymotion.com/video/x1", "nothing")}, "", {"http://www.dailymotion.com/video/x1"}, "", "1"},
    {"BlipTv", "http://blip.tv/file/1",
     {Page("http://blip.tv/file/1", "player.setPrimaryMediaUrl(\"http://cdn.test/bt/v.flv\");")},
     "http://cdn.test/bt/v.flv", {"http://blip.tv/file/1", "http://cdn.test/bt/v.flv"}, "clip.flv", ""},
    {"BlipTvMarkerMissing", "http://blip.tv/file/1", {Page("http://blip.tv/file/1", "nothing")}, "",
     {"http://blip.tv/file/1"}, "", "1"},
    {"IFilm", "http://www.ifilm.com/video/1",
     {Page("http://www.ifilm.com/video/1", "x*http://cdn.test/if/v.flv?a=1$h=2*y")},
     "http://cdn.test/if/v.flv?a=1&h=2", {"http://www.ifilm.com/video/1", "http://cdn.test/if/v.flv?a=1&h=2"},
     "clip.flv", ""},
    {"IFilmNoFlv", "http://www.ifilm.com/video/1", {Page("http://www.ifilm.com/video/1", "*v.wmv*")}, "",
     {"http://www.ifilm.com/video/1"}, "", "1"},
    {"Grouper", "http://www.grouper.com/video/1",
     {Page("http://www.grouper.com/video/1", "<param value=\"file=http://cdn.test/gr/v.flv&w=1\">")},
     "http://cdn.test/gr/v.flv", {"http://www.grouper.com/video/1", "http://cdn.test/gr/v.flv"}, "clip.flv", ""},
    {"GrouperNoFlv", "http://www.grouper.com/video/1", {Page("http://www.grouper.com/video/1", "nothing")}, "",
     {"http://www.grouper.com/video/1"}, "", "1"},
    {"MilkAndCookies", kMilk, {Page(kMilk, "<embed flashvars=\"file=http://cdn.test/mc/v.flv&w=1\">")},
     "http://cdn.test/mc/v.flv", {kMilk, "http://cdn.test/mc/v.flv"}, "clip.flv", ""},
    // Its own rule looks for an flv only, and says nothing when there is none.
    {"MilkAndCookiesWmvOnly", kMilk, {Page(kMilk, "<embed src=\"http://cdn.test/mc/v.wmv\">")}, "", {kMilk}, "", ""},
    {"MilkAndCookiesPageNotFound", kMilk, {Missing(kMilk)}, "", {kMilk}, "", "2/404 1"},
    {"Fugly", "http://www.fugly.com/videos/1",
     {Page("http://www.fugly.com/videos/1", "<v filename=\"http://cdn.test/fu/v.flv?a=1&amp;b=2\">")},
     "http://cdn.test/fu/v.flv?a=1&b=2", {"http://www.fugly.com/videos/1", "http://cdn.test/fu/v.flv?a=1&b=2"},
     "clip.flv", ""},
    {"FuglyMarkerMissing", "http://www.fugly.com/videos/1", {Page("http://www.fugly.com/videos/1", "nothing")}, "",
     {"http://www.fugly.com/videos/1"}, "", ""},
    {"Jubito", "http://www.jubito.com/v/1",
     {Page("http://www.jubito.com/v/1", "so=\"file=http%3A%2F%2Fcdn.test%2Fju%2Fv.flv&autostart=1\"")},
     "http://cdn.test/ju/v.flv", {"http://www.jubito.com/v/1", "http://cdn.test/ju/v.flv"}, "clip.flv", ""},
    {"Site66", "http://www.snotr.com/video/1",
     {Page("http://www.snotr.com/video/1", "flv=http%3A%2F%2Fcdn.test%2Fsn%2Fv.flv&x=1")}, "http://cdn.test/sn/v.flv",
     {"http://www.snotr.com/video/1", "http://cdn.test/sn/v.flv"}, "clip.flv", ""},
    {"Site66MarkerMissing", "http://www.snotr.com/video/1", {Page("http://www.snotr.com/video/1", "nothing")}, "",
     {"http://www.snotr.com/video/1"}, "", ""},
    {"StopDesi", "http://www.stopdesi.com/v/1",
     {Page("http://www.stopdesi.com/v/1", "file=http%3A%2F%2Fcdn.test%2Fsd%2Fv.flv&w=1")}, "http://cdn.test/sd/v.flv",
     {"http://www.stopdesi.com/v/1", "http://cdn.test/sd/v.flv"}, "clip.flv", ""},
    {"PutFile", "http://media.putfile.com/clip",
     {Page("http://media.putfile.com/clip", "so.addVariable(\"flv\", \"http://cdn.test/pf/v.flv\");")},
     "http://cdn.test/pf/v.flv", {"http://media.putfile.com/clip", "http://cdn.test/pf/v.flv"}, "clip.flv", ""},
    {"PutFileWmvFallback", "http://media.putfile.com/clip",
     {Page("http://media.putfile.com/clip", "<embed src=\"http://cdn.test/pf/v.wmv\">")}, "http://cdn.test/pf/v.wmv",
     {"http://media.putfile.com/clip", "http://cdn.test/pf/v.wmv"}, "clip.wmv", "", FormatWmv},
    {"PutFileNeither", "http://media.putfile.com/clip", {Page("http://media.putfile.com/clip", "nothing")}, "",
     {"http://media.putfile.com/clip"}, "", "1"},
    {"Break", "http://www.break.com/index/clip.html",
     {Page("http://www.break.com/index/clip.html", "sGlobalFileName='clip';\nsGlobalContentFilePath='2007/1';")},
     "http://media1.break.com/dnet/media/2007/1/clip.flv",
     {"http://www.break.com/index/clip.html", "http://media1.break.com/dnet/media/2007/1/clip.flv"}, "clip.flv", ""},
    {"BreakFileNameMissing", "http://www.break.com/index/clip.html",
     {Page("http://www.break.com/index/clip.html", "sGlobalContentFilePath='2007/1';")}, "",
     {"http://www.break.com/index/clip.html"}, "", "1"},
    {"BreakBothMissing", "http://www.break.com/index/clip.html",
     {Page("http://www.break.com/index/clip.html", "nothing")}, "", {"http://www.break.com/index/clip.html"}, "", "1 1"},
    {"JibJab", "http://www.jibjab.com/view/abc",
     {Page("http://www.jibjab.com/player/config/abc", "<Source Value=\"http://cdn.test/jj/v.flv\"/>")},
     "http://cdn.test/jj/v.flv", {"http://www.jibjab.com/player/config/abc", "http://cdn.test/jj/v.flv"}, "clip.flv",
     ""},
    {"JibJabWithoutView", "http://www.jibjab.com/sendables/abc.flv", {}, "http://www.jibjab.com/sendables/abc.flv",
     {"http://www.jibjab.com/sendables/abc.flv"}, "clip.flv", ""},
    {"JibJabMarkerMissing", "http://www.jibjab.com/view/abc",
     {Page("http://www.jibjab.com/player/config/abc", "nothing")}, "", {"http://www.jibjab.com/player/config/abc"}, "",
     "1"},
    {"MySpace", "http://vids.myspace.com/index.cfm?fuseaction=vids.individual&VideoID=123456789", {},
     "http://content.movies.myspace.com/0012345/98/76/123456789.flv",
     {"http://content.movies.myspace.com/0012345/98/76/123456789.flv"}, "clip.flv", ""},
    {"MySpaceShortId", "http://vids.myspace.com/index.cfm?videoid=1234", {}, "", {}, "", "1"},
    {"MySpaceNoId", "http://vids.myspace.com/index.cfm?fuseaction=vids", {}, "", {}, "", ""},
};
// The lambda names a test after its row, as in OnePage/RuleTable.ResolvesFetchesAndReports/BlipTv,
// so that one row can be run by a filter. Without it the rows would be numbered and an inserted
// row would rename those after it.
INSTANTIATE_TEST_SUITE_P(OnePage, RuleTable, testing::ValuesIn(kOnePageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The relay: its target is resolved by a second dispatch.
const RuleCase kRelayCases[] = {
    {"RelayToYouTube", kGoogle,
     {Page(kGoogle, kRelayPage + "http://www.youtube.com/watch?v\\u003dabc\";"),
      Page(kYouTube, "watch_fullscreen?video_id=abc&t=xyz\"")},
     kYouTubeVideo, {kGoogle, kYouTube, kYouTubeVideo}, "clip.flv", ""},
    // The generic rule takes the wmv that the MilkAndCookies rule would not.
    {"RelayToMilkAndCookies", kGoogle,
     {Page(kGoogle, kRelayPage + kMilk + "\""), Page(kMilk, "<embed src=\"http://cdn.test/mc/v.wmv\">")},
     "http://cdn.test/mc/v.wmv", {kGoogle, kMilk, "http://cdn.test/mc/v.wmv"}, "clip.wmv", "", FormatWmv},
    {"RelayToGoogleFile", kGoogle, {Page(kGoogle, kRelayPage + "http://video.google.com/videoplay?docid=2\"")},
     "http://video.google.com/videofile/?docid=2&itag=5", {kGoogle, "http://video.google.com/videofile/?docid=2&itag=5"},
     "clip.flv", ""},
    {"RelayMarkerMissing", kGoogle, {Page(kGoogle, "nothing")}, "", {kGoogle}, "", "4"},
    {"RelayPageNotFound", kGoogle, {Missing(kGoogle)}, "", {kGoogle}, "", "2/404"},
    {"RelayEmptyTarget", kGoogle, {Page(kGoogle, kRelayPage + "\"")}, "", {kGoogle}, "", "5 1"},
};
INSTANTIATE_TEST_SUITE_P(Relay, RuleTable, testing::ValuesIn(kRelayCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The extension search: the generic rule and its variants.
const RuleCase kExtensionCases[] = {
    {"GenericNoSite", "http://www.example.com/clip",
     {Page("http://www.example.com/clip", "<a href=\"http://cdn.test/g/v.mov\">")}, "http://cdn.test/g/v.mov",
     {"http://www.example.com/clip", "http://cdn.test/g/v.mov"}, "clip.mov", "", FormatMov},
    {"GenericSiteDecoded", "http://www.5min.com/Video/1",
     {Page("http://www.5min.com/Video/1", "a.wmv\r\nsrc=\"player.swf?file=http%3A%2F%2Fcdn.test%2Fg%2Fv.flv\"")},
     "http://cdn.test/g/v.flv", {"http://www.5min.com/Video/1", "http://cdn.test/g/v.flv"}, "clip.flv", ""},
    // A cut at the "=" would make a host of "3.0": the page's own link is taken.
    {"GenericCutKeepsThePagesLink", "http://www.example.com/clip",
     {Page("http://www.example.com/clip", "<embed src=\"http://cdn.test/buffer=3.0/2009-12/clip.flv\">")},
     "http://cdn.test/buffer=3.0/2009-12/clip.flv",
     {"http://www.example.com/clip", "http://cdn.test/buffer=3.0/2009-12/clip.flv"}, "clip.flv", ""},
    // No link of its own, and no host: no video address; today's search goes on.
    {"GenericCutThatIsNoAddress", "http://www.example.com/clip",
     {Page("http://www.example.com/clip", "flashvars=\"buffer=3.0/2009-12/clip.flv\" <video src=\"/v.mp4\">")},
     "http://www.example.com/v.mp4", {"http://www.example.com/clip", "http://www.example.com/v.mp4"}, "clip.mp4", "",
     FormatMp4},
    {"GenericNothingFound", "http://www.example.com/clip", {Page("http://www.example.com/clip", "nothing")}, "",
     {"http://www.example.com/clip"}, "", ""},
    {"GenericPageNotFound", "http://www.example.com/clip", {Missing("http://www.example.com/clip")}, "",
     {"http://www.example.com/clip"}, "", "2/404 1"},
    {"StupidVideos", "http://www.stupidvideos.com/video/1",
     {Page("http://www.stupidvideos.com/video/1", "<a href=\"/videos/v.mov\">")},
     "http://www.stupidvideos.com/videos/v.mov",
     {"http://www.stupidvideos.com/video/1", "http://www.stupidvideos.com/videos/v.mov"}, "clip.flv", "", FormatMov},
    {"Revision3", "http://revision3.com/show/1",
     {Page("http://revision3.com/show/1", "f=http%3A%2F%2Fcdn.test%2Fr3%2Fv.avi")}, "http://cdn.test/r3/v.avi",
     {"http://revision3.com/show/1", "http://cdn.test/r3/v.avi"}, "clip.flv", "", FormatAvi},
    {"Imeem", "http://www.imeem.com/v/1",
     {Page("http://www.imeem.com/v/1", "\"url\\u003dhttp%3A%2F%2Fcdn.test%2Fim%2Fv.flv\"")}, "http://cdn.test/im/v.flv",
     {"http://www.imeem.com/v/1", "http://cdn.test/im/v.flv"}, "clip.flv", ""},
    {"BroadCaster", "http://www.broadcaster.com/clip/1",
     {Page("http://www.broadcaster.com/clip/1", "file=u1/v.flv")},
     "http://video.broadcaster.com/peoplecaster/u1/v.flv",
     {"http://www.broadcaster.com/clip/1", "http://video.broadcaster.com/peoplecaster/u1/v.flv"}, "clip.flv", ""},
    {"GodTube", "http://www.godtube.com/view_video.php?v=1",
     {Page("http://www.godtube.com/view_video.php?v=1", "x.flv flashvars=\"video=clips%2Fv.flv&a=1\"")},
     "http://www.godtube.com/clips/v.flv",
     {"http://www.godtube.com/view_video.php?v=1", "http://www.godtube.com/clips/v.flv"}, "clip.flv", ""},
    {"Bolt", "http://www.bolt.com/video/1", {Page("http://www.bolt.com/video/1", "f=http://cdn.test/image/v.flv")},
     "http://cdn.test/movie/v.flv.flv", {"http://www.bolt.com/video/1", "http://cdn.test/movie/v.flv.flv"},
     "clip.flv", ""},
    {"VideoRigolo", "http://www.videorigolo.com/video/1",
     {Page("http://www.videorigolo.com/video/1", "f=videos/v.flv")}, "http://www.videorigolo.com/videos/v.flv",
     {"http://www.videorigolo.com/video/1", "http://www.videorigolo.com/videos/v.flv"}, "clip.flv", ""},
};
// The generic rows rename the file after the kind found, as clip.mov in GenericNoSite.
// StupidVideos and Revision3 keep the name clip.flv although the format is FormatMov or FormatAvi,
// so the file name and the format are stated separately in a row.
INSTANTIATE_TEST_SUITE_P(Extension, RuleTable, testing::ValuesIn(kExtensionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The generic rule's second search, for pages the extension search finds
// nothing on. The page's own address is what relative addresses resolve against.
const std::string kWatch = "http://www.example.com/videos/watch";
// With the page at /videos/watch, 'clips/v.webm' resolves to /videos/clips/v.webm, '/media/v.webm'
// to the root of the host, and '//cdn.test/s/v.m4v' takes just the scheme from the page. Entities
// and JSON escapes are undone first, so &amp; becomes & and \/ becomes / in the requests expected
// here.
const RuleCase kMediaCases[] = {
    {"MediaOgVideo", kWatch,
     {Page(kWatch, R"(<meta content='http://cdn.test/og/v.mp4' property='og:video:secure_url'>)")},
     "http://cdn.test/og/v.mp4", {kWatch, "http://cdn.test/og/v.mp4"}, "clip.mp4", "", FormatMp4},
    {"MediaVideoSrcRelative", kWatch, {Page(kWatch, "<video src='/media/v.webm' controls></video>")},
     "http://www.example.com/media/v.webm", {kWatch, "http://www.example.com/media/v.webm"}, "clip.webm", "",
     FormatWebm},
    {"MediaSourceProtocolRelative", kWatch,
     {Page(kWatch, R"(<video><source src="//cdn.test/s/v.m4v" type="video/mp4"></video>)")},
     "http://cdn.test/s/v.m4v", {kWatch, "http://cdn.test/s/v.m4v"}, "clip.mp4", "", FormatMp4},
    {"MediaContentUrl", kWatch,
     {Page(kWatch, R"(<script type="application/ld+json">{"contentUrl":"http:\/\/cdn.test\/c\/v.mp4?a=1&b=2"}</script>)")},
     "http://cdn.test/c/v.mp4?a=1&b=2", {kWatch, "http://cdn.test/c/v.mp4?a=1&b=2"}, "clip.mp4", "", FormatMp4},
    {"MediaQuotedAddress", kWatch, {Page(kWatch, "player.setup({file: 'clips/v.webm?x=1&amp;y=2'});")},
     "http://www.example.com/videos/clips/v.webm?x=1&y=2",
     {kWatch, "http://www.example.com/videos/clips/v.webm?x=1&y=2"}, "clip.webm", "", FormatWebm},
    // The extension search still comes first and still decides.
    {"MediaFlvStillWins", kWatch,
     {Page(kWatch, R"(<meta property="og:video" content="http://cdn.test/og/v.mp4"> so.addVariable("file","http://cdn.test/old/v.flv");)")},
     "http://cdn.test/old/v.flv", {kWatch, "http://cdn.test/old/v.flv"}, "clip.flv", ""},
    // A page that moved: its addresses are relative to where it is now.
    {"MediaOnARedirectedPage", kWatch,
     {{kWatch, Reply::Redirect("http://m.example.com/v2/watch?id=1")},
      Page("http://m.example.com/v2/watch?id=1", "<video src='clip/v.mp4'></video>")},
     "http://m.example.com/v2/clip/v.mp4",
     {kWatch, "http://m.example.com/v2/watch?id=1", "http://m.example.com/v2/clip/v.mp4"}, "clip.mp4", "", FormatMp4},
    {"MediaNone", kWatch, {Page(kWatch, "<video poster=\"p.jpg\"></video>")}, "", {kWatch}, "", ""},
    {"MediaFileAddress", kWatch, {Page(kWatch, R"(<meta property="og:video" content="file:///etc/passwd">)")}, "",
     {kWatch}, "", ""},
    // On a site of the table whose rule is the generic one.
    {"MediaOnAGenericSite", "http://www.5min.com/Video/2",
     {Page("http://www.5min.com/Video/2", R"(<video src="http://cdn.test/5/v.mp4"></video>)")},
     "http://cdn.test/5/v.mp4", {"http://www.5min.com/Video/2", "http://cdn.test/5/v.mp4"}, "clip.mp4", "",
     FormatMp4},
};
// In these rows a page with no usable address, or with one that is a file: address, makes the rule
// end quietly after one request. The worker then gives the closing report.
INSTANTIATE_TEST_SUITE_P(Media, RuleTable, testing::ValuesIn(kMediaCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The rules that read a second page, and the page address rule of PeekVid.
const RuleCase kTwoPageCases[] = {
    {"Metacafe", kMetacafe,
     {Page(kMetacafe, "<embed src=\"/fplayer.php?itemID=123&t=a\">"),
      Page(kMetacafePlayer, "<item url=\"http://cdn.test/mc/v.flv\"/>")},
     "http://cdn.test/mc/v.flv", {kMetacafe, kMetacafePlayer, "http://cdn.test/mc/v.flv"}, "clip.flv", ""},
    {"MetacafeItemMissing", kMetacafe, {Page(kMetacafe, "nothing")}, "", {kMetacafe}, "", "1"},
    {"MetacafePlayerUnreachable", kMetacafe,
     {Page(kMetacafe, "itemID=123\""), Unreachable(kMetacafePlayer)}, "", {kMetacafe, kMetacafePlayer}, "", "5 7"},
    {"MetacafePlayerNotFound", kMetacafe, {Page(kMetacafe, "itemID=123\""), Missing(kMetacafePlayer)}, "",
     {kMetacafe, kMetacafePlayer}, "", "2/404 7"},
    {"MetacafeVideoMarkerMissing", kMetacafe, {Page(kMetacafe, "itemID=123\""), Page(kMetacafePlayer, "nothing")},
     "", {kMetacafe, kMetacafePlayer}, "", "1"},
    {"Clips4US", "http://www.clips4us.com/v/1",
     {Page("http://www.clips4us.com/v/1", "<embed src=\"http://www.metacafe.com/fplayer/555/clip.swf\">"),
      Page(kClipsPlayer, "url=\"http://cdn.test/c4/v.flv\"")},
     "http://cdn.test/c4/v.flv", {"http://www.clips4us.com/v/1", kClipsPlayer, "http://cdn.test/c4/v.flv"},
     "clip.flv", ""},
    {"DiscloseTV", kDisclose,
     {Page(kDisclose, "so.addParam(\"flashvars\", \"config=" + kDiscloseConfig + "\");"),
      Page(kDiscloseConfig, "<p Name=\"FLVPath\" Value=\"http://cdn.test/dt/v.flv\"/>")},
     "http://cdn.test/dt/v.flv", {kDisclose, kDiscloseConfig, "http://cdn.test/dt/v.flv"}, "clip.flv", ""},
    {"DiscloseTVConfigNotFound", kDisclose, {Page(kDisclose, "config=" + kDiscloseConfig + "\""), Missing(kDiscloseConfig)},
     "", {kDisclose, kDiscloseConfig}, "", "2/404 7"},
    {"LiveVideo", kLive,
     {Page(kLive, "video=http%3A%2F%2Fwww.livevideo.com%2Fflvplayer%2F1'"),
      Page(kLiveSecond, "path=http%3A%2F%2Fcdn.test%2Flv%2Fv.flv&x=1")},
     "http://cdn.test/lv/v.flv", {kLive, kLiveSecond, "http://cdn.test/lv/v.flv"}, "clip.flv", ""},
    {"LiveVideoBlank", kLive, {Page(kLive, "video=   '")}, "", {kLive}, "", ""},
    {"LiveVideoSecondNotFound", kLive, {Page(kLive, "video=" + kLiveSecond + "'"), Missing(kLiveSecond)}, "",
     {kLive, kLiveSecond}, "", "2/404"},
    {"VidiLife", kVidi,
     {Page(kVidi, "video=" + kVidiSecond + "\""), Page(kVidiSecond, "src=http://cdn.test/vl/getflv")},
     "http://cdn.test/vl/getflv", {kVidi, kVidiSecond, "http://cdn.test/vl/getflv"}, "clip.flv", ""},
    {"VidiLifeEmptySecond", kVidi, {Page(kVidi, "video=\"")}, "", {kVidi}, "", "5"},
    {"ShoutFile", kShout,
     {Page(kShout, "config=" + kShoutConfig + "\""), Page(kShoutConfig, "<f a=\"http://cdn.test/sf/v%2D1.flv\"/>")},
     "http://cdn.test/sf/v-1.flv", {kShout, kShoutConfig, "http://cdn.test/sf/v-1.flv"}, "clip.flv", ""},
    {"ShoutFileConfigMissing", kShout, {Page(kShout, "nothing")}, "", {kShout}, "", ""},
    {"ShoutFilePageNotFound", kShout, {Missing(kShout)}, "", {kShout}, "", "2/404 1"},
    {"PeekVid", "http://mirror.test/openvideo1.php?vidID=42",
     {Page("http://www.peekvid.com/openvideo1.php?vidID=42", "videofile=http%3A%2F%2Fcdn.test%2Fpv%2Fv.flv&x=1")},
     "http://cdn.test/pv/v.flv", {"http://www.peekvid.com/openvideo1.php?vidID=42", "http://cdn.test/pv/v.flv"},
     "clip.flv", ""},
};
// The Metacafe and DiscloseTV rows expect code 7 after the error of a failed second page ("2/404
// 7"), while LiveVideo expects the fetch error alone. A change to the shared reading of a second
// page must keep this difference.
INSTANTIATE_TEST_SUITE_P(TwoPage, RuleTable, testing::ValuesIn(kTwoPageCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The command-line downloader, given one main-path page of every rule at
// once, brings every video home.
TEST_F(SiteRulesTest, KavioGetDownloadsFromEveryRule)
{
    // Addresses already claimed by a chosen case. One server answers the whole run with one reply
    // for an address, so two cases may not both define it.
    std::set<std::string> used;
    QStringList arguments{"--dir", dir.filePath("videos")};
    // A multiset, so that the comparison at the end counts copies: a video stored twice is as
    // wrong as one that is missing.
    std::multiset<QByteArray> expected;
    // The tables are arrays of different lengths and so of different types. As spans they share
    // one type and can stand in one list. Their order matters, since the first case to claim an
    // address keeps it.
    for (const auto &cases : {std::span<const RuleCase>(kOnePageCases), std::span<const RuleCase>(kRelayCases),
                              std::span<const RuleCase>(kExtensionCases), std::span<const RuleCase>(kTwoPageCases),
                              std::span<const RuleCase>(kMediaCases)}) {
        for (const RuleCase &c : cases) {
            // Picks the rows that end with a video and no report. Rows that fail on purpose would
            // spoil the exit code expected below.
            if (c.video.empty() || *c.reports)
                continue;
            // Cases that share an address with one taken already would answer each other's fetches.
            std::vector<std::string> urls{c.pageUrl, c.video};
            // The pages in between count as well. RelayToYouTube reads the same YouTube page as
            // the first table's case and is passed over for that reason.
            for (const Route &page : c.pages)
                urls.push_back(page.first);
            if (std::any_of(urls.begin(), urls.end(), [&](const std::string &u) { return used.count(u) > 0; }))
                continue;
            // Claimed after the check, so a case that was passed over blocks nothing. The first
            // two relay cases are dropped over their target pages, which leaves the Google address
            // free for RelayToGoogleFile.
            used.insert(urls.begin(), urls.end());
            for (const Route &page : c.pages)
                server.Route(page.first, page.second);
            server.Route(c.video, Reply::Ok(VideoBytes(c.video).toStdString()));
            arguments << QString::fromStdString(c.pageUrl);
            expected.insert(VideoBytes(c.video));
        }
    }
    // Guards the selection itself: if the filter above let too few cases through, the comparisons
    // below would still agree and prove little.
    ASSERT_GE(expected.size(), 30u);

    // The program runs as a separate process, so its surroundings are passed on through its
    // environment. It starts from this process's own, so that what it needs to run at all, such as
    // PATH, is kept.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the home and configuration directories into the temporary directory, so that neither
    // the settings nor the files of whoever runs the test can change the outcome or be changed.
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/config"));
    env.insert("http_proxy", QString::fromStdString(server.ProxyAddress()));
    env.remove("https_proxy");
    env.remove("no_proxy");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(KAVIO_GET_PATH), arguments);
    // False as well when the program could not be started, so a wrong path fails here and not
    // further on with empty output.
    ASSERT_TRUE(process.waitForFinished(60'000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    // The tabs on both sides tie the match to a whole column of the output, so the word inside a
    // file name or an address is not counted.
    EXPECT_EQ(out.count(QStringLiteral("\tdownloaded\t")), qsizetype(expected.size())) << out.toStdString();

    // The files are compared by content and not by name, as the program picks the names. The
    // address inside the bytes tells the videos apart.
    std::multiset<QByteArray> onDisk;
    const QDir videos(dir.filePath("videos"));
    for (const QString &name : videos.entryList(QDir::Files)) {
        QFile file(videos.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        onDisk.insert(file.readAll());
    }
    EXPECT_EQ(onDisk, expected);
}

TEST_F(SiteRulesTest, RelayLeavesTheWorkerOnTheRealVideoPage)
{
    server.Route(kGoogle, Reply::Ok(kRelayPage + "http://www.youtube.com/watch?v\\u003dabc\""));
    server.Route(kYouTube, Reply::Ok("no marker"));
    const auto worker = Run(kGoogle);
    EXPECT_EQ(worker->PageUrl, QString::fromStdString(kYouTube));
    EXPECT_EQ(ruleReports, "1");  // the YouTube rule's own report
}

TEST_F(SiteRulesTest, AnOversizedPageIsNotReadAndFailsTheRule)
{
    // One byte over the limit is the smallest page that must be refused, so a comparison that is
    // off by one shows here.
    server.Route(kYouTube, Reply::Generated(TDownloadJob::MaxPageBytes + 1));
    Run(kYouTube);
    // The rule meets no text and reports the same code as for a page without its marker. The whole
    // run has that one report too, so the refusal adds none.
    EXPECT_EQ(ruleReports, "1");
    EXPECT_EQ(Reports(recorder), "1");
    EXPECT_EQ(Files(), QStringList{});
}

// The page is never written beside the video: a file of the user's under the
// name a page copy once had keeps its bytes.
TEST_F(SiteRulesTest, APageLeavesTheFilesBesideTheVideoAlone)
{
    // The name the video would have with its extension changed to html, in the directory the
    // worker writes to.
    QFile notes(dir.filePath(QStringLiteral("clip.html")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("the user's notes");
    // Closed before the run, so that the bytes are on disk and not in the buffer of this object,
    // which is opened again for reading at the end.
    notes.close();
    server.Route(kYouTube, Reply::Ok("<a href=\"/watch_fullscreen?video_id=abc&t=xyz\">"));
    server.Route(kYouTubeVideo, Reply::Ok(VideoBytes(kYouTubeVideo).toStdString()));

    const auto worker = Run(kYouTube);

    // The run has to succeed first: notes that outlive a run which wrote nothing would show
    // nothing.
    EXPECT_TRUE(worker->Item->Downloaded);
    // Sorted by name, so the flv comes first. The extra parentheses keep the preprocessor from
    // splitting the macro's arguments at the comma inside the braces.
    EXPECT_EQ(Files(), (QStringList{QStringLiteral("clip.flv"), QStringLiteral("clip.html")}));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("the user's notes"));
}

TEST_F(SiteRulesTest, MySpaceFetchesNoPage)
{
    // The address follows from the id 123456789. Without its last four digits it is 12345, padded
    // with zeros to seven places as 0012345; the last four, 6789, read backwards give 98 and 76.
    const std::string video = "http://content.movies.myspace.com/0012345/98/76/123456789.flv";
    server.Route(video, Reply::Ok("v"));
    const auto worker = Run("http://vids.myspace.com/index.cfm?VideoID=123456789");
    // The video address comes from the id alone, so the item must not be left in the state of
    // reading a page.
    EXPECT_FALSE(worker->Item->PagePhase);
    EXPECT_TRUE(worker->Item->Downloaded);
}

TEST_F(SiteRulesTest, OtherHostsCanBeConfigured)
{
    // One host is replaced and the others keep their defaults. The page is still recognised and
    // fetched at its usual address; it is the get_video.php address built from it that moves to
    // yt.test.
    RuleHosts hosts;
    hosts.YouTube = QStringLiteral("yt.test");
    server.Route(kYouTube, Reply::Ok("watch_fullscreen?video_id=k\""));
    server.Route("http://yt.test/get_video.php?video_id=k", Reply::Ok("v"));
    // This worker is not started. RunSiteRule is called on the test's own thread and has done its
    // work when it returns, so there is nothing to wait for.
    TDownloadJob worker;
    worker.Item = std::make_shared<TDownloadItem>();
    worker.PageUrl = QString::fromStdString(kYouTube);
    worker.FileName = dir.filePath(QStringLiteral("clip.flv"));
    RunSiteRule(worker, hosts);
    EXPECT_TRUE(worker.Item->Downloaded);
    // Exactly one request at the replaced host shows that the setting was used and that the video
    // was not asked for twice.
    EXPECT_EQ(server.CountRequests("http://yt.test/get_video.php?video_id=k"), 1);
}

}  // namespace
}  // namespace kavio
