/*
 * Finds, downloads, checks and installs releases of yt-dlp and Deno among the program's own
 * copies. A ToolRelease says what to fetch; Look and Install both start from the digest the
 * release publishes and compare it with the installed copy's. Install then goes on in a fixed
 * order: download, digest, unpacking if there is a member, a trial run, and a commit under the
 * sole lock. Stop may come from another thread: it sets m_stop, which the fetches and waits look
 * at, and wakes the transfer that Fetch has registered under m_mutex. Once m_stop is set, Fail
 * reports Stopped instead of Failed.
 */
#include "tools/install/release_install.h"

#include "core/app_title.h"
#include "core/monotonic_clock.h"
#include "core/os_services.h"
#include "tools/js_runtime.h"
#include "tools/program_answer.h"
#include "tools/release_sums.h"
#include "tools/tool_versions.h"
#include "tools/ytdlp_copies.h"
#include "tools/zip_member.h"
#include "transfer/http_transfer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {

namespace {

using Kind = ReleaseInstall::Outcome::Kind;

// A list of digests is a few lines; a look for a newer release is short.
constexpr std::int64_t kMostSumsBytes = 1024 * 1024;
constexpr int kLookSeconds = 20;
constexpr int kAssetSeconds = 600;
constexpr int kStallSeconds = 30;
constexpr int kVersionTimeoutMs = 30'000;
// The program inside an archive may be larger than the archive.
constexpr std::int64_t kMostMemberBytes = 512 * 1024 * 1024;
// Waiting for copies of another process, which cannot wake this one.
constexpr int kWaitLookMs = 200;

// Ends a fetch at a stop or once its time is up.
class BoundedSink final : public FetchSink {
public:
    // The time runs from construction, so the sink is made just before its fetch. The seconds are
    // widened before multiplying: 600 of them are 600,000,000,000 ns, too many for an int.
    BoundedSink(const std::atomic<bool> &stop, int seconds)
        : m_stop(stop), m_deadline(MonotonicNs() + std::int64_t(seconds) * 1'000'000'000)
    {
    }
    void Started(std::int64_t, std::int64_t) override {}
    void Received(std::int64_t) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    // A stop and a passed deadline give the same answer, so Fetch has to tell them apart
    // afterwards.
    StopRequest Stop() const override
    {
        return m_stop.load() || MonotonicNs() > m_deadline ? StopRequest::Now : StopRequest::None;
    }
    bool TimeIsUp() const { return MonotonicNs() > m_deadline; }

private:
    const std::atomic<bool> &m_stop;
    std::int64_t m_deadline;
};

bool IsWebFolder(const QString &folder)
{
    const QUrl url(folder, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1StringView("http") || url.scheme() == QLatin1StringView("https")) &&
           !url.host().isEmpty();
}

// Release file names are appended directly, so "a/b" must become "a/b/". Empty input becomes "/",
// which IsWebFolder turns down for want of a scheme.
QString AsFolder(QString folder)
{
    folder = folder.trimmed();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// The version a yt-dlp zip application names in itself.
QString DeclaredYtdlpVersion(const QString &program, QString *problem)
{
    const std::optional<QByteArray> file =
        ReadZipMember(program, QStringLiteral("yt_dlp/version.py"), 64 * 1024, problem);
    if (!file)
        return {};
    // A line such as __version__ = '2024.01.02' yields 2024.01.02; MultilineOption lets ^ match at
    // the start of any line. Without a match the result is empty and problem stays as it was.
    static const QRegularExpression declared(QStringLiteral("^__version__\\s*=\\s*['\"]([^'\"]+)['\"]"),
                                             QRegularExpression::MultilineOption);
    return declared.match(QString::fromUtf8(*file)).captured(1);
}

int OpenFresh(const QString &path)
{
    // O_EXCL makes the open fail if anything already has the name, even a dangling link. The file
    // starts without execute permission, and the caller closes the descriptor.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace

// Keeps a timeout apart from other failures, so that callers can name the time limit as the cause.
struct ReleaseInstall::Fetched {
    FetchResult result;
    bool timeUp = false;
};

// Member stays unset because the asset is itself the program: Install runs the same file that
// CheckProgram reads as a zip archive.
ToolRelease YtdlpRelease(const QString &folder)
{
    ToolRelease release;
    release.Kind = ToolRelease::Tool::Ytdlp;
    release.Folder = AsFolder(folder);
    release.Asset = QStringLiteral("yt-dlp");
    release.SumsName = QStringLiteral("SHA2-256SUMS");
    release.MostAssetBytes = 64 * 1024 * 1024;
    release.Words = QStringLiteral("yt-dlp");
    return release;
}

ToolRelease DenoRelease(const QString &folder)
{
    ToolRelease release;
    release.Kind = ToolRelease::Tool::Deno;
    release.Folder = AsFolder(folder);
    const QString processor = QSysInfo::currentCpuArchitecture();
    const QString target = processor == QLatin1StringView("x86_64")  ? QStringLiteral("x86_64")
                           : processor == QLatin1StringView("arm64") ? QStringLiteral("aarch64")
                                                                     : QString();
    // On arm64 this gives deno-aarch64-unknown-linux-gnu.zip. On an unlisted processor Asset stays
    // empty, which ReleaseDigest reports before it would use SumsName.
    if (!target.isEmpty())
        release.Asset = QStringLiteral("deno-%1-unknown-linux-gnu.zip").arg(target);
    release.SumsName = release.Asset + QStringLiteral(".sha256sum");
    release.Member = QStringLiteral("deno");
    release.MostAssetBytes = 256 * 1024 * 1024;
    release.Words = QStringLiteral("Deno");
    return release;
}

ReleaseInstall::ReleaseInstall() = default;
ReleaseInstall::~ReleaseInstall() = default;

void ReleaseInstall::Stop()
{
    // Set before the lock is taken: a fetch registered too late to be woken here still finds the
    // flag through its sink.
    m_stop = true;
    const std::lock_guard lock(m_mutex);
    if (m_fetching)
        m_fetching->Wake();
}

ReleaseInstall::Fetched ReleaseInstall::Fetch(const QString &url, const QString &fileName, std::int64_t most,
                                              int seconds)
{
    FetchOptions options;
    options.Url = url;
    options.FileName = fileName;
    options.ExistingFile = ExistingFileRule::Refuse;
    options.MaxPageBytes = most;
    options.MaxFileBytes = most;
    // The silence allowed never exceeds the whole time: 20 seconds for a digest list, 30 for an
    // asset given 600.
    options.StallTimeoutSeconds = std::min(seconds, kStallSeconds);
    options.UserAgent = QByteArray("Kavio/") + Version;
    HttpTransfer transfer;
    {
        const std::lock_guard lock(m_mutex);
        m_fetching = &transfer;
    }
    BoundedSink sink(m_stop, seconds);
    Fetched fetched;
    fetched.result = transfer.Fetch(options, sink);
    // Read after the fetch, so it can be true even for one that completed in time; callers look at
    // it only when the outcome is not Completed.
    fetched.timeUp = sink.TimeIsUp() && !m_stop.load();
    // The pointer is cleared under the lock before transfer leaves the stack. As Stop wakes it
    // under the same lock, it cannot reach a destroyed transfer.
    const std::lock_guard lock(m_mutex);
    m_fetching = nullptr;
    return fetched;
}

ReleaseInstall::Outcome ReleaseInstall::Fail(const QString &cause) const
{
    Outcome outcome;
    outcome.Result = m_stop.load() ? Kind::Stopped : Kind::Failed;
    outcome.Cause = cause;
    return outcome;
}

// An empty return means that outcome holds the reason; with a digest returned, outcome is left
// untouched.
QByteArray ReleaseInstall::ReleaseDigest(const ToolRelease &release, Outcome &outcome)
{
    if (release.Asset.isEmpty()) {
        outcome = Fail(QStringLiteral("%1 is not released for this processor (%2)")
                           .arg(release.Words, QSysInfo::currentCpuArchitecture()));
        return {};
    }
    if (!IsWebFolder(release.Folder)) {
        outcome = Fail(QStringLiteral("the release address is not on the web: ") + release.Folder);
        return {};
    }
    const Fetched sums = Fetch(release.Folder + release.SumsName, {}, kMostSumsBytes, kLookSeconds);
    if (sums.result.Outcome != FetchOutcome::Completed) {
        const QString why = sums.timeUp ? QStringLiteral("no answer within %1 seconds").arg(kLookSeconds)
                                        : sums.result.Cause;
        outcome = Fail(QStringLiteral("the release has no %1 (%2)").arg(release.SumsName, why));
        return {};
    }
    const QByteArray digest = DigestNamedIn(sums.result.Text, release.Asset);
    if (digest.isEmpty())
        outcome = Fail(QStringLiteral("the release's %1 names no %2").arg(release.SumsName, release.Asset));
    return digest;
}

ReleaseInstall::Outcome ReleaseInstall::Look(const ToolRelease &release, const OwnCopies &own)
{
    Outcome outcome;
    const QByteArray digest = ReleaseDigest(release, outcome);
    if (digest.isEmpty())
        return outcome;
    const OwnCopy current = own.Read().Current;
    // Digests decide, not versions, so a tool not yet installed counts as Newer too. The version
    // given is the installed copy's, as the list yields only a digest.
    outcome.Result = current.IsSet() && current.Digest == digest ? Kind::Current : Kind::Newer;
    outcome.Version = current.Version;
    return outcome;
}

// Returns what is wrong, or an empty string with version filled in. For yt-dlp the version is
// first read from the archive without running it, then the program must answer exactly the same.
QString ReleaseInstall::CheckProgram(const ToolRelease &release, const QString &asset, const QString &program,
                                     QString &version)
{
    QString expected;
    if (release.Kind == ToolRelease::Tool::Ytdlp) {
        QString problem;
        expected = DeclaredYtdlpVersion(asset, &problem);
        if (!IsYtdlpVersion(expected))
            return QStringLiteral("the downloaded yt-dlp names no version of its own (%1)")
                .arg(problem.isEmpty() ? QStringLiteral("yt_dlp/version.py names none") : problem);
    }
    const ProgramAnswer answer =
        AskProgram(program, {QStringLiteral("--version")}, kVersionTimeoutMs, [this] { return m_stop.load(); });
    if (!answer.ExitedWell())
        return QStringLiteral("the downloaded %1 does not run: %2").arg(release.Words, answer.Failure());
    if (release.Kind == ToolRelease::Tool::Ytdlp) {
        version = answer.FirstLine();
        if (version != expected)
            return QStringLiteral("the downloaded yt-dlp answers %1, not its release's %2")
                .arg(version.left(100), expected);
        return {};
    }
    // Deno's archive is not searched for a version, so its answer is judged only by whether it
    // names a supported one.
    version = SupportedRuntimeVersion(QStringLiteral("deno"), answer.Output);
    if (version.isEmpty())
        return QStringLiteral("the downloaded Deno answers no version yt-dlp supports (%1)")
            .arg(answer.FirstLine().left(100));
    return {};
}

ReleaseInstall::Outcome ReleaseInstall::Install(const ToolRelease &release, OwnCopies &own, YtdlpCopies *running,
                                                const Progress &progress)
{
    const auto tell = [&progress](const QString &text, bool waiting = false) {
        if (progress)
            progress(waiting, text);
    };
    tell(QStringLiteral("Looking for the latest %1...").arg(release.Words));
    Outcome outcome;
    const QByteArray digest = ReleaseDigest(release, outcome);
    if (digest.isEmpty())
        return outcome;
    const OwnCopy current = own.Read().Current;
    if (current.IsSet() && current.Digest == digest) {
        outcome.Result = Kind::Current;
        outcome.Version = current.Version;
        return outcome;
    }

    QString problem;
    const QString asset = own.IncomingName(&problem);
    if (asset.isEmpty())
        return Fail(problem);
    // Whatever happens from here, no incoming file is left behind.
    struct Incoming {
        // Removed on any return, early failures included; a file that was never made does no harm
        // here.
        QStringList files;
        ~Incoming()
        {
            for (const QString &file : files)
                QFile::remove(file);
        }
    } incoming{{asset}};

    tell(QStringLiteral("Downloading %1...").arg(release.Words));
    const Fetched fetched = Fetch(release.Folder + release.Asset, asset, release.MostAssetBytes, kAssetSeconds);
    if (fetched.result.Outcome != FetchOutcome::Completed) {
        const QString why = fetched.timeUp ? QStringLiteral("not whole within %1 seconds").arg(kAssetSeconds)
                                           : fetched.result.Cause;
        return Fail(QStringLiteral("cannot download %1: %2").arg(release.Asset, why));
    }
    // Comes before unpacking and the trial run, so nothing from an asset with another digest is
    // executed.
    if (FileDigest(asset, &problem) != digest)
        return Fail(problem.isEmpty() ? QStringLiteral("the downloaded %1 is not the one %2 names (its digest differs)")
                                            .arg(release.Asset, release.SumsName)
                                      : QStringLiteral("cannot read the downloaded %1: %2").arg(release.Asset, problem));

    QString program = asset;
    if (!release.Member.isEmpty()) {
        program = own.IncomingName(&problem);
        // Listed before it is opened, so a half-unpacked program is removed as well.
        incoming.files << program;
        const int fd = program.isEmpty() ? -1 : OpenFresh(program);
        if (fd < 0)
            return Fail(QStringLiteral("cannot unpack %1: %2").arg(release.Words, ErrorWords(errno)));
        // The descriptor is closed whether or not this succeeds, and before the trial run: Linux
        // refuses to execute a file that is still open for writing.
        problem = ExtractZipMember(asset, release.Member, fd, kMostMemberBytes);
        ::close(fd);
        if (!problem.isEmpty())
            return Fail(QStringLiteral("cannot unpack %1: %2").arg(release.Asset, problem));
    }
    if (!QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return Fail(QStringLiteral("cannot make the downloaded %1 runnable").arg(release.Words));
    QString version;
    if (QString wrong = CheckProgram(release, asset, program, version); !wrong.isEmpty())
        return Fail(wrong);

    // Nothing is put in place while a copy of the program runs.
    std::unique_ptr<OwnCopies::Lock> sole;
    // The lock is held in sole until Install returns, so it covers the commit. The waiting notice
    // is given once, not at each look.
    for (bool told = false; !(sole = own.TryTakeSole());) {
        if (m_stop.load())
            return Fail(QStringLiteral("stopped"));
        if (!told)
            tell(QStringLiteral("Waiting for the downloads that run %1 to end...").arg(release.Words), true);
        told = true;
        // Holds in this process can be waited on; otherwise the lock is tried again after 200 ms,
        // which also keeps the loop from spinning.
        if (running && running->Running() > 0)
            running->WaitForNoHold(kWaitLookMs);
        else
            ::usleep(kWaitLookMs * 1000);
    }
    OwnCopy copy;
    copy.Version = version;
    // The asset's digest, for Deno that of the zip and not of the unpacked program, because the
    // next Look compares it with the published one.
    copy.Digest = digest;
    copy.Installed = QDateTime::currentDateTimeUtc();
    // Taken off the list so that the cleanup does not delete the program being committed. Deno's
    // zip stays listed and goes; for yt-dlp the list is now empty.
    incoming.files.removeAll(program);
    if (QString failed = own.Commit(program, copy, *sole); !failed.isEmpty())
        return Fail(failed);
    outcome.Result = Kind::Installed;
    outcome.Version = version;
    return outcome;
}

}  // namespace kavio
