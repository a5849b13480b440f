// The child-process helper with real programs: what a child is handed, its
// session, its end, a stop of its whole group, and a child that dies with
// its parent started from a thread that ends before it.
#include "core/child_process.h"

#include "support/process_state.h"
#include "support/converter_media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::LiveProcessesInGroup;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void CloseWrite() { ::close(std::exchange(fds[1], -1)); }
    // The next `size` bytes, fewer when the other end closes first.
    QByteArray Read(qsizetype size)
    {
        QByteArray read;
        char buffer[512];
        ssize_t n;
        while (read.size() < size &&
               (n = ::read(fds[0], buffer, std::min<std::size_t>(sizeof buffer, std::size_t(size - read.size())))) > 0)
            read.append(buffer, n);
        return read;
    }
    QByteArray ReadAll()
    {
        QByteArray all;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, n);
        return all;
    }
};

using test::Alive;

// Polls the condition until it holds; false when it still does not after a
// minute, a bound that only ends a hung test.
bool Eventually(const std::function<bool()> &condition)
{
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        ::usleep(10'000);
    }
    return condition();
}

ChildProcess::Options Program(const char *program, QStringList arguments = {})
{
    ChildProcess::Options options;
    options.Program = QString::fromLatin1(program);
    options.Arguments = std::move(arguments);
    return options;
}

TEST(ChildProcess, RunsItsArgumentsAsTheyAreInASessionOfItsOwnWithOnlyTheThreeStreams)
{
    // Words a shell would expand or split reach the program untouched.
    Pipe out;
    ChildProcess printer;
    ChildProcess::Options options = Program("/usr/bin/printf", {"%s|", "a b", "$(touch x)", "'q'", "-n", "*", ""});
    options.StandardOutput = out.fds[1];
    ASSERT_EQ(printer.Start(options), 0);
    out.CloseWrite();
    EXPECT_EQ(out.ReadAll(), QByteArray("a b|$(touch x)|'q'|-n|*||"));
    const std::optional<int> status = printer.WaitForEnd(10'000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // A descriptor Kavio holds open, not marked to close, stays with Kavio.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ChildProcess sleeper;
    ChildProcess::Options asleep = Program("/bin/sleep", {"30"});
    asleep.WorkingFolder = QStringLiteral("/");
    ASSERT_EQ(sleeper.Start(asleep), 0);
    ::close(leaky);
    const pid_t pid = sleeper.Pid();
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Start() returns once the program runs, so a descriptor handed on would
    // be there now. The program may hold a file of its own for a moment (the
    // C library reads the locale), so only a second /dev/null gives one away.
    const QStringList open = QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &descriptor : open) {
        if (descriptor.toInt() > 2) {
            EXPECT_NE(QFile::symLinkTarget(fds + QLatin1Char('/') + descriptor), QStringLiteral("/dev/null")) << descriptor.toStdString();
        }
    }
    for (const char *stream : {"0", "1", "2"})
        EXPECT_EQ(QFile::symLinkTarget(fds + QLatin1Char('/') + QLatin1String(stream)), QStringLiteral("/dev/null"));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)), QStringLiteral("/"));
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(::getpgid(pid), pid);
    sleeper.Kill();
    EXPECT_FALSE(sleeper.IsRunning());
    EXPECT_FALSE(Alive(pid));
}

TEST(ChildProcess, TellsItsEndThroughItsNotifierWithItsStatus)
{
    // The child runs until the test closes its input.
    Pipe input;
    ChildProcess child;
    ChildProcess::Options reader = Program("/bin/sh", {"-c", "read line; exit 3"});
    reader.StandardInput = input.fds[0];
    ASSERT_EQ(child.Start(reader), 0);
    ASSERT_GE(child.EndNotifier(), 0);
    EXPECT_FALSE(child.WaitForEnd());
    pollfd end{child.EndNotifier(), POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 0), 0);  // no end is told while it runs
    input.CloseWrite();
    ASSERT_EQ(::poll(&end, 1, 60'000), 1);
    const std::optional<int> status = child.WaitForEnd();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.EndNotifier(), -1);

    ASSERT_EQ(child.Start(Program("/bin/sleep", {"30"})), 0);
    child.Signal(SIGTERM);
    const std::optional<int> ended = child.WaitForEnd(60'000);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM);
}

TEST(ChildProcess, KillEndsEveryProcessOfItsGroup)
{
    // The shell says when it has forked both.
    Pipe ready;
    ChildProcess child;
    ChildProcess::Options shell = Program("/bin/sh", {"-c", "sleep 30 & sleep 30 & echo ready; wait"});
    shell.StandardOutput = ready.fds[1];
    ASSERT_EQ(child.Start(shell), 0);
    ready.CloseWrite();
    ASSERT_EQ(ready.Read(6), QByteArray("ready\n"));
    const pid_t group = child.Pid();
    EXPECT_EQ(LiveProcessesInGroup(group), 3);
    child.Kill();
    EXPECT_TRUE(Eventually([&] { return LiveProcessesInGroup(group) == 0; }));
}

TEST(ChildProcess, WhatCannotRunIsAnErrorAndNoChild)
{
    struct Case {
        const char *what;
        ChildProcess::Options options;
        int error;
    };
    ChildProcess::Options missingFolder = Program("/bin/true");
    missingFolder.WorkingFolder = QStringLiteral("/no/such/folder");
    const Case cases[] = {
        {"no such program", Program("/no/such/program"), ENOENT},
        {"not a program", Program("/etc/passwd"), EACCES},
        {"no such folder", missingFolder, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool dieWithParent : {false, true}) {
            ChildProcess child;
            ChildProcess::Options options = c.options;
            options.DieWithParent = dieWithParent;
            EXPECT_EQ(child.Start(options), c.error);
            EXPECT_FALSE(child.IsRunning());
            EXPECT_EQ(child.EndNotifier(), -1);
        }
    }
}

// The kernel's parent-death signal follows the thread that forked: a child
// asked for by a worker thread must not die when that thread ends, only with
// the process (kavio-get's test kills one with -9) or with its object. It
// runs as nice as the thread that asked for it.
TEST(ChildProcess, AChildThatDiesWithItsParentOutlivesTheThreadThatAskedForIt)
{
    const int base = ::getpriority(PRIO_PROCESS, 0);
    int niceness = 0;
    pid_t askerId = 0;
    // The child answers once its input ends, and lives on.
    Pipe input;
    Pipe answer;
    auto child = std::make_unique<ChildProcess>();
    std::thread asker([&] {
        askerId = ::gettid();
        ::setpriority(PRIO_PROCESS, ::gettid(), base + 3);
        niceness = ::getpriority(PRIO_PROCESS, ::gettid());
        ChildProcess::Options options = Program("/bin/sh", {"-c", "read line; echo alive; exec sleep 30"});
        options.StandardInput = input.fds[0];
        options.StandardOutput = answer.fds[1];
        options.DieWithParent = true;
        EXPECT_EQ(child->Start(options), 0);
    });
    asker.join();
    const pid_t pid = child->Pid();
    ASSERT_GT(pid, 0);
    // The thread's entry goes only after the kernel has told the thread's
    // children of its end: a signal for this child would have been sent.
    ASSERT_TRUE(Eventually([&] { return !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(askerId)); }));
    answer.CloseWrite();
    input.CloseWrite();
    EXPECT_EQ(answer.Read(6), QByteArray("alive\n"));
    EXPECT_TRUE(Alive(pid));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, pid), niceness);

    child.reset();
    EXPECT_FALSE(Alive(pid));
}

}  // namespace
}  // namespace kavio
