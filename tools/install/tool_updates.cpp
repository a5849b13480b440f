/*
 * Runs the jobs that look for, update or install yt-dlp and Deno on a background thread, and turns
 * their outcomes into reports. A request copies the settings under m_mutex and hands a work
 * function to Start, which makes the thread; Look and Update run there, drive m_install and speak
 * through Tell. m_busy marks the job under way, and once Stop has set m_stopped no other begins.
 * ToolUpdates passes setting changes in and queues the reports over to its own thread as signals.
 */
#include "tools/install/tool_updates.h"

#include "tools/ytdlp_copies.h"

namespace kavio {

namespace {

constexpr qint64 kDaySecs = 24 * 3600;

}  // namespace

// Jobs take these settings by value, so a change made while one runs touches only the next.
ToolSettings ToolSettingsOf(const SettingValues &values)
{
    ToolSettings settings;
    settings.KeepYtdlpUpdated = values.KeepYtdlpUpdated;
    settings.YtdlpChannel = values.YtdlpChannel;
    settings.YtdlpStableRelease = values.YtdlpStableRelease;
    settings.YtdlpNightlyRelease = values.YtdlpNightlyRelease;
    settings.DenoRelease = values.DenoRelease;
    return settings;
}

// --- ToolUpdater -------------------------------------------------------------

ToolUpdater::ToolUpdater(YtdlpCopies &copies, Report report) : m_copies(copies), m_report(std::move(report)) {}

ToolUpdater::~ToolUpdater()
{
    // A std::thread destroyed while joinable ends the process, so the job is joined first. A
    // second Stop after ToolUpdates' own does no harm.
    Stop();
}

void ToolUpdater::SetSettings(const ToolSettings &settings)
{
    const std::lock_guard lock(m_mutex);
    m_settings = settings;
}

void ToolUpdater::SetNow(std::function<QDateTime()> now)
{
    const std::lock_guard lock(m_mutex);
    m_now = std::move(now);
}

bool ToolUpdater::LookIsDue(const QDateTime &last, const QDateTime &now)
{
    // A last look in the future means the clock was set back; without that case no look would come
    // until the clock caught up. After a look at 10:00:00, the next day's 09:59:59 is 86399
    // seconds on and not due, while 10:00:00 is 86400 and due.
    return !last.isValid() || last > now || last.secsTo(now) >= kDaySecs;
}

void ToolUpdater::Tell(ToolReport::Job job, ToolReport::Kind kind, const QString &text, const QString &version)
{
    // Calling an empty std::function throws, so an updater without a report stays silent.
    if (m_report)
        m_report(ToolReport{job, kind, text, version});
}

bool ToolUpdater::Start(ToolReport::Job job, std::function<void()> work)
{
    (void)job;
    // The lock covers both the check and the launch, so two callers cannot both find the updater
    // idle.
    const std::lock_guard lock(m_mutex);
    if (m_stopped || m_busy.load())
        return false;
    // The job before has ended (it is not busy): its thread is through.
    if (m_thread.joinable())
        m_thread.join();
    // Set before the thread exists: a caller that comes next sees the job even if its thread has
    // not run yet.
    m_busy = true;
    // Replaced only after the join above, because the job's thread uses m_install without the
    // lock.
    m_install = std::make_unique<ReleaseInstall>();
    m_thread = std::thread([this, work = std::move(work)] {
        work();
        m_busy = false;
        m_busy.notify_all();
    });
    return true;
}

void ToolUpdater::YtdlpWanted()
{
    ToolSettings settings;
    QDateTime now;
    {
        const std::lock_guard lock(m_mutex);
        // Only an early way out. The lock is let go before the record is read from disk, so Start
        // checks both again.
        if (m_stopped || m_busy.load())
            return;
        settings = m_settings;
        now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    }
    if (!LookIsDue(m_copies.Ytdlp().Read().LastCheck, now))
        return;
    // If another job got in first, Start refuses and the work never runs. No check is noted then,
    // so the look stays due for the next call.
    Start(ToolReport::Job::Look, [this, settings, now] {
        // Noted first: a look that fails is not tried again before tomorrow.
        m_copies.Ytdlp().NoteCheck(now);
        Look(settings);
    });
}

// Does not ask LookIsDue. A release given here replaces the settings' folder for this job alone.
bool ToolUpdater::UpdateYtdlp(const QString &release)
{
    ToolSettings settings;
    QDateTime now;
    {
        const std::lock_guard lock(m_mutex);
        settings = m_settings;
        now = m_now ? m_now() : QDateTime::currentDateTimeUtc();
    }
    const QString folder = release.isEmpty() ? settings.YtdlpRelease() : release;
    return Start(ToolReport::Job::UpdateYtdlp, [this, folder, now] {
        // Counts as the day's look too, even when the update fails.
        m_copies.Ytdlp().NoteCheck(now);
        Update(ToolReport::Job::UpdateYtdlp, YtdlpRelease(folder));
    });
}

// Notes no check, since the daily rule is about yt-dlp alone.
bool ToolUpdater::InstallDeno()
{
    ToolSettings settings;
    {
        const std::lock_guard lock(m_mutex);
        settings = m_settings;
    }
    return Start(ToolReport::Job::InstallDeno,
                 [this, settings] { Update(ToolReport::Job::InstallDeno, DenoRelease(settings.DenoRelease)); });
}

// Runs on the caller's thread, not as a job, so it works while one is under way; the lock on the
// record keeps the two from mixing their changes.
QString ToolUpdater::StepBack()
{
    if (const QString problem = m_copies.Ytdlp().StepBack(); !problem.isEmpty())
        return QStringLiteral("cannot go back: ") + problem;
    return QStringLiteral("yt-dlp %1 is in use again").arg(m_copies.Ytdlp().Read().Current.Version);
}

void ToolUpdater::Look(const ToolSettings &settings)
{
    using Kind = ReleaseInstall::Outcome::Kind;
    const ToolRelease release = YtdlpRelease(settings.YtdlpRelease());
    Tell(ToolReport::Job::Look, ToolReport::Kind::Working, QStringLiteral("Looking for a newer yt-dlp..."));
    const ReleaseInstall::Outcome outcome = m_install->Look(release, m_copies.Ytdlp());
    switch (outcome.Result) {
    case Kind::Current:
        Tell(ToolReport::Job::Look, ToolReport::Kind::Latest,
             QStringLiteral("yt-dlp %1 is the latest").arg(outcome.Version), outcome.Version);
        return;
    case Kind::Newer: {
        // Goes on within the same job and with the same m_install, so the reports of this install
        // still carry Job::Look.
        if (settings.KeepYtdlpUpdated) {
            Update(ToolReport::Job::Look, release);
            return;
        }
        // Newer also covers having no copy of Kavio's own, hence the two texts. A program chosen
        // without a known version is asked for it.
        const YtdlpCopy inUse = m_copies.Choose({});
        const QString version = inUse.Version.isEmpty() && !inUse.Program.isEmpty() ? m_copies.VersionOf(inUse.Program)
                                                                                       : inUse.Version;
        Tell(ToolReport::Job::Look, ToolReport::Kind::Offered,
             version.isEmpty() ? QStringLiteral("yt-dlp can be installed as Kavio's own copy.")
                               : QStringLiteral("A newer yt-dlp than %1 is out.").arg(version));
        return;
    }
    case Kind::Failed:
        Tell(ToolReport::Job::Look, ToolReport::Kind::Failed, QStringLiteral("cannot look for a newer yt-dlp: ") + outcome.Cause);
        return;
    case Kind::Installed:
    // A stopped look sends no closing report.
    case Kind::Stopped: return;
    }
}

// Serves the daily look as well as the user's requests; job only labels the reports.
void ToolUpdater::Update(ToolReport::Job job, const ToolRelease &release)
{
    using Kind = ReleaseInstall::Outcome::Kind;
    const bool deno = release.Kind == ToolRelease::Tool::Deno;
    OwnCopies &own = deno ? m_copies.Deno() : m_copies.Ytdlp();
    const ReleaseInstall::Outcome outcome =
        m_install->Install(release, own, &m_copies, [this, job](bool waiting, const QString &text) {
            Tell(job, waiting ? ToolReport::Kind::Waiting : ToolReport::Kind::Working, text);
        });
    switch (outcome.Result) {
    case Kind::Installed:
    case Kind::Current:
        // Also done when Deno was in place already, so that the next search can find it.
        if (deno)
            m_copies.ForgetRuntime();
        if (outcome.Result == Kind::Installed)
            Tell(job, ToolReport::Kind::Installed, QStringLiteral("%1 %2 is installed").arg(release.Words, outcome.Version),
                 outcome.Version);
        else
            Tell(job, ToolReport::Kind::Latest, QStringLiteral("%1 %2 is the latest").arg(release.Words, outcome.Version),
                 outcome.Version);
        return;
    case Kind::Failed:
        Tell(job, ToolReport::Kind::Failed,
             (deno ? QStringLiteral("cannot install Deno: ") : QStringLiteral("cannot update yt-dlp: ")) + outcome.Cause);
        return;
    case Kind::Newer:
    case Kind::Stopped: return;
    }
}

void ToolUpdater::Wait()
{
    // Returns at once when idle, else sleeps until the job's thread clears m_busy and notifies.
    m_busy.wait(true);
}

// Must not be called from a report, which runs on the job's thread: a thread cannot join itself.
void ToolUpdater::Stop()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so a Start either came before, and its m_install is stopped here, or
        // sees the flag and refuses.
        m_stopped = true;
        if (m_install)
            m_install->Stop();
    }
    // Start no longer touches m_thread once m_stopped is set, so the join needs no lock, and calls
    // such as SetSettings are not held up by it.
    if (m_thread.joinable())
        m_thread.join();
}

