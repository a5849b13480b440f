#include "streams/stream_transfer.h"

#include "core/child_process.h"
#include "core/ffmpeg.h"
#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "core/os_services.h"
#include "core/paths.h"
#include "transfer/http_transfer.h"
#include "streams/segment_read_ahead.h"
#include "streams/stream_playlist.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>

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

extern char **environ;

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// Everything the copier may open: the web, its sockets and TLS, the
// decryption of AES-128 segments, and the CONNECT tunnel an https address
// takes through a proxy. Besides, its first input is its standard input and
// its second a private file, each a playlist written by Kavio with web
// addresses only; neither may open anything else.
constexpr const char *kWebProtocols = "http,https,tcp,tls,crypto,httpproxy";
constexpr int kPollMs = 100;
constexpr int kEndLookMs = 5;  // how often an ending copier is looked at without a descriptor of its end
constexpr int kGraceMs = 500;  // a stopped copier's time to close its file before it is killed
constexpr qsizetype kMaxMessageLength = 2000;
// The margin of a copy's length: a tenth of the playlist's, and a few
// seconds for the rounding of segment lengths and the audio's priming.
constexpr double kLengthMarginShare = 0.1;
constexpr double kLengthMarginSeconds = 3.0;

QString EnvironmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? QString::fromLocal8Bit(value) : QString();
}

// The proxy libcurl takes for an address of this scheme. The copier reads
// only http_proxy, for every scheme, and only in the http:// form.
QString ProxyFor(const QUrl &url)
{
    QString proxy;
    const bool https = url.scheme() == Latin("https");
    for (const char *name : https ? std::vector<const char *>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
                                  : std::vector<const char *>{"http_proxy", "all_proxy", "ALL_PROXY"}) {
        proxy = EnvironmentValue(name);
        if (!proxy.isEmpty())
            break;
    }
    if (!proxy.isEmpty() && !proxy.contains(Latin("://")))
        proxy.prepend(Latin("http://"));
    return proxy;
}

// The copier's environment: the proxy it takes to the web, or none when it
// reads from Kavio's local address only.
std::vector<std::string> CopierEnvironment(const QUrl &url, bool local)
{
    const QString proxy = local ? QString() : ProxyFor(url);
    QString noProxy = EnvironmentValue("no_proxy");
    if (noProxy.isEmpty())
        noProxy = EnvironmentValue("NO_PROXY");
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("http_proxy=", 0) == 0 || entry.rfind("no_proxy=", 0) == 0 ||
            (local && (entry.rfind("https_proxy=", 0) == 0 || entry.rfind("all_proxy=", 0) == 0 ||
                       entry.rfind("HTTPS_PROXY=", 0) == 0 || entry.rfind("ALL_PROXY=", 0) == 0)))
            continue;
        env.push_back(entry);
    }
    if (!proxy.isEmpty())
        env.push_back("http_proxy=" + proxy.toStdString());
    if (!noProxy.isEmpty() && !local)
        env.push_back("no_proxy=" + noProxy.toStdString());
    return env;
}

// --- The copier's messages ---------------------------------------------------

// Reads lines from a pipe as they come.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    ~LineReader() { Close(); }

    int Fd() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }

    // Reads what is there; calls line for each complete line. At the end of
    // the data the rest counts as a line and the pipe is closed.
    template <typename OnLine>
    void Read(OnLine line)
    {
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            if (!m_pending.isEmpty())
                line(m_pending);
            m_pending.clear();
            Close();
            return;
        }
        m_pending.append(buffer, n);
        qsizetype end;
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
        m_fd = -1;
    }

private:
    int m_fd;
    QByteArray m_pending;
};

// Counts from the copier's progress blocks, and the reports made of them.
class ProgressFeed {
public:
    ProgressFeed(FetchSink &sink, double totalSeconds, const Clock &clock)
        : m_sink(sink), m_clock(clock), m_totalSeconds(totalSeconds), m_lastAdvanceNs(clock.NowNs())
    {
    }

