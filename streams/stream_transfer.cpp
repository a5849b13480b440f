/*
 * Turns the address of an HLS or DASH stream into one MP4: the playlist is fetched as text, read
 * into a plan of tracks, the tracks' pieces are fetched into files, and ffmpeg joins those files
 * without re-encoding. Each planning step yields either its value or a finished FetchResult, and
 * the first such result ends the whole fetch. The options and the sink are kept as pointers for
 * the length of one Fetch, which the helper methods rely on. While ffmpeg runs, one loop reads its
 * progress and its messages from two pipes and watches for a stop, an overrun and a stall. The MP4
 * gets its real name after its length has been checked against the playlist's.
 */
#include "streams/stream_transfer.h"

#include "core/child_process.h"
#include "core/ffmpeg.h"
#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "core/os_services.h"
#include "core/paths.h"
#include "transfer/http_transfer.h"
#include "streams/dash_segments.h"
#include "streams/stream_playlist.h"
#include "streams/track_fetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// The merger opens the tracks' files Kavio joined and nothing else.
constexpr const char *kLocalProtocols = "file";
// The longest the merge loop sleeps before it looks again for a stop, an overrun or a stall, even
// when ffmpeg writes nothing.
constexpr int kPollMs = 100;
constexpr int kEndLookMs = 5;  // how often an ending copier is looked at without a descriptor of its end
constexpr int kGraceMs = 500;  // a stopped copier's time to close its file before it is killed
// Bounds two things: the unfinished line a LineReader holds between reads, in bytes, and the
// message CopierMessage gives back, in characters.
constexpr qsizetype kMaxMessageLength = 2000;
// The margin of a copy's length: a tenth of the playlist's, and a few
// seconds for the rounding of segment lengths and the audio's priming.
constexpr double kLengthMarginShare = 0.1;
constexpr double kLengthMarginSeconds = 3.0;

// --- The copier's messages ---------------------------------------------------

// Reads lines from a pipe as they come.
class LineReader {
public:
    // The reader owns the descriptor from here on and closes it at the end of the data or in its
    // destructor.
    explicit LineReader(int fd) : m_fd(fd) {}
    ~LineReader() { Close(); }

    int Fd() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }

    // Reads what is there; calls line for each complete line. At the end of
    // the data the rest counts as a line and the pipe is closed.
    template <typename OnLine>
    void Read(OnLine line)
    {
        // One read per call: the caller polls first, so this does not block, and neither pipe can
        // keep the loop from the other.
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // Nothing was lost here, so the pipe stays open for the next poll; other errors are taken
        // as the end of the data.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            // A message ffmpeg wrote last without a newline still reaches the caller, which may
            // need it as the cause of the failure.
            if (!m_pending.isEmpty())
                line(m_pending);
            m_pending.clear();
            Close();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
        // A read may hold several lines and part of one: "a\nb\nc" calls line for "a" and "b" and
        // keeps "c" for the next read.
        while ((end = m_pending.indexOf('\n')) >= 0) {
            line(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
        // A line without end is not kept whole.
        if (m_pending.size() > kMaxMessageLength)
            m_pending.truncate(kMaxMessageLength);
    }

    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Makes Open() false, which takes the pipe out of the merge loop's poll, and makes a
        // second Close harmless.
        m_fd = -1;
    }

private:
    int m_fd;
    QByteArray m_pending;
};

// Counts from the copier's progress blocks, and the reports made of them.
class ProgressFeed {
public:
    // The last advance starts at the present time, so a copier that reports nothing at all still
    // runs into the stall limit.
    ProgressFeed(FetchSink &sink, double totalSeconds, const Clock &clock)
        : m_sink(sink), m_clock(clock), m_totalSeconds(totalSeconds), m_lastAdvanceNs(clock.NowNs())
    {
    }

    // One line of the report; true when it closed a block.
    bool Line(QByteArrayView line)
    {
        if (!m_report.Line(line))
            return false;
        // A value the block lacks counts as 0; the maximum taken below then leaves the earlier
        // count as it was.
        const std::int64_t doneUs = m_report.OutTimeUs().value_or(0);
        const std::int64_t bytes = m_report.TotalSize().value_or(0);
        // Compared before the counts are raised, since afterwards no growth could be seen. Either
        // count growing is enough to hold off the stall limit.
        if (doneUs > m_doneUs || bytes > m_bytes)
            m_lastAdvanceNs = m_clock.NowNs();
        m_doneUs = std::max(m_doneUs, doneUs);
        m_bytes = std::max(m_bytes, bytes);
        Publish(false);
        return true;
    }

