#include "cli/get_command.h"

#include "core/download_item.h"
#include "core/kavio_error.h"
#include "core/download_result.h"
#include "downloads/list_cells.h"
#include "downloads/new_items.h"
#include "settings/settings_store.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"
#include "worker/download_thread.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace kavio {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

constexpr const char *kUsage =
    "usage: kavio-get [--dir FOLDER] [--name NAME] [--timeout SECONDS] URL...\n"
    "       kavio-get --list-sites\n"
    "Downloads the video of every page address into FOLDER (by default the\n"
    "downloads folder of the settings), one download per address, all at once.\n"
    "--name names the video of a single address.\n"
    "--timeout gives up on a server that sends nothing for SECONDS (default 60).\n";

struct Options {
    QString folder;
    QString name;
    int timeoutSeconds = 60;
    QStringList urls;
    bool listSites = false;
};

// One address on its way: the item, its worker, and the last failure the
// worker reported (written on the worker's thread).
struct Download {
    DownloadItemPtr item;
    std::unique_ptr<TDownloadThread> worker;
    std::atomic<int> code{drNone};
    std::atomic<int> httpStatus{0};
    // Written with code, on the worker's thread; read once the worker has ended.
    QString cause;
    bool printed = false;
};

bool ParseArguments(const QStringList &arguments, Options &options, QString &problem)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--list-sites")) {
            options.listSites = true;
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            options.timeoutSeconds = i + 1 < arguments.size() ? arguments[++i].toInt(&ok) : 0;
            if (!ok || options.timeoutSeconds < 1) {
                problem = QStringLiteral("--timeout needs a whole number of seconds, 1 or more");
                return false;
            }
        } else if (arg == QLatin1String("--dir") || arg == QLatin1String("--name")) {
            if (i + 1 >= arguments.size()) {
                problem = arg + QStringLiteral(" needs a value");
                return false;
            }
            (arg == QLatin1String("--dir") ? options.folder : options.name) = arguments[++i];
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
        if (options.urls.isEmpty() && options.name.isNull() && options.folder.isNull())
            return true;
        problem = QStringLiteral("--list-sites takes nothing else");
        return false;
    }
    if (options.urls.isEmpty()) {
        problem = QStringLiteral("no address given");
        return false;
    }
    if (!options.name.isNull() && options.urls.size() != 1) {
        problem = QStringLiteral("--name names a single address");
        return false;
    }
    if (!options.name.isNull() && (IsBlank(options.name) || !IsValidFileName(options.name))) {
        problem = QStringLiteral("the name must not be blank nor hold any of \" * / : < > ? \\ |");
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
        folder = ReadSetting(QString::fromLatin1(SettingDownloadsFolder));
    if (folder.isEmpty())
        folder = DefaultDownloadsFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A name the Add dialog would accept and no earlier item has.
QString NameFor(const QString &url, const QList<const TDownloadItem *> &items)
{
    for (;;) {
        const int number = DrawListNumber();
        QString name = ListLineName(url, number);
        if (name.isEmpty())
            name = QStringLiteral("Video1000") + QString::number(number);
        if (!IsInList(items, name, QString()))
            return name;
    }
}

std::unique_ptr<Download> MakeDownload(const QString &name, const QString &url, const QString &folder,
                                       int timeoutSeconds)
{
    auto d = std::make_unique<Download>();
    d->item = MakeNewItem(name, url, folder);
    d->worker = MakeWorker(d->item);
    d->worker->StallTimeoutSeconds = timeoutSeconds;
    Download *raw = d.get();
    d->worker->OnError = [raw](TDownloadThread *sender, DownloadResult code, int status) {
        raw->cause = sender->ErrorCause();
        raw->httpStatus = status;
        raw->code = code;
    };
    return d;
}

QByteArray Local(const QString &text) { return text.toLocal8Bit(); }

void PrintEnd(std::FILE *out, Download &d, bool stopped)
{
    d.printed = true;
    const QByteArray name = Local(d.item->Name);
    if (stopped) {
        std::fprintf(out, "%s\tstopped\n", name.constData());
    } else if (d.item->Downloaded) {
        std::fprintf(out, "%s\tdownloaded\t%s\n", name.constData(), Local(d.worker->FileName).constData());
    } else {
        auto code = DownloadResult(d.code.load());
        if (ResultCellText(code).isEmpty())
            code = drCannotExtract;
        const QString line = FailureLine(code, d.httpStatus, d.cause);
        std::fprintf(out, "%s\tfailed\t%s\n", name.constData(), Local(line).constData());
    }
    std::fflush(out);
}

// One line per item, redrawn in place.
class ProgressLines {
public:
    explicit ProgressLines(std::FILE *err) : m_err(err), m_enabled(::isatty(::fileno(err)) == 1) {}

    void Draw(const std::vector<std::unique_ptr<Download>> &downloads)
    {
        if (!m_enabled)
            return;
        Erase();
        for (const auto &d : downloads) {
            if (d->printed)
                continue;
            const TDownloadItem &item = *d->item;
            const std::int64_t received = item.Received, total = item.TotalSize;
            const QByteArray name = Local(item.Name);
            // A transfer that broke off says so while it waits to go on.
            const char *resuming = item.Resuming ? "resuming, " : "";
            if (item.PagePhase)
                std::fprintf(m_err, "%s: %sparsing\x1b[K\n", name.constData(), resuming);
            else if (total > 0)
                std::fprintf(m_err, "%s: %s%d%% of %s KB\x1b[K\n", name.constData(), resuming,
                             Percentage(received, total), Local(KbText(total)).constData());
            else
                std::fprintf(m_err, "%s: %s%s KB\x1b[K\n", name.constData(), resuming,
                             Local(KbText(received)).constData());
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
};

extern "C" void OnInterrupt(int)
{
    g_stopRequested = 1;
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
    if (options.listSites) {
        PrintSites(out);
        return 0;
    }

    const QString folder = DownloadsFolder(options.folder);
    // A download creates the folder of its file before its worker starts.
    QDir().mkpath(folder);

    std::vector<std::unique_ptr<Download>> downloads;
    QList<const TDownloadItem *> items;
    for (const QString &url : options.urls) {
        if (IsInList(items, QString(), url)) {
            std::fprintf(err, "kavio-get: %s is given twice; it is downloaded once\n", Local(url).constData());
            continue;
        }
        const QString name = options.name.isNull() ? NameFor(url, items) : options.name;
        downloads.push_back(MakeDownload(name, url, folder, options.timeoutSeconds));
        items.append(downloads.back()->item.get());
    }

    g_stopRequested = 0;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);

    for (auto &d : downloads) {
        d->item->Downloading = true;
        try {
            d->worker->Resume();
        } catch (const KavioError &e) {
            // No thread: this one fails at once, the others go on.
            d->item->Downloading = false;
            d->printed = true;
            std::fprintf(out, "%s\tfailed\t%s\n", Local(d->item->Name).constData(), e.what());
            std::fflush(out);
        }
    }

    ProgressLines progress(err);
    bool stopped = false;
    for (;;) {
        bool running = false;
        for (auto &d : downloads) {
            if (d->printed)
                continue;
            if (d->worker->Ended()) {
                progress.Erase();
                PrintEnd(out, *d, false);
            } else {
                running = true;
            }
        }
        if (!running)
            break;
        if (g_stopRequested) {
            stopped = true;
            break;
        }
        progress.Draw(downloads);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    progress.Erase();

    if (stopped) {
        for (auto &d : downloads)
            d->worker->Terminate();
        for (auto &d : downloads) {
            d->worker->Join();
            if (!d->printed)
                PrintEnd(out, *d, !d->item->Downloaded);
        }
    }
    sigaction(SIGINT, &previous, nullptr);

    const bool allDownloaded = std::all_of(downloads.begin(), downloads.end(),
                                           [](const auto &d) { return d->item->Downloaded.load(); });
    return allDownloaded && !downloads.empty() ? 0 : 1;
}

}  // namespace kavio
