// kavio-browser-host: the browser's host program (cli/browser_host.h). It
// also prints a manifest for the install: kavio-browser-host --manifest
// chromium|chrome|firefox HOST_PATH.
#include "cli/browser_host.h"
#include "core/child_process.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#include <unistd.h>

namespace {

// The running Kavio takes the addresses as the browser's; with none
// running, Kavio beside this program is started with them, on its own, and
// outlives the host.
kavio::HandOffResult HandOverOrStart(const QStringList &addresses)
{
    kavio::HandOffMessage message{addresses};
    message.FromBrowser = true;
    const kavio::HandOffResult handed = kavio::HandOffToRunning(message);
    if (handed.What != kavio::HandOffResult::NotRunning)
        return handed;
    kavio::ChildProcess kavio;
    kavio::ChildProcess::Options options;
    options.Program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavio"));
    options.Arguments = QStringList{QStringLiteral("--from-browser")} + addresses;
    if (const int error = kavio.Start(options); error != 0)
        return {kavio::HandOffResult::NotRunning, QString::fromLocal8Bit(std::strerror(error))};
    return {kavio::HandOffResult::Delivered, {}};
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