    // The counts of a finished copy: the file's size, and a total equal to it.
    void Finish(std::int64_t fileSize)
    {
        m_bytes = fileSize;
        m_final = true;
        Publish(true);
    }

    // The last counts, when they have not been reported.
    void Flush()
    {
        if (m_bytes != m_reported)
            Publish(true);
    }

    std::int64_t Bytes() const { return m_bytes; }
    // How far the copy has come, in microseconds of video.
    std::int64_t DoneUs() const { return m_doneUs; }
    // When the copy last moved on: its time or its size grew.
    std::int64_t LastAdvanceNs() const { return m_lastAdvanceNs; }
    std::int64_t Total() const
    {
        if (m_final)
            return m_bytes;
        const double done = double(m_doneUs) / 1e6;
        // Without a playlist length or any copied time there is nothing to scale by; 0 stands for
        // an unknown total.
        if (m_totalSeconds <= 0 || done <= 0)
            return 0;
        if (done >= m_totalSeconds)
            return m_bytes;
        // Scales the bytes so far by the time still to come: 5,000,000 bytes after 50 s of a 200 s
        // stream give 20,000,000. The result is kept from falling below what is already there.
        return std::max(m_bytes, std::int64_t(double(m_bytes) * m_totalSeconds / done));
    }

private:
    void Publish(bool always)
    {
        m_sink.Received(m_bytes);
        const std::int64_t now = m_clock.NowNs();
        // Unless forced, a report needs both a new byte count and a full interval since the last
        // one.
        if (!always && (m_bytes == m_reported || now - m_lastReportNs < ProgressIntervalNs))
            return;
        m_lastReportNs = now;
        m_reported = m_bytes;
        m_sink.Progress(Total(), m_bytes);
    }

    FetchSink &m_sink;
    const Clock &m_clock;
    FfmpegProgress m_report;
    double m_totalSeconds;
    std::int64_t m_doneUs = 0;
    std::int64_t m_bytes = 0;
    std::int64_t m_reported = 0;
    std::int64_t m_lastReportNs = 0;
    std::int64_t m_lastAdvanceNs;
    bool m_final = false;
};

// A pipe whose ends close with it; the copier's output and messages come
// through two.
struct Pipe {
    // -1 means this end is not held: not opened yet, closed, or handed on.
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        CloseWrite();
        if (read >= 0)
            ::close(read);
    }
    // Returns 0 or the errno. O_CLOEXEC keeps both ends out of other programs started meanwhile; a
    // write end held there would keep the reader from seeing the end of the data.
    int Open() { int fds[2]; if (::pipe2(fds, O_CLOEXEC) != 0) return errno; read = fds[0]; write = fds[1]; return 0; }
    // The parent must call this once the child has started, because a pipe reports its end when
    // the last write end is closed.
    void CloseWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    // Hands the read end to a new owner and leaves -1 behind, so the destructor does not close it
    // a second time.
    int TakeRead() { return std::exchange(read, -1); }
};

// Asks the copier to end, and kills it when it has not within the grace time.
void StopCopier(ChildProcess &copier)
{
    // The copier closes its file on a first signal but goes on waiting for
    // the data under way; a second one breaks that wait.
    copier.Signal(SIGTERM);
    // Two SIGTERMs sent back to back could merge into one while the first is still pending; the
    // pause lets them arrive separately.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copier.Signal(SIGTERM);
    if (!copier.WaitForEnd(kGraceMs))
        copier.Kill();
}

// A playlist is fetched without a word to the worker: only the copy is its transfer.
class QuietSink final : public FetchSink {
public:
    explicit QuietSink(const FetchSink &outer) : m_outer(outer) {}
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    // Passed through, so a stop asked of the worker also ends a playlist's fetch, although its
    // counts are swallowed.
    StopRequest Stop() const override { return m_outer.Stop(); }

private:
    const FetchSink &m_outer;
};

