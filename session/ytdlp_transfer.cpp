/*
 * Runs yt-dlp as a child process on an answer read earlier and turns its output into a fetch
 * result. Prepare stores the answer and setup that Fetch then writes to a temporary file and
 * passes on as arguments. While the child runs, its output is cut into lines whose counts feed the
 * sink, the stall check and the result. Once it has ended, the exit status is judged first and the
 * file on disk second.
 */
#include "session/ytdlp_transfer.h"

#include "core/connections.h"
#include "core/content_sniff.h"
#include "core/counts.h"
#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "core/os_services.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <sys/wait.h>

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// "kavio", the format, its bytes so far, its length, its estimated length,
// and "downloading" or "finished", a tab between each.
const QString kProgressTemplate = QStringLiteral(
    "download:kavio\t%(info.format_id)s\t%(progress.downloaded_bytes)s\t%(progress.total_bytes)s\t"
    "%(progress.total_bytes_estimate)s\t%(progress.status)s");

// An output template that means exactly this file: its own "%" doubled, and
// yt-dlp's extension field in place of the extension.
QString OutputTemplate(const QString &fileName)
{
    const QFileInfo file(fileName);
    // Only the last suffix is dropped: "/v/50% a.b.mp4" becomes "/v/50%% a.b.%(ext)s".
    QString stem = file.absolutePath() + QLatin1Char('/') + file.completeBaseName();
    stem.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return stem + QStringLiteral(".%(ext)s");
}

// The counts of yt-dlp's progress lines: one entry per format it fetches.
class ProgressLines {
public:
    explicit ProgressLines(const YtdlpAnswer &answer)
    {
        // Entries exist before the first line arrives, so a format not yet begun still counts.
        // Without them the end of the video would make AllFinished true while the sound was still
        // to come, and Total would leave the sound out.
        for (const YtdlpFormat &format : answer.Formats)
            m_formats[format.FormatId] = Counts{0, format.Size, false};
    }

    // One line of yt-dlp's output; true when it told of progress.
    bool Line(const QByteArray &line)
    {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        // Other output of yt-dlp does not have this shape and is passed over.
        if (fields.size() != 6 || fields[0] != "kavio")
            return false;
        Counts &counts = m_formats[QString::fromUtf8(fields[1])];
        // Read as a double because an estimate can have a fraction. Text that is no number, such
        // as "NA", gives nothing, and the earlier count stays.
        const auto number = [](const QByteArray &text) -> std::optional<std::int64_t> {
            bool ok = false;
            const double value = text.toDouble(&ok);
            return ok ? ByteCount(value) : std::nullopt;
        };
        if (const auto done = number(fields[2]))
            counts.done = *done;
        // The exact length goes before the estimate: "NA" and "5000" give 5000. When neither is
        // known, the size from the answer is kept.
        if (const auto total = number(fields[3]).value_or(number(fields[4]).value_or(0)); total > 0)
            counts.total = total;
        counts.finished = fields[5] == "finished";
        // An estimate of 5000 for a format that ended at 4800 becomes 4800, so the sum can reach
        // its end.
        if (counts.finished)
            counts.total = counts.done;
        return true;
    }

    std::int64_t Received() const
    {
        std::int64_t sum = 0;
        for (const auto &[id, counts] : m_formats)
            sum += counts.done;
        return sum;
    }
    // 0 while a format's length is unknown.
    std::int64_t Total() const
    {
        std::int64_t sum = 0;
        for (const auto &[id, counts] : m_formats) {
            // A sum without this format would be too small and show the download as further on
            // than it is.
            if (counts.total <= 0)
                return 0;
            // An estimate can fall behind: 700 bytes received of an estimated 600 count as 700, so
            // a known total is never below Received.
            sum += std::max(counts.total, counts.done);
        }
        return sum;
    }
    // Every format is in: what remains is yt-dlp's work on the files.
    bool AllFinished() const
    {
        return std::all_of(m_formats.begin(), m_formats.end(), [](const auto &entry) { return entry.second.finished; });
    }

private:
    struct Counts {
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool finished = false;
    };
    std::map<QString, Counts> m_formats;
};

int HttpStatusIn(const QString &cause)
{
    const qsizetype at = cause.indexOf(QStringLiteral("HTTP Error "));
    if (at < 0)
        return 0;
    // The text searched for is 11 characters long, so "HTTP Error 403: Forbidden" gives 403. Words
    // in place of the number turn into 0, and a number outside 400 to 599 is refused.
    const int status = cause.mid(at + 11, 3).toInt();
    return status >= 400 && status <= 599 ? status : 0;
}

FetchResult Ended(FetchOutcome outcome, const QString &cause = {})
{
    FetchResult result;
    result.Outcome = outcome;
    result.Cause = cause;
    return result;
}

}  // namespace

