#include "cli/get_command.h"

#include "core/download_item.h"
#include "core/kavio_error.h"
#include "core/download_result.h"
#include "downloads/list_cells.h"
#include "downloads/new_items.h"
#include "downloads/speed_meter.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"
#include "worker/download_thread.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace kavio {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

// The signals that end a run as Ctrl-C does.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int kDefaultJobs = 8;

constexpr const char *kUsage =
    "usage: kavio-get [--dir FOLDER] [--name NAME] [--jobs N] [--timeout SECONDS]\n"
    "                 [--no-yt-dlp] [--yt-dlp PATH] [--quality Q] [--cookies-from-browser B] URL...\n"
    "       kavio-get --list-sites\n"
    "       kavio-get --help\n"
    "Downloads the video of every page address into FOLDER (by default the\n"
    "downloads folder of the settings), one download per address, at most N\n"
    "at once (8 unless --jobs says otherwise); the others wait their turn.\n"
    "--name names the video of a single address.\n"
    "--timeout gives up on a server that sends nothing for SECONDS (default 60).\n"
    "A page no site rule reads is read by yt-dlp (the first on PATH, or PATH);\n"
    "--no-yt-dlp leaves it unread. --quality is best, 2160, 1080, 720, 480, m4a\n"
    "or mp3; --cookies-from-browser is none, firefox, chromium or chrome. Both\n"
    "default to the settings, and so does the use of yt-dlp.\n";

struct Options {
    QString folder;
    QString name;
    int timeoutSeconds = 60;
    QStringList urls;
    int jobs = kDefaultJobs;
    bool jobsGiven = false;
    bool listSites = false;
    bool help = false;
    // Null: as the settings say.
    std::optional<bool> useYtdlp;
    QString ytdlpProgram;
    std::optional<int> quality;
    std::optional<int> cookieBrowser;
};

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
    bool useYtdlp = false;
    YtdlpSetup ytdlp;
    bool printed = false;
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