// --- ToolUpdates -------------------------------------------------------------

ToolUpdates::ToolUpdates(const Settings &settings, YtdlpCopies &copies, QObject *parent)
    : QObject(parent), m_copies(copies)
{
    qRegisterMetaType<kavio::ToolReport>();
    qRegisterMetaType<kavio::JsRuntime>();
    // Reports come on the job's thread; the job ends before this object does.
    m_updater = std::make_shared<ToolUpdater>(copies, [this](const ToolReport &report) {
        // The report is captured by copy because the reference ends with this call.
        QMetaObject::invokeMethod(this, [this, report] { emit Reported(report); }, Qt::QueuedConnection);
    });
    m_updater->SetSettings(ToolSettingsOf(settings.Values()));
    connect(&settings, &Settings::changed, this,
            [this, &settings] { m_updater->SetSettings(ToolSettingsOf(settings.Values())); });
    // The listener may be called while this object goes away. The weak pointer either keeps the
    // updater alive for that call or gives nothing.
    const std::weak_ptr<ToolUpdater> updater = m_updater;
    m_copies.SetWantedListener([updater] {
        if (const std::shared_ptr<ToolUpdater> alive = updater.lock())
            alive->YtdlpWanted();
    });
}

ToolUpdates::~ToolUpdates()
{
    // The listener goes first, so that no new look is asked for; then the job and the finder end,
    // as both use members of this object.
    m_copies.SetWantedListener({});
    m_updater->Stop();
    if (m_finder.joinable())
        m_finder.join();
}

void ToolUpdates::FindRuntime()
{
    // The exchange sets the flag and reads its old value in one step, so only one search runs.
    if (m_finding.exchange(true))
        return;
    // The earlier search has delivered its result, but its thread must still be joined: assigning
    // over a joinable std::thread ends the process.
    if (m_finder.joinable())
        m_finder.join();
    m_finder = std::thread([this] {
        m_copies.ForgetRuntime();
        const JsRuntime runtime = m_copies.Runtime();
        QMetaObject::invokeMethod(this, [this, runtime] {
            // Cleared where the result is delivered, so no second search starts before the first
            // is told.
            m_finding = false;
            emit RuntimeFound(runtime);
        }, Qt::QueuedConnection);
    });
}

}  // namespace kavio
