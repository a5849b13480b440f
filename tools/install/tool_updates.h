#pragma once

#include "settings/settings.h"
#include "tools/install/release_install.h"
#include "tools/js_runtime.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kavio {

class YtdlpCopies;

// What the updates follow in the settings.
struct ToolSettings {
    bool KeepYtdlpUpdated = true;
    // 0 stable, 1 nightly.
    int YtdlpChannel = 0;
    QString YtdlpStableRelease = DefaultYtdlpStableRelease();
    QString YtdlpNightlyRelease = DefaultYtdlpNightlyRelease();
    QString DenoRelease = DefaultDenoRelease();

    // The chosen channel's release folder.
    QString YtdlpRelease() const { return YtdlpChannel == 1 ? YtdlpNightlyRelease : YtdlpStableRelease; }
};
ToolSettings ToolSettingsOf(const SettingValues &values);

// What an update job tells, as it goes and at its end.
struct ToolReport {
    enum class Job { Look, UpdateYtdlp, InstallDeno };
    enum class Kind {
        Working,  // what it is doing now
        Waiting,  // for the downloads running the program to end
        Installed,  // Version is in place now
        Latest,     // Version, in place, is the release's latest already
        Offered,  // a newer yt-dlp is out, which the settings keep for the user to take
        Failed,
    };
    Job Of = Job::Look;
    Kind Result = Kind::Working;
    QString Text;
    QString Version;
};

// Keeps Kavio's own yt-dlp current and installs its Deno: one job at a
// time, on a thread of its own, so that neither the window nor a download
// ever waits for one.
//
// The daily look (YtdlpWanted) comes when a download is about to run yt-dlp
// and no other one does (YtdlpCopies' wanted listener); it asks the release
// for its list of digests at most once a day by the clock it is given, and
// a failed look is not tried again before the next day. A newer release is
// installed at once when the settings keep yt-dlp up to date, else offered.
// An install waits until no yt-dlp runs (ReleaseInstall), so nothing is
// updated while downloads run, and a download keeps the copy it started
// with. Reports come on the job's thread.
class ToolUpdater {
public:
    using Report = std::function<void(const ToolReport &)>;

    ToolUpdater(YtdlpCopies &copies, Report report);
    // Stops the job under way and waits for its end (a second at most).
    ~ToolUpdater();
    ToolUpdater(const ToolUpdater &) = delete;
    ToolUpdater &operator=(const ToolUpdater &) = delete;

    void SetSettings(const ToolSettings &settings);
    // The wall clock the daily rule reads; the system's by default.
    void SetNow(std::function<QDateTime()> now);

    // yt-dlp is about to be used and nothing of it runs: the daily look,
    // when it is due and no job runs. Any thread.
    void YtdlpWanted();
    // Installs the latest yt-dlp of the settings' channel, or of release
    // when it is given. False while a job runs.
    bool UpdateYtdlp(const QString &release = {});
    // Installs Deno from the settings' release. False while a job runs.
    bool InstallDeno();
    // Kavio's previous yt-dlp becomes the one in use ("yt-dlp 2025.10.22 is
    // in use again"), at once: downloads under way keep theirs.
    QString StepBack();

    bool Busy() const { return m_busy.load(); }
    // Waits for the job under way to end.
    void Wait();
    // Ends the job under way; no job starts from then on.
    void Stop();

    // A day since the last look (or a clock set back before it).
    static bool LookIsDue(const QDateTime &last, const QDateTime &now);

private:
    bool Start(ToolReport::Job job, std::function<void()> work);
    void Tell(ToolReport::Job job, ToolReport::Kind kind, const QString &text, const QString &version = {});
    void Look(const ToolSettings &settings);
    void Update(ToolReport::Job job, const ToolRelease &release);

    YtdlpCopies &m_copies;
    Report m_report;
    std::mutex m_mutex;
    ToolSettings m_settings;
    std::function<QDateTime()> m_now;
    std::atomic<bool> m_busy{false};
    bool m_stopped = false;
    std::thread m_thread;
    std::unique_ptr<ReleaseInstall> m_install;
};

// The window's side of the updates: the process's copies, the settings
// followed, and the updater's reports as signals on the window thread.
class ToolUpdates : public QObject {
    Q_OBJECT
public:
    ToolUpdates(const Settings &settings, YtdlpCopies &copies, QObject *parent = nullptr);
    ~ToolUpdates() override;

    YtdlpCopies &Copies() { return m_copies; }
    ToolUpdater &Updater() { return *m_updater; }
    // Looks for the JavaScript runtime anew, off the window thread;
    // RuntimeFound follows (nothing more while a look runs).
    void FindRuntime();

signals:
    void Reported(const kavio::ToolReport &report);
    void RuntimeFound(const kavio::JsRuntime &runtime);

private:
    YtdlpCopies &m_copies;
    std::shared_ptr<ToolUpdater> m_updater;
    std::thread m_finder;
    std::atomic<bool> m_finding{false};
};

}  // namespace kavio

Q_DECLARE_METATYPE(kavio::ToolReport)
Q_DECLARE_METATYPE(kavio::JsRuntime)