FetchResult Ended(FetchOutcome outcome, const QString &cause = {}, int httpStatus = 0)
{
    FetchResult result;
    result.Outcome = outcome;
    result.Cause = cause;
    result.HttpStatus = httpStatus;
    return result;
}

}  // namespace

// The kavio:: is needed: inside the member, the bare name would find the member itself and recurse
// without end.
QString StreamTransfer::LiveStreamText() { return kavio::LiveStreamText(); }

QString StreamTransfer::UnreadablePlaylistText() { return kavio::UnreadablePlaylistText(); }

QString StreamTransfer::OffWebAddressText() { return kavio::OffWebAddressText(); }

QString StreamTransfer::CopierMissingText()
{
    return QStringLiteral("ffmpeg cannot be started");
}

QString StreamTransfer::OverrunText(double totalSeconds)
{
    return QStringLiteral("the stream runs past the %1 s its playlist gives").arg(totalSeconds, 0, 'f', 1);
}

QString StreamTransfer::WrongLengthText(double copySeconds, double totalSeconds)
{
    return QStringLiteral("the stream's copy lasts %1 s, its playlist %2 s")
        .arg(copySeconds, 0, 'f', 1)
        .arg(totalSeconds, 0, 'f', 1);
}

QString StreamTransfer::CannotMergeText(const QString &message)
{
    const QString why = message.isEmpty() ? QStringLiteral("it ended with an error") : message;
    return QStringLiteral("ffmpeg cannot join the stream's tracks: ") + why;
}

QString StreamTransfer::NoProgressText(int seconds)
{
    return QStringLiteral("the stream made no progress for %1 seconds").arg(seconds);
}

// For a playlist of 600 s this is 60 s + 3 s, so 63,000,000 microseconds; a very short stream
// still gets about 3 s.
std::int64_t StreamTransfer::LengthMarginUs(double totalSeconds)
{
    return std::int64_t((totalSeconds * kLengthMarginShare + kLengthMarginSeconds) * 1e6);
}

QString CopierMessage(QStringView line)
{
    line = line.trimmed();
    // "[hls @ 0x55d0c0a2c300] Failed to open segment 3"
    while (line.startsWith(u'[')) {
        // Strips a leading "[name @ address]", and further ones after it, so the example above
        // becomes "Failed to open segment 3". Brackets without " @ " inside belong to the message
        // and stay.
        const qsizetype close = line.indexOf(u']');
        if (close < 0 || !line.left(close).contains(Latin(" @ ")))
            break;
        line = line.mid(close + 1).trimmed();
    }
    return line.left(kMaxMessageLength).toString();
}

StreamTransfer::StreamTransfer(HttpTransfer &playlists) : m_playlists(playlists) {}

FetchResult StreamTransfer::Fetch(const FetchOptions &options, FetchSink &sink)
{
    // Only the pointers are stored, so both objects must outlive this call.
    m_options = &options;
    m_sink = &sink;
    if (ShouldStop())
        return Ended(FetchOutcome::Stopped);
    Step<Text> playlist = FetchText(options.Url);
    if (auto *ended = std::get_if<FetchResult>(&playlist))
        return *ended;
    const Text &text = std::get<Text>(playlist);

    // The body's text decides the format, not the address or a content type. A body that is
    // neither ends as Unusable.
    Step<Plan> plan = IsHlsPlaylist(text.body)    ? PlanHls(text)
                      : IsDashManifest(text.body) ? PlanDash(text)
                                                  : Step<Plan>(Ended(FetchOutcome::Unusable, UnreadablePlaylistText()));
    if (auto *ended = std::get_if<FetchResult>(&plan))
        return *ended;
    FetchResult result = FetchTracks(std::get<Plan>(plan));
    // The address reported is the first playlist's after redirects, not a variant's or a
    // segment's. It is set whether or not the tracks succeeded.
    result.FinalUrl = text.address.toString(QUrl::FullyEncoded);
    return result;
}

// The folder lies beside the target: "film.mp4" gets "film.mp4.kavio-tracks".
QString StreamTracksFolderOf(const QString &fileName)
{
    return fileName + QStringLiteral(".kavio-tracks");
}

