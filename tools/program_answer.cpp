/*
 * Runs a program, gathers what it writes and tells how it went. AskProgram fills the answer in one
 * loop: it reads the child's pipe until the far end closes, then waits for the exit status, and
 * asks about the stop and the deadline before each step. A start error, a time-out, a stop and a
 * wait status exclude one another, so Failure has one cause to name at most.
 */
#include "tools/program_answer.h"

#include "core/child_process.h"
#include "core/monotonic_clock.h"
#include "core/os_services.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {

namespace {


}  // namespace

bool ProgramAnswer::ExitedWell() const
{
    return Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) == 0;
}

QString ProgramAnswer::FirstLine() const
{
    return QString::fromUtf8(Output.left(Output.indexOf('\n'))).trimmed();
}

QString ProgramAnswer::Failure() const
{
    if (StartError != 0)
        return QStringLiteral("it cannot be started: ") + ErrorWords(StartError);
    if (TimedOut)
        return QStringLiteral("it did not answer in time");
    if (Stopped)
        return QStringLiteral("it was stopped");
    if (Status && WIFSIGNALED(*Status))
        return QStringLiteral("it ended by signal %1").arg(WTERMSIG(*Status));
    if (Status && WIFEXITED(*Status) && WEXITSTATUS(*Status) != 0)
        return QStringLiteral("it ended with status %1").arg(WEXITSTATUS(*Status));
    return {};
}

ProgramAnswer AskProgram(const QString &program, const QStringList &arguments, int timeoutMs,
                         const std::function<bool()> &stop, qsizetype mostOutput)
{
    ProgramAnswer answer;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        answer.StartError = errno;
        return answer;
    }
    ChildProcess child;
    ChildProcess::Options options;
    options.Program = program;
    options.Arguments = arguments;
    options.StandardOutput = pipe[1];
    options.StandardError = pipe[1];
    options.DieWithParent = true;
    // The parent's write end is closed right after the start, failed or not: while it stayed open,
    // the read below would never see the end of the output.
    answer.StartError = child.Start(options);
    ::close(pipe[1]);
    if (answer.StartError != 0) {
        ::close(pipe[0]);
        return answer;
    }
    const std::int64_t deadline = MonotonicNs() + std::int64_t(timeoutMs) * 1'000'000;
    bool open = true;
    while (true) {
        if (stop && stop()) {
            answer.Stopped = true;
            break;
        }
        if (MonotonicNs() > deadline) {
            answer.TimedOut = true;
            break;
        }
        if (!open) {
            // A program may close its output before it exits, so the end of the pipe alone does
            // not finish the loop.
            if ((answer.Status = child.WaitForEnd(100)))
                break;
            continue;
        }
        pollfd fd{pipe[0], POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Past the limit the bytes are still read, or the child would block on a full pipe. With
        // 65,000 of 65,536 bytes kept, a read of 4096 adds 536.
        if (n <= 0)
            open = false;
        else if (answer.Output.size() < mostOutput)
            answer.Output.append(buffer, std::min<qsizetype>(n, mostOutput - answer.Output.size()));
    }
    ::close(pipe[0]);
    if (!answer.Status)
        child.Kill();
    return answer;
}

}  // namespace kavio
