#include "converter/conversion_job.h"

#include "converter/conversion_script.h"
#include "core/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kavio {

namespace {

constexpr const char *kShell = "/bin/sh";
// The banner with the input's duration comes first; a few kilobytes as a rule.
constexpr qint64 kBannerLimit = 64 * 1024;
// The converter's last lines; its messages can run long on a damaged input.
constexpr qint64 kMessagesTail = 16 * 1024;

QByteArray ReadPart(const QString &path, qint64 length, bool fromEnd)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (fromEnd && file.size() > length)
        file.seek(file.size() - length);
    return file.read(length);
}

// Runs the script in the workspace in a session of its own, so that the
// job outlives Kavio and Stop reaches every process of it; only the three
// standard streams are handed on. Returns 0 or the error number.
int SpawnScript(pid_t &pid)
{
    const QByteArray folder = QFile::encodeName(Workspace::Folder());
    const QByteArray script = QFile::encodeName(Workspace::FilePath(Workspace::BatchName));
    const QByteArray messages = QFile::encodeName(Workspace::FilePath(Workspace::LogName));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    // Kavio's own signal mask and ignored signals are not the job's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char *const argv[] = {const_cast<char *>(kShell), const_cast<char *>(script.constData()), nullptr};
    const int error = posix_spawn(&pid, kShell, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

bool ConversionJob::Start(const Request &request)
{
    if (IsRunning())
        return false;
    m_output = ShortFolderPath(request.Output);
    m_errorLines.clear();
    m_progress = 0;
    m_durationUs.reset();
    m_durationSettled = false;
    m_report = ProgressReport(Workspace::FilePath(Workspace::ProgressName));

    // A folder that cannot be made is the converter's to report.
    QDir().mkpath(QFileInfo(m_output).absolutePath());

    QFile marker(Workspace::FilePath(Workspace::MarkerName));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return FailLaunch(QStringLiteral("Cannot write %1: %2").arg(marker.fileName(), marker.errorString()));
    marker.close();

    QSaveFile script(Workspace::FilePath(Workspace::BatchName));
    if (!script.open(QIODevice::WriteOnly)
        || script.write(ConversionScript(request.Input, request.Output, request.Kind, request.SameQuality)) < 0
        || !script.commit())
        return FailLaunch(QStringLiteral("Cannot write %1: %2").arg(script.fileName(), script.errorString()));

    m_expectedSize = std::max<qint64>(FileSizeOf(request.Input), 0) * (request.SameQuality ? 4 : 1);

    const QString converter = Workspace::FilePath(Workspace::ConverterName);
    if (!QFileInfo(converter).isExecutable())
        return FailLaunch(QStringLiteral("The converter %1 is missing.").arg(converter));
    // An earlier job's report must not pass for this one's progress.
    QFile::remove(Workspace::FilePath(Workspace::ProgressName));

    pid_t pid = 0;
    if (const int error = SpawnScript(pid); error != 0)
        return FailLaunch(QStringLiteral("Cannot run %1: %2").arg(QString::fromLatin1(kShell),
                                                                   QString::fromLocal8Bit(std::strerror(error))));
    m_pid = pid;
    // Linux tells a process's end through a descriptor of its own; without
    // one the poll alone sees it.
    m_endSignal = int(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

ConversionJob::~ConversionJob()
{
    CloseEndSignal();
}

void ConversionJob::CloseEndSignal()
{
    if (m_endSignal >= 0)
        ::close(std::exchange(m_endSignal, -1));
}

bool ConversionJob::FailLaunch(const QString &reason)
{
    // Nothing runs, so nothing is to be waited for.
    QFile::remove(Workspace::FilePath(Workspace::MarkerName));
    m_errorLines = QStringList{reason};
    return false;
}

ConversionJob::State ConversionJob::Poll()
{
    if (!IsRunning())
        return State::Idle;
    int status = 0;
    const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
        UpdateProgress();
        return State::Running;
    }
    m_pid = 0;
    CloseEndSignal();
    if (reaped < 0) {
        // Reaped elsewhere, its status lost: whether the script reached its
        // end is all the marker can tell.
        return Finish(!QFileInfo::exists(Workspace::FilePath(Workspace::MarkerName)), {});
    }
    if (WIFSIGNALED(status))
        return Finish(false, QStringLiteral("The converter was ended by signal %1.").arg(WTERMSIG(status)));
    const int code = WEXITSTATUS(status);
    return Finish(code == 0, QStringLiteral("The converter ended with status %1.").arg(code));
}

ConversionJob::State ConversionJob::Finish(bool exitedWell, const QString &statusLine)
{
    if (exitedWell && FileSizeOf(m_output) > 0) {
        m_progress = 1000;
        return State::Completed;
    }
    m_errorLines = LastErrorLines(ReadPart(Workspace::FilePath(Workspace::LogName), kMessagesTail, true));
    if (m_errorLines.isEmpty() && !exitedWell && !statusLine.isEmpty())
        m_errorLines << statusLine;
    return State::Failed;
}

void ConversionJob::UpdateProgress()
{
    if (!m_durationSettled) {
        const QByteArray banner = ReadPart(Workspace::FilePath(Workspace::LogName), kBannerLimit, false);
        m_durationUs = InputDurationUs(banner);
        m_durationSettled = m_durationUs || InputDescribed(banner) || banner.size() >= kBannerLimit;
    }
    m_report.Update();
    m_progress = ProgressPermille(m_durationUs, m_report.OutTimeUs(), FileSizeOf(m_output), m_expectedSize);
}

void ConversionJob::Stop()
{
    if (!IsRunning())
        return;
    // The script and the converter share the group the script leads.
    ::kill(-m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
    CloseEndSignal();
    QFile::remove(Workspace::FilePath(Workspace::BatchName));
}

}  // namespace kavio
