// The browser's host program speaking the browser's protocol to a running
// Kavio's socket (this test's server), and the manifests that name it.
#include "cli/browser_host.h"
#include "core/app_title.h"
#include "core/hand_off.h"
#include "core/paths.h"

#include "support/event_wait.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

namespace kavio {
namespace {

using test::Settles;

// Runs the program that a browser starts as a real process and checks what comes back on its
// standard output. Framed builds the length-prefixed messages, and Answers cuts the reply bytes
// back into JSON objects. The fixture plays the running Kavio with a HandOffServer inside the test
// process, while the start test lets the host launch the built Kavio and has to end it itself. The
// last test works on the manifest files alone. The JSON literals spell out the address in kPage,
// so the two must change together.
const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=abc");


// Copies the integer's four bytes as they lie in memory, so the prefix is in the machine's own
// byte order, as browsers send it.
QByteArray Length(quint32 length)
{
    return QByteArray(reinterpret_cast<const char *>(&length), 4);
}

QByteArray Framed(const QByteArray &json)
{
    return Length(quint32(json.size())) + json;
}

// The host's answers: each a length and that much JSON.
QList<QJsonObject> Answers(QByteArray bytes)
{
    // Takes its own copy of the bytes and eats it from the front: an answer {"ok":true} has length
    // 11, so 15 bytes go before the next one is read. Fewer than four bytes left over are ignored,
    // and a body that is no JSON object becomes an empty object, which fails the callers' checks.
    QList<QJsonObject> answers;
    while (bytes.size() >= 4) {
        quint32 length;
        std::memcpy(&length, bytes.constData(), 4);
        answers << QJsonDocument::fromJson(bytes.mid(4, length)).object();
        bytes.remove(0, 4 + length);
    }
    return answers;
}

// The real host program, started as each browser starts it, its input
// given at once; the running Kavio is this test's server at the place the
// host looks for it.
class BrowserHost : public testing::Test {
protected:
    void SetUp() override { server.Listen(); }

    struct Run {
        QList<QJsonObject> answers;
        int exitCode = -1;
    };
    Run Talk(const QStringList &arguments, const QByteArray &input)
    {
        // The input is closed after the write so that the host meets the end of its input and can
        // finish. The wait goes through Settles because the server that has to answer the host
        // lives in this same process.
        QProcess host;
        host.start(QStringLiteral(KAVIO_BROWSER_HOST), arguments);
        EXPECT_TRUE(host.waitForStarted());
        host.write(input);
        host.closeWriteChannel();
        EXPECT_TRUE(Settles([&] { return host.state() == QProcess::NotRunning; }));
        return {Answers(host.readAllStandardOutput()), host.exitCode()};
    }