StreamTransfer::Step<StreamTransfer::Text> StreamTransfer::FetchText(const QString &url)
{
    // Fresh options rather than a copy: a copy would carry the video's file name, while the
    // playlist is wanted as text in the result.
    FetchOptions options;
    options.Url = url;
    options.MaxPageBytes = m_options->MaxPageBytes;
    options.StallTimeoutSeconds = m_options->StallTimeoutSeconds;
    options.UserAgent = m_options->UserAgent;
    options.Headers = m_options->Headers;
    options.Time = m_options->Time;
    QuietSink quiet(*m_sink);
    FetchResult fetched = m_playlists.Fetch(options, quiet);
    switch (fetched.Outcome) {
    case FetchOutcome::Completed:
        // The address is the one after redirects, because relative addresses in the playlist are
        // resolved against it.
        return Text{QString::fromUtf8(fetched.Text), QUrl(fetched.FinalUrl)};
    // Past the page limit the body is no usable playlist, so it gets the same cause as an
    // unreadable one.
    case FetchOutcome::TooLarge:
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    // These keep their outcome and cause and go on to the clearing of the counts below.
    case FetchOutcome::Cut:
    case FetchOutcome::Stopped:
    case FetchOutcome::CannotOpen:
    case FetchOutcome::ServerError:
    case FetchOutcome::FileError:
    case FetchOutcome::Unusable:
    case FetchOutcome::NoResources:
    case FetchOutcome::NotResumable:
    case FetchOutcome::BadAnswer:
        break;
    }
    // The copy has not begun: nothing was opened, whatever the playlist's fetch got.
    fetched.Opened = false;
    // These counts belong to the playlist's text; left in, they would pass for bytes of the video.
    fetched.Received = 0;
    fetched.Total = 0;
    fetched.Text.clear();
    return fetched;
}

// A media playlist is itself the single track. A master playlist costs one more fetch for the
// chosen variant and another when its audio comes separately.
StreamTransfer::Step<StreamTransfer::Plan> StreamTransfer::PlanHls(const Text &playlist)
{
    Plan plan;
    // A media playlist as a track: recorded, with a length, every address on the web.
    const auto take = [&plan](const Text &text, const QString &kind) -> std::optional<FetchResult> {
        double seconds = 0;
        // The plan's key list is passed for every track, so a piece's Key index stays right when
        // video and audio share the list.
        Reading<StreamTrack> track = ReadHlsTrack(text.body, text.address, kind, plan.tracks.Keys, seconds);
        if (!track.Value)
            return Ended(FetchOutcome::Unusable, track.Cause);
        plan.tracks.Tracks << *track.Value;
        // The copy lasts as long as the longer of the tracks.
        plan.tracks.TotalSeconds = std::max(plan.tracks.TotalSeconds, seconds);
        return std::nullopt;
    };

    if (!IsHlsMaster(playlist.body)) {
        // The kind is "video" even when sound is inside; MergerArguments then also asks for that
        // file's own audio.
        if (const auto ended = take(playlist, QStringLiteral("video")))
            return *ended;
        return plan;
    }
    const std::optional<HlsChoice> choice = ChooseHlsVariant(playlist.body, playlist.address, m_options->MaxVideoHeight);
    if (!choice)
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    // Both addresses come out of the playlist's text, so both are checked before either is
    // fetched.
    if (!IsWebUrl(choice->Video) || (!choice->Audio.isEmpty() && !IsWebUrl(choice->Audio)))
        return Ended(FetchOutcome::Unusable, OffWebAddressText());
    Step<Text> variant = FetchText(choice->Video.toString(QUrl::FullyEncoded));
    if (auto *ended = std::get_if<FetchResult>(&variant))
        return *ended;
    // The video is taken first and becomes track 0, a separate audio track 1. The merger's input
    // numbers follow this order.
    if (const auto ended = take(std::get<Text>(variant), QStringLiteral("video")))
        return *ended;
    if (choice->Audio.isEmpty())
        return plan;
    Step<Text> audio = FetchText(choice->Audio.toString(QUrl::FullyEncoded));
    if (auto *ended = std::get_if<FetchResult>(&audio))
        return *ended;
    if (const auto ended = take(std::get<Text>(audio), QStringLiteral("audio")))
        return *ended;
    return plan;
}

