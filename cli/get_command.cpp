#include "cli/get_command.h"

#include "converter/conversion_job.h"
#include "converter/conversion_queue.h"
#include "converter/output_kinds.h"
#include "core/app_title.h"
#include "core/download_item.h"
#include "core/download_result.h"
#include "core/kavio_error.h"
#include "core/workspace.h"
#include "downloads/list_cells.h"
#include "downloads/new_items.h"
#include "downloads/speed_meter.h"
#include "resolve/name_template.h"
#include "resolve/playlist_items.h"
#include "history/download_history.h"
#include "resolve/direct_video.h"
#include "resolve/ytdlp.h"
#include "session/download_session.h"
#include "settings/settings.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"
#include "tools/install/tool_updates.h"
#include "tools/ytdlp_copies.h"
#include "transfer/range_plan.h"
#include "transfer/transfer_engine.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {

namespace {

// How far kavio-get follows playlists of playlists, and how many videos
// they may add to one run.
constexpr int MaxPlaylistDepth = 2;
constexpr qsizetype MaxPlaylistVideos = 10'000;

volatile std::sig_atomic_t g_stopRequested = 0;
// The signal that stopped the run; 0 for a stop asked otherwise.
volatile std::sig_atomic_t g_stopSignal = 0;

// The signals that end a run as Ctrl-C does.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int kDefaultJobs = 8;

// The usage, with the kinds of --convert listed where %1 stands.
constexpr const char *kUsage =
    "usage: kavio-get [--dir FOLDER] [--name NAME] [--jobs N] [--limit-rate RATE] [--connections K]\n"
    "                 [--timeout SECONDS] [--convert KIND] [--no-yt-dlp] [--yt-dlp PATH] [--quality Q]\n"
    "                 [--cookies-from-browser B] [--per-site N] [--sleep S] [--no-history]\n"
    "                 [--json | --print-address] [-q] [--input FILE] [--format SPEC]\n"
    "                 [--playlist-items RANGES] [-o|--output TEMPLATE] [--subs LANGS] [--embed-subs]\n"
    "                 [--embed-metadata] [--embed-thumbnail] [--embed-chapters] [--sponsor mark|remove]\n"
    "                 [-] URL...\n"
    "       kavio-get --list-formats URL [--yt-dlp PATH] [--quality Q]\n"
    "       kavio-get --list-sites\n"
    "       kavio-get --version\n"
    "       kavio-get --update-yt-dlp [--yt-dlp-release URL]\n"
    "       kavio-get --yt-dlp-version [--yt-dlp PATH]\n"
    "       kavio-get --help\n"
    "Downloads the video of every page address into FOLDER (by default the\n"
    "downloads folder of the settings), one download per address, at most N\n"
    "at once (8 unless --jobs says otherwise); the others wait their turn.\n"
    "--input FILE (or - for standard input) reads more addresses, one a line;\n"
    "blank lines and lines beginning with # are passed over.\n"
    "--name names the video of a single address; without it a video is named\n"
    "as its server names it, else as the last part of its address when that\n"
    "names a file, else after its title, else after its site.\n"
    "A partial file a run left is taken up where it ends.\n"
    "--per-site N lets at most N downloads from one site run at once (0: any);\n"
    "--sleep S waits S seconds, and a random part of up to half as much again,\n"
    "between the downloads from one site.\n"
    "An address the history of downloads holds is skipped (its line says\n"
    "skipped, with the earlier file) unless --no-history.\n"
    "One line per address, in the order given: name, tab, downloaded, failed,\n"
    "stopped or skipped, tab, the file or the reason; --print-address adds a\n"
    "tab and the address; --json prints one JSON object a line instead.\n"
    "-q prints only those lines: no progress and no notes.\n"
    "--limit-rate holds the downloads together to RATE bytes a second: a number,\n"
    "or one with K, M or G for KiB, MiB or GiB (500K, 1M, 1.5M).\n"
    "--connections is how many answers a download takes at once from its server\n"
    "(a stream's segments), 1 to 16; by default the settings' (4).\n"
    "--timeout gives up on a server that sends nothing for SECONDS (default 60).\n"
    "A page no site rule reads is read by yt-dlp (the first on PATH, or PATH);\n"
    "--no-yt-dlp leaves it unread. --quality is best, 2160, 1080, 720, 480, m4a\n"
    "or mp3; --cookies-from-browser is none, firefox, chromium or chrome. Both\n"
    "default to the settings, and so does the use of yt-dlp.\n"
    "--format downloads every video by yt-dlp in that format (yt-dlp's format\n"
    "selector, \"22\" or \"bv*[height<=720]+ba\"); --list-formats prints the formats\n"
    "of the video at URL as a table (\"*\" marks what the quality takes).\n"
    "--playlist-items takes only those videos of a playlist page (1-5,8,12-); all\n"
    "without it. --output names each video by TEMPLATE, of text and the fields\n"
    "{title}, {id}, {site}, {date} and {height} (by default the settings', {title});\n"
    "--name wins over it. --subs fetches the subtitles of LANGS (en,de or all; none\n"
    "for none) beside the video as SRT, or in it with --embed-subs; --embed-metadata,\n"
    "--embed-thumbnail and --embed-chapters put the title, date, description and\n"
    "uploader, the thumbnail and the chapters into the video; --sponsor marks the\n"
    "sponsor segments as chapters or cuts them out, where the site has them. All\n"
    "of these default to the settings.\n"
    "--update-yt-dlp installs the latest yt-dlp of the settings' channel as Kavio's\n"
    "own copy (or of the release folder URL) and prints the version it ends with;\n"
    "--yt-dlp-version prints the version of the yt-dlp in use and where it comes\n"
    "from: own, chosen or PATH.\n"
    "--convert converts each downloaded video, one at a time, to KIND beside it\n"
    "(the download is kept; an existing file is never replaced). KIND is one of\n"
    "%1.\n"
    "Exit status: 0 when every video was downloaded (or skipped), 1 when any\n"
    "failed, 2 for a usage error (nothing is fetched), 130 when interrupted\n"
    "(Ctrl-C; 143 for SIGTERM, 129 for SIGHUP).\n";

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
    // yt-dlp's selector for every video; empty: the quality's.
    QString format;
    // The URL whose formats are printed; empty: none.
    QString listFormats;
    // The places of a playlist's videos to take; empty: all.
    QString playlistItems;
    QString nameTemplate;
    std::optional<QString> subtitles;
    bool embedSubtitles = false;
    bool embedMetadata = false;
    bool embedThumbnail = false;
    bool embedChapters = false;
    std::optional<int> sponsor;
    // Where more addresses are read from, in order; "-" is standard input.
    QStringList inputs;
    // Only the result lines: no progress, no notes.
    bool quiet = false;
    bool json = false;
    bool printAddress = false;
    bool noHistory = false;
    // Null: as the settings say.
    std::optional<int> perSite;
    std::optional<int> sleepMs;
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

bool HoldsControlCharacter(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// The options that take the next argument as their value.
bool TakesValue(const QString &arg)
{
    static const QStringList named{"--yt-dlp", "--quality", "--cookies-from-browser", "--connections",
                                   "--limit-rate", "--dir", "--name", "--jobs", "--yt-dlp-release",
                                   "--input", "--per-site", "--sleep",
                                   "--format", "--list-formats", "--playlist-items", "--output", "-o",
                                   "--subs", "--sponsor"};
    return named.contains(arg);
}

// Takes the value of such an option; false, with the problem, when it is
// not one the option takes.
bool TakeValue(const QString &arg, const QString &value, Options &options, QString &problem)
{
    if (arg == QLatin1String("--yt-dlp")) {
        options.ytdlpProgram = value;
    } else if (arg == QLatin1String("--format")) {
        if (!IsFormatSelector(value)) {
            problem = QStringLiteral("--format takes a yt-dlp format selector, not ") + value;
            return false;
        }
        options.format = value;
    } else if (arg == QLatin1String("--list-formats")) {
        options.listFormats = value;
    } else if (arg == QLatin1String("--playlist-items")) {
        if (!PlaylistItems(value, 1, &problem)) {
            problem = QStringLiteral("--playlist-items: ") + problem;
            return false;
        }
        options.playlistItems = value;
    } else if (arg == QLatin1String("--output") || arg == QLatin1String("-o")) {
        if (!IsNameTemplate(value, &problem))
            return false;
        options.nameTemplate = value;
    } else if (arg == QLatin1String("--subs")) {
        const std::optional<QString> languages = value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0
                                                     ? std::optional<QString>(QString())
                                                     : SubtitleLanguageList(value);
        if (!languages) {
            problem = QStringLiteral("--subs takes language codes such as en,de, or all, or none, not ") + value;
            return false;
        }
        options.subtitles = *languages;
    } else if (arg == QLatin1String("--sponsor")) {
        const int sponsor = WordIndex(value, {"leave", "mark", "remove"});
        if (sponsor < 0) {
            problem = QStringLiteral("--sponsor is mark or remove, not ") + value;
            return false;
        }
        options.sponsor = sponsor;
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
        if (!number || connections < 1 || connections > MostConnectionsPerDownload) {
            problem = QStringLiteral("--connections takes a whole number from 1 to %1, not ").arg(MostConnectionsPerDownload)
                      + value;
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
    } else if (arg == QLatin1String("--input")) {
        options.inputs << value;
    } else if (arg == QLatin1String("--per-site")) {
        bool number = false;
        const int perSite = value.toInt(&number);
        if (!number || perSite < 0) {
            problem = QStringLiteral("--per-site takes a whole number of 0 or more, not ") + value;
            return false;
        }
        options.perSite = perSite;
    } else if (arg == QLatin1String("--sleep")) {
        bool number = false;
        const double seconds = value.toDouble(&number);
        if (!number || !(seconds >= 0 && seconds <= 86400)) {
            problem = QStringLiteral("--sleep takes seconds from 0 to 86400, not ") + value;
            return false;
        }
        options.sleepMs = int(seconds * 1000);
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
        } else if (arg == QLatin1String("--embed-subs")) {
            options.embedSubtitles = true;
        } else if (arg == QLatin1String("--embed-metadata")) {
            options.embedMetadata = true;
        } else if (arg == QLatin1String("--embed-thumbnail")) {
            options.embedThumbnail = true;
        } else if (arg == QLatin1String("--embed-chapters")) {
            options.embedChapters = true;
        } else if (arg == QLatin1String("-")) {
            options.inputs << arg;
        } else if (arg == QLatin1String("-q") || arg == QLatin1String("--quiet")) {
            options.quiet = true;
        } else if (arg == QLatin1String("--json")) {
            options.json = true;
        } else if (arg == QLatin1String("--print-address")) {
            options.printAddress = true;
        } else if (arg == QLatin1String("--no-history")) {
            options.noHistory = true;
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
        } else if (arg.startsWith(QLatin1Char('-'))) {
            // Never an address: "-o out.mp4" fetches nothing.
            problem = QStringLiteral("unknown option ") + arg;
            return false;
        } else {
            options.urls += arg;
        }
    }
    if (options.listSites) {
        if (options.urls.isEmpty() && options.inputs.isEmpty() && options.name.isNull() && options.folder.isNull() && !options.jobsGiven
            && options.convertKind < 0 && options.limitRate == 0 && !options.connections && !options.updateYtdlp
            && !options.ytdlpVersion)
            return true;
        problem = QStringLiteral("--list-sites takes nothing else");
        return false;
    }
    // yt-dlp's own commands take nothing but what they name.
    const bool onlyYtdlp = options.urls.isEmpty() && options.inputs.isEmpty() && options.name.isNull() && options.folder.isNull() &&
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
    if (!options.listFormats.isEmpty()) {
        if (options.urls.isEmpty() && options.inputs.isEmpty() && options.name.isNull() && options.folder.isNull() && !options.jobsGiven &&
            options.convertKind < 0 && options.format.isEmpty() && options.useYtdlp != false)
            return true;
        problem = QStringLiteral("--list-formats takes one address and nothing but --yt-dlp, --quality and "
                                 "--cookies-from-browser");
        return false;
    }
    if (options.urls.isEmpty() && options.inputs.isEmpty()) {
        problem = QStringLiteral("no address given");
        return false;
    }
    if (std::any_of(options.urls.begin(), options.urls.end(), [](const QString &url) { return url.trimmed().isEmpty(); })) {
        problem = QStringLiteral("an address is empty or blank");
        return false;
    }
    if (!options.name.isNull() && (options.urls.size() != 1 || !options.inputs.isEmpty())) {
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

// The options every download of the run takes: the command's, else the
// settings'.
SessionOptions RunOptions(const Options &options)
{
    const SettingValues settings = Settings().Values();
    SessionOptions run;
    run.MaxRunning = options.jobs;
    run.SpeedLimit = options.limitRate;
    run.ConnectionsPerDownload = options.connections.value_or(settings.ConnectionsPerDownload);
    run.StallTimeoutSeconds = options.timeoutSeconds;
    run.UseYtdlp = options.useYtdlp.value_or(settings.UseYtdlp);
    if (run.UseYtdlp) {
        const QString chosen = options.ytdlpProgram.isEmpty() ? settings.YtdlpProgram : options.ytdlpProgram;
        run.Ytdlp.Program = YtdlpProgram(chosen);
        // Which copy runs is decided as each download comes to yt-dlp.
        run.Ytdlp.TakeCopy = [chosen] { return YtdlpCopies::Process().Take(chosen); };
        run.Ytdlp.Quality = options.quality.value_or(settings.VideoQuality);
        run.Ytdlp.CookieBrowser = options.cookieBrowser.value_or(settings.CookieBrowser);
    }
    // Kavio's own transfer takes a page's subtitles too, yt-dlp or none.
    run.Ytdlp.Extras = ExtrasOf(settings);
    YtdlpExtras &extras = run.Ytdlp.Extras;
    if (options.subtitles)
        extras.SubtitleLanguages = *options.subtitles;
    extras.EmbedSubtitles = options.embedSubtitles || (extras.EmbedSubtitles && !options.subtitles);
    extras.EmbedMetadata = extras.EmbedMetadata || options.embedMetadata;
    extras.EmbedThumbnail = extras.EmbedThumbnail || options.embedThumbnail;
    extras.EmbedChapters = extras.EmbedChapters || options.embedChapters;
    extras.SponsorSegments = options.sponsor.value_or(extras.SponsorSegments);
    run.NameTemplate = options.nameTemplate.isEmpty() ? settings.NameTemplate : options.nameTemplate;
    run.ConvertAfterDownload = options.convertKind;
    run.PerSiteLimit = options.perSite.value_or(settings.PerSiteLimit);
    run.SiteWaitMs = options.sleepMs.value_or(settings.SiteWaitSeconds * 1000);
    // No one is asked here: a file already under the name stays, and the
    // video takes the first free name beside it (printed on its line).
    run.TakeFreeNames = true;
    // What a stopped run left under a title is taken up by the next.
    run.TakeUpPartials = true;
    return run;
}

// The addresses of the inputs, in order: every line that is not blank
// nor a comment (# first). False, with the problem, when an input cannot
// be read.
bool ReadInputs(Options &options, QString &problem)
{
    for (const QString &input : options.inputs) {
        const QString path = input == QLatin1String("-") ? QStringLiteral("/dev/stdin") : input;
        QStringList lines;
        try {
            lines = ReadListFile(path);
        } catch (const KavioError &error) {
            problem = QString::fromUtf8(error.what());
            return false;
        }
        for (const QString &line : lines) {
            const QString address = line.trimmed();
            if (!address.isEmpty() && !address.startsWith(QLatin1Char('#')))
                options.urls << address;
        }
    }
    if (!options.name.isNull() && options.urls.size() != 1) {
        problem = QStringLiteral("--name names a single address");
        return false;
    }
    return true;
}

// The extensions of the files whose name an address's last part gives.
bool IsMediaExtension(const QString &extension)
{
    static const QSet<QString> known{"flv", "wmv", "mov", "avi", "mp4", "m4v", "webm", "mkv", "m4a", "mp3",
                                     "mpg", "mpeg", "3gp", "ogv", "ogg", "oga", "opus", "ts", "wav", "flac", "aac"};
    return known.contains(extension.toLower());
}

// The name the last part of an address's path gives when it names a media
// file ("clip.mp4" gives "clip"), made a file name of Kavio's; empty
// otherwise.
QString AddressFileName(const QString &url)
{
    const QUrl address(url);
    const QString last = address.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    const QFileInfo file(last);
    if (!IsMediaExtension(file.suffix()))
        return {};
    const QString name = NameFromTitle(file.completeBaseName());
    return name.startsWith(QLatin1Char('.')) ? QString() : name;
}

// The partial files a run left in the folder, each with its plan beside it,
// by their names (without the extension) in lower case.
QHash<QString, QString> PartialFilesOf(const QString &folder)
{
    QHash<QString, QString> partials;
    const QString planEnd = PlanFileOf(QString());
    const QDir dir(folder);
    for (const QString &entry : dir.entryList({QLatin1Char('*') + planEnd}, QDir::Files | QDir::Hidden)) {
        const QString file = dir.filePath(entry.chopped(planEnd.size()));
        if (QFileInfo(file).isFile())
            partials.insert(QFileInfo(file).completeBaseName().toLower(), file);
    }
    return partials;
}

// The item takes up the partial file under name, when one lies in the
// folder with a plan that proves what it holds; no other item of the run
// takes it then.
bool TakeUpPartial(TDownloadItem &item, const QString &name, QHash<QString, QString> &partials)
{
    const QString file = partials.take(name.toLower());
    if (file.isEmpty())
        return false;
    const std::optional<RangePlan> plan = ReadPlan(file);
    if (!plan || plan->Complete())
        return false;
    item.FilePath = file;
    item.Format = KindOfExtension(QFileInfo(file).suffix()).Format;
    item.MayReplaceFile = item.OwnFile = true;
    item.Validator = plan->Validator;
    item.ValidatorTotal = plan->Total;
    item.TakesTitle = false;
    return true;
}

// A download that did not end whole leaves a plan beside its partial file
// (a file in parts has its own already), so that a later run takes it up:
// the file takes the answer's length, as a file in parts has, what it
// holds listed in the plan.
void LeavePlan(const TDownloadItem &item)
{
    if (item.Downloaded || item.Validator.isEmpty() || item.ValidatorTotal <= 0 || !item.OwnFile)
        return;
    const QFileInfo file(item.FilePath);
    const std::int64_t held = file.size();
    if (!file.isFile() || file.isSymLink() || held <= 0 || held >= item.ValidatorTotal ||
        QFileInfo::exists(PlanFileOf(item.FilePath)))
        return;
    QFile partial(item.FilePath);
    if (!partial.resize(item.ValidatorTotal))
        return;
    RangePlan plan;
    plan.Validator = item.Validator;
    plan.Total = item.ValidatorTotal;
    plan.Held.Add(0, held);
    if (WritePlan(item.FilePath, plan) != 0)
        partial.resize(held);
}

// One address of the run: its download, or the record of the history it
// was skipped for.
struct RunEntry {
    DownloadItemPtr Item;
    std::optional<HistoryRecord> Skipped;
};

// The downloads of the addresses, in order. A name not given is the
// server's (given later, by the transfer), else the one the address's last
// part gives, else the title yt-dlp reads, else one made as a list file's
// lines are (Video1000 and a number for no supported site; its first draw
// comes from the address, so that a later run finds the same name). A
// partial file under that name with its plan is taken up; no other file in
// the folder is written over. An address the history holds is skipped,
// unless told otherwise. An address given twice is downloaded once, and
// one that cannot be named is not downloaded; both are said on err.
// Returns how many addresses could not be named.
int MakeDownloads(const Options &options, const QString &folder, ListIndex &index, const DownloadHistory *history,
                  QList<RunEntry> &entries, std::FILE *err)
{
    // Also with --name: a playlist's videos are named after their titles.
    index.AddFilesOf(folder);
    QHash<QString, QString> partials = PartialFilesOf(folder);
    int unnamed = 0;
    for (const QString &url : options.urls) {
        if (index.HasUrl(url)) {
            if (!options.quiet)
                std::fprintf(err, "kavio-get: %s is given twice; it is downloaded once\n", Local(url).constData());
            continue;
        }
        if (history) {
            if (std::optional<HistoryRecord> record = history->Find(url)) {
                index.Add(QString(), url);
                auto item = MakeNewItem(record->Name, url, folder);
                entries << RunEntry{item, std::move(record)};
                continue;
            }
        }
        auto item = MakeNewItem(QString(), url, folder);
        QString name = options.name;
        if (name.isNull()) {
            item->TakesTitle = true;
            name = AddressFileName(url);
            if (!name.isEmpty() && !TakeUpPartial(*item, name, partials))
                name = index.FreeTitleName(name);
        }
        if (name.isEmpty()) {
            QString prefix = ListLinePrefix(url);
            if (prefix.isEmpty())
                prefix = QStringLiteral("Video1000");
            const int first = int(qHash(url, 0) % ListIndex::NumberCount);
            const QString drawn = prefix + QString::number(first);
            if (TakeUpPartial(*item, drawn, partials)) {
                name = drawn;
            } else {
                bool drew = false;
                name = index.FreeName(prefix, [&drew, first] { return std::exchange(drew, true) ? DrawListNumber() : first; });
            }
        } else if (!options.name.isNull()) {
            TakeUpPartial(*item, name, partials);
        }
        if (name.isEmpty()) {
            std::fprintf(err, "kavio-get: %s cannot be named: all 9000 numbers of its site's names are taken; it is "
                              "not downloaded\n",
                         Local(url).constData());
            ++unnamed;
            continue;
        }
        index.Add(name, url);
        item->Name = name;
        item->ChosenFormat = options.format;
        if (!item->OwnFile)
            item->FilePath = MakeNewItem(name, url, folder)->FilePath;
        entries << RunEntry{item, std::nullopt};
    }
    return unnamed;
}

// One line per running download (the first few of them) with the pace of
// its video, and one for the others, redrawn in place.
class ProgressLines {
public:
    // More would scroll off a terminal and could not be redrawn in place.
    static constexpr std::size_t kMostLines = 20;

    ProgressLines(std::FILE *err, const Clock &clock, bool wanted)
        : m_err(err), m_enabled(wanted && ::isatty(::fileno(err)) == 1), m_clock(clock)
    {
    }

    bool Enabled() const { return m_enabled; }

    // converting: the running conversion's line; empty when none runs.
    void Draw(const std::vector<const TDownloadItem *> &running, std::size_t waiting, const QString &converting)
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
            const TDownloadItem &item = *running[i];
            const std::int64_t received = item.Received, total = item.TotalSize;
            const QByteArray name = Local(item.Name);
            SpeedMeter &meter = m_meters[&item];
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
    std::unordered_map<const TDownloadItem *, SpeedMeter> m_meters;
};

// The descriptors a stop signal writes to, so that the run's event loop
// sees it at once; -1 while no run listens.
int g_stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signal)
{
    if (!g_stopRequested)
        g_stopSignal = signal;
    g_stopRequested = 1;
    if (g_stopPipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
    }
}

// Puts OnStopSignal in place for the stop signals while it lives.
class StopSignals {
public:
    StopSignals()
    {
        if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_stopPipe[0] = g_stopPipe[1] = -1;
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
        for (int &fd : g_stopPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Readable once a stop was asked for.
    int Fd() const { return g_stopPipe[0]; }

private:
    struct sigaction m_previous[std::size(kStopSignals)] {};
};

// What a result line says of a download or its conversion.
struct Result {
    // downloaded, failed, stopped, skipped, converted, conversion failed,
    // conversion stopped
    QString State;
    // The file written (or the earlier one, for skipped), else empty.
    QString File;
    // Why it failed, in the line's words; empty otherwise.
    QString Cause;
    QString Title;
};

// The result lines of a run: one for each address's download, in the order
// the addresses were given (a playlist's videos after them), each printed
// once the lines before it are, so that a script reads its addresses' ends
// in its own order however the downloads end; a conversion's line follows
// its download's. Tab-separated (name, what became of it, the file or the
// reason, and the address where asked for) or one JSON object a line.
class ResultLines {
public:
    ResultLines(std::FILE *out, bool json, bool withAddress) : m_out(out), m_json(json), m_withAddress(withAddress) {}

    // The item's lines come after those of every item expected before it.
    void Expect(const TDownloadItem *item)
    {
        m_slotOf.insert(item, m_slots.size());
        m_slots.push_back({});
    }

    // The download's own line (downloadLine), or one of its conversion's.
    void Add(const TDownloadItem &item, const Result &result, bool downloadLine)
    {
        if (!m_slotOf.contains(&item))
            Expect(&item);
        const qsizetype slot = m_slotOf.value(&item);
        const QByteArray line = Format(item, result);
        if (slot < m_next) {
            Write(line);
            return;
        }
        m_slots[slot].Lines << line;
        m_slots[slot].Ended = m_slots[slot].Ended || downloadLine;
        while (m_next < m_slots.size() && m_slots[m_next].Ended) {
            for (const QByteArray &waiting : std::exchange(m_slots[m_next].Lines, {}))
                Write(waiting);
            ++m_next;
        }
    }

private:
    struct Slot {
        QByteArrayList Lines;
        bool Ended = false;
    };

    void Write(const QByteArray &line)
    {
        std::fwrite(line.constData(), 1, std::size_t(line.size()), m_out);
        std::fflush(m_out);
    }

    QByteArray Format(const TDownloadItem &item, const Result &result) const
    {
        if (m_json) {
            QJsonObject o{{"address", item.Url}, {"name", item.Name}, {"state", result.State}};
            if (!result.File.isEmpty()) {
                o.insert("file", result.File);
                o.insert("size", double(QFileInfo(result.File).size()));
            }
            QString site = item.SiteName;
            if (site.isEmpty() && GetSiteId(item.Url) != NoSite)
                site = GetSiteName(item.Url);
            if (!site.isEmpty())
                o.insert("site", site);
            if (!result.Title.isEmpty())
                o.insert("title", result.Title);
            if (!result.Cause.isEmpty())
                o.insert("cause", result.Cause);
            if (item.HttpStatus > 0 && result.State == QLatin1String("failed"))
                o.insert("httpStatus", item.HttpStatus);
            return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        }
        QString line = item.Name + QLatin1Char('\t') + result.State;
        const QString detail = result.Cause.isEmpty() ? result.File : result.Cause;
        if (!detail.isEmpty() || m_withAddress)
            line += QLatin1Char('\t') + detail;
        if (m_withAddress)
            line += QLatin1Char('\t') + item.Url;
        return Local(line) + '\n';
    }

    std::FILE *m_out;
    const bool m_json;
    const bool m_withAddress;
    std::vector<Slot> m_slots;
    QHash<const TDownloadItem *, qsizetype> m_slotOf;
    // The first slot not yet printed.
    qsizetype m_next = 0;
};

// The run of the downloads: the session with the command's options, its
// rows the addresses in the order given, at most --jobs of them at once.
// Prints each download's line as it ends (a playlist page's videos become
// downloads of their own after the others), and each conversion's; on a
// stop every download and conversion is ended and every unfinished one
// printed as stopped, the waiting ones included.
class GetRun : public QObject {
public:
    GetRun(const Options &options, QString folder, ListIndex &index, DownloadHistory *history, std::FILE *out,
           std::FILE *err, const Clock &clock)
        : m_folder(std::move(folder)), m_index(index), m_err(options.quiet ? nullptr : err),
          m_lines(out, options.json, options.printAddress && !options.json), m_session(clock),
          m_progress(err, clock, !options.quiet), m_format(options.format),
          m_playlistItems(options.playlistItems)
    {
        SessionOptions run = RunOptions(options);
        run.History = history;
        m_session.SetOptions(run);
        if (options.convertKind >= 0)
            FollowConversions(options.convertKind);
        connect(&m_session, &DownloadSession::PlaylistRead, this, &GetRun::AddPlaylistVideos);
        connect(&m_session, &DownloadSession::Ended, this, [this](const DownloadItemPtr &item, const DownloadEnd &end) {
            PrintEnd(*item, end.FileName, end.Title);
            // Without a workspace no conversion can run: each says why.
            if (item->Downloaded && m_convertKind >= 0 && !m_unusable.isEmpty())
                PrintConversion(*item, false, {m_unusable});
            QuitWhenDone();
        });
        connect(&m_session, &DownloadSession::StartFailed, this, [this](const QString &what) {
            PrintUnstarted(what);
            QuitWhenDone();
        });
        connect(&m_session, &DownloadSession::ConversionRefused, this,
                [this](const DownloadItemPtr &item, const QString &why, bool noFreeName) {
                    PrintConversion(*item, false,
                                    {noFreeName ? QStringLiteral("every name for the converted file is taken") : why});
                    QuitWhenDone();
                });
        m_draw.setInterval(50);
        connect(&m_draw, &QTimer::timeout, this, &GetRun::Draw);
    }

    // Runs the downloads to their end or a stop; false when anything was
    // not downloaded or converted.
    // stopFd is readable once a stop signal came.
    bool Run(const QList<RunEntry> &entries, int stopFd)
    {
        std::optional<QSocketNotifier> stop;
        if (stopFd >= 0) {
            stop.emplace(stopFd, QSocketNotifier::Read);
            connect(&*stop, &QSocketNotifier::activated, this, &GetRun::Stop);
        }
        QList<DownloadItemPtr> items;
        for (const RunEntry &entry : entries) {
            m_lines.Expect(entry.Item.get());
            if (!entry.Skipped)
                items << entry.Item;
        }
        for (const RunEntry &entry : entries) {
            if (entry.Skipped) {
                m_skipped << entry.Item;
                m_lines.Add(*entry.Item, {QStringLiteral("skipped"), entry.Skipped->File, {}, entry.Skipped->Title},
                            true);
            }
        }
        m_session.Add(items);
        StartRows(0, m_session.Count());
        if (m_progress.Enabled())
            m_draw.start();
        if (!g_stopRequested && Busy())
            m_loop.exec();
        if (g_stopRequested && !m_stopped)
            Stop();
        m_draw.stop();
        m_progress.Erase();
        return m_allDone && (!m_session.Items().isEmpty() || !m_skipped.isEmpty());
    }

    bool WasStopped() const { return m_stopped; }

private:
    // Until every download's line is printed (a downloaded one's job may
    // still be on its way out) and every conversion has ended.
    bool Busy() const
    {
        return int(m_printed.size()) < m_session.Count() || (m_conversions && m_conversions->Busy());
    }

    // Looked at once what the report being handled has set going (a
    // conversion, the next download) is under way.
    void QuitWhenDone()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!Busy())
                    m_loop.quit();
            },
            Qt::QueuedConnection);
    }

    void StartRows(int first, int end)
    {
        QList<int> rows;
        for (int row = first; row < end; ++row)
            rows << row;
        try {
            m_session.StartRows(rows);
        } catch (const KavioError &error) {
            // Said in plain words by the session: no thread to run them on.
            PrintUnstarted(QString::fromUtf8(error.what()));
        }
    }

    // Downloads that could not start, with why: their items are idle again.
    void PrintUnstarted(const QString &cause)
    {
        for (const DownloadItemPtr &item : m_session.Items()) {
            if (!item->Downloading && !item->Started && !m_printed.contains(item.get())) {
                Print(*item, {QStringLiteral("failed"), {}, cause, {}});
                m_allDone = false;
            }
        }
    }

    // A playlist page's videos become downloads of their own after the
    // others, in the page's order, each named after its title (made names
    // beside the list's and the folder's); an address already among the
    // downloads is not added again. The playlist's line then says where its
    // videos went.
    // A playlist's entries may be playlists in turn, of new addresses
    // without end: the tree is read two playlists deep, and a run adds at
    // most MaxPlaylistVideos videos in all.
    void AddPlaylistVideos(const DownloadItemPtr &page, const QList<YtdlpEntry> &entries)
    {
        if (page->Downloaded)
            return;
        const int depth = m_playlistDepth.value(page.get(), 0);
        if (depth >= MaxPlaylistDepth) {
            page->Cause = QStringLiteral("the page is a playlist in a playlist of a playlist, which is not read further");
            return;
        }
        m_playlists.insert(page.get());
        // The places asked for, then no more than a run takes.
        QList<YtdlpEntry> chosen = entries;
        if (!m_playlistItems.isEmpty()) {
            int last = 0;
            for (const YtdlpEntry &entry : entries)
                last = std::max(last, entry.Index);
            const QList<int> places = PlaylistItems(m_playlistItems, last).value_or(QList<int>{});
            const QSet<int> wanted(places.begin(), places.end());
            chosen.removeIf([&wanted](const YtdlpEntry &entry) { return !wanted.contains(entry.Index); });
        }
        const qsizetype room = std::max<qsizetype>(MaxPlaylistVideos - m_playlistVideos, 0);
        const QList<YtdlpEntry> taken = chosen.mid(0, std::min(room, chosen.size()));
        m_playlistVideos += taken.size();
        QList<DownloadItemPtr> videos;
        for (const YtdlpEntry &entry : taken) {
            if (DownloadItemPtr item = NewItemOfPlaylist(m_index, entry.Url, entry.Title, m_folder)) {
                m_playlistDepth.insert(item.get(), depth + 1);
                item->ChosenFormat = m_format;
                videos << item;
            }
        }
        if (taken.size() < chosen.size())
            page->Cause = QStringLiteral("the page holds %1 videos; %2 were added as downloads, a run takes at most %3")
                              .arg(entries.size())
                              .arg(taken.size())
                              .arg(MaxPlaylistVideos);
        else if (chosen.size() < entries.size())
            page->Cause = QStringLiteral("the page holds %1 videos; %2 of them were added as downloads")
                              .arg(entries.size())
                              .arg(videos.size());
        else
            page->Cause = QStringLiteral("the page holds %1 videos; they were added as downloads").arg(entries.size());
        const int first = m_session.Count();
        m_session.Add(videos);
        if (!g_stopRequested)
            StartRows(first, m_session.Count());
    }

    void PrintEnd(TDownloadItem &item, const QString &fileName, const QString &title)
    {
        // A made name gives way to the title the file was named after.
        if (item.TakesTitle && !title.isEmpty())
            item.Name = QFileInfo(fileName).completeBaseName();
        if (item.Downloaded) {
            m_fileNames.insert(fileName, &item);
            Print(item, {QStringLiteral("downloaded"), fileName, {}, title});
            return;
        }
        DownloadResult code = item.ResultCode;
        if (ResultCellText(code).isEmpty())
            code = drCannotExtract;
        LeavePlan(item);
        Print(item, {QStringLiteral("failed"), {}, FailureLine(code, item.HttpStatus, item.Cause), title});
        // A playlist page is judged by its videos.
        m_allDone = m_allDone && m_playlists.contains(&item);
    }

    // The line of a download, in its turn.
    void Print(const TDownloadItem &item, const Result &result)
    {
        m_printed.insert(&item);
        m_progress.Erase();
        m_lines.Add(item, result, true);
    }

    void Draw()
    {
        std::vector<const TDownloadItem *> running;
        std::size_t waiting = 0;
        for (const DownloadItemPtr &item : m_session.Items()) {
            if (item->Queued)
                ++waiting;
            else if (item->Downloading)
                running.push_back(item.get());
        }
        m_progress.Draw(running, waiting, ConversionLine());
    }

    // --- Conversions: the converter's job, one at a time, in the workspace the
    // window uses; while a conversion of the window (or of another
    // kavio-get) runs, the next one here waits for it.

    void FollowConversions(int kind)
    {
        m_convertKind = kind;
        try {
            Workspace::Create();
            // A link in place is left alone: a job of the window may be using it.
            if (!QFileInfo(Workspace::FilePath(Workspace::ConverterName)).isExecutable())
                Workspace::WriteConverter();
        } catch (const KavioError &error) {
            m_unusable = QString::fromUtf8(error.what());
            return;
        }
        m_conversions = std::make_unique<ConversionQueue>(QString(), m_session.Time());
        m_session.ConvertInto(m_conversions.get());
        connect(m_conversions.get(), &ConversionQueue::Ended, this,
                [this](const ConversionQueue::Entry &entry) {
                    const bool converted = entry.State == ConversionQueue::EntryState::Completed;
                    if (const TDownloadItem *item = m_fileNames.value(entry.Request.Input))
                        PrintConversion(*item, converted,
                                        converted ? QStringList{entry.Request.Output} : entry.Cause);
                    QuitWhenDone();
                });
        connect(m_conversions.get(), &ConversionQueue::WaitingForOtherJob, this, [this] {
            if (!std::exchange(m_toldWaiting, true) && m_err)
                std::fprintf(m_err, "kavio-get: waiting for a conversion started elsewhere to end\n");
        });
    }

    // converted: the output's name in what; else the converter's lines.
    void PrintConversion(const TDownloadItem &item, bool converted, const QStringList &what)
    {
        m_progress.Erase();
        if (converted) {
            m_lines.Add(item, {QStringLiteral("converted"), what.value(0), {}, {}}, false);
            return;
        }
        m_allDone = false;
        // One field: the converter's lines joined, nothing that would break the line.
        QString line = what.isEmpty() ? QStringLiteral("no reason given") : what.join(QStringLiteral(" | "));
        std::replace_if(line.begin(), line.end(), [](QChar c) { return c.category() == QChar::Other_Control; },
                        QLatin1Char(' '));
        m_lines.Add(item, {QStringLiteral("conversion failed"), {}, line, {}}, false);
    }

    void PrintConversionStopped(const QString &input)
    {
        m_allDone = false;
        if (const TDownloadItem *item = m_fileNames.value(input))
            m_lines.Add(*item, {QStringLiteral("conversion stopped"), {}, {}, {}}, false);
    }

    // The running conversion's progress line; empty when none runs.
    QString ConversionLine() const
    {
        if (!m_conversions || !m_conversions->IsRunning())
            return {};
        const ConversionJob &job = m_conversions->Job();
        const int row = m_conversions->RunningRow();
        const QString input = row >= 0 ? m_conversions->Entries()[row].Request.Input : QString();
        const TDownloadItem *item = m_fileNames.value(input);
        QString line = (item ? item->Name : QString()) + QStringLiteral(": converting to ")
                       + QLatin1String(KindShortName(m_convertKind)) + QStringLiteral(", ")
                       + QString::number(job.Progress() / 10) + QLatin1Char('%');
        if (const QString pace = job.PaceLine(); !pace.isEmpty())
            line += QStringLiteral(", ") + pace;
        return line;
    }

    // Ends the running conversion, its partial file deleted, and prints it
    // and every waiting one as stopped.
    void StopConversions()
    {
        if (!m_conversions)
            return;
        m_progress.Erase();
        const QList<ConversionQueue::Entry> entries = m_conversions->Entries();
        const int running = m_conversions->RunningRow();
        // Taken out first, so that the end of the running one starts none of them.
        for (int row = int(entries.size()) - 1; row >= 0; --row) {
            if (entries[row].State == ConversionQueue::EntryState::Waiting)
                m_conversions->Remove(row);
        }
        if (running >= 0 && m_conversions->IsRunning()) {
            const QString partial = m_conversions->Job().PartialOutput();
            m_conversions->StopCurrent();
            QFile::remove(partial);
            PrintConversionStopped(entries[running].Request.Input);
        }
        for (const ConversionQueue::Entry &entry : entries) {
            if (entry.State == ConversionQueue::EntryState::Waiting)
                PrintConversionStopped(entry.Request.Input);
        }
    }

    void Stop()
    {
        m_stopped = true;
        m_loop.quit();
        m_progress.Erase();
        StopConversions();
        // Every job ends at once, and is waited for.
        m_session.EndAll();
        for (const DownloadItemPtr &item : m_session.Items()) {
            if (m_printed.contains(item.get()))
                continue;
            if (item->Downloaded) {
                Print(*item, {QStringLiteral("downloaded"), item->FilePath, {}, {}});
            } else {
                LeavePlan(*item);
                Print(*item, {QStringLiteral("stopped"), {}, {}, {}});
                m_allDone = false;
            }
        }
    }

    const QString m_folder;
    ListIndex &m_index;
    // Null under -q: no notes.
    std::FILE *m_err;
    ResultLines m_lines;
    DownloadSession m_session;
    // The addresses skipped for the history, whose lines were printed.
    QList<DownloadItemPtr> m_skipped;
    ProgressLines m_progress;
    QTimer m_draw;
    QEventLoop m_loop;
    bool m_stopped = false;
    // Every download and conversion ended well so far.
    bool m_allDone = true;
    QSet<const TDownloadItem *> m_printed;
    // Pages yt-dlp read as playlists, whose videos became downloads.
    QSet<const TDownloadItem *> m_playlists;
    QString m_format;
    QString m_playlistItems;
    // How many playlists deep each video a playlist added lies (the
    // addresses given lie at 0), and the videos playlists added in all.
    QHash<const TDownloadItem *, int> m_playlistDepth;
    qsizetype m_playlistVideos = 0;
    // The download of each downloaded file, for its conversion's line.
    QHash<QString, const TDownloadItem *> m_fileNames;
    int m_convertKind = -1;
    std::unique_ptr<ConversionQueue> m_conversions;
    // Why no conversion can run at all (no workspace); empty when they can.
    QString m_unusable;
    bool m_toldWaiting = false;
};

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

// --list-formats: the formats of one video, as a table.
int ListFormats(const Options &options, std::FILE *out, std::FILE *err)
{
    const SessionOptions run = RunOptions(options);
    YtdlpSetup setup = run.Ytdlp;
    const YtdlpCopy copy = setup.TakeCopy ? setup.TakeCopy() : YtdlpCopy{};
    if (setup.TakeCopy)
        setup = WithCopy(setup, copy);
    g_stopRequested = 0;
    const StopSignals stopSignals;
    const YtdlpReading reading = ReadWithYtdlp(options.listFormats, setup, [] { return g_stopRequested != 0; });
    if (reading.Result != YtdlpReading::Outcome::Read) {
        std::fprintf(err, "kavio-get: %s\n",
                     Local(reading.Result == YtdlpReading::Outcome::Stopped ? QStringLiteral("stopped") : reading.Cause)
                         .constData());
        return 1;
    }
    if (reading.Answer.Playlist) {
        std::fprintf(err, "kavio-get: the page holds %lld videos; list the formats of one of them\n",
                     static_cast<long long>(reading.Answer.Entries.size()));
        for (const YtdlpEntry &entry : reading.Answer.Entries)
            std::fprintf(out, "%d\t%s\t%s\n", entry.Index, Local(entry.Title).constData(), Local(entry.Url).constData());
        return 1;
    }
    std::fprintf(err, "kavio-get: %s\n", Local(reading.Answer.Title).constData());
    for (const QString &line : FormatTable(reading.Answer))
        std::fprintf(out, "%s\n", Local(line).constData());
    return 0;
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
    // err: null for no word on it.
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
            if (m_err)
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
        if (m_last->Result != ToolReport::Kind::Latest && m_err)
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
    OnStopSignal(0);
}

int RunGetCommand(const QStringList &arguments, std::FILE *out, std::FILE *err, const Clock &clock)
{
    Options options;
    QString problem;
    if (!ParseArguments(arguments, options, problem) || (!options.help && !options.version && !ReadInputs(options, problem))) {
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
    if (!options.listFormats.isEmpty())
        return ListFormats(options, out, err);

    const QString folder = DownloadsFolder(options.folder);
    // A download creates the folder of its file before its job starts.
    QDir().mkpath(folder);

    if (options.urls.isEmpty())
        return 0;  // inputs that held no address: nothing to do

    DownloadHistory history(DownloadHistory::DefaultPath());
    history.Load();
    if (!history.Problem().isEmpty() && !options.quiet)
        std::fprintf(err, "kavio-get: %s\n", Local(history.Problem()).constData());
    QObject::connect(&history, &DownloadHistory::WriteFailed, [&options, err](const QString &reason) {
        if (!options.quiet)
            std::fprintf(err, "kavio-get: the history of downloads cannot be written: %s\n", Local(reason).constData());
    });

    QList<RunEntry> entries;
    ListIndex index;
    const int unnamed = MakeDownloads(options, folder, index, options.noHistory ? nullptr : &history, entries, err);

    g_stopRequested = 0;
    g_stopSignal = 0;
    const StopSignals stopSignals;
    DailyLook dailyLook(options.quiet ? nullptr : err);
    GetRun run(options, folder, index, &history, out, err, clock);
    const bool allDone = run.Run(entries, stopSignals.Fd());
    dailyLook.Finish();
    if (run.WasStopped())
        return 128 + (g_stopSignal > 0 ? int(g_stopSignal) : SIGINT);
    return allDone && unnamed == 0 ? 0 : 1;
}

}  // namespace kavio
