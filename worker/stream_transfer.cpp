/*
 * Saves a streamed video as one mp4: the playlist's text is fetched first, the streams to take are
 * chosen from it, and ffmpeg then copies them into the file as a child process. Fetch drives the
 * steps in order, and a step that cannot go on hands back a finished FetchResult, which Fetch
 * returns as it is. The options and the sink are kept as pointers for the later steps, so Fetch
 * has to set them first. While ffmpeg runs, a poll loop reads its two pipes: standard output feeds
 * the progress counts, standard error supplies the messages by which a failure is judged.
 */
#include "worker/stream_transfer.h"

#include "core/os_services.h"
#include "worker/http_transfer.h"
#include "worker/stream_playlist.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kavio {

namespace {

using Latin = QLatin1StringView;

// Everything the copier may open: the web, its sockets and TLS, the
// decryption of AES-128 segments, and the CONNECT tunnel an https address
// takes through a proxy. Never a file or anything else a playlist names.
constexpr const char *kProtocols = "http,https,tcp,tls,crypto,httpproxy";
constexpr std::int64_t kProgressIntervalNs = 50'000'000;  // at most 20 reports a second
// The poll watches the copier's pipes and nothing else, so this also bounds how long a stop goes
// unnoticed while the copier is silent: about 100 ms.
constexpr int kPollMs = 100;
constexpr int kGraceMs = 500;  // a stopped copier's time to close its file before it is killed
constexpr qsizetype kMaxMessageLength = 2000;

// Steady clock, so that a change of the system's time neither holds back reports nor stretches the
// grace time of a stopped copier.
std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Applied to addresses a master playlist names before they are used. QUrl keeps schemes in lower
// case, so plain comparisons are enough.
bool IsWebUrl(const QUrl &url)
{
    return (url.scheme() == Latin("http") || url.scheme() == Latin("https")) && !url.host().isEmpty();
}

// A variable set to nothing counts as unset, which lets the callers go on to the next name.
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
    // The first name with a value wins, the scheme's own before the general ones. HTTP_PROXY in
    // capitals is absent because libcurl does not read it either.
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

std::vector<std::string> CopierEnvironment(const QUrl &url)
{
    const QString proxy = ProxyFor(url);
    QString noProxy = EnvironmentValue("no_proxy");
    if (noProxy.isEmpty())
        noProxy = EnvironmentValue("NO_PROXY");
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry(*e);
        // rfind from position 0 is a test for the prefix. The old entries must go even when no new
        // one follows: the child would otherwise use a proxy that was not meant for this address,
        // or find the same name twice.
        if (entry.rfind("http_proxy=", 0) == 0 || entry.rfind("no_proxy=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    if (!proxy.isEmpty())
        env.push_back("http_proxy=" + proxy.toStdString());
    if (!noProxy.isEmpty())
        env.push_back("no_proxy=" + noProxy.toStdString());
    return env;
}

// --- The copier's messages ---------------------------------------------------

// Reads lines from a pipe as they come.
class LineReader {
public:
    // Takes ownership of the descriptor and closes it at the end of the data or on destruction.
    explicit LineReader(int fd) : m_fd(fd) {}
    ~LineReader() { Close(); }

    int Fd() const { return m_fd; }
    bool Open() const { return m_fd >= 0; }

    // Reads what is there; calls line for each complete line. At the end of
    // the data the rest counts as a line and the pipe is closed.
    template <typename OnLine>
    void Read(OnLine line)
    {
        // The pipe is a blocking one, so Read is to be called after poll has reported it ready; a
        // single read per call then returns at once.
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            if (!m_pending.isEmpty())
                line(QString::fromUtf8(m_pending));
            m_pending.clear();
            Close();
            return;
        }
        // A read may end in the middle of a line, or of a UTF-8 character, so bytes are collected
        // and decoded by the line. "total_size=12" followed by "34\n" gives the one line
        // "total_size=1234".
        m_pending.append(buffer, n);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            line(QString::fromUtf8(m_pending.left(end)));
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
        // Marks the reader as closed for Open and makes a second Close, such as the destructor's,
        // do nothing.
        m_fd = -1;
    }

private:
    int m_fd;
    QByteArray m_pending;
};

// The copier as a child process: started with its two output pipes, ended
// and waited for.
class Copier {
public:
    // Whichever way the owner leaves, a child still running is killed and waited for, so neither a
    // process nor a zombie stays behind.
    ~Copier() { Kill(); }

    // 0 once the child runs, else the error number of what failed.
    int Start(const std::string &program, const QStringList &arguments, const std::vector<std::string> &env)
    {
        // Close-on-exec keeps a child started by another thread from inheriting these ends. A
        // write end held elsewhere would keep the pipe from ever reaching its end.
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return errno;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            // Saved first, since the close calls may overwrite errno.
            const int error = errno;
            ::close(out[0]);
            ::close(out[1]);
            return error;
        }
        std::vector<std::string> args{program};
        for (const QString &a : arguments)
            args.push_back(a.toStdString());
        // The pointers lead into the strings of args and envCopy, so each list is filled
        // completely before its pointers are taken: growing it afterwards could move the strings.
        // The copy of env exists because posix_spawn wants pointers to non-const characters.
        std::vector<char *> argv, envp;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envCopy = env;
        for (std::string &e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The duplicates lose close-on-exec and so survive into the copier. The closing of
        // everything from 3 up has to come last, as the duplications still need the original pipe
        // ends.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own: a Ctrl-C meant for Kavio does not reach the
        // copier behind the worker's back; the worker stops it.
        sigset_t none, defaults;
        // Blocked and ignored signals are inherited through exec. With an empty mask and default
        // handling, the SIGTERM that Stop sends takes effect whatever the calling thread had set.
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int result = posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        // The parent's write ends are closed whether or not the spawn worked. If it kept them,
        // read would not report the end of the data and the loop in RunCopier would not finish.
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        ::close(err[1]);
        if (result != 0) {
            // The pid is unspecified after a failed spawn; -1 keeps Kill and Stop from signalling
            // it.
            m_pid = -1;
            ::close(out[0]);
            ::close(err[0]);
            return result;
        }
        // Built in place: a copied reader would close the same descriptor a second time.
        m_out.emplace(out[0]);
        m_err.emplace(err[0]);
        return 0;
    }

    // Out and Err may be used only after Start has returned 0; before that the readers do not
    // exist.
    LineReader &Out() { return *m_out; }
    LineReader &Err() { return *m_err; }

    // True once the child has ended; its wait status in status.
    bool Reaped(int &status)
    {
        if (m_pid < 0)
            return true;
        pid_t r;
        do {
            r = ::waitpid(m_pid, &m_status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        // Once the child is reaped the system may give its number to another process, so it must
        // not be signalled again.
        m_pid = -1;
        status = m_status;
        return true;
    }

    // Asks the child to end, and kills it when it has not within the grace time.
    void Stop()
    {
        if (m_pid < 0)
            return;
        // The copier closes its file on a first signal but goes on waiting
        // for the data under way; a second one breaks that wait.
        ::kill(m_pid, SIGTERM);
        // Equal signals do not queue: sent back to back, the two could merge into one. The number
        // stays reserved until waitpid collects the child, so the second kill cannot reach another
        // process.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(m_pid, SIGTERM);
        int status;
        // 500 ms is 500,000,000 ns. Within that time the child is checked every 10 ms, and its
        // wait status is dropped.
        const std::int64_t until = NowNs() + std::int64_t(kGraceMs) * 1'000'000;
        while (NowNs() < until) {
            if (Reaped(status))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Kill();
    }

private:
    void Kill()
    {
        if (m_pid < 0)
            return;
        ::kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught, so a blocking wait is acceptable here; it is repeated when a
        // signal interrupts it.
        while (::waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_status = 0;
    std::optional<LineReader> m_out;
    std::optional<LineReader> m_err;
};

// Counts from the copier's progress blocks, and the reports made of them.
class ProgressFeed {
public:
    // totalSeconds is the playlist's length; with 0 or less no total can be estimated and Total
    // stays 0 until Finish.
    ProgressFeed(FetchSink &sink, double totalSeconds) : m_sink(sink), m_totalSeconds(totalSeconds) {}

    void Line(QStringView line)
    {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            return;
        const QStringView key = line.left(eq);
        const QStringView value = line.mid(eq + 1).trimmed();
        bool ok = false;
        // The copier writes blocks of key=value lines. A value that is no positive number, such as
        // "N/A", leaves the last good count in place.
        if (key == Latin("out_time_us")) {
            const qint64 us = value.toLongLong(&ok);
            if (ok && us > 0)
                m_doneUs = us;
        } else if (key == Latin("total_size")) {
            const qint64 bytes = value.toLongLong(&ok);
            if (ok && bytes > 0)
                m_bytes = bytes;
        } else if (key == Latin("progress")) {
            // This key closes a block, so time and size are published together, both from the same
            // moment.
            Publish(false);
        }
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
    std::int64_t Total() const
    {
        // 0 means that the total is not known yet.
        if (m_final)
            return m_bytes;
        const double done = double(m_doneUs) / 1e6;
        if (m_totalSeconds <= 0 || done <= 0)
            return 0;
        if (done >= m_totalSeconds)
            return m_bytes;
        // Scales the bytes by the share of time copied: 3,000,000 bytes after 30 of 120 seconds
        // give 12,000,000. The max keeps rounding from putting the total below what has already
        // arrived.
        return std::max(m_bytes, std::int64_t(double(m_bytes) * m_totalSeconds / done));
    }

private:
    void Publish(bool always)
    {
        // The sink gets the current count with each block; only the Progress report is held back
        // by the interval, or when the count is unchanged.
        m_sink.Received(m_bytes);
        const std::int64_t now = NowNs();
        if (!always && (m_bytes == m_reported || now - m_lastReportNs < kProgressIntervalNs))
            return;
        m_lastReportNs = now;
        m_reported = m_bytes;
        m_sink.Progress(Total(), m_bytes);
    }

    FetchSink &m_sink;
    double m_totalSeconds;
    std::int64_t m_doneUs = 0;
    std::int64_t m_bytes = 0;
    std::int64_t m_reported = 0;
    std::int64_t m_lastReportNs = 0;
    bool m_final = false;
};

// A playlist is fetched without a word to the worker: only the copy is its transfer.
class QuietSink final : public FetchSink {
public:
    explicit QuietSink(const FetchSink &outer) : m_outer(outer) {}
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    // The one call passed on, so that a stop can be seen during a playlist's fetch too.
    StopRequest Stop() const override { return m_outer.Stop(); }

private:
    const FetchSink &m_outer;
};

// For the endings before a copier runs; the fields not named here keep their defaults.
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

QString StreamTransfer::CopierMissingText()
{
    return QStringLiteral("ffmpeg cannot be started");
}

// Drops the leading tags one after another, which turns the example below into "Failed to open
// segment 3". A bracket without " @ " belongs to the message and stays. RunCopier compares the
// beginnings of messages, so a tag left in front would hide a lost segment.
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

// Returns 0 when the line tells of no error status. "HTTP error 404 Not Found" gives 404, "Server
// returned 403 Forbidden" gives 403, and "Server returned 5XX Server Error reply" gives 500, since
// "5XX" is no number and its first digit decides.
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
    // Both belong to the caller and are good for this call alone. FetchText, CopierArguments and
    // RunCopier read them, so they are set before anything else.
    m_options = &options;
    m_sink = &sink;
    if (ShouldStop())
        return Ended(FetchOutcome::Stopped);
    Step<Text> playlist = FetchText(options.Url);
    if (auto *ended = std::get_if<FetchResult>(&playlist))
        return *ended;
    const Text &text = std::get<Text>(playlist);

    // Remembered for RunCopier, which judges a copier that ended well more strictly for HLS than
    // for DASH.
    m_isHls = IsHlsPlaylist(text.body);
    Step<Plan> plan = m_isHls                               ? PlanHls(text)
                      : text.body.contains(Latin("<MPD")) ? PlanDash(text)
                                                            : Step<Plan>(Ended(FetchOutcome::Unusable,
                                                                               UnreadablePlaylistText()));
    if (auto *ended = std::get_if<FetchResult>(&plan))
        return *ended;
    FetchResult result = RunCopier(std::get<Plan>(plan));
    // The address of the first playlist after its redirects, even when a variant was copied or the
    // copy failed.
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
        // The address after redirects is kept with the text, because relative names in a playlist
        // are resolved against it.
        return Text{QString::fromUtf8(fetched.Text), QUrl(fetched.FinalUrl)};
    case FetchOutcome::TooLarge:
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    // The outcomes are written out without a default, so that a compiler which checks switches
    // over enums can point here when one is added.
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
    Plan plan;
    HlsMedia media;
    // A master only lists variants; whether the stream has ended and how long it is stand in the
    // variant's own playlist, so that one is fetched as well. A separate audio playlist goes to
    // the copier unread.
    if (IsHlsMaster(playlist.body)) {
        const std::optional<HlsChoice> choice = ChooseHlsVariant(playlist.body, playlist.address);
        if (!choice || !IsWebUrl(choice->Video) || (!choice->Audio.isEmpty() && !IsWebUrl(choice->Audio)))
            return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
        Step<Text> fetched = FetchText(choice->Video.toString(QUrl::FullyEncoded));
        if (auto *ended = std::get_if<FetchResult>(&fetched))
            return *ended;
        const Text &variant = std::get<Text>(fetched);
        // A master that leads to another master is refused, so no more than one further playlist
        // is fetched.
        if (!IsHlsPlaylist(variant.body) || IsHlsMaster(variant.body))
            return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
        media = ReadHlsMedia(variant.body);
        plan.inputs << variant.address.toString(QUrl::FullyEncoded);
        if (!choice->Audio.isEmpty())
            plan.inputs << choice->Audio.toString(QUrl::FullyEncoded);
    } else {
        media = ReadHlsMedia(playlist.body);
        plan.inputs << playlist.address.toString(QUrl::FullyEncoded);
    }
    if (!media.Ended)
        return Ended(FetchOutcome::Unusable, LiveStreamText());
    plan.totalSeconds = media.TotalSeconds;
    // With two inputs the sound comes from the second: "1:a:0?" is its first audio stream. The
    // question mark makes a stream optional, so a video without sound does not fail.
    if (plan.inputs.size() == 2)
        plan.maps << QStringLiteral("0:v:0?") << QStringLiteral("1:a:0?");
    else
        plan.maps << QStringLiteral("0:v:0?") << QStringLiteral("0:a:0?");
    return plan;
}

StreamTransfer::Step<StreamTransfer::Plan> StreamTransfer::PlanDash(const Text &manifest)
{
    const std::optional<DashChoice> choice = ReadDashManifest(manifest.body);
    // One of the two is enough: a manifest with sound alone, or picture alone, is still copied.
    if (!choice || (!choice->Video && !choice->Audio))
        return Ended(FetchOutcome::Unusable, UnreadablePlaylistText());
    if (choice->Live)
        return Ended(FetchOutcome::Unusable, LiveStreamText());
    Plan plan;
    plan.inputs << manifest.address.toString(QUrl::FullyEncoded);
    plan.totalSeconds = choice->TotalSeconds;
    // The copier names each representation's stream by its id; without one,
    // by its bandwidth.
    for (const auto &representation : {choice->Video, choice->Audio}) {
        if (!representation)
            continue;
        // An id "v1" gives "0:m:id:v1"; without an id, a bandwidth of 800000 gives
        // "0:m:variant_bitrate:800000". There is no question mark here, so a chosen stream that
        // the copier does not find fails the copy.
        plan.maps << (representation->Id.isEmpty()
                          ? QStringLiteral("0:m:variant_bitrate:%1").arg(representation->Bandwidth)
                          : QStringLiteral("0:m:id:") + representation->Id);
    }
    return plan;
}

QStringList StreamTransfer::CopierArguments(const Plan &plan) const
{
    // The arguments reach the copier as separate strings without a shell, so nothing needs
    // quoting. -y overwrites without asking, as no one could answer on /dev/null. Progress goes to
    // standard output and messages to standard error, which RunCopier relies on to tell them
    // apart; a log level below warning could lose messages it looks for.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                     QStringLiteral("-loglevel"), QStringLiteral("warning"), QStringLiteral("-y"),
                     QStringLiteral("-stats_period"), QStringLiteral("0.25"), QStringLiteral("-progress"),
                     QStringLiteral("pipe:1")};
    // The copier takes microseconds: 30 seconds become 30000000. Widened before multiplying, since
    // an hour's 3,600,000,000 does not fit into a 32-bit int.
    const QString stallUs = QString::number(std::int64_t(m_options->StallTimeoutSeconds) * 1'000'000);
    for (const QString &input : plan.inputs) {
        // Options in front of -i hold for that input alone, so they are repeated for each one; a
        // second input would otherwise run without the protocol limit and the timeout.
        args << QStringLiteral("-protocol_whitelist") << QString::fromLatin1(kProtocols)
             << QStringLiteral("-user_agent") << QString::fromLatin1(m_options->UserAgent)
             << QStringLiteral("-rw_timeout") << stallUs << QStringLiteral("-i") << input;
    }
    // With -map given, the copier's own choice of streams is off and the file gets just the
    // planned ones.
    for (const QString &map : plan.maps)
        args << QStringLiteral("-map") << map;
    // "file:" keeps a name with a colon from being taken for a protocol.
    args << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-f") << QStringLiteral("mp4")
         << QStringLiteral("file:") + m_options->FileName;
    return args;
}

FetchResult StreamTransfer::RunCopier(const Plan &plan)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty())
        return Ended(FetchOutcome::Cut, CopierMissingText());
    Copier copier;
    if (const int error = copier.Start(QFile::encodeName(program).toStdString(), CopierArguments(plan),
                                       CopierEnvironment(QUrl(plan.inputs.front())))) {
        // Kept apart from the other start errors, which are reported as a copier that cannot be
        // started.
        if (IsOutOfDescriptors(error))
            return Ended(FetchOutcome::NoResources, ErrorWords(error));
        return Ended(FetchOutcome::Cut, CopierMissingText() + QStringLiteral(": ") + ErrorWords(error));
    }

    // Told once the child runs; the returns above leave the sink without a start.
    m_sink->Started(0, 0);
    ProgressFeed progress(*m_sink, plan.totalSeconds);
    QString lastMessage;
    int httpStatus = 0;
    bool segmentLost = false;
    const auto onMessage = [&](const QString &line) {
        const QString message = CopierMessage(line);
        if (message.isEmpty())
            return;
        lastMessage = message;
        // The first status is kept, while lastMessage moves on to the newest message.
        if (!httpStatus)
            httpStatus = HttpStatusInCopierMessage(message);
        segmentLost = segmentLost || message.startsWith(Latin("Failed to open segment")) ||
                      message.startsWith(Latin("Unable to open key file"));
    };
    const auto onProgress = [&](const QString &line) { progress.Line(line); };

    bool stopped = false;
    int status = 0;
    for (;;) {
        if (ShouldStop()) {
            copier.Stop();
            stopped = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        // Both pipes are read in the same loop: if one were left to fill up, the copier would
        // block on writing to it.
        for (LineReader *reader : {&copier.Out(), &copier.Err()}) {
            if (reader->Open())
                fds[count++] = pollfd{reader->Fd(), POLLIN, 0};
        }
        // The loop ends here unless stopped: when both pipes have reached their end, so that the
        // last messages count, and the child has been reaped. A process may close its pipes
        // shortly before it exits, hence the short sleeps.
        if (count == 0) {
            if (copier.Reaped(status))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A timeout and an interrupted wait both go back to the stop check.
        if (::poll(fds, count, kPollMs) <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i) {
            // The end of a pipe can be reported as POLLHUP without POLLIN; it has to lead to a
            // read too, as that is what closes the reader.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == copier.Out().Fd())
                copier.Out().Read(onProgress);
            else
                copier.Err().Read(onMessage);
        }
    }

    FetchResult result;
    result.Opened = true;
    // Tested before the exit status: Stop does not hand its status back, so after a stop status is
    // still 0 and would look like success.
    if (stopped) {
        progress.Flush();
        result.Outcome = FetchOutcome::Stopped;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !(m_isHls && (httpStatus || segmentLost))) {
        // (A missing HLS segment is skipped by the copier, which still ends
        // well: the video would have a hole, so it counts as a failure.)
        progress.Finish(QFileInfo(m_options->FileName).size());
        result.Outcome = FetchOutcome::Completed;
    } else {
        progress.Flush();
        // An error status found in the messages decides over the way the process ended: with 403
        // noted this is a ServerError carrying 403, without one a Cut with the last message as its
        // cause.
        result.Outcome = httpStatus ? FetchOutcome::ServerError : FetchOutcome::Cut;
        result.HttpStatus = httpStatus;
        result.Cause = lastMessage;
    }
    // Read after Finish or Flush; for a completed copy both counts are the file's size.
    result.Received = progress.Bytes();
    result.Total = progress.Total();
    return result;
}

}  // namespace kavio
