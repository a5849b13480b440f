#include "cli/get_command.h"

#include "converter/conversion_job.h"
#include "converter/output_kinds.h"
#include "core/app_title.h"
#include "core/download_item.h"
#include "core/kavio_error.h"
#include "core/download_result.h"
#include "core/workspace.h"
#include "downloads/list_cells.h"
#include "downloads/new_items.h"
#include "downloads/speed_meter.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"
#include "worker/download_thread.h"
#include "worker/rule_pool.h"
#include "worker/speed_limit.h"
#include "worker/transfer_engine.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unistd.h>

namespace kavio {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

// The signals that end a run as Ctrl-C does.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int kDefaultJobs = 8;

// The usage, with the kinds of --convert listed where %1 stands.
constexpr const char *kUsage =
    "usage: kavio-get [--dir FOLDER] [--name NAME] [--jobs N] [--limit-rate RATE] [--connections K]\n"
    "                 [--timeout SECONDS] [--convert KIND] [--no-yt-dlp] [--yt-dlp PATH] [--quality Q]\n"
    "                 [--cookies-from-browser B] URL...\n"
    "       kavio-get --list-sites\n"
    "       kavio-get --version\n"
    "       kavio-get --update-yt-dlp [--yt-dlp-release URL]\n"
    "       kavio-get --yt-dlp-version [--yt-dlp PATH]\n"
    "       kavio-get --help\n"
    "Downloads the video of every page address into FOLDER (by default the\n"
    "downloads folder of the settings), one download per address, at most N\n"
    "at once (8 unless --jobs says otherwise); the others wait their turn.\n"
    "--name names the video of a single address.\n"
    "--limit-rate holds the downloads together to RATE bytes a second: a number,\n"
    "or one with K, M or G for KiB, MiB or GiB (500K, 1M, 1.5M).\n"
    "--connections is how many answers a download takes at once from its server\n"
    "(a stream's segments), 1 to 16; by default the settings' (4).\n"
    "--timeout gives up on a server that sends nothing for SECONDS (default 60).\n"
    "A page no site rule reads is read by yt-dlp (the first on PATH, or PATH);\n"
    "--no-yt-dlp leaves it unread. --quality is best, 2160, 1080, 720, 480, m4a\n"
    "or mp3; --cookies-from-browser is none, firefox, chromium or chrome. Both\n"
    "default to the settings, and so does the use of yt-dlp.\n"
    "--update-yt-dlp installs the latest yt-dlp of the settings' channel as Kavio's\n"
    "own copy (or of the release folder URL) and prints the version it ends with;\n"
    "--yt-dlp-version prints the version of the yt-dlp in use and where it comes\n"
    "from: own, chosen or PATH.\n"
    "--convert converts each downloaded video, one at a time, to KIND beside it\n"
    "(the download is kept; an existing file is never replaced). KIND is one of\n"
    "%1.\n";

QByteArray Usage()
{
    return QString::fromLatin1(kUsage).arg(KindShortNames()).toLocal8Bit();
}

struct Options {
    QString folder;
    QString name;
    int timeoutSeconds = 60;
    // The kind each download is converted to; -1: none.
    int convertKind = -1;
    QStringList urls;
    int jobs = kDefaultJobs;
    bool jobsGiven = false;
    // Bytes a second for every download together; 0: no limit.
    std::int64_t limitRate = 0;
    // Null: as the settings say.
    std::optional<int> connections;
    bool listSites = false;
    bool help = false;
    bool version = false;
    // Null: as the settings say.
    std::optional<bool> useYtdlp;
    QString ytdlpProgram;
    std::optional<int> quality;
    std::optional<int> cookieBrowser;
    bool updateYtdlp = false;
    QString ytdlpRelease;
    bool ytdlpVersion = false;
};

// Bytes a second of a rate such as 500K, 1M, 1.5M or 65536; nothing for a
// text that is none, or no more than nothing.
std::optional<std::int64_t> ParseRate(const QString &text)
{
    static const QRegularExpression rate(QStringLiteral("^(\\d+(?:\\.\\d+)?)([KMG]?)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = rate.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(2).toUpper();
    const double scale = unit == QLatin1String("K")   ? 1024.0
                         : unit == QLatin1String("M") ? 1024.0 * 1024
                         : unit == QLatin1String("G") ? 1024.0 * 1024 * 1024
                                                      : 1.0;
    const double bytes = match.captured(1).toDouble() * scale;
    if (bytes < 1 || bytes > 1e15)
        return std::nullopt;
    return std::int64_t(bytes);
}

// The index of a word in a list of words; -1 when it is none of them.
int WordIndex(const QString &word, std::initializer_list<const char *> words)
{
    int index = 0;
    for (const char *w : words) {
        if (word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return index;
        ++index;
    }
    return -1;
}

// One address on its way: the item, its worker while its turn lasts, and the
// last failure the worker reported (written on the worker's thread).
struct Download {
    DownloadItemPtr item;
    std::unique_ptr<TDownloadThread> worker;
    std::atomic<int> code{drNone};
    std::atomic<int> httpStatus{0};
    // Written with code, on the worker's thread; read once the worker has ended.
    QString cause;
    // The file the worker wrote; a rule may change its kind.
    QString fileName;
    // Seconds of silence after which its transfer counts as cut.
    int stallTimeoutSeconds = DefaultStallTimeoutSeconds;
    int connections = DefaultConnections;
    bool useYtdlp = false;
    YtdlpSetup ytdlp;
    bool printed = false;
    // The videos of the playlist page it failed on (written with code); once
    // they are downloads of their own, it is no video to be judged by.
    QList<YtdlpEntry> entries;
    bool playlist = false;
};

// Wakes the command's loop as soon as a worker's run is over, so that the
// next address takes its turn at once.
class EndSignal {
public:
    void Notify()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_raised = true;
        }
        m_condition.notify_one();
    }

    // Waits until a worker has ended since the last wait, or the time is up.
    void Wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait_for(lock, limit, [this] { return m_raised; });
        m_raised = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_raised = false;
};

bool HoldsControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The options that take the next argument as their value.
bool TakesValue(const QString &arg)
{
    static const QStringList named{"--yt-dlp", "--quality", "--cookies-from-browser", "--connections",
                                   "--limit-rate", "--dir", "--name", "--jobs", "--yt-dlp-release"};
    return named.contains(arg);
}

// Takes the value of such an option; false, with the problem, when it is
// not one the option takes.
bool TakeValue(const QString &arg, const QString &value, Options &options, QString &problem)
{
    if (arg == QLatin1String("--yt-dlp")) {
        options.ytdlpProgram = value;
    } else if (arg == QLatin1String("--yt-dlp-release")) {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            problem = QStringLiteral("--yt-dlp-release takes an http or https address, not ") + value;
            return false;
        }
        options.ytdlpRelease = value;
    } else if (arg == QLatin1String("--quality")) {
        const int q = WordIndex(value, {"best", "2160", "1080", "720", "480", "m4a", "mp3"});
        if (q < 0) {
            problem = QStringLiteral("--quality is best, 2160, 1080, 720, 480, m4a or mp3, not ") + value;
            return false;
        }
        options.quality = q;
    } else if (arg == QLatin1String("--cookies-from-browser")) {
        const int b = WordIndex(value, {"none", "firefox", "chromium", "chrome"});
        if (b < 0) {
            problem = QStringLiteral("--cookies-from-browser is none, firefox, chromium or chrome, not ") + value;
            return false;
        }
        options.cookieBrowser = b;
    } else if (arg == QLatin1String("--connections")) {
        bool number = false;
        const int connections = value.toInt(&number);
        if (!number || connections < 1 || connections > MaxConnections) {
            problem = QStringLiteral("--connections takes a whole number from 1 to 16, not ") + value;
            return false;
        }
        options.connections = connections;
    } else if (arg == QLatin1String("--limit-rate")) {
        const std::optional<std::int64_t> rate = ParseRate(value);
        if (!rate) {
            problem = QStringLiteral("--limit-rate takes bytes a second such as 500K or 1M, not ") + value;
            return false;
        }
        options.limitRate = *rate;
    } else if (arg == QLatin1String("--jobs")) {
        bool number = false;
        options.jobs = value.toInt(&number);
        options.jobsGiven = true;
        if (!number || options.jobs < 1) {
            problem = QStringLiteral("--jobs takes a whole number of at least 1, not ") + value;
            return false;
        }
    } else {
        (arg == QLatin1String("--dir") ? options.folder : options.name) = value;
    }
    return true;
}

bool ParseArguments(const QStringList &arguments, Options &options, QString &problem)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options.help = true;
            return true;
        }
        if (arg == QLatin1String("--version")) {
            options.version = true;
            return true;
        }
        if (arg == QLatin1String("--list-sites")) {
            options.listSites = true;
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            options.timeoutSeconds = i + 1 < arguments.size() ? arguments[++i].toInt(&ok) : 0;
            if (!ok || options.timeoutSeconds < 1) {
                problem = QStringLiteral("--timeout needs a whole number of seconds, 1 or more");
                return false;
            }
        } else if (arg == QLatin1String("--convert")) {
            const QString kind = i + 1 < arguments.size() ? arguments[++i] : QString();
            options.convertKind = KindOfShortName(kind);
            if (options.convertKind < 0) {
                problem = QStringLiteral("--convert takes one of %1, not \"%2\"").arg(KindShortNames(), kind);
                return false;
            }
        } else if (arg == QLatin1String("--no-yt-dlp")) {
            options.useYtdlp = false;
        } else if (arg == QLatin1String("--update-yt-dlp")) {
            options.updateYtdlp = true;
        } else if (arg == QLatin1String("--yt-dlp-version")) {
            options.ytdlpVersion = true;
        } else if (TakesValue(arg)) {
            if (i + 1 >= arguments.size()) {
                problem = arg + QStringLiteral(" needs a value");
                return false;
            }
            if (!TakeValue(arg, arguments[++i], options, problem))
                return false;
        } else if (arg == QLatin1String("--")) {
            options.urls += arguments.mid(i + 1);
            break;
        } else if (arg.startsWith(QLatin1String("--"))) {
            problem = QStringLiteral("unknown option ") + arg;
            return false;
        } else {
            options.urls += arg;
        }
    }
    if (options.listSites) {
        if (options.urls.isEmpty() && options.name.isNull() && options.folder.isNull() && !options.jobsGiven
            && options.convertKind < 0 && options.limitRate == 0 && !options.connections && !options.updateYtdlp
            && !options.ytdlpVersion)
            return true;
        problem = QStringLiteral("--list-sites takes nothing else");
        return false;
    }
    // yt-dlp's own commands take nothing but what they name.
    const bool onlyYtdlp = options.urls.isEmpty() && options.name.isNull() && options.folder.isNull() &&
                           !options.jobsGiven && options.convertKind < 0 && options.limitRate == 0 &&
                           !options.connections && !options.quality && !options.cookieBrowser && !options.useYtdlp;
    if (options.updateYtdlp || options.ytdlpVersion) {
        if (onlyYtdlp && !(options.updateYtdlp && options.ytdlpVersion) &&
            (options.updateYtdlp ? options.ytdlpProgram.isEmpty() : options.ytdlpRelease.isEmpty()))
            return true;
        problem = options.updateYtdlp ? QStringLiteral("--update-yt-dlp takes nothing but --yt-dlp-release")
                                      : QStringLiteral("--yt-dlp-version takes nothing but --yt-dlp");
        return false;
    }
    if (!options.ytdlpRelease.isEmpty()) {
        problem = QStringLiteral("--yt-dlp-release goes with --update-yt-dlp");
        return false;
    }
    if (options.urls.isEmpty()) {
        problem = QStringLiteral("no address given");
        return false;
    }
    if (std::any_of(options.urls.begin(), options.urls.end(), [](const QString &url) { return url.trimmed().isEmpty(); })) {
        problem = QStringLiteral("an address is empty or blank");
        return false;
    }
    if (!options.name.isNull() && options.urls.size() != 1) {
        problem = QStringLiteral("--name names a single address");
        return false;
    }
    // The name is a file name and a field of the tab-separated output.
    if (!options.name.isNull() &&
        (IsBlank(options.name) || !IsValidFileName(options.name) || HoldsControlCharacter(options.name))) {
        problem = QStringLiteral("the name must not be blank nor hold a control character or any of \" * / : < > ? \\ |");
        return false;
    }
    return true;
}

