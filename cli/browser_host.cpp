/*
 * Carries messages between a browser extension and Kavio, and writes the manifests that tell
 * browsers where the host program is. RunBrowserHost loops over one input: it reads a length, then
 * that many bytes, passes them to AnswerBrowserMessage and writes back one framed answer. A
 * message with bad content is answered and the loop goes on, while broken framing ends it. The
 * addresses leave through the HandOver callback, so this code does not itself decide how Kavio is
 * reached. The manifest functions are separate from the loop and share only the host's name and
 * the extension ids with it.
 */
#include "cli/browser_host.h"

#include "core/kavio_error.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace kavio {

namespace {

// Reads exactly size bytes; fewer only when the input ends first.
qsizetype ReadFully(int fd, char *data, qsizetype size)
{
    // A pipe may deliver a message in pieces, so reading goes on from `done`. A read error stops
    // the loop just as the end of input does; callers judge by the count returned.
    qsizetype done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, data + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    return done;
}

// One write may take only part of the data, so the rest is offered again until none is left. An
// interrupted call is repeated; any other failure gives false.
bool WriteFully(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

bool WriteMessage(int fd, const QByteArray &json)
{
    // The length goes out in the machine's own byte order, by copying the integer's bytes. The
    // answer {"ok":true} is 11 bytes, so its prefix holds 11.
    const std::uint32_t length = std::uint32_t(json.size());
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    return WriteFully(fd, prefix, sizeof prefix) && WriteFully(fd, json.constData(), json.size());
}

QByteArray Answer(bool ok, const QString &error = {})
{
    QJsonObject answer{{QStringLiteral("ok"), ok}};
    if (!ok)
        answer.insert(QStringLiteral("error"), error);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

}  // namespace

QByteArray BrowserHostManifest(Browser browser, const QString &hostPath)
{
    QJsonObject manifest{
        {QStringLiteral("name"), QLatin1String(BrowserHostName)},
        {QStringLiteral("description"), QStringLiteral("Hands pages to Kavio")},
        {QStringLiteral("path"), hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
    // Firefox lists permitted extensions by id, Chromium and Chrome by origin, whose trailing
    // slash is part of the form.
    if (browser == Browser::Firefox)
        manifest.insert(QStringLiteral("allowed_extensions"), QJsonArray{QLatin1String(FirefoxExtensionId)});
    else
        manifest.insert(QStringLiteral("allowed_origins"),
                        QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(ChromiumExtensionId))});
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

// With home /home/u, a configHome of /cfg gives /cfg/chromium/NativeMessagingHosts for Chromium;
// an empty or relative one gives /home/u/.config/chromium/NativeMessagingHosts. Firefox's folder
// does not depend on configHome.
QString UserManifestFolder(Browser browser, const QString &home, const QString &configHome)
{
    // A relative $XDG_CONFIG_HOME is invalid and ignored, as the browsers do.
    const QString config = QDir::isAbsolutePath(configHome) ? configHome : home + QStringLiteral("/.config");
    switch (browser) {
    case Browser::Chromium: return config + QStringLiteral("/chromium/NativeMessagingHosts");
    case Browser::Chrome: return config + QStringLiteral("/google-chrome/NativeMessagingHosts");
    case Browser::Firefox: return home + QStringLiteral("/.mozilla/native-messaging-hosts");
    }
    return {};
}

QString ManifestFileName()
{
    return QLatin1String(BrowserHostName) + QStringLiteral(".json");
}

std::optional<Browser> BrowserNamed(const QString &name)
{
    if (name == QLatin1String("chromium"))
        return Browser::Chromium;
    if (name == QLatin1String("chrome"))
        return Browser::Chrome;
    if (name == QLatin1String("firefox"))
        return Browser::Firefox;
    return std::nullopt;
}

// QSaveFile replaces the target only on commit, so a write that fails leaves an earlier manifest
// as it was. The folder has to be made before the open. When a later browser's file fails, those
// already committed stay.
QStringList InstallBrowserHostForUser(const QString &hostPath, const QString &home, const QString &configHome)
{
    QStringList written;
    for (const Browser browser : {Browser::Chromium, Browser::Chrome, Browser::Firefox}) {
        const QString folder = UserManifestFolder(browser, home, configHome);
        const QString path = folder + QLatin1Char('/') + ManifestFileName();
        QSaveFile file(path);
        const QByteArray manifest = BrowserHostManifest(browser, hostPath);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(manifest) != manifest.size()
            || !file.commit())
            throw KavioError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        written << path;
    }
    return written;
}

QString CallerExtensionId(const QStringList &arguments)
{
    const QString origin = QStringLiteral("chrome-extension://");
    for (const QString &argument : arguments) {
        if (argument.startsWith(origin)) {
            QString id = argument.mid(origin.size());
            if (id.endsWith(QLatin1Char('/')))
                id.chop(1);
            return id;
        }
    }
    // Firefox: the manifest's path, then the id.
    return arguments.size() >= 2 ? arguments.at(1) : QString();
}

bool IsKnownExtension(const QString &id)
{
    return id == QLatin1String(ChromiumExtensionId) || id == QLatin1String(FirefoxExtensionId);
}

// The caller is checked before its bytes are parsed. `handOver` runs at most once, and only after
// the whole list has passed.
QByteArray AnswerBrowserMessage(const QByteArray &json, const QString &caller, const HandOver &handOver)
{
    if (!IsKnownExtension(caller))
        return Answer(false, QStringLiteral("unknown extension: %1").arg(caller.left(200)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull())
        return Answer(false, QStringLiteral("not JSON: %1").arg(error.errorString()));
    const QJsonValue addresses = document.object().value(QStringLiteral("addresses"));
    // A document that is an array yields an empty object above, so it too ends here.
    if (!document.isObject() || !addresses.isArray() || addresses.toArray().isEmpty())
        return Answer(false, QStringLiteral("no addresses"));
    QStringList list;
    for (const QJsonValue &value : addresses.toArray()) {
        // All or nothing: an https address followed by the number 5 is answered with an error
        // naming 5, and neither is handed over. The quoted value is cut to 200 characters to keep
        // the answer short.
        if (!value.isString() || !IsHandOffAddress(value.toString()))
            return Answer(false, QStringLiteral("not an http or https address: %1")
                                     .arg(value.toVariant().toString().left(200)));
        list << value.toString();
    }
    const HandOffResult result = handOver(list);
    if (result.What == HandOffResult::Delivered)
        return Answer(true);
    return Answer(false, result.What == HandOffResult::Refused
                             ? QStringLiteral("Kavio refused it: %1").arg(result.Reason)
                             : QStringLiteral("Kavio could not be reached: %1").arg(result.Reason));
}

// `output` must carry framed answers alone, since the browser would take any stray bytes for a
// length.
int RunBrowserHost(int input, int output, const QString &caller, const HandOver &handOver)
{
    for (;;) {
        std::uint32_t length = 0;
        char prefix[sizeof length];
        const qsizetype got = ReadFully(input, prefix, sizeof prefix);
        // No bytes at all means the input closed between messages, the normal end; one to three
        // bytes are a length cut short.
        if (got == 0)
            return 0;
        if (got < qsizetype(sizeof prefix)) {
            WriteMessage(output, Answer(false, QStringLiteral("the message's length is cut short")));
            return 1;
        }
        std::memcpy(&length, prefix, sizeof length);
        // Checked before the buffer is allocated, as 32 bits can claim nearly 4 GiB. A length of
        // 1,048,576 is still taken, 1,048,577 is not.
        if (length > std::uint32_t(MaxBrowserMessageBytes)) {
            WriteMessage(output, Answer(false, QStringLiteral("the message is longer than 1 MiB")));
            return 1;
        }
        // A length of 0 is valid framing: nothing is read, and a known caller is told that the
        // empty message is not JSON.
        QByteArray json(qsizetype(length), Qt::Uninitialized);
        if (ReadFully(input, json.data(), json.size()) < json.size()) {
            WriteMessage(output, Answer(false, QStringLiteral("the message is shorter than its length")));
            return 1;
        }
        // If the answer cannot be written, the browser is no longer listening, and the run ends.
        if (!WriteMessage(output, AnswerBrowserMessage(json, caller, handOver)))
            return 1;
    }
}

}  // namespace kavio
