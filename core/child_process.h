#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace kavio {

// One child process: the system's ffmpeg for a conversion or a stream copy.
// Every program Kavio runs goes through here.
//
// - It runs an argument vector, never a shell line: no file name or address
//   is ever parsed as a command.
// - It leads a session and process group of its own (setsid), so a Ctrl-C
//   meant for Kavio does not reach it, and a stop reaches every process it
//   starts in turn. Only the three standard streams are handed on, each the
//   descriptor given or /dev/null; signal masks and ignored signals start
//   afresh.
// - Its end is told by a pidfd (EndNotifier), which a QSocketNotifier can
//   watch on the window thread or a worker can wait on (WaitForEnd).
// - A child started with DieWithParent is killed by the kernel when the
//   process that started it ends, even by kill -9, and with this object.
//   The kernel sends that signal when the *thread* that forked the child
//   ends, not the process, so such children are forked by one thread kept
//   for the purpose until the process ends (its spawner), whatever thread
//   asked; the child takes the asking thread's niceness. Other children are
//   forked by the asking thread and outlive this object and Kavio.
//
// Not thread-safe: one thread uses an object at a time.
class ChildProcess {
public:
    struct Options {
        // The program's path (searched nowhere) and its arguments after argv[0].
        QString Program;
        QStringList Arguments;
        // Where the child starts; empty: Kavio's current folder.
        QString WorkingFolder;
        // "NAME=value" entries; empty: Kavio's own environment.
        QByteArrayList Environment;
        // Descriptors to hand on as standard input, output and error; -1:
        // /dev/null. Kavio keeps its own copies.
        int StandardInput = -1;
        int StandardOutput = -1;
        int StandardError = -1;
        bool DieWithParent = false;
    };

    ChildProcess() = default;
    // A child that dies with its parent is killed and reaped; any other is
    // left running.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // 0 once the program runs (its exec succeeded), else the error number of
    // what failed; nothing runs then. Refused (EBUSY) while a child runs.
    int Start(const Options &options);

    bool IsRunning() const { return m_pid > 0; }
    // The child's process id, which is also its group's and session's; 0
    // when none runs.
    pid_t Pid() const { return m_pid; }
    // A descriptor that becomes readable when the child ends; -1 when none
    // runs or the system offers none. Valid until the end is taken.
    int EndNotifier() const { return m_pidfd; }

    // The child's wait status once it has ended (it is then reaped and
    // forgotten), -1 when something else reaped it and its status is lost;
    // nothing while it runs, or when none runs. Waits at most timeoutMs, 0
    // for a look.
    std::optional<int> WaitForEnd(int timeoutMs = 0);

    // Sends a signal to every process of the child's group.
    void Signal(int signal);
    // Kills the whole group at once and reaps the child.
    void Kill();

private:
    void Forget();

    pid_t m_pid = 0;
    int m_pidfd = -1;
    bool m_dieWithParent = false;
};

}  // namespace kavio