// The manifest already describes the tracks, so unlike a master HLS playlist it needs no second
// fetch here.
StreamTransfer::Step<StreamTransfer::Plan> StreamTransfer::PlanDash(const Text &manifest)
{
    Reading<StreamTracks> tracks = ReadDashTracks(manifest.body, manifest.address, m_options->MaxVideoHeight);
    if (!tracks.Value)
        return Ended(FetchOutcome::Unusable, tracks.Cause);
    Plan plan;
    plan.tracks = *tracks.Value;
    return plan;
}

FetchResult StreamTransfer::FetchTracks(const Plan &plan)
{
    // What the pieces' fetches have in common. Unlike the playlists' options these carry the retry
    // setting and the connection count; no address or file name is set here.
    FetchOptions base;
    base.StallTimeoutSeconds = m_options->StallTimeoutSeconds;
    base.UserAgent = m_options->UserAgent;
    base.Headers = m_options->Headers;
    base.Time = m_options->Time;
    base.Retry = m_options->Retry;
    base.ConnectionsPerDownload = m_options->ConnectionsPerDownload;
    const int parallel = ClampConnectionsPerDownload(m_options->ConnectionsPerDownload);
    const QString folder = StreamTracksFolderOf(m_options->FileName);

    m_sink->Started(0, 0);
    const Clock &clock = *m_options->Time;
    std::int64_t lastReportNs = 0;
    // No byte count equals -1, so a fetch that ends before any report still sends one at the end,
    // even for 0 bytes.
    std::int64_t reported = -1;
    std::int64_t received = 0;
    // Called as pieces come in, with the bytes so far and the share of the pieces that is done. 30
    // MB at a share of 0.25 give an estimated total of 120 MB; a share of 0 gives 0, an unknown
    // total.
    const auto progress = [&](std::int64_t bytes, double share) {
        received = bytes;
        m_sink->Received(bytes);
        const std::int64_t now = clock.NowNs();
        // The received count above is passed on every time; this limit applies to the progress
        // report alone.
        if (bytes == reported || now - lastReportNs < ProgressIntervalNs)
            return;
        lastReportNs = now;
        reported = bytes;
        // The share of the pieces that are in tells how far the stream is.
        m_sink->Progress(share > 0 ? std::max(bytes, std::int64_t(double(bytes) / share)) : 0, bytes);
    };
    // The inner block ends the TrackFetch, whose files the merge reads, before the folder is
    // removed below.
    FetchResult result;
    {
        TrackFetch fetch(plan.tracks, base, *m_sink, parallel);
        result = fetch.Run(folder, progress);
        if (result.Outcome == FetchOutcome::Completed) {
            QStringList files;
            // File t must belong to track t, since MergerArguments maps the inputs by that index.
            for (int t = 0; t < plan.tracks.Tracks.size(); ++t)
                files << fetch.TrackFile(t);
            result = Merge(plan, files);
        }
    }
    result.Opened = true;
    // The folder goes once the MP4 is in place; after any other ending it stays on disk.
    if (result.Outcome == FetchOutcome::Completed) {
        QDir(folder).removeRecursively();
    } else {
        // Replaces whatever count the failed step left with the bytes the pieces brought in, and
        // reports them if the interval held the last report back. The total is 0, as it is not
        // known.
        result.Received = received;
        if (reported != received)
            m_sink->Progress(0, received);
    }
    return result;
}

