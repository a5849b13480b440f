// kavio-browser-host: the browser's host program (cli/browser_host.h). It
// also prints a manifest for the install: kavio-browser-host --manifest
// chromium|chrome|firefox HOST_PATH.
#include "cli/browser_host.h"
#include "core/child_process.h"
#include "core/hand_off.h"
#include "core/monotonic_clock.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a Kavio the host starts may take to show its window and take
// the addresses.
constexpr int kStartMs = 30'000;

// The last line a child wrote to the pipe, for the cause of its failure.
QString LastLine(const QByteArray &text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last().trimmed()).left(300);
}

// Waits for the Kavio just started to say that it took the addresses (the
// line kavio::BrowserStartTakenLine on its standard output) or to end
// without it: the browser is told ok only for the first.
kavio::HandOffResult AwaitTaken(kavio::ChildProcess &kavio, int output, int errors)
{
    QByteArray said, messages;
    const std::int64_t deadline = kavio::MonotonicNs() + std::int64_t(kStartMs) * 1'000'000;
    for (int open = 2; open > 0;) {
        pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
        const int left = int((deadline - kavio::MonotonicNs()) / 1'000'000);
        if (left <= 0)
            return {kavio::HandOffResult::NotRunning,
                    QStringLiteral("Kavio did not take the addresses within %1 seconds").arg(kStartMs / 1000)};
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                QByteArray &into = i == 0 ? said : messages;
                into.append(buffer, n);
                if (into.size() > 64 * 1024)
                    into.remove(0, into.size() - 64 * 1024);
            } else if (n == 0 || errno != EINTR) {
                --open;
                (i == 0 ? output : errors) = -1;
            }
        }
        if (said.contains(kavio::BrowserStartTakenLine))
            return {kavio::HandOffResult::Delivered, {}};
    }
    const std::optional<int> status = kavio.WaitForEnd(2000);
    QString cause = LastLine(messages);
    if (cause.isEmpty() && status)
        cause = WIFSIGNALED(*status) ? QStringLiteral("ended by signal %1").arg(WTERMSIG(*status))
                                     : QStringLiteral("ended with status %1").arg(WEXITSTATUS(*status));
    return {kavio::HandOffResult::NotRunning, QStringLiteral("Kavio did not start: %1").arg(cause)};
}

// The running Kavio takes the addresses as the browser's; with none
// running, Kavio beside this program is started with them, on its own, and
// outlives the host, which answers only once Kavio has taken them.
kavio::HandOffResult HandOverOrStart(const QStringList &addresses)
{
    kavio::HandOffMessage message{addresses};
    message.FromBrowser = true;
    const kavio::HandOffResult handed = kavio::HandOffToRunning(message);
    if (handed.What != kavio::HandOffResult::NotRunning)
        return handed;
    int output[2], errors[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return {kavio::HandOffResult::NotRunning, QString::fromLocal8Bit(std::strerror(errno))};
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(output[0]);
        ::close(output[1]);
        return {kavio::HandOffResult::NotRunning, QString::fromLocal8Bit(std::strerror(error))};
    }
    kavio::ChildProcess kavio;
    kavio::ChildProcess::Options options;
    options.Program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavio"));
    options.Arguments = QStringList{QStringLiteral("--from-browser")} + addresses;
    options.StandardOutput = output[1];
    options.StandardError = errors[1];
    const int error = kavio.Start(options);
    ::close(output[1]);
    ::close(errors[1]);
    kavio::HandOffResult result{kavio::HandOffResult::NotRunning, QString::fromLocal8Bit(std::strerror(error))};
    if (error == 0)
        result = AwaitTaken(kavio, output[0], errors[0]);
    ::close(output[0]);
    ::close(errors[0]);
    return result;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("--manifest")) {
        const std::optional<kavio::Browser> browser = kavio::BrowserNamed(arguments.at(1));
        if (!browser) {
            std::fprintf(stderr, "kavio-browser-host: no browser %s\n", qPrintable(arguments.at(1)));
            return 2;
        }
        const QByteArray manifest = kavio::BrowserHostManifest(*browser, arguments.at(2));
        std::fwrite(manifest.constData(), 1, manifest.size(), stdout);
        return 0;
    }
    return kavio::RunBrowserHost(STDIN_FILENO, STDOUT_FILENO, kavio::CallerExtensionId(arguments), HandOverOrStart);
}