QString DownloadExtension(const YtdlpAnswer &answer, int quality)
{
    if (quality == QualitySoundM4a)
        return QStringLiteral("m4a");
    if (quality == QualitySoundMp3)
        return QStringLiteral("mp3");
    return answer.Ext;
}

QStringList DownloadArguments(const QString &infoFile, const YtdlpAnswer &answer, const YtdlpSetup &setup,
                              const QString &fileName, int connections)
{
    // A configuration file of the user's could change names or formats, so it is ignored.
    // --progress brings back the progress that --quiet silences, and --newline ends each report
    // with the line break that Fetch splits on.
    QStringList arguments{
        QStringLiteral("--ignore-config"), QStringLiteral("--no-playlist"),
        QStringLiteral("--load-info-json"), infoFile,
        QStringLiteral("--format"), answer.FormatId,
        QStringLiteral("--output"), OutputTemplate(fileName),
        // The file Kavio made for the download is replaced by yt-dlp's,
        // which it writes apart and renames into place.
        QStringLiteral("--force-overwrites"), QStringLiteral("--no-mtime"),
        QStringLiteral("--abort-on-unavailable-fragments"),
        QStringLiteral("--quiet"), QStringLiteral("--no-warnings"), QStringLiteral("--progress"),
        QStringLiteral("--newline"), QStringLiteral("--progress-template"), kProgressTemplate,
    };
    // The file name's suffix decides the container or sound kind, so that yt-dlp's finished file
    // lands on fileName itself. A single format with its picture needs neither option.
    const QString extension = QFileInfo(fileName).suffix();
    if (IsSoundOnly(setup.Quality))
        arguments << QStringLiteral("--extract-audio") << QStringLiteral("--audio-format") << extension;
    else if (answer.Formats.size() > 1)
        arguments << QStringLiteral("--merge-output-format") << extension;
    if (const QString browser = CookieBrowserName(setup.CookieBrowser); !browser.isEmpty())
        arguments << QStringLiteral("--cookies-from-browser") << browser;
    if (connections > 1)
        arguments << QStringLiteral("--concurrent-fragments") << QString::number(connections);
    arguments << setup.Extras.Arguments();
    // These come last, and where an option takes one value yt-dlp goes by the last one given.
    return arguments << setup.ExtraArguments;
}

void YtdlpTransfer::Prepare(const YtdlpAnswer &answer, const YtdlpSetup &setup)
{
    // Kept until the next call, so a repeated Fetch downloads the same answer again.
    m_answer = answer;
    m_setup = setup;
}