void PrintSites(std::FILE *out)
{
    for (const SiteRow &row : SiteTable())
        std::fprintf(out, "%d\t%s\t%s\t%s\n", int(row.id), row.pattern, row.siteName, row.listName);
}

QString DownloadsFolder(const QString &given)
{
    QString folder = given;
    if (folder.isEmpty())
        folder = Settings().Values().DownloadsFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QByteArray Local(const QString &text) { return text.toLocal8Bit(); }

// The downloads of the addresses, named as a list file's lines are (no
// made name is one of a video file in the folder); an address of no
// supported site is named Video1000 and a number. An address
// given twice is downloaded once, and one past the 9000 names of its site
// is not downloaded; both are said on err. Returns how many addresses could
// not be named.
int MakeDownloads(const Options &options, const QString &folder, ListIndex &index,
                  std::vector<std::unique_ptr<Download>> &downloads, std::FILE *err)
{
    // yt-dlp as the options say, else as the settings do; nullopt: not asked.
    const SettingValues settings = Settings().Values();
    std::optional<YtdlpSetup> ytdlp;
    if (options.useYtdlp.value_or(settings.UseYtdlp)) {
        ytdlp = YtdlpSetup{};
        const QString chosen = options.ytdlpProgram.isEmpty() ? settings.YtdlpProgram : options.ytdlpProgram;
        ytdlp->Program = YtdlpProgram(chosen);
        // Which copy runs is decided as each download comes to yt-dlp.
        ytdlp->TakeCopy = [chosen] { return YtdlpCopies::Process().Take(chosen); };
        ytdlp->Quality = options.quality.value_or(settings.VideoQuality);
        ytdlp->CookieBrowser = options.cookieBrowser.value_or(settings.CookieBrowser);
    }
    // Also with --name: a playlist's videos are named after their titles.
    index.AddFilesOf(folder);
    int unnamed = 0;
    for (const QString &url : options.urls) {
        if (index.HasUrl(url)) {
            std::fprintf(err, "kavio-get: %s is given twice; it is downloaded once\n", Local(url).constData());
            continue;
        }
        QString name = options.name;
        if (name.isNull()) {
            QString prefix = ListLinePrefix(url);
            if (prefix.isEmpty())
                prefix = QStringLiteral("Video1000");
            name = index.FreeName(prefix);
        }
        if (name.isEmpty()) {
            std::fprintf(err, "kavio-get: %s cannot be named: all 9000 numbers of its site's names are taken; it is "
                              "not downloaded\n",
                         Local(url).constData());
            ++unnamed;
            continue;
        }
        index.Add(name, url);
        auto d = std::make_unique<Download>();
        d->item = MakeNewItem(name, url, folder);
        d->item->TakesTitle = options.name.isNull();
        d->fileName = d->item->FilePath;
        d->stallTimeoutSeconds = options.timeoutSeconds;
        d->connections = options.connections.value_or(settings.ConnectionsPerDownload);
        d->useYtdlp = ytdlp.has_value();
        d->ytdlp = ytdlp.value_or(YtdlpSetup{});
        downloads.push_back(std::move(d));
    }
    return unnamed;
}

void PrintEnd(std::FILE *out, Download &d, bool stopped)
{
    d.printed = true;
    const QByteArray name = Local(d.item->Name);
    if (stopped) {
        std::fprintf(out, "%s\tstopped\n", name.constData());
    } else if (d.item->Downloaded) {
        std::fprintf(out, "%s\tdownloaded\t%s\n", name.constData(), Local(d.fileName).constData());
    } else {
        auto code = DownloadResult(d.code.load());
        QString line;
        if (code == drNone && !d.cause.isEmpty()) {
            line = d.cause;  // a download that never ran has its cause and no code
        } else {
            if (ResultCellText(code).isEmpty())
                code = drCannotExtract;
            line = FailureLine(code, d.httpStatus, d.cause);
        }
        std::fprintf(out, "%s\tfailed\t%s\n", name.constData(), Local(line).constData());
    }
    std::fflush(out);
}

// Gives the download its worker and starts it. Without a thread to run it
// on, the download fails with that cause.
bool StartDownload(Download &d, EndSignal &ended)
{
    d.worker = MakeWorker(d.item);
    // No one is asked here: a file already under the name stays, and the
    // video takes the first free name beside it (printed on its line).
    d.worker->ExistingFile = ExistingFilePolicy::TakeFreeName;
    d.worker->StallTimeoutSeconds = d.stallTimeoutSeconds;
    d.worker->Connections = d.connections;
    d.worker->UseYtdlp = d.useYtdlp;
    d.worker->Ytdlp = d.ytdlp;
    Download *raw = &d;
    d.worker->OnError = [raw](TDownloadThread *sender, DownloadResult code, int status) {
        raw->cause = sender->ErrorCause();
        raw->entries = sender->PlaylistEntries();
        raw->httpStatus = status;
        raw->code = code;
    };
    d.worker->OnRunEnded = [&ended](TDownloadThread *) { ended.Notify(); };
    d.item->Downloading = true;
    try {
        d.worker->Resume();
        return true;
    } catch (const KavioError &error) {
        // Said in plain words by the worker: no thread to run it on.
        d.worker.reset();
        d.item->Downloading = false;
        d.cause = QString::fromUtf8(error.what());
        return false;
    }
}

// A playlist page's videos become downloads of their own after the others,
// in the page's order, each named after its title (made names beside the
// list's and the folder's); an address already among the downloads is not
// added again. The playlist's line then says where its videos went.
void AddPlaylistVideos(Download &d, const QString &folder, ListIndex &index,
                       std::vector<std::unique_ptr<Download>> &downloads)
{
    if (d.entries.isEmpty() || d.item->Downloaded)
        return;
    d.playlist = true;
    d.cause = QStringLiteral("the page holds %1 videos; they were added as downloads").arg(d.entries.size());
    for (const YtdlpEntry &entry : std::exchange(d.entries, {})) {
        DownloadItemPtr item = NewItemOfPlaylist(index, entry.Url, entry.Title, folder);
        if (!item)
            continue;
        auto video = std::make_unique<Download>();
        video->item = std::move(item);
        video->fileName = video->item->FilePath;
        video->stallTimeoutSeconds = d.stallTimeoutSeconds;
        video->connections = d.connections;
        video->useYtdlp = d.useYtdlp;
        video->ytdlp = d.ytdlp;
        downloads.push_back(std::move(video));
    }
}

// Waits until an ended worker's run lets go of it, and lets it go.
void ReleaseWorker(Download &d)
{
    d.worker->Join();
    d.fileName = d.worker->FileName;
    // A made name gives way to the title the file was named after.
    if (d.item->TakesTitle && !d.worker->Title().isEmpty())
        d.item->Name = QFileInfo(d.fileName).completeBaseName();
    d.worker.reset();
}

// One line per running download (the first few of them) with the pace of
// its video, and one for the others, redrawn in place.
class ProgressLines {
public:
    // More would scroll off a terminal and could not be redrawn in place.
    static constexpr std::size_t kMostLines = 20;

    ProgressLines(std::FILE *err, const Clock &clock)
        : m_err(err), m_enabled(::isatty(::fileno(err)) == 1), m_clock(clock)
    {
    }

    // converting: the running conversion's line; empty when none runs.
    void Draw(const std::vector<Download *> &running, std::size_t waiting, const QString &converting)
    {
        if (!m_enabled)
            return;
        Erase();
        if (!converting.isEmpty()) {
            std::fprintf(m_err, "%s\x1b[K\n", Local(converting).constData());
            ++m_lines;
        }
        const std::size_t shown = std::min(running.size(), kMostLines);
        for (std::size_t i = 0; i < shown; ++i) {
            const Download *d = running[i];
            const TDownloadItem &item = *d->item;
            const std::int64_t received = item.Received, total = item.TotalSize;
            const QByteArray name = Local(item.Name);
            SpeedMeter &meter = m_meters[d];
            // A transfer that broke off says so while it waits to go on.
            const QString resuming = item.Resuming ? QStringLiteral("resuming, ") : QString();
            if (item.PagePhase) {
                meter.Reset();
                std::fprintf(m_err, "%s: %sparsing\x1b[K\n", name.constData(), Local(resuming).constData());
                ++m_lines;
                continue;
            }
            const std::int64_t nowMs = m_clock.NowNs() / 1'000'000;
            meter.Add(nowMs, received);
            QString line = total > 0 ? QStringLiteral("%1% of %2 KB")
                                           .arg(QString::number(Percentage(received, total)), KbText(total))
                                     : KbText(received) + QStringLiteral(" KB");
            const QString rate = RateText(meter.BytesPerSecond(nowMs), total, received);
            if (!rate.isEmpty())
                line += QStringLiteral(", ") + rate;
            std::fprintf(m_err, "%s: %s%s\x1b[K\n", name.constData(), Local(resuming).constData(),
                         Local(line).constData());
            ++m_lines;
        }
        if (running.size() > shown || waiting > 0) {
            std::fprintf(m_err, "%zu more running, %zu waiting\x1b[K\n", running.size() - shown, waiting);
            ++m_lines;
        }
        std::fflush(m_err);
    }

    // Takes the progress lines away so that a result line can be printed.
    void Erase()
    {
        if (!m_enabled || m_lines == 0)
            return;
        std::fprintf(m_err, "\x1b[%dA\x1b[J", m_lines);
        m_lines = 0;
    }

private:
    std::FILE *m_err;
    bool m_enabled;
    int m_lines = 0;
    const Clock &m_clock;
    std::unordered_map<const Download *, SpeedMeter> m_meters;
};

// Converts the downloads in the order they are downloaded, one at a time,
// through the converter's job, as the window's queue does; prints a line for
// each as it ends. The job runs in the workspace the window uses: while a
// conversion of the window (or of another kavio-get) runs, the next one
// here waits for it.
class Conversions {
public:
    Conversions(int kind, std::FILE *out, std::FILE *err, const Clock &clock)
        : m_kind(kind), m_out(out), m_err(err), m_job(clock)
    {
        try {
            Workspace::Create();
            // A link in place is left alone: a job of the window may be using it.
            if (!QFileInfo(Workspace::FilePath(Workspace::ConverterName)).isExecutable())
                Workspace::WriteConverter();
        } catch (const KavioError &error) {
            m_unusable = QString::fromUtf8(error.what());
        }
    }

    void Add(Download &d) { m_waiting.push_back(&d); }
    bool Busy() const { return m_current || !m_waiting.empty(); }
    bool AllConverted() const { return m_failed == 0; }

    // One look: sees the end of the running conversion and starts the next.
    void Drive()
    {
        if (m_current) {
            const ConversionJob::State state = m_job.Poll();
            if (state == ConversionJob::State::Running)
                return;
            Print(*m_current, state == ConversionJob::State::Completed, m_job.ErrorLines());
            m_current = nullptr;
        }
        while (!m_current && !m_waiting.empty()) {
            if (m_unusable.isEmpty() && Workspace::MarkerHeld()) {
                if (!m_toldWaiting)
                    std::fprintf(m_err, "kavio-get: waiting for a conversion started elsewhere to end\n");
                m_toldWaiting = true;
                return;
            }
            Download &d = *m_waiting.front();
            m_waiting.pop_front();
            Start(d);
        }
    }

    // The running conversion's progress line; empty when none runs.
    QString Line() const
    {
        if (!m_current)
            return {};
        QString line = m_current->item->Name + QStringLiteral(": converting to ") + QLatin1String(KindShortName(m_kind))
                       + QStringLiteral(", ") + QString::number(m_job.Progress() / 10) + QLatin1Char('%');
        if (const QString pace = m_job.PaceLine(); !pace.isEmpty())
            line += QStringLiteral(", ") + pace;
        return line;
    }

    // Ends the running conversion, its partial file deleted, and prints it
    // and every waiting one as stopped.
    void Stop()
    {
        if (m_current) {
            m_job.Stop();
            QFile::remove(m_output);
            PrintStopped(*m_current);
            m_current = nullptr;
        }
        for (Download *d : m_waiting)
            PrintStopped(*d);
        m_waiting.clear();
    }

private:
    void Start(Download &d)
    {
        if (!m_unusable.isEmpty()) {
            Print(d, false, {m_unusable});
            return;
        }
        // Under a name no conversion of this run has taken either.
        m_output = FreeOutputName(d.fileName, m_kind, [this](const QString &path) {
            return std::find(m_outputs.begin(), m_outputs.end(), path) != m_outputs.end();
        });
        if (m_output.isEmpty()) {
            Print(d, false, {QStringLiteral("every name for the converted file is taken")});
            return;
        }
        m_outputs.push_back(m_output);
        if (!m_job.Start({d.fileName, m_output, m_kind, false, false})) {
            Print(d, false, m_job.ErrorLines());
            return;
        }
        m_current = &d;
    }

    void Print(const Download &d, bool converted, const QStringList &cause)
    {
        const QByteArray name = Local(d.item->Name);
        if (converted) {
            std::fprintf(m_out, "%s\tconverted\t%s\n", name.constData(), Local(m_output).constData());
        } else {
            ++m_failed;
            // One field: the converter's lines joined, nothing that would break the line.
            QString line = cause.isEmpty() ? QStringLiteral("no reason given") : cause.join(QStringLiteral(" | "));
            std::replace_if(line.begin(), line.end(), [](QChar c) { return c.category() == QChar::Other_Control; },
                            QLatin1Char(' '));
            std::fprintf(m_out, "%s\tconversion failed\t%s\n", name.constData(), Local(line).constData());
        }
        std::fflush(m_out);
    }

    void PrintStopped(const Download &d)
    {
        ++m_failed;
        std::fprintf(m_out, "%s\tconversion stopped\n", Local(d.item->Name).constData());
        std::fflush(m_out);
    }

    int m_kind;
    std::FILE *m_out;
    std::FILE *m_err;
    // Why no conversion can run at all (no converter); empty when they can.
    QString m_unusable;
    ConversionJob m_job;
    std::deque<Download *> m_waiting;
    Download *m_current = nullptr;
    QString m_output;
    std::vector<QString> m_outputs;
    int m_failed = 0;
    bool m_toldWaiting = false;
};

extern "C" void OnStopSignal(int)
{
    g_stopRequested = 1;
}

// Puts OnStopSignal in place for the stop signals while it lives.
class StopSignals {
public:
    StopSignals()
    {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &action, &m_previous[i]);
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            sigaction(kStopSignals[i], &m_previous[i], nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    struct sigaction m_previous[std::size(kStopSignals)] {};
};

// Runs the downloads, at most jobs at once, in the order given; prints each
// one's line as it ends, and hands each one downloaded to the conversions
// (when there are any), which run meanwhile. On a stop request every worker
// is stopped and joined and every unfinished download, waiting ones too,
// printed as stopped; so is every conversion not yet ended.
void RunDownloads(std::vector<std::unique_ptr<Download>> &downloads, const QString &folder, ListIndex &index,
                  int jobs, Conversions *conversions, std::FILE *out, std::FILE *err, const Clock &clock)
{
    EndSignal ended;
    ProgressLines progress(err, clock);
    std::vector<Download *> running;
    std::size_t next = 0;

    const auto collectEnded = [&] {
        auto it = std::stable_partition(running.begin(), running.end(), [](Download *d) { return !d->worker->Ended(); });
        for (auto end = it; end != running.end(); ++end) {
            ReleaseWorker(**end);
            AddPlaylistVideos(**end, folder, index, downloads);
            progress.Erase();
            PrintEnd(out, **end, false);
            if (conversions && (*end)->item->Downloaded)
                conversions->Add(**end);
        }
        running.erase(it, running.end());
    };
    const auto driveConversions = [&] {
        if (!conversions)
            return;
        progress.Erase();
        conversions->Drive();
    };

    while (!g_stopRequested) {
        while (int(running.size()) < jobs && next < downloads.size()) {
            Download &d = *downloads[next++];
            if (StartDownload(d, ended)) {
                running.push_back(&d);
            } else {
                progress.Erase();
                PrintEnd(out, d, false);
            }
        }
        driveConversions();
        if (running.empty() && !(conversions && conversions->Busy()))
            return;
        progress.Draw(running, downloads.size() - next, conversions ? conversions->Line() : QString());
        ended.Wait(std::chrono::milliseconds(50));
        collectEnded();
    }

    progress.Erase();
    collectEnded();
    if (conversions)
        conversions->Stop();
    for (Download *d : running)
        d->worker->Terminate();
    for (Download *d : running) {
        ReleaseWorker(*d);
        PrintEnd(out, *d, !d->item->Downloaded);
    }
    for (; next < downloads.size(); ++next)
        PrintEnd(out, *downloads[next], true);
}

// Waits for the updater's job to end; a stop request ends it.
void WaitForUpdater(ToolUpdater &updater)
{
    while (updater.Busy()) {
        if (g_stopRequested)
            updater.Stop();
        ::usleep(50'000);
    }
}

// --update-yt-dlp: Kavio's own yt-dlp brought to the release's latest,
// waiting meanwhile for yt-dlp downloads of the window or another
// kavio-get; the version it ends with is printed.
int UpdateYtdlp(const Options &options, std::FILE *out, std::FILE *err)
{
    TransferEngine::Instance();
    g_stopRequested = 0;
    const StopSignals stopSignals;
    std::mutex mutex;
    ToolReport last;
    last.Result = ToolReport::Kind::Failed;
    ToolUpdater updater(YtdlpCopies::Process(), [&](const ToolReport &report) {
        const std::lock_guard lock(mutex);
        std::fprintf(err, "kavio-get: %s\n", Local(report.Text).constData());
        last = report;
    });
    const SettingValues settings = Settings().Values();
    updater.SetSettings(ToolSettingsOf(settings));
    updater.UpdateYtdlp(options.ytdlpRelease);
    WaitForUpdater(updater);
    updater.Stop();
    if (const QString chosen = settings.YtdlpProgram.trimmed(); !chosen.isEmpty())
        std::fprintf(err, "kavio-get: the yt-dlp chosen in Options runs (%s), not Kavio's own copy\n",
                     Local(chosen).constData());
    const std::lock_guard lock(mutex);
    if (last.Result == ToolReport::Kind::Installed || last.Result == ToolReport::Kind::Latest) {
        std::fprintf(out, "%s\n", Local(last.Version).constData());
        return 0;
    }
    if (g_stopRequested)
        std::fprintf(err, "kavio-get: stopped\n");
    if (const QString kept = YtdlpCopies::Process().Ytdlp().Read().Current.Version; !kept.isEmpty())
        std::fprintf(out, "%s\n", Local(kept).constData());
    return 1;
}

// --yt-dlp-version: the version of the yt-dlp that runs, and where it comes from.
int PrintYtdlpVersion(const Options &options, std::FILE *out, std::FILE *err)
{
    const QString chosen = options.ytdlpProgram.isEmpty() ? Settings().Values().YtdlpProgram : options.ytdlpProgram;
    YtdlpCopies &copies = YtdlpCopies::Process();
    const YtdlpCopy copy = copies.Choose(chosen);
    if (copy.Program.isEmpty()) {
        std::fprintf(err, "kavio-get: no yt-dlp: none is chosen, Kavio has no copy of its own and none is on PATH\n");
        return 1;
    }
    const QString version = copy.Version.isEmpty() ? copies.VersionOf(copy.Program) : copy.Version;
    if (version.isEmpty()) {
        std::fprintf(err, "kavio-get: %s gives no version\n", Local(copy.Program).constData());
        return 1;
    }
    std::fprintf(out, "%s\t%s\n", Local(version).constData(), Local(SourceTag(copy.Source)).constData());
    return 0;
}

// The daily look for a newer yt-dlp during a run, when a download comes to
// yt-dlp and none other runs it (YtdlpCopies' wanted listener). The run
// waits for a look under way before it ends, and says what came of it.
class DailyLook {
public:
    explicit DailyLook(std::FILE *err)
        : m_err(err), m_updater(std::make_shared<ToolUpdater>(YtdlpCopies::Process(), [this](const ToolReport &r) {
              const std::lock_guard lock(m_mutex);
              if (r.Result != ToolReport::Kind::Working && r.Result != ToolReport::Kind::Waiting)
                  m_last = r;
          }))
    {
        m_updater->SetSettings(ToolSettingsOf(Settings().Values()));
        const std::weak_ptr<ToolUpdater> updater = m_updater;
        YtdlpCopies::Process().SetWantedListener([updater] {
            if (const std::shared_ptr<ToolUpdater> alive = updater.lock())
                alive->YtdlpWanted();
        });
    }
    ~DailyLook()
    {
        YtdlpCopies::Process().SetWantedListener({});
        m_updater->Stop();
    }
    DailyLook(const DailyLook &) = delete;
    DailyLook &operator=(const DailyLook &) = delete;

    void Finish()
    {
        if (m_updater->Busy() && !g_stopRequested) {
            std::fprintf(m_err, "kavio-get: looking for a newer yt-dlp\n");
            WaitForUpdater(*m_updater);
        }
        m_updater->Stop();
        const std::lock_guard lock(m_mutex);
        if (!m_last)
            return;
        QString line = m_last->Text;
        if (m_last->Result == ToolReport::Kind::Offered)
            line += QStringLiteral(" kavio-get --update-yt-dlp installs it.");
        // The latest already is nothing to say.
        if (m_last->Result != ToolReport::Kind::Latest)
            std::fprintf(m_err, "kavio-get: %s\n", Local(line).constData());
    }

private:
    std::FILE *m_err;
    std::mutex m_mutex;
    std::optional<ToolReport> m_last;
    std::shared_ptr<ToolUpdater> m_updater;
};

}  // namespace

void RequestGetStop()
{
    g_stopRequested = 1;
}

int RunGetCommand(const QStringList &arguments, std::FILE *out, std::FILE *err, const Clock &clock)
{
    Options options;
    QString problem;
    if (!ParseArguments(arguments, options, problem)) {
        std::fprintf(err, "kavio-get: %s\n%s", Local(problem).constData(), Usage().constData());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage().constData(), out);
        return 0;
    }
    if (options.version) {
        std::fprintf(out, "kavio-get %s\n", Version);
        return 0;
    }
    if (options.listSites) {
        PrintSites(out);
        return 0;
    }
    if (options.updateYtdlp)
        return UpdateYtdlp(options, out, err);
    if (options.ytdlpVersion)
        return PrintYtdlpVersion(options, out, err);

    const QString folder = DownloadsFolder(options.folder);
    // A download creates the folder of its file before its worker starts.
    QDir().mkpath(folder);

    std::vector<std::unique_ptr<Download>> downloads;
    ListIndex index;
    const int unnamed = MakeDownloads(options, folder, index, downloads, err);

    SpeedLimit::Total().SetBytesPerSecond(options.limitRate);
    // Their threads are made now, before anything else's.
    TransferEngine::Instance();
    RulePool::Instance();
    g_stopRequested = 0;
    const StopSignals stopSignals;
    std::unique_ptr<Conversions> conversions;
    if (options.convertKind >= 0)
        conversions = std::make_unique<Conversions>(options.convertKind, out, err, clock);
    DailyLook dailyLook(err);
    RunDownloads(downloads, folder, index, options.jobs, conversions.get(), out, err, clock);
    dailyLook.Finish();

    const bool allDownloaded = std::all_of(downloads.begin(), downloads.end(),
                                           [](const auto &d) { return d->playlist || d->item->Downloaded.load(); });
    const bool allConverted = !conversions || conversions->AllConverted();
    return allDownloaded && allConverted && !downloads.empty() && unnamed == 0 ? 0 : 1;
}

}  // namespace kavio
