#pragma once

#include "core/hand_off.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kavio {

// The browser extension's way to Kavio: the browser starts the host program
// (kavio-browser-host) and talks to it over its standard streams, each
// message a 32-bit length in the machine's byte order followed by that many
// bytes of JSON. The host takes {"addresses": ["https://..."]} from the
// extension Kavio ships, hands the addresses to the running Kavio (starting
// Kavio with them when none runs) and answers {"ok": true} or {"ok": false,
// "error": "..."}.

// The host's name, as the extension and the manifests call it.
inline constexpr char BrowserHostName[] = "example.quillmere.kavio";
// The extension's id in Chromium (fixed by the public key in its manifest)
// and in Firefox (its gecko id).
inline constexpr char ChromiumExtensionId[] = "emgopgghhkfiebbdhopfigbfapodooip";
inline constexpr char FirefoxExtensionId[] = "kavio@quillmere.example";

// The largest message taken from the browser.
inline constexpr qsizetype MaxBrowserMessageBytes = 1024 * 1024;

enum class Browser { Chromium, Chrome, Firefox };

// The host's manifest for a browser, naming the host program by its path.
QByteArray BrowserHostManifest(Browser browser, const QString &hostPath);
// Where a browser reads the manifests of one user: Chromium and Chrome in
// the user's configuration folder (configHome: $XDG_CONFIG_HOME, used when
// it is an absolute path, else ~/.config), Firefox in ~/.mozilla. (Those of
// every user go under the install prefix: install_browser_manifests.cmake.)
QString UserManifestFolder(Browser browser, const QString &home, const QString &configHome = {});
// The file name of a manifest in such a folder.
QString ManifestFileName();
// Browser by the name the install uses: chromium, chrome or firefox.
std::optional<Browser> BrowserNamed(const QString &name);

// Writes the three manifests for the user, naming the host; the files
// written. Throws KavioError naming the file that could not be written.
QStringList InstallBrowserHostForUser(const QString &hostPath, const QString &home, const QString &configHome = {});

// The caller's extension id from the arguments the browser starts the host
// with: Chromium passes the origin "chrome-extension://ID/", Firefox the
// manifest's path and the id.
QString CallerExtensionId(const QStringList &arguments);
bool IsKnownExtension(const QString &id);

// One message's answer (JSON) for the addresses it asked to hand over.
using HandOver = std::function<HandOffResult(const QStringList &addresses)>;

// Answers each message of the input until it ends; the messages the
// extension sends come from `caller`. A length that cannot be trusted (one
// over MaxBrowserMessageBytes, or more than the input holds) is answered and
// ends the run, since the next message's start is lost. Returns 0 when the
// input ended between messages, 1 otherwise.
int RunBrowserHost(int input, int output, const QString &caller, const HandOver &handOver);

// The answer to one message's bytes (without its length).
QByteArray AnswerBrowserMessage(const QByteArray &json, const QString &caller, const HandOver &handOver);

}  // namespace kavio