bool ParseArguments(const QStringList &arguments, Options &options, QString &problem)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options.help = true;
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
        } else if (arg == QLatin1String("--no-yt-dlp")) {
            options.useYtdlp = false;
        } else if (arg == QLatin1String("--yt-dlp") || arg == QLatin1String("--quality") ||
                   arg == QLatin1String("--cookies-from-browser")) {
            if (i + 1 >= arguments.size()) {
                problem = arg + QStringLiteral(" needs a value");
                return false;
            }
            const QString &value = arguments[++i];
            if (arg == QLatin1String("--yt-dlp")) {
                options.ytdlpProgram = value;
            } else if (arg == QLatin1String("--quality")) {
                const int q = WordIndex(value, {"best", "2160", "1080", "720", "480", "m4a", "mp3"});
                if (q < 0) {
                    problem = QStringLiteral("--quality is best, 2160, 1080, 720, 480, m4a or mp3, not ") + value;
                    return false;
                }
                options.quality = q;
            } else {
                const int b = WordIndex(value, {"none", "firefox", "chromium", "chrome"});
                if (b < 0) {
                    problem = QStringLiteral("--cookies-from-browser is none, firefox, chromium or chrome, not ") + value;
                    return false;
                }
                options.cookieBrowser = b;
            }
        } else if (arg == QLatin1String("--dir") || arg == QLatin1String("--name") || arg == QLatin1String("--jobs")) {
            if (i + 1 >= arguments.size()) {
                problem = arg + QStringLiteral(" needs a value");
                return false;
            }
            const QString &value = arguments[++i];
            if (arg == QLatin1String("--jobs")) {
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
        if (options.urls.isEmpty() && options.name.isNull() && options.folder.isNull() && !options.jobsGiven)
            return true;
        problem = QStringLiteral("--list-sites takes nothing else");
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
int MakeDownloads(const Options &options, const QString &folder, std::vector<std::unique_ptr<Download>> &downloads,
                  std::FILE *err)
{
    // yt-dlp as the options say, else as the settings do; nullopt: not asked.
    const SettingValues settings = Settings().Values();
    std::optional<YtdlpSetup> ytdlp;
    if (options.useYtdlp.value_or(settings.UseYtdlp)) {
        ytdlp = YtdlpSetup{};
        ytdlp->Program = YtdlpProgram(options.ytdlpProgram.isEmpty() ? settings.YtdlpProgram : options.ytdlpProgram);
        ytdlp->Quality = options.quality.value_or(settings.VideoQuality);
        ytdlp->CookieBrowser = options.cookieBrowser.value_or(settings.CookieBrowser);
    }
    ListIndex index;
    if (options.name.isNull())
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

// Gives the download its worker and starts it. A thread that cannot be had
// fails the download with that cause.
bool StartDownload(Download &d, EndSignal &ended)
{
    d.worker = MakeWorker(d.item);
    // No one is asked here: a file already under the name stays, and the
    // video takes the first free name beside it (printed on its line).
    d.worker->ExistingFile = ExistingFilePolicy::TakeFreeName;
    d.worker->StallTimeoutSeconds = d.stallTimeoutSeconds;
    d.worker->UseYtdlp = d.useYtdlp;
    d.worker->Ytdlp = d.ytdlp;
    Download *raw = &d;
    d.worker->OnError = [raw](TDownloadThread *sender, DownloadResult code, int status) {
        raw->cause = sender->ErrorCause();
        raw->httpStatus = status;
        raw->code = code;
    };
    d.worker->OnRunEnded = [&ended](TDownloadThread *) { ended.Notify(); };
    d.item->Downloading = true;
    try {
        d.worker->Resume();
        return true;
    } catch (const KavioError &error) {
        // Said in plain words by the worker: no thread to be had.
        d.worker.reset();
        d.item->Downloading = false;
        d.cause = QString::fromUtf8(error.what());
        return false;
    }
}

// Joins an ended worker and lets its thread, connection and buffers go.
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

    explicit ProgressLines(std::FILE *err) : m_err(err), m_enabled(::isatty(::fileno(err)) == 1)
    {
        m_clock.start();
    }

    void Draw(const std::vector<Download *> &running, std::size_t waiting)
    {
        if (!m_enabled)
            return;
        Erase();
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
            meter.Add(m_clock.elapsed(), received);
            QString line = total > 0 ? QStringLiteral("%1% of %2 KB")
                                           .arg(QString::number(Percentage(received, total)), KbText(total))
                                     : KbText(received) + QStringLiteral(" KB");
            const QString rate = RateText(meter.BytesPerSecond(m_clock.elapsed()), total, received);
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
    QElapsedTimer m_clock;
    std::unordered_map<const Download *, SpeedMeter> m_meters;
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
// one's line as it ends. On a stop request every worker is stopped and
// joined and every unfinished download, waiting ones too, printed as stopped.
void RunDownloads(std::vector<std::unique_ptr<Download>> &downloads, int jobs, std::FILE *out, std::FILE *err)
{
    EndSignal ended;
    ProgressLines progress(err);
    std::vector<Download *> running;
    std::size_t next = 0;

    const auto collectEnded = [&] {
        auto it = std::stable_partition(running.begin(), running.end(), [](Download *d) { return !d->worker->Ended(); });
        for (auto end = it; end != running.end(); ++end) {
            ReleaseWorker(**end);
            progress.Erase();
            PrintEnd(out, **end, false);
        }
        running.erase(it, running.end());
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
        if (running.empty())
            return;
        progress.Draw(running, downloads.size() - next);
        ended.Wait(std::chrono::milliseconds(50));
        collectEnded();
    }

    progress.Erase();
    collectEnded();
    for (Download *d : running)
        d->worker->Terminate();
    for (Download *d : running) {
        ReleaseWorker(*d);
        PrintEnd(out, *d, !d->item->Downloaded);
    }
    for (; next < downloads.size(); ++next)
        PrintEnd(out, *downloads[next], true);
}

}  // namespace

void RequestGetStop()
{
    g_stopRequested = 1;
}

int RunGetCommand(const QStringList &arguments, std::FILE *out, std::FILE *err)
{
    Options options;
    QString problem;
    if (!ParseArguments(arguments, options, problem)) {
        std::fprintf(err, "kavio-get: %s\n%s", Local(problem).constData(), kUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (options.listSites) {
        PrintSites(out);
        return 0;
    }

    const QString folder = DownloadsFolder(options.folder);
    // A download creates the folder of its file before its worker starts.
    QDir().mkpath(folder);

    std::vector<std::unique_ptr<Download>> downloads;
    const int unnamed = MakeDownloads(options, folder, downloads, err);

    g_stopRequested = 0;
    const StopSignals stopSignals;
    RunDownloads(downloads, options.jobs, out, err);

    const bool allDownloaded = std::all_of(downloads.begin(), downloads.end(),
                                           [](const auto &d) { return d->item->Downloaded.load(); });
    return allDownloaded && !downloads.empty() && unnamed == 0 ? 0 : 1;
}

}  // namespace kavio