QStringList StreamTransfer::MergerArguments(const Plan &plan, const QStringList &files, const QString &output) const
{
    // With -progress pipe:1 the progress blocks go to standard output, every 0.25 s, while
    // warnings and errors go to standard error, so the two pipes never mix them. -y overwrites a
    // leftover merge file without asking, and -nostdin keeps ffmpeg from reading input.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                     QStringLiteral("-loglevel"), QStringLiteral("warning"), QStringLiteral("-y"),
                     QStringLiteral("-stats_period"), QStringLiteral("0.25"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1")};
    // Settled over all tracks first, because it decides below whether a video's own sound is used.
    bool audioTrack = false;
    for (const StreamTrack &track : plan.tracks.Tracks)
        audioTrack = audioTrack || track.Kind == Latin("audio");
    // "file:" keeps a name with a colon from being taken for a protocol.
    for (const QString &file : files)
        args << QStringLiteral("-protocol_whitelist") << QString::fromLatin1(kLocalProtocols) << QStringLiteral("-i")
             << QStringLiteral("file:") + file;
    for (int t = 0; t < plan.tracks.Tracks.size(); ++t) {
        const bool audio = plan.tracks.Tracks[t].Kind == Latin("audio");
        // A video and a separate audio give "0:v:0" and "1:a:0". A lone video gives "0:v:0" and
        // "0:a:0?", where the question mark lets a silent video through instead of failing.
        args << QStringLiteral("-map") << QStringLiteral("%1:%2:0").arg(t).arg(audio ? QStringLiteral("a") : QStringLiteral("v"));
        // A video that carries its own sound.
        if (!audio && !audioTrack)
            args << QStringLiteral("-map") << QStringLiteral("%1:a:0?").arg(t);
    }
    // The format is named outright because ffmpeg could not tell it from the ending of the merge
    // file's name.
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("mp4")
         << QStringLiteral("file:") + output;
    return args;
}

// The tracks' files into the MP4 (without re-encoding), under a name of its
// own beside the file until it is whole.
FetchResult StreamTransfer::Merge(const Plan &plan, const QStringList &files)
{
    const QString program = FfmpegProgram();
    if (program.isEmpty())
        return Ended(FetchOutcome::Cut, CopierMissingText());
    // Running out of descriptors is told apart as NoResources; another error in opening a pipe or
    // starting ffmpeg ends as Cut.
    const auto failed = [](int error, const QString &what) {
        if (IsOutOfDescriptors(error))
            return Ended(FetchOutcome::NoResources, ErrorWords(error));
        return Ended(FetchOutcome::Cut, what + QStringLiteral(": ") + ErrorWords(error));
    };
    // In the target's own folder, so that the rename at the end stays on one file system and puts
    // the whole file in place in one step.
    const QString output = m_options->FileName + QStringLiteral(".kavio-merge");

    Pipe out;
    Pipe err;
    if (const int error = out.Open(); error != 0)
        return failed(error, CopierMissingText());
    if (const int error = err.Open(); error != 0)
        return failed(error, CopierMissingText());

    ChildProcess copier;
    ChildProcess::Options options;
    options.Program = program;
    options.Arguments = MergerArguments(plan, files, output);
    options.StandardInput = -1;
    options.StandardOutput = out.write;
    options.StandardError = err.write;
    options.DieWithParent = true;
    const int started = copier.Start(options);
    // Done before the start is even checked: if the parent kept these ends, the readers would not
    // reach the end of the data and the loop would not get to waiting for the exit.
    out.CloseWrite();
    err.CloseWrite();
    if (started != 0)
        return failed(started, CopierMissingText());
    LineReader progressLines(out.TakeRead());
    LineReader messageLines(err.TakeRead());

    const double totalSeconds = plan.tracks.TotalSeconds;
    // The feed runs into a quiet sink because the worker has already seen these bytes while the
    // pieces were fetched. It serves here for the copied time and the last advance.
    QuietSink quiet(*m_sink);
    ProgressFeed progress(quiet, totalSeconds, *m_options->Time);
    // For 600 s the copy may reach 663 s before it is stopped, so a copy that runs on does not
    // fill the disk first.
    const std::int64_t limitUs = std::int64_t(totalSeconds * 1e6) + LengthMarginUs(totalSeconds);
    // A timeout of 0 or less counts as one second.
    const std::int64_t stallNs = std::int64_t(std::max(1, m_options->StallTimeoutSeconds)) * 1'000'000'000;
    // The last line that is not empty, later given as the cause when ffmpeg fails.
    QString lastMessage;
    const auto onMessage = [&](const QByteArray &line) {
        const QString message = CopierMessage(QString::fromUtf8(line));
        if (!message.isEmpty())
            lastMessage = message;
    };
    const auto onProgress = [&](const QByteArray &line) { progress.Line(line); };

    // None after the loop means ffmpeg ended by itself; the others mean it was stopped here, and
    // its status stays unset.
    enum class Ending { None, Stop, Overrun, NoProgress } ending = Ending::None;
    std::optional<int> status;
    while (!status) {
        // Tested first, so a stop wins over an overrun or a stall seen in the same pass.
        if (ShouldStop())
            ending = Ending::Stop;
        else if (progress.DoneUs() > limitUs)
            ending = Ending::Overrun;
        else if (m_options->Time->NowNs() - progress.LastAdvanceNs() > stallNs)
            ending = Ending::NoProgress;
        if (ending != Ending::None) {
            StopCopier(copier);
            break;
        }
        // Built anew on each pass, since a reader that has reached its end drops out.
        std::vector<pollfd> fds;
        for (LineReader *reader : {&progressLines, &messageLines}) {
            if (reader->Open())
                fds.push_back(pollfd{reader->Fd(), POLLIN, 0});
        }
        // Taken before the end notifier may be added, so the reading loop below covers the pipes
        // alone.
        const std::size_t pipes = fds.size();
        int timeoutMs = kPollMs;
        // Its pipes closed, the merger is ending: its end is watched too.
        if (pipes == 0) {
            if (const int end = copier.EndNotifier(); end >= 0)
                fds.push_back(pollfd{end, POLLIN, 0});
            else
                timeoutMs = kEndLookMs;
        }
        // With no descriptor in the list this is a plain sleep of timeoutMs.
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (ready < 0 && errno != EINTR)
            continue;
        for (std::size_t i = 0; i < pipes && ready > 0; ++i) {
            // POLLHUP and POLLERR lead to a read as well: that read finds the end of the data and
            // closes the reader. Ignored, they would make poll return at once, again and again.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // If the progress reader closed a moment ago, its descriptor is -1 and cannot match
            // the message pipe's entry.
            if (fds[i].fd == progressLines.Fd())
                progressLines.Read(onProgress);
            else
                messageLines.Read(onMessage);
        }
        // The status is collected after both pipes have ended, so the final progress block and the
        // last message are in before the copy is judged.
        if (pipes == 0)
            status = copier.WaitForEnd(0);
    }

    FetchResult result;
    result.Opened = true;
    // An end by a signal is not a good one, whatever the rest of the status says.
    const bool exitedWell = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    // The distance counts both ways. For a playlist of 600 s with its margin of 63 s, a copy of
    // 540 s passes, while one of 530 s is refused although ffmpeg reported success.
    const std::int64_t offUs = std::llabs(progress.DoneUs() - std::int64_t(totalSeconds * 1e6));
    switch (ending) {
    case Ending::Stop:
        result.Outcome = FetchOutcome::Stopped;
        break;
    case Ending::Overrun:
        result.Outcome = FetchOutcome::Unusable;
        result.Cause = OverrunText(totalSeconds);
        break;
    case Ending::NoProgress:
        result.Outcome = FetchOutcome::Cut;
        result.Cause = NoProgressText(m_options->StallTimeoutSeconds);
        break;
    case Ending::None:
        // ffmpeg's exit code does not tell a full disk apart, so its last message is searched;
        // this makes it a file error instead of a fault of the stream.
        if (!exitedWell && lastMessage.contains(Latin("No space left on device"))) {
            result.Outcome = FetchOutcome::FileError;
            result.Cause = QStringLiteral("cannot write the video: ") + ErrorWords(ENOSPC);
        } else if (!exitedWell) {
            result.Outcome = FetchOutcome::Unusable;
            result.Cause = CannotMergeText(lastMessage);
        } else if (offUs > LengthMarginUs(totalSeconds)) {
            result.Outcome = FetchOutcome::Unusable;
            result.Cause = WrongLengthText(double(progress.DoneUs()) / 1e6, totalSeconds);
        } else if (::rename(QFile::encodeName(output).constData(), QFile::encodeName(m_options->FileName).constData()) !=
                   0) {
            result.Outcome = FetchOutcome::FileError;
            result.Cause = QStringLiteral("cannot name the video: ") + ErrorWords(errno);
        } else {
            // The size comes from the finished file, not from the last progress block. Total and
            // received are equal in this last report, so the download shows as complete.
            const std::int64_t size = QFileInfo(m_options->FileName).size();
            m_sink->Received(size);
            m_sink->Progress(size, size);
            result.Outcome = FetchOutcome::Completed;
            result.Received = size;
            result.Total = size;
        }
        break;
    }
    // Covers the refused, stopped and failed endings as well as a failed rename, so no partial
    // merge file is left beside the target.
    if (result.Outcome != FetchOutcome::Completed)
        ::unlink(QFile::encodeName(output).constData());
    return result;
}

}  // namespace kavio