    // The server must stay declared before the spy, which is built on its address.
    HandOffServer server;
    QSignalSpy handed{&server, &HandOffServer::AddressesHanded};
};

TEST_F(BrowserHost, EachMessageIsCheckedAndAnswered)
{
    // Chromium passes the extension's origin as the argument, while Firefox passes the path of the
    // host's manifest and then the extension's id. The host has to find the caller in either form.
    const QStringList chromium{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(ChromiumExtensionId))};
    const QStringList firefox{QStringLiteral("/usr/lib/mozilla/native-messaging-hosts/example.quillmere.kavio.json"),
                              QLatin1String(FirefoxExtensionId)};
    const QByteArray good = Framed(R"({"addresses":["https://www.youtube.com/watch?v=abc"]})");
    // Two MiB of one letter inside valid JSON, so only its size can be the reason for refusal.
    const QByteArray big = QByteArray(R"({"addresses":[")") + QByteArray(2 * 1024 * 1024, 'a') + R"("]})";
    const struct {
        const char *what;
        QStringList arguments;
        QByteArray input;
        // Compared as a prefix, since "not JSON: " is followed by the parser's own words.
        const char *error;  // nullptr: ok
        // 1 where the framing itself fails (a cut length, a body shorter than its length, an
        // oversize message), 0 where a whole message was read and merely refused.
        int exitCode;
    } cases[] = {
        {"a good message from Chromium", chromium, good, nullptr, 0},
        {"a good message from Firefox", firefox, good, nullptr, 0},
        {"a length past the input", chromium, Length(100) + R"({"addresses")", "the message is shorter than its length",
         1},
        {"a length cut short", chromium, QByteArray("\x05\x00", 2), "the message's length is cut short", 1},
        {"bad JSON", chromium, Framed("{\"addresses\": [}"), "not JSON: ", 0},
        {"no addresses", chromium, Framed(R"({"url":"https://a.example/"})"), "no addresses", 0},
        {"an address that is not http", chromium, Framed(R"x({"addresses":["javascript:alert(1)"]})x"),
         "not an http or https address: javascript:alert(1)", 0},
        {"an unknown extension", {QStringLiteral("chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/")}, good,
         "unknown extension: aaaabbbbccccddddeeeeffffgggghhhh", 0},
        {"an oversize message", chromium, Framed(big), "the message is longer than 1 MiB", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the earlier case handed over, so the counts below belong to this case alone.
        handed.clear();
        const Run run = Talk(c.arguments, c.input);
        // Stops here on any other count, because front() needs an answer to be there.
        ASSERT_EQ(run.answers.size(), 1);
        const QJsonObject answer = run.answers.front();
        if (!c.error) {
            EXPECT_EQ(answer, (QJsonObject{{"ok", true}}));
            EXPECT_TRUE(Settles([&] { return handed.size() == 1; }));
            EXPECT_EQ(handed.value(0).value(0).toStringList(), QStringList{kPage});
        } else {
            EXPECT_EQ(answer.value("ok"), QJsonValue(false));
            EXPECT_TRUE(answer.value("error").toString().startsWith(QLatin1String(c.error)))
                << answer.value("error").toString().toStdString();
            EXPECT_TRUE(handed.isEmpty());
        }
        EXPECT_EQ(run.exitCode, c.exitCode);
    }

    // Messages follow each other while the browser keeps the host.
    const Run two = Talk(chromium, good + Framed("[]") + good);
    // The middle message is valid JSON but an array, not an object. Its refusal must not end the
    // host, so the third message is still answered ok.
    ASSERT_EQ(two.answers.size(), 3);
    EXPECT_EQ(two.answers[1].value("ok"), QJsonValue(false));
    EXPECT_EQ(two.answers[2].value("ok"), QJsonValue(true));
}

// With no Kavio running the host starts the real one beside it (here a copy
// of the host beside a link to the built program) and answers ok only once
// that Kavio has taken the addresses; a Kavio that cannot open a display
// is a failure with its cause.
TEST(BrowserHostStart, AnswersOkOnlyOnceTheKavioItStartedHasTakenTheAddresses)
{
    QTemporaryDir bin;
    const QString host = bin.filePath(QStringLiteral("kavio-browser-host"));
    // The host is copied so that its executable really lies in this folder, with kavio beside it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVIO_BROWSER_HOST), host));
    ASSERT_TRUE(QFile::link(QStringLiteral(KAVIO_BINARY), bin.filePath(QStringLiteral("kavio"))));
    const QStringList chromium{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(ChromiumExtensionId))};
    // Both display variables are removed so that the outcome depends on the platform alone, also
    // on a developer's desktop. A plain waitForFinished is enough here, as no server in this
    // process has to answer.
    const auto talk = [&](const char *platform) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(platform));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(env);
        process.start(host, chromium);
        EXPECT_TRUE(process.waitForStarted());
        process.write(Framed(R"({"addresses":["https://www.youtube.com/watch?v=abc"]})"));
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60'000));
        const QList<QJsonObject> answers = Answers(process.readAllStandardOutput());
        return answers.value(0);
    };

    // The refusal comes first: once the offscreen run below has left a Kavio running, the host
    // would have no need to start one.
    const QJsonObject refused = talk("xcb");
    EXPECT_EQ(refused.value("ok"), QJsonValue(false));
    EXPECT_TRUE(refused.value("error").toString().startsWith(QStringLiteral("Kavio could not be reached: Kavio did not start: ")))
        << refused.value("error").toString().toStdString();

    const QJsonObject taken = talk("offscreen");
    EXPECT_EQ(taken, (QJsonObject{{"ok", true}})) << taken.value("error").toString().toStdString();
    // That Kavio runs and listens; it ends at a signal.
    EXPECT_EQ(HandOffToRunning(QStringList{kPage}).What, HandOffResult::Delivered);
    // The host started this Kavio, so the test has no process object for it and takes its pid from
    // the lock file's first line.
    QFile lock(DataFolder() + QLatin1String(ApplicationTitle) + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const pid_t kavio = pid_t(lock.readLine().trimmed().toLongLong());
    // Text that is no number reads as 0, and kill with 0 or a negative pid would signal a whole
    // process group, the test's own included.
    ASSERT_GT(kavio, 0);
    ASSERT_EQ(::kill(kavio, SIGTERM), 0);
    // Waits until nothing answers any more, so that no Kavio outlives the test.
    EXPECT_TRUE(Settles([&] { return HandOffToRunning(QStringList{kPage}).What == HandOffResult::NotRunning; }));
}

// The id the browser gives the extension follows from the key in its
// manifest; the host's manifests allow that id and the gecko id, and name
// the host program.
TEST(BrowserExtension, TheManifestsNameTheExtensionAndTheHost)
{
    QFile file(QStringLiteral(KAVIO_EXTENSION_DIR "/manifest.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject extension = QJsonDocument::fromJson(file.readAll()).object();
    // Chromium's id is the first 32 hex digits of the SHA-256 of the decoded key, with each digit
    // moved to the letters a to p: 0 becomes a, 9 becomes j and f becomes p.
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromBase64(extension.value("key").toString().toLatin1()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    QByteArray id;
    for (const char digit : hash)
        id += char('a' + QByteArray(1, digit).toInt(nullptr, 16));
    EXPECT_EQ(id, QByteArray(ChromiumExtensionId));
    EXPECT_EQ(extension.value("browser_specific_settings").toObject().value("gecko").toObject().value("id").toString(),
              QLatin1String(FirefoxExtensionId));
    EXPECT_EQ(extension.value("manifest_version").toInt(), 3);

    // Stands in for the user's home, so the real browser folders stay untouched.
    QTemporaryDir home;
    const QStringList written = InstallBrowserHostForUser(QStringLiteral("/opt/kavio/bin/kavio-browser-host"), home.path());
    // The order matters too: written[0] and written[2] below rely on Chromium coming first and
    // Firefox last.
    EXPECT_EQ(written, (QStringList{home.filePath(".config/chromium/NativeMessagingHosts/example.quillmere.kavio.json"),
                                    home.filePath(".config/google-chrome/NativeMessagingHosts/example.quillmere.kavio.json"),
                                    home.filePath(".mozilla/native-messaging-hosts/example.quillmere.kavio.json")}));
    // A manifest that cannot be opened reads as an empty object, so the comparisons fail.
    const auto read = [](const QString &path) {
        QFile manifest(path);
        manifest.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(manifest.readAll()).object();
    };
    const QJsonObject chromium = read(written[0]);
    EXPECT_EQ(chromium.value("name").toString(), QStringLiteral("example.quillmere.kavio"));
    EXPECT_EQ(chromium.value("path").toString(), QStringLiteral("/opt/kavio/bin/kavio-browser-host"));
    EXPECT_EQ(chromium.value("type").toString(), QStringLiteral("stdio"));
    // Compares with the id worked out from the key, in the full origin form with its closing
    // slash; Firefox's list below holds the bare id.
    EXPECT_EQ(chromium.value("allowed_origins").toArray(),
              QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(id))});
    EXPECT_EQ(read(written[2]).value("allowed_extensions").toArray(), QJsonArray{QLatin1String(FirefoxExtensionId)});
}

}  // namespace
}  // namespace kavio
