#include "app/entry.h"

#include "app/kavio_application.h"
#include "app/main_frm.h"
#include "app/remote_window.h"
#include "cli/browser_host.h"
#include "converter/forms/converter_tab.h"
#include "core/hand_off.h"
#include "core/single_instance.h"
#include "downloads/forms/downloader_tab.h"
#include "platform/message_box.h"
#include "remote/remote_front.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr char kUsage[] =
    "Usage: kavio [--hidden] [URL...] [FILE...]\n"
    "       kavio --install-browser-host\n"
    "       kavio --headless [--listen ADDR:PORT] [--password-file FILE]\n"
    "Starts Kavio, or shows the running one, with the pages of the addresses\n"
    "to download; a video or sound file given is played. --hidden starts\n"
    "Kavio hidden in the tray. --install-browser-host lets the browser\n"
    "extension reach Kavio for this user (Chromium, Chrome and Firefox).\n"
    "--from-browser, which the browser's host program gives, tells the\n"
    "addresses as the browser's. --headless runs Kavio without a display, its\n"
    "remote page and API on (the address, port and password of the settings\n"
    "unless given; FILE's first line is the password, the file yours alone).\n";

// How long a second start tries to reach the first: a Kavio that has just
// taken the lock listens a moment later.
constexpr int kReachMs = 3000;

// The browser's host that started this Kavio answers the browser once it
// reads this; the host then ends, so nothing more may go to its pipes.
void TellBrowserHostTaken()
{
    const std::size_t length = std::strlen(BrowserStartTakenLine);
    if (::write(STDOUT_FILENO, BrowserStartTakenLine, length) != ssize_t(length)) {
        // A host that has gone already has nothing to be told.
    }
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

HandOffResult HandToRunning(const HandOffMessage &message)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const HandOffResult result = HandOffToRunning(message);
        if (result.What != HandOffResult::NotRunning || clock.elapsed() > kReachMs)
            return result;
        QThread::msleep(100);
    }
}

// A local file the desktop asks to open: a file: address or a path of a
// file that is there, made absolute; empty for anything else.
QString LocalFile(const QString &argument)
{
    const QUrl url(argument);
    const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
    const QFileInfo file(path);
    return file.isFile() ? file.absoluteFilePath() : QString();
}

}  // namespace

QString ActivationTokenOfThisStart()
{
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

std::unique_ptr<TMainFrm> CreateWindows(const Clock &clock)
{
    return std::make_unique<TMainFrm>(clock);
}

CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            line.Help = true;
        else if (argument == QLatin1String("--install-browser-host"))
            line.InstallBrowserHost = true;
        else if (argument == QLatin1String("--from-browser"))
            line.FromBrowser = true;
        else if (argument == QLatin1String("--hidden"))
            line.Hidden = true;
        else if (argument.startsWith(QLatin1Char('-')))
            line.Unknown = argument;
        else if (IsHandOffAddress(argument.trimmed()))
            line.Addresses << argument.trimmed();
        else if (const QString file = LocalFile(argument); !file.isEmpty())
            line.Files << file;
        else
            line.Ignored << argument;
    }
    return line;
}

std::optional<int> RunConsoleCommand(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = ParseCommandLine(arguments);
    if (line.Help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!line.InstallBrowserHost)
        return std::nullopt;
    try {
        // The host program is the one beside this program.
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString host = QFileInfo(self).dir().filePath(QStringLiteral("kavio-browser-host"));
        for (const QString &file :
             InstallBrowserHostForUser(host, QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME")))
            std::printf("%s\n", qPrintable(file));
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kavio: %s\n", error.what());
        return 1;
    }
}

int RunKavio(KavioApplication &app, const QStringList &arguments, const QString &activationToken)
{
    const CommandLine line = ParseCommandLine(arguments);
    if (!line.Unknown.isEmpty()) {
        std::fprintf(stderr, "kavio: unknown option %s\n%s", qPrintable(line.Unknown), kUsage);
        return 2;
    }
    for (const QString &ignored : line.Ignored)
        std::fprintf(stderr, "kavio: not an http or https address: %s\n", qPrintable(ignored));

    SingleInstance instance;
    try {
        if (!instance.TryAcquire()) {
            // The start with the desktop of a Kavio that runs already has
            // nothing to show.
            if (line.Hidden && line.Addresses.isEmpty() && line.Files.isEmpty())
                return 0;
            const HandOffResult handed = HandToRunning(
                {line.Addresses, line.Files, IsActivationToken(activationToken) ? activationToken : QString(),
                 line.FromBrowser});
            if (handed.What == HandOffResult::Delivered) {
                if (line.FromBrowser)
                    TellBrowserHostTaken();
                return 0;
            }
            if (handed.What == HandOffResult::Refused) {
                std::fprintf(stderr, "kavio: the running Kavio refused: %s\n", qPrintable(handed.Reason));
                return 1;
            }
            // A running instance that cannot be reached is only named.
            Messages().Show(QStringLiteral("The Kavio is running yet!"), MessageBox::Information, MessageBox::Ok);
            return 0;
        }
    } catch (...) {
        // No private folder to work in: nothing can run safely.
        ShowAppException(CurrentExceptionMessage());
        return 1;
    }

    // Listening before the windows are made: a second start in the meantime
    // waits in the socket's queue until the event loop runs.
    HandOffServer handOff;
    try {
        handOff.Listen();
    } catch (const std::exception &error) {
        // Kavio runs without it; a later start says that it runs.
        std::fprintf(stderr, "kavio: addresses cannot be handed over: %s\n", error.what());
    }

    const std::unique_ptr<TMainFrm> mainFrm = CreateWindows();
    // A browser drives the same rows, settings, history and queue as the
    // window; it goes before the window, so nothing drives the list as it ends.
    const std::unique_ptr<RemoteFront> remote(FollowRemoteSettings(
        {&mainFrm->DownloaderTab().List(), &mainFrm->AppSettings(), &mainFrm->DownloaderTab().History(),
         &mainFrm->ConverterTab().Queue()},
        mainFrm.get()));
    // The run ends when the main window's close goes ahead, not when the last
    // window goes: the window may hide in the tray, and a box may close while
    // it is hidden. Queued, so the close is over before the loop ends.
    QObject::connect(mainFrm.get(), &TMainFrm::Closed, &app, [] { QCoreApplication::quit(); },
                     Qt::QueuedConnection);
    // The token comes before the addresses that show the window.
    QObject::connect(&handOff, &HandOffServer::ActivationHanded, mainFrm.get(), &TMainFrm::UseActivationToken,
                     Qt::QueuedConnection);
    QObject::connect(&handOff, &HandOffServer::AddressesHanded, mainFrm.get(), &TMainFrm::HandOff,
                     Qt::QueuedConnection);
    QObject::connect(&handOff, &HandOffServer::FilesHanded, mainFrm.get(), &TMainFrm::PlayHanded,
                     Qt::QueuedConnection);
    if (line.Hidden)
        mainFrm->StartHidden();
    else
        mainFrm->show();
    if (!line.Addresses.isEmpty())
        QTimer::singleShot(0, mainFrm.get(), [&mainFrm, addresses = line.Addresses, browser = line.FromBrowser] {
            // The window runs and has them (a single address may wait in the
            // Add dialog): the host may answer now.
            if (browser)
                TellBrowserHostTaken();
            mainFrm->HandOff(addresses, browser);
        });
    if (!line.Files.isEmpty())
        QTimer::singleShot(0, mainFrm.get(), [&mainFrm, files = line.Files] { mainFrm->PlayHanded(files); });
    return app.exec();
}

}  // namespace kavio