    // One line of the report; true when it closed a block.
    bool Line(QByteArrayView line)
    {
        if (!m_report.Line(line))
            return false;
        const std::int64_t doneUs = m_report.OutTimeUs().value_or(0);
        const std::int64_t bytes = m_report.TotalSize().value_or(0);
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
        if (m_totalSeconds <= 0 || done <= 0)
            return 0;
        if (done >= m_totalSeconds)
            return m_bytes;
        return std::max(m_bytes, std::int64_t(double(m_bytes) * m_totalSeconds / done));
    }

private:
    void Publish(bool always)
    {
        m_sink.Received(m_bytes);
        const std::int64_t now = m_clock.NowNs();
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
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        CloseWrite();
        if (read >= 0)
            ::close(read);
    }
    int Open() { int fds[2]; if (::pipe2(fds, O_CLOEXEC) != 0) return errno; read = fds[0]; write = fds[1]; return 0; }
    void CloseWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    int TakeRead() { return std::exchange(read, -1); }
};

// The text in a file of memory, read from its start: the copier's standard
// input. -1 and errno when it cannot be made.
int MemoryFile(const QString &text)
{
    const int fd = ::memfd_create("kavio-playlist", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            return -1;
        }
        written += n;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Asks the copier to end, and kills it when it has not within the grace time.
void StopCopier(ChildProcess &copier)
{
    // The copier closes its file on a first signal but goes on waiting for
    // the data under way; a second one breaks that wait.
    copier.Signal(SIGTERM);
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

QString StreamTransfer::LiveStreamText()
{
    return QStringLiteral("a live stream; only recorded videos can be downloaded");
}

QString StreamTransfer::UnreadablePlaylistText()
{
    return QStringLiteral("the stream's playlist cannot be read");
}

QString StreamTransfer::OffWebAddressText()
{
    return QStringLiteral("the stream's playlist names an address that is not on the web");
}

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

QString StreamTransfer::NoProgressText(int seconds)
{
    return QStringLiteral("the stream made no progress for %1 seconds").arg(seconds);
}

std::int64_t StreamTransfer::LengthMarginUs(double totalSeconds)
{
    return std::int64_t((totalSeconds * kLengthMarginShare + kLengthMarginSeconds) * 1e6);
}

QString CopierMessage(QStringView line)
{
    line = line.trimmed();
    // "[hls @ 0x55d0c0a2c300] Failed to open segment 3"
    while (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        if (close < 0 || !line.left(close).contains(Latin(" @ ")))
            break;
        line = line.mid(close + 1).trimmed();
    }
    return line.left(kMaxMessageLength).toString();
}

int HttpStatusInCopierMessage(QStringView line)
{
    for (Latin marker : {Latin("HTTP error "), Latin("Server returned ")}) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        const QStringView digits = line.mid(at + marker.size(), 3);
        bool ok = false;
        const int status = digits.toInt(&ok);
        if (ok && status >= 400 && status <= 599)
            return status;
        // "Server returned 4XX Client Error, but not one of 40{0,1,3,4}"
        if (digits.size() == 3 && (digits[0] == u'4' || digits[0] == u'5'))
            return digits[0] == u'4' ? 400 : 500;
    }
    return 0;
}

StreamTransfer::StreamTransfer(HttpTransfer &playlists) : m_playlists(playlists) {}

FetchResult StreamTransfer::Fetch(const FetchOptions &options, FetchSink &sink)
{
    m_options = &options;
    m_sink = &sink;
    if (ShouldStop())
        return Ended(FetchOutcome::Stopped);
    Step<Text> playlist = FetchText(options.Url);
    if (auto *ended = std::get_if<FetchResult>(&playlist))
        return *ended;
    const Text &text = std::get<Text>(playlist);

    Step<Plan> plan = IsHlsPlaylist(text.body)             ? PlanHls(text)
                      : text.body.contains(Latin("<MPD")) ? PlanDash(text)
                                                            : Step<Plan>(Ended(FetchOutcome::Unusable,
                                                                               UnreadablePlaylistText()));
    if (auto *ended = std::get_if<FetchResult>(&plan))
        return *ended;
    FetchResult result = RunCopier(std::get<Plan>(plan));
    result.FinalUrl = text.address.toString(QUrl::FullyEncoded);
    return result;
}

StreamTransfer::Step<StreamTransfer::Text> StreamTransfer::FetchText(const QString &url)
{
    FetchOptions options;
    options.Url = url;
    options.MaxPageBytes = m_options->MaxPageBytes;
    options.StallTimeoutSeconds = m_options->StallTimeoutSeconds;
    options.UserAgent = m_options->UserAgent;
    QuietSink quiet(*m_sink);
    FetchResult fetched = m_playlists.Fetch(options, quiet);
    switch (fetched.Outcome) {
    case FetchOutcome::Completed:
        return Text{QString::fromUtf8(fetched.Text), QUrl(fetched.FinalUrl)};
    case FetchOutcome::TooLarge:
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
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
    fetched.Received = 0;
    fetched.Total = 0;
    fetched.Text.clear();
    return fetched;
}

StreamTransfer::Step<StreamTransfer::Plan> StreamTransfer::PlanHls(const Text &playlist)
{
    // A media playlist as the copier is to take it: recorded, with a length,
    // and its copy naming web addresses only.
    const auto take = [this](const Text &text, QString &copy, double &seconds) -> std::optional<FetchResult> {
        if (!IsHlsPlaylist(text.body) || IsHlsMaster(text.body))
            return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
        const HlsMedia media = ReadHlsMedia(text.body);
        if (!media.Ended)
            return Ended(FetchOutcome::Unusable, LiveStreamText());
        if (media.TotalSeconds <= 0)
            return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
        const std::optional<QString> forCopier = HlsPlaylistForCopier(text.body, text.address);
        if (!forCopier)
            return Ended(FetchOutcome::Unusable, OffWebAddressText());
        copy = *forCopier;
        seconds = media.TotalSeconds;
        return std::nullopt;
    };

    Plan plan;
    plan.hls = true;
    if (!IsHlsMaster(playlist.body)) {
        plan.address = playlist.address;
        if (const auto ended = take(playlist, plan.playlist, plan.totalSeconds))
            return *ended;
        plan.maps << QStringLiteral("0:v:0?") << QStringLiteral("0:a:0?");
        return plan;
    }

    const std::optional<HlsChoice> choice = ChooseHlsVariant(playlist.body, playlist.address);
    if (!choice)
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    if (!IsWebUrl(choice->Video) || (!choice->Audio.isEmpty() && !IsWebUrl(choice->Audio)))
        return Ended(FetchOutcome::Unusable, OffWebAddressText());
    Step<Text> variant = FetchText(choice->Video.toString(QUrl::FullyEncoded));
    if (auto *ended = std::get_if<FetchResult>(&variant))
        return *ended;
    plan.address = std::get<Text>(variant).address;
    if (const auto ended = take(std::get<Text>(variant), plan.playlist, plan.totalSeconds))
        return *ended;
    if (choice->Audio.isEmpty()) {
        plan.maps << QStringLiteral("0:v:0?") << QStringLiteral("0:a:0?");
        return plan;
    }
    Step<Text> audio = FetchText(choice->Audio.toString(QUrl::FullyEncoded));
    if (auto *ended = std::get_if<FetchResult>(&audio))
        return *ended;
    double audioSeconds = 0;
    if (const auto ended = take(std::get<Text>(audio), plan.audio, audioSeconds))
        return *ended;
    // The copy lasts as long as the longer of the two.
    plan.totalSeconds = std::max(plan.totalSeconds, audioSeconds);
    plan.maps << QStringLiteral("0:v:0?") << QStringLiteral("1:a:0?");
    return plan;
}

StreamTransfer::Step<StreamTransfer::Plan> StreamTransfer::PlanDash(const Text &manifest)
{
    const std::optional<DashChoice> choice = ReadDashManifest(manifest.body);
    if (!choice || (!choice->Video && !choice->Audio))
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    if (choice->Live)
        return Ended(FetchOutcome::Unusable, LiveStreamText());
    // A recorded presentation gives its length; without one the copy could
    // not be told whole.
    if (choice->TotalSeconds <= 0)
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    const std::optional<QString> forCopier = DashManifestForCopier(manifest.body, manifest.address);
    if (!forCopier)
        return Ended(FetchOutcome::Unusable, OffWebAddressText());
    Plan plan;
    plan.hls = false;
    plan.playlist = *forCopier;
    plan.address = manifest.address;
    plan.totalSeconds = choice->TotalSeconds;
    plan.dash = ListDashSegments(manifest.body, manifest.address, *choice);
    // The copier names each representation's stream by its id; without one,
    // by its bandwidth.
    for (const auto &representation : {choice->Video, choice->Audio}) {
        if (!representation)
            continue;
        plan.maps << (representation->Id.isEmpty()
                          ? QStringLiteral("0:m:variant_bitrate:%1").arg(representation->Bandwidth)
                          : QStringLiteral("0:m:id:") + representation->Id);
    }
    return plan;
}

QStringList StreamTransfer::CopierArguments(const Plan &plan, const QString &audioFile, bool readAhead) const
{
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                     QStringLiteral("-loglevel"), QStringLiteral("warning"), QStringLiteral("-y"),
                     QStringLiteral("-stats_period"), QStringLiteral("0.25"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1")};
    const QString stallUs = QString::number(std::int64_t(m_options->StallTimeoutSeconds) * 1'000'000);
    // Reading ahead, the copier's addresses are Kavio's local ones: plain
    // HTTP, one answer a connection.
    const QString web = readAhead ? QStringLiteral("http,tcp,crypto") : QString::fromLatin1(kWebProtocols);
    const auto input = [&](const QString &protocols, const QString &format, const QString &address) {
        args << QStringLiteral("-protocol_whitelist") << protocols << QStringLiteral("-rw_timeout") << stallUs;
        // The DASH reader asks for each address anew by itself.
        if (readAhead && format == QLatin1String("hls"))
            args << QStringLiteral("-http_persistent") << QStringLiteral("0");
        args << QStringLiteral("-f") << format << QStringLiteral("-i") << address;
    };
    input(QStringLiteral("pipe,") + web, plan.hls ? QStringLiteral("hls") : QStringLiteral("dash"),
          QStringLiteral("pipe:0"));
    if (!audioFile.isEmpty())
        input(QStringLiteral("file,") + web, QStringLiteral("hls"), QStringLiteral("file:") + audioFile);
    for (const QString &map : plan.maps)
        args << QStringLiteral("-map") << map;
    // "file:" keeps a name with a colon from being taken for a protocol.
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("mp4")
         << QStringLiteral("file:") + m_options->FileName;
    return args;
}

FetchResult StreamTransfer::RunCopier(Plan plan)
{
    const QString program = FfmpegProgram();
    if (program.isEmpty())
        return Ended(FetchOutcome::Cut, CopierMissingText());
    const auto failed = [](int error, const QString &what) {
        if (IsOutOfDescriptors(error))
            return Ended(FetchOutcome::NoResources, ErrorWords(error));
        return Ended(FetchOutcome::Cut, what + QStringLiteral(": ") + ErrorWords(error));
    };
    QString folder;
    try {
        folder = GetTempDir();
    } catch (const KavioError &error) {
        return Ended(FetchOutcome::FileError, QString::fromStdString(error.what()));
    }

    // What the copier reads, fetched ahead of it into the private folder.
    QStringList urls;
    std::optional<SegmentReadAhead> readAhead;
    FetchOptions base;
    base.StallTimeoutSeconds = m_options->StallTimeoutSeconds;
    base.UserAgent = m_options->UserAgent;
    base.Headers = m_options->Headers;
    base.Time = m_options->Time;
    base.Retry = m_options->Retry;
    const int parallel = ClampConnectionsPerDownload(m_options->ConnectionsPerDownload);
    if (plan.hls && AddReadAheadUrls(plan.playlist, urls) && (plan.audio.isEmpty() || AddReadAheadUrls(plan.audio, urls))) {
        readAhead.emplace(urls, TagUrls(plan.playlist) + TagUrls(plan.audio), base, *m_sink, parallel);
        if (std::optional<FetchResult> cannot = readAhead->Start(folder))
            return *cannot;
        const auto local = [&readAhead](int index) { return readAhead->LocalAddress(index); };
        plan.playlist = WithLocalAddresses(plan.playlist, urls, local);
        if (!plan.audio.isEmpty())
            plan.audio = WithLocalAddresses(plan.audio, urls, local);
    } else if (plan.dash) {
        urls = plan.dash->Urls();
        readAhead.emplace(urls, plan.dash->InitializationUrls(), base, *m_sink, parallel);
        if (std::optional<FetchResult> cannot = readAhead->Start(folder))
            return *cannot;
        QHash<QString, int> places;
        for (int i = 0; i < urls.size(); ++i)
            places.insert(urls[i], i);
        plan.playlist = DashManifestForListing(
            *plan.dash, [&](const QString &url) { return readAhead->LocalAddress(places.value(url)); });
    }

    // The separate audio's playlist, in the user's private folder for as long
    // as the copy runs.
    std::optional<QTemporaryFile> audioFile;
    if (!plan.audio.isEmpty()) {
        audioFile.emplace(folder + QStringLiteral("stream-audio-XXXXXX.m3u8"));
        if (!audioFile->open() || audioFile->write(plan.audio.toUtf8()) < 0 || !audioFile->flush())
            return Ended(FetchOutcome::FileError, audioFile->errorString());
    }

    Pipe out;
    Pipe err;
    if (const int error = out.Open(); error != 0)
        return failed(error, CopierMissingText());
    if (const int error = err.Open(); error != 0)
        return failed(error, CopierMissingText());
    const int playlist = MemoryFile(plan.playlist);
    if (playlist < 0)
        return failed(errno, CopierMissingText());

    ChildProcess copier;
    ChildProcess::Options options;
    options.Program = program;
    options.Arguments = CopierArguments(plan, audioFile ? audioFile->fileName() : QString(), readAhead.has_value());
    for (const std::string &entry : CopierEnvironment(plan.address, readAhead.has_value()))
        options.Environment << QByteArray::fromStdString(entry);
    options.StandardInput = playlist;
    options.StandardOutput = out.write;
    options.StandardError = err.write;
    options.DieWithParent = true;
    const int started = copier.Start(options);
    ::close(playlist);
    out.CloseWrite();
    err.CloseWrite();
    if (started != 0)
        return failed(started, CopierMissingText());
    LineReader progressLines(out.TakeRead());
    LineReader messageLines(err.TakeRead());

    m_sink->Started(0, 0);
    ProgressFeed progress(*m_sink, plan.totalSeconds, *m_options->Time);
    const std::int64_t limitUs = std::int64_t(plan.totalSeconds * 1e6) + LengthMarginUs(plan.totalSeconds);
    const std::int64_t stallNs = std::int64_t(std::max(1, m_options->StallTimeoutSeconds)) * 1'000'000'000;
    QString lastMessage;
    int httpStatus = 0;
    bool segmentLost = false;
    const auto onMessage = [&](const QByteArray &line) {
        const QString message = CopierMessage(QString::fromUtf8(line));
        // Two inputs read at once make the copier say that it waits for one;
        // that is no cause of anything.
        if (message.isEmpty() || message.startsWith(Latin("Thread message queue blocking")))
            return;
        lastMessage = message;
        if (!httpStatus)
            httpStatus = HttpStatusInCopierMessage(message);
        segmentLost = segmentLost || message.startsWith(Latin("Failed to open segment")) ||
                      message.startsWith(Latin("Unable to open key file"));
    };
    const auto onProgress = [&](const QByteArray &line) { progress.Line(line); };

    // Why the copy was ended here, not by the copier: a stop, a bound, or
    // a resource that could not be fetched ahead.
    enum class Ending { None, Stop, Overrun, NoProgress, ReadAhead } ending = Ending::None;
    std::optional<int> status;
    while (!status) {
        if (ShouldStop())
            ending = Ending::Stop;
        else if (readAhead && readAhead->Failure())
            ending = Ending::ReadAhead;
        else if (progress.DoneUs() > limitUs)
            ending = Ending::Overrun;
        else if (m_options->Time->NowNs() - progress.LastAdvanceNs() > stallNs)
            ending = Ending::NoProgress;
        if (ending != Ending::None) {
            // What the copier waits for from the local address ends first.
            if (readAhead)
                readAhead->Stop();
            StopCopier(copier);
            break;
        }
        // The copier's pipes and, reading ahead, its connections to the
        // local address: this thread serves them all.
        std::vector<pollfd> fds;
        for (LineReader *reader : {&progressLines, &messageLines}) {
            if (reader->Open())
                fds.push_back(pollfd{reader->Fd(), POLLIN, 0});
        }
        const std::size_t pipes = fds.size();
        if (pipes == 0 && !readAhead) {
            status = copier.WaitForEnd(kPollMs);
            continue;
        }
        int timeoutMs = kPollMs;
        // Its pipes closed, the copier is ending: its end is watched too, so
        // that the copy is over the moment it is (else looked at often).
        if (pipes == 0) {
            if (const int end = copier.EndNotifier(); end >= 0)
                fds.push_back(pollfd{end, POLLIN, 0});
            else
                timeoutMs = kEndLookMs;
        }
        const std::size_t own = fds.size();
        if (readAhead) {
            readAhead->AddPollFds(fds);
            if (const int serve = readAhead->TimeoutMs(); serve >= 0)
                timeoutMs = std::min(timeoutMs, serve);
        }
        const int ready = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
        if (ready < 0 && errno != EINTR)
            continue;
        for (std::size_t i = 0; i < pipes && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == progressLines.Fd())
                progressLines.Read(onProgress);
            else
                messageLines.Read(onMessage);
        }
        if (readAhead)
            readAhead->Serve(fds.data() + own, fds.size() - own);
        if (pipes == 0)
            status = copier.WaitForEnd(0);
    }

    // The fetches ahead end with the copy; a failure among them stands,
    // whatever the copier made of the missing part.
    std::optional<FetchResult> readAheadFailure;
    if (readAhead) {
        readAhead->Stop();
        readAheadFailure = readAhead->Failure();
        if (readAheadFailure && ending == Ending::None)
            ending = Ending::ReadAhead;
    }

    FetchResult result;
    result.Opened = true;
    const auto fail = [&](FetchOutcome outcome, const QString &cause) {
        progress.Flush();
        result.Outcome = outcome;
        result.Cause = cause;
    };
    const bool exitedWell = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    const std::int64_t offUs = std::llabs(progress.DoneUs() - std::int64_t(plan.totalSeconds * 1e6));
    switch (ending) {
    case Ending::Stop:
        progress.Flush();
        result.Outcome = FetchOutcome::Stopped;
        break;
    case Ending::Overrun:
        fail(FetchOutcome::Unusable, OverrunText(plan.totalSeconds));
        break;
    case Ending::NoProgress:
        fail(FetchOutcome::Cut, NoProgressText(m_options->StallTimeoutSeconds));
        break;
    case Ending::ReadAhead:
        fail(readAheadFailure->Outcome == FetchOutcome::Completed ? FetchOutcome::Cut : readAheadFailure->Outcome,
             readAheadFailure->Cause);
        result.HttpStatus = readAheadFailure->HttpStatus;
        break;
    case Ending::None:
        if (!exitedWell || (plan.hls && (httpStatus || segmentLost))) {
            // (A missing HLS segment is skipped by the copier, which still
            // ends well: the video would have a hole, so it counts as a failure.)
            fail(httpStatus ? FetchOutcome::ServerError : FetchOutcome::Cut, lastMessage);
            result.HttpStatus = httpStatus;
        } else if (offUs > LengthMarginUs(plan.totalSeconds)) {
            fail(FetchOutcome::Unusable, WrongLengthText(double(progress.DoneUs()) / 1e6, plan.totalSeconds));
        } else {
            progress.Finish(QFileInfo(m_options->FileName).size());
            result.Outcome = FetchOutcome::Completed;
        }
        break;
    }
    result.Received = progress.Bytes();
    result.Total = progress.Total();
    return result;
}

}  // namespace kavio
