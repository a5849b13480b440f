#include "core/child_process.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kavio {

namespace {

// Everything the child needs, made before the fork: between fork and exec
// the child of a threaded process may only make system calls.
struct Launch {
    QByteArray program;
    QByteArray folder;
    std::vector<QByteArray> words;
    std::vector<char *> argv;
    QByteArrayList environment;
    std::vector<char *> envp;
    int streams[3] = {-1, -1, -1};
    bool dieWithParent = false;
    bool setNiceness = false;
    int niceness = 0;
    pid_t parent = 0;
    int highestDescriptor = 1024;

    explicit Launch(const ChildProcess::Options &options)
        : program(QFile::encodeName(options.Program)),
          folder(QFile::encodeName(options.WorkingFolder)),
          environment(options.Environment),
          streams{options.StandardInput, options.StandardOutput, options.StandardError},
          dieWithParent(options.DieWithParent),
          parent(::getpid())
    {
        words.push_back(program);
        for (const QString &argument : options.Arguments)
            words.push_back(QFile::encodeName(argument));
        for (QByteArray &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (environment.isEmpty()) {
            for (char **entry = environ; entry && *entry; ++entry)
                environment << QByteArray(*entry);
        }
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            highestDescriptor = int(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }
};

// The child's side, from the fork to the exec: system calls only. A failure
// is written to `report` as the error number; its silence (it closes on
// exec) means the program runs.
[[noreturn]] void ReportAndExit(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void RunChild(const Launch &launch, int report)
{
    const auto fail = [&report](int error) { ReportAndExit(report, error); };
    // Out of the way of the three streams about to be set.
    if (report <= STDERR_FILENO && (report = ::fcntl(report, F_DUPFD_CLOEXEC, 3)) < 0)
        ::_exit(127);
    if (::setsid() < 0)
        fail(errno);
    if (launch.dieWithParent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail(errno);
        // The parent may have ended before the request took effect.
        if (::getppid() != launch.parent)
            ::_exit(127);
    }
    if (launch.setNiceness)
        ::setpriority(PRIO_PROCESS, 0, launch.niceness);  // only ever nicer: may be refused

    int held[3];
    for (int stream = 0; stream < 3; ++stream) {
        int source = launch.streams[stream];
        if (source < 0 && (source = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY)) < 0)
            fail(errno);
        if ((held[stream] = ::fcntl(source, F_DUPFD_CLOEXEC, 3)) < 0)
            fail(errno);
    }
    for (int stream = 0; stream < 3; ++stream) {
        if (::dup2(held[stream], stream) < 0)
            fail(errno);
    }
    if (report != 3) {
        if (::dup3(report, 3, O_CLOEXEC) < 0)
            fail(errno);
        report = 3;
    }
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int fd = 4; fd < launch.highestDescriptor; ++fd)
            ::close(fd);
    }

    if (!launch.folder.isEmpty() && ::chdir(launch.folder.constData()) != 0)
        fail(errno);
    // Handlers first, then the mask: nothing of Kavio's runs in the child.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execve(launch.program.constData(), launch.argv.data(), launch.envp.data());
    ReportAndExit(report, errno);
}

// Forks and execs from the calling thread, with every signal blocked across
// the fork. 0 and the child's id, or the error number.
int ForkAndExec(const Launch &launch, pid_t &pid)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0)
        RunChild(launch, report[1]);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError != 0 ? childError : ECHILD;
    }
    pid = child;
    return 0;
}

// The thread that forks every child that must die with the process. The
// kernel's parent-death signal follows the thread that forked, so this one
// never ends before the process does: it is made once, all signals blocked,
// and never joined or destroyed.
class Spawner {
public:
    // Throws std::system_error when its thread cannot be made.
    static Spawner &Get()
    {
        static Spawner *const spawner = new Spawner;
        return *spawner;
    }

    int Run(const Launch &launch, pid_t &pid)
    {
        Request request{&launch, &pid};
        std::unique_lock lock(m_mutex);
        m_queue.push_back(&request);
        m_wake.notify_one();
        m_done.wait(lock, [&request] { return request.done; });
        return request.error;
    }

private:
    struct Request {
        const Launch *launch;
        pid_t *pid;
        int error = 0;
        bool done = false;
    };

    Spawner()
    {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            std::thread([this] { Serve(); }).detach();
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    [[noreturn]] void Serve()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            Request *request = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            const int error = ForkAndExec(*request->launch, *request->pid);
            lock.lock();
            request->error = error;
            request->done = true;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Request *> m_queue;
};

}  // namespace

ChildProcess::~ChildProcess()
{
    if (m_dieWithParent && IsRunning())
        Kill();
    Forget();
}

int ChildProcess::Start(const Options &options)
{
    if (IsRunning())
        return EBUSY;
    Launch launch(options);
    pid_t pid = 0;
    int error = 0;
    if (options.DieWithParent) {
        // The spawner may be less nice than the thread asking; the child
        // takes the asker's niceness all the same.
        errno = 0;
        const int niceness = ::getpriority(PRIO_PROCESS, ::gettid());
        launch.setNiceness = errno == 0;
        launch.niceness = niceness;
        try {
            error = Spawner::Get().Run(launch, pid);
        } catch (const std::system_error &failure) {
            error = failure.code().value() != 0 ? failure.code().value() : EAGAIN;
        }
    } else {
        error = ForkAndExec(launch, pid);
    }
    if (error != 0)
        return error;
    m_pid = pid;
    m_dieWithParent = options.DieWithParent;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

std::optional<int> ChildProcess::WaitForEnd(int timeoutMs)
{
    if (!IsRunning())
        return std::nullopt;
    if (timeoutMs > 0 && m_pidfd >= 0) {
        pollfd end{m_pidfd, POLLIN, 0};
        while (::poll(&end, 1, timeoutMs) < 0 && errno == EINTR) {
        }
    }
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(m_pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == m_pid || reaped < 0) {
            Forget();
            // Reaped by someone else: its status is lost.
            return reaped < 0 ? -1 : status;
        }
        if (m_pidfd >= 0 || waited >= timeoutMs)
            return std::nullopt;
        // Without a pidfd, the wait is looked at in steps.
        ::usleep(10'000);
    }
}

void ChildProcess::Signal(int signal)
{
    if (IsRunning())
        ::kill(-m_pid, signal);
}

void ChildProcess::Kill()
{
    if (!IsRunning())
        return;
    ::kill(-m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    Forget();
}

void ChildProcess::Forget()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}

}  // namespace kavio