FetchResult YtdlpTransfer::Fetch(const FetchOptions &options, FetchSink &sink)
{
    if (sink.Stop() != FetchSink::StopRequest::None)
        return Ended(FetchOutcome::Stopped);

    // What was read, in the user's private folder while the download runs:
    // its addresses may carry the site's cookies.
    QString folder;
    try {
        folder = GetTempDir();
    } catch (const KavioError &error) {
        return Ended(FetchOutcome::FileError, QString::fromUtf8(error.what()));
    }
    // Removed when Fetch returns by any path. It is declared before the child and so outlives it.
    QTemporaryFile info(folder + QStringLiteral("ytdlp-info-XXXXXX.json"));
    // The child opens the file by name, so the bytes must have left Qt's buffer before it starts.
    if (!info.open() || info.write(m_answer.Json) != m_answer.Json.size() || !info.flush())
        return Ended(FetchOutcome::FileError, QStringLiteral("cannot keep what yt-dlp read: ") + info.errorString());

    YtdlpChild child;
    const QStringList arguments = DownloadArguments(info.fileName(), m_answer, m_setup, options.FileName,
                                                    ClampConnectionsPerDownload(options.ConnectionsPerDownload));
    if (const int error = child.Start(m_setup.Program, arguments); error != 0) {
        // Running out of descriptors or processes is told apart from a yt-dlp that cannot be run,
        // such as a missing program.
        if (IsOutOfDescriptors(error) || error == EAGAIN)
            return Ended(FetchOutcome::NoResources, ErrorWords(error));
        return Ended(FetchOutcome::Cut, QStringLiteral("yt-dlp cannot be started: ") + ErrorWords(error));
    }
    sink.Started(0, 0);

    ProgressLines progress(m_answer);
    // Holds the start of a line whose end has not been read yet, since a read may stop anywhere.
    QByteArray pending;
    std::int64_t reported = -1;
    std::int64_t lastReportNs = 0;
    // Counted from the launch, so the wait for the first byte is measured too.
    std::int64_t lastAdvanceNs = MonotonicNs();
    const auto onOutput = [&](const char *data, std::size_t size) {
        pending.append(data, qsizetype(size));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const std::int64_t before = progress.Received();
            // Only a changed sum counts as progress; a line that repeats the old counts does not
            // put off the stall.
            if (progress.Line(pending.left(end)) && progress.Received() != before)
                lastAdvanceNs = MonotonicNs();
            pending.remove(0, end + 1);
        }
        // What is left here has no line break. Dropping it when long keeps endless output without
        // one from filling memory.
        if (pending.size() > 4096)
            pending.clear();
        sink.Received(progress.Received());
    };
    // Reports are held to one per ProgressIntervalNs and skipped when the count is unchanged. The
    // ways out that end early pass true, so the last counts are not lost to that limit.
    const auto report = [&](bool always) {
        const std::int64_t now = MonotonicNs();
        if (!always && (progress.Received() == reported || now - lastReportNs < ProgressIntervalNs))
            return;
        reported = progress.Received();
        lastReportNs = now;
        sink.Progress(progress.Total(), progress.Received());
    };

    // Widened before multiplying, as 30 seconds are already 30,000,000,000 ns, beyond 32 bits.
    // Zero or less becomes one second.
    const std::int64_t stallNs = std::int64_t(std::max(1, options.StallTimeoutSeconds)) * 1'000'000'000;
    std::optional<int> status;
    // Output is read until it closes, and only then is the exit awaited, so the last lines are
    // counted before the result is judged. Both waits are short, which lets a stop be noticed in
    // either phase.
    for (bool closed = false; !status;) {
        if (sink.Stop() != FetchSink::StopRequest::None) {
            child.Stop();
            report(true);
            FetchResult stopped = Ended(FetchOutcome::Stopped);
            stopped.Opened = true;
            stopped.Received = progress.Received();
            stopped.Total = progress.Total();
            return stopped;
        }
        // Merging and converting what came is yt-dlp's own work, which
        // says nothing while it runs.
        if (!progress.AllFinished() && MonotonicNs() - lastAdvanceNs > stallNs) {
            child.Stop();
            report(true);
            FetchResult cut = Ended(FetchOutcome::Cut, QStringLiteral("yt-dlp made no progress for %1 seconds")
                                                           .arg(options.StallTimeoutSeconds));
            cut.Opened = true;
            cut.Received = progress.Received();
            return cut;
        }
        if (!closed)
            closed = child.Pump(100, onOutput);
        else
            status = child.WaitForEnd(100);
        report(false);
    }

    FetchResult result;
    result.Opened = true;
    result.FileName = options.FileName;
    result.FinalUrl = options.Url;
    result.Received = progress.Received();
    result.Total = progress.Total();
    // The exit code means something only after a normal exit; a child killed by a signal has
    // failed as well.
    const bool exitedWell = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (!exitedWell) {
        report(true);
        result.Cause = ExplainedYtdlpCause(child.Messages(), options.Url, status, m_setup.Version);
        result.HttpStatus = HttpStatusIn(result.Cause);
        // A cause naming HTTP error 404 becomes ServerError with status 404; one without a status
        // becomes Cut.
        result.Outcome = result.HttpStatus ? FetchOutcome::ServerError : FetchOutcome::Cut;
        return result;
    }
    // Success is the file yt-dlp leaves, under the row's name, holding media.
    QFile file(options.FileName);
    struct stat st {};
    // The caller made this file beforehand, so its presence proves nothing and it must also hold
    // bytes. lstat does not follow a symbolic link, which therefore fails the test for a regular
    // file.
    const bool there = ::lstat(QFile::encodeName(options.FileName).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                       st.st_size > 0;
    if (!there || !file.open(QIODevice::ReadOnly)) {
        report(true);
        result.Outcome = FetchOutcome::Unusable;
        result.Cause = QStringLiteral("yt-dlp wrote no file as ") + QFileInfo(options.FileName).fileName();
        return result;
    }
    result.Leading = file.read(SniffBytes);
    // yt-dlp can exit with 0 after saving a page under the video's name, so the first bytes are
    // checked.
    if (IsTextContent(SniffContent(result.Leading))) {
        report(true);
        result.Outcome = FetchOutcome::BadAnswer;
        result.Cause = QStringLiteral("the server sent a web page, not a video");
        return result;
    }
    // Merging or converting changes the size: 5,000,000 bytes fetched may end as a 3,000,000 byte
    // mp3. The size on disk replaces both counts, so they end equal.
    result.Received = result.Total = std::int64_t(st.st_size);
    sink.Received(result.Received);
    sink.Progress(result.Total, result.Received);
    result.Outcome = FetchOutcome::Completed;
    return result;
}

}  // namespace kavio
