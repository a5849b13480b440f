// Addresses handed to the running Kavio over its socket, hostile peers
// included, and the browser's host program speaking the browser's protocol
// to a running Kavio's socket (this test's server).
#include "cli/browser_host.h"
#include "core/hand_off.h"
#include "core/app_title.h"
#include "core/paths.h"

#include "support/event_wait.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavio {
namespace {

using test::Settles;

const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=abc");
const QString kOther = QStringLiteral("http://www.jibjab.com/view/1");

// A hand-off from another thread, as a second start makes it, while this
// thread's event loop serves the server.
HandOffResult HandOver(const QStringList &addresses, const QString &path, int timeoutMs = 5000, bool fromBrowser = false)
{
    auto result = std::async(std::launch::async,
                             [=] {
                                 HandOffMessage message{addresses};
                                 message.FromBrowser = fromBrowser;
                                 return HandOffToRunning(message, timeoutMs, path);
                             });
    EXPECT_TRUE(Settles([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
}

// A raw peer: connects to the socket and sends what it is told to.
class Peer {
public:
    explicit Peer(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), native.size());
        connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(m_fd); }

    // Sends until done or the other end closes; the bytes that went.
    qint64 Send(const QByteArray &bytes)
    {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(m_fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                break;
            sent += count;
        }
        return sent;
    }
    void EndSending() { ::shutdown(m_fd, SHUT_WR); }
    // Reads to the end: the answer, once the server has closed.
    QByteArray ReadAll()
    {
        QByteArray all;
        char buffer[4096];
        ssize_t count;
        while ((count = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, count);
        return all;
    }

    bool connected = false;

private:
    int m_fd = -1;
};

class HandOff : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("socket"));
        server.Listen(path);
    }

    // Runs a peer on another thread while the event loop turns; its answer.
    QByteArray PeerAnswer(const std::function<void(Peer &)> &act)
    {
        auto answer = std::async(std::launch::async, [&] {
            Peer peer(path);
            act(peer);
            return peer.ReadAll();
        });
        EXPECT_TRUE(Settles([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    }

    QTemporaryDir dir;
    QString path;
    HandOffServer server;
    QSignalSpy handed{&server, &HandOffServer::AddressesHanded};
};

TEST_F(HandOff, TheRunningKavioTakesNoneOneOrSeveralAddresses)
{
    for (const QStringList &addresses : {QStringList{}, QStringList{kPage}, QStringList{kPage, kOther}}) {
        handed.clear();
        const HandOffResult result = HandOver(addresses, path);
        EXPECT_EQ(result.What, HandOffResult::Delivered) << result.Reason.toStdString();
        ASSERT_TRUE(Settles([&] { return handed.size() == 1; }));
        EXPECT_EQ(handed.at(0).at(0).toStringList(), addresses);
        EXPECT_FALSE(handed.at(0).at(1).toBool());
    }
    // The browser's host says whose they are.
    handed.clear();
    ASSERT_EQ(HandOver({kPage, kOther}, path, 5000, true).What, HandOffResult::Delivered);
    ASSERT_TRUE(Settles([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed.at(0).at(0).toStringList(), (QStringList{kPage, kOther}));
    EXPECT_TRUE(handed.at(0).at(1).toBool());
    HandOffMessage fromBrowser{{kPage}};
    fromBrowser.FromBrowser = true;
    EXPECT_EQ(EncodeHandOff(fromBrowser), "KAVIO-HAND-OFF 1\nfrom browser\n" + kPage.toUtf8() + "\n\n");
}

TEST_F(HandOff, NothingListeningIsNotRunningAndARefusalSaysWhy)
{
    const HandOffResult nobody = HandOffToRunning({kPage}, 1000, dir.filePath(QStringLiteral("none")));
    EXPECT_EQ(nobody.What, HandOffResult::NotRunning);

    const HandOffResult refused = HandOver({QStringLiteral("file:///etc/passwd")}, path);
    EXPECT_EQ(refused.What, HandOffResult::Refused);
    EXPECT_EQ(refused.Reason, QStringLiteral("not an http or https address: file:///etc/passwd"));
    EXPECT_TRUE(handed.isEmpty());
}

// Garbage, a flood, a peer that never finishes and one that goes away: each
// is answered or dropped, nothing is handed over, and the window's thread
// keeps turning: a good hand-off that comes meanwhile goes through.
TEST_F(HandOff, HostilePeersAreCutOffAndNeverHoldTheThread)
{
    const struct {
        const char *what;
        QByteArray bytes;
        const char *answer;
    } cases[] = {
        {"garbage", QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "REFUSED not a hand-off message\n"},
        {"binary", QByteArray("\x00\xff\x13\x37", 4), "REFUSED not a hand-off message\n"},
        {"a header cut short", QByteArray("KAVIO-HAND"), "REFUSED the message ended early\n"},
        {"bad UTF-8", QByteArray("KAVIO-HAND-OFF 1\nhttp://a.example/\xff\n\n"), nullptr},
        {"an endless address", "KAVIO-HAND-OFF 1\nhttp://a.example/" + QByteArray(100'000, 'a'),
         "REFUSED an address too long\n"},
        {"more after the end", "KAVIO-HAND-OFF 1\n" + kPage.toUtf8() + "\n\nKAVIO", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray answer = PeerAnswer([&](Peer &peer) {
            peer.Send(c.bytes);
            peer.EndSending();
        });
        if (c.answer)
            EXPECT_EQ(answer, QByteArray(c.answer));
        else
            EXPECT_TRUE(answer.startsWith("REFUSED ")) << answer.toStdString();
    }

    // 100 MB of valid-looking addresses: cut off at the size limit, with
    // the thread turning all along.
    QElapsedTimer clock;
    clock.start();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QByteArray flood = "KAVIO-HAND-OFF 1\n";
    const QByteArray line = kPage.toUtf8() + '\n';
    while (flood.size() < 100 * 1024 * 1024)
        flood += line;
    qint64 sent = 0;
    const QByteArray floodAnswer = PeerAnswer([&](Peer &peer) { sent = peer.Send(flood); });
    EXPECT_EQ(floodAnswer, QByteArray("REFUSED the message is too long\n"));
    EXPECT_LT(sent, 16 * 1024 * 1024) << "the server read on past its limit";
    EXPECT_GT(ticks, 0);
    EXPECT_LT(clock.elapsed(), 10'000);

    // A slow peer holds nothing: a good hand-off passes it, and the slow one
    // is cut off at the deadline.
    server.DeadlineMs = 300;
    auto slow = std::async(std::launch::async, [this] {
        Peer peer(path);
        peer.Send("KAVIO-HAND-OFF 1\n");
        return peer.ReadAll();  // until the server ends it
    });
    EXPECT_EQ(HandOver({kPage}, path).What, HandOffResult::Delivered);
    ASSERT_TRUE(Settles([&] { return slow.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(slow.get(), QByteArray("REFUSED the message did not come in time\n"));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.at(0).at(0).toStringList(), QStringList{kPage});
}

TEST(HandOffPlace, ThePrivateFolderIsClosedAgainAndALongPathStillWorks)
{
    const QString folder = HandOffFolder();
    const QByteArray native = QFile::encodeName(folder);
    ASSERT_EQ(::chmod(native.constData(), 0755), 0);
    EXPECT_EQ(HandOffFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A home deep enough that the socket's path does not fit a socket address.
    QTemporaryDir dir;
    QString deep = dir.path();
    while (deep.size() < 150)
        deep += QStringLiteral("/a-rather-long-folder-name");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString path = deep + QStringLiteral("/socket");
    HandOffServer server;
    server.Listen(path);
    QSignalSpy handed(&server, &HandOffServer::AddressesHanded);
    EXPECT_EQ(HandOver({kPage}, path).What, HandOffResult::Delivered);
    EXPECT_TRUE(Settles([&] { return handed.size() == 1; }));
    EXPECT_TRUE(QFileInfo(path).exists());
}

// ---------------------------------------------------------- the browser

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
        QProcess host;
        host.start(QStringLiteral(KAVIO_BROWSER_HOST), arguments);
        EXPECT_TRUE(host.waitForStarted());
        host.write(input);
        host.closeWriteChannel();
        EXPECT_TRUE(Settles([&] { return host.state() == QProcess::NotRunning; }));
        return {Answers(host.readAllStandardOutput()), host.exitCode()};
    }

    HandOffServer server;
    QSignalSpy handed{&server, &HandOffServer::AddressesHanded};
};

TEST_F(BrowserHost, EachMessageIsCheckedAndAnswered)
{
    const QStringList chromium{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(ChromiumExtensionId))};
    const QStringList firefox{QStringLiteral("/usr/lib/mozilla/native-messaging-hosts/example.quillmere.kavio.json"),
                              QLatin1String(FirefoxExtensionId)};
    const QByteArray good = Framed(R"({"addresses":["https://www.youtube.com/watch?v=abc"]})");
    const QByteArray big = QByteArray(R"({"addresses":[")") + QByteArray(2 * 1024 * 1024, 'a') + R"("]})";
    const struct {
        const char *what;
        QStringList arguments;
        QByteArray input;
        const char *error;  // nullptr: ok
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
        handed.clear();
        const Run run = Talk(c.arguments, c.input);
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
    ASSERT_TRUE(QFile::copy(QStringLiteral(KAVIO_BROWSER_HOST), host));
    ASSERT_TRUE(QFile::link(QStringLiteral(KAVIO_BINARY), bin.filePath(QStringLiteral("kavio"))));
    const QStringList chromium{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(ChromiumExtensionId))};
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

    const QJsonObject refused = talk("xcb");
    EXPECT_EQ(refused.value("ok"), QJsonValue(false));
    EXPECT_TRUE(refused.value("error").toString().startsWith(QStringLiteral("Kavio could not be reached: Kavio did not start: ")))
        << refused.value("error").toString().toStdString();

    const QJsonObject taken = talk("offscreen");
    EXPECT_EQ(taken, (QJsonObject{{"ok", true}})) << taken.value("error").toString().toStdString();
    // That Kavio runs and listens; it ends at a signal.
    EXPECT_EQ(HandOffToRunning(QStringList{kPage}).What, HandOffResult::Delivered);
    QFile lock(DataFolder() + QLatin1String(ApplicationTitle) + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    const pid_t kavio = pid_t(lock.readLine().trimmed().toLongLong());
    ASSERT_GT(kavio, 0);
    ASSERT_EQ(::kill(kavio, SIGTERM), 0);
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

    QTemporaryDir home;
    const QStringList written = InstallBrowserHostForUser(QStringLiteral("/opt/kavio/bin/kavio-browser-host"), home.path());
    EXPECT_EQ(written, (QStringList{home.filePath(".config/chromium/NativeMessagingHosts/example.quillmere.kavio.json"),
                                    home.filePath(".config/google-chrome/NativeMessagingHosts/example.quillmere.kavio.json"),
                                    home.filePath(".mozilla/native-messaging-hosts/example.quillmere.kavio.json")}));
    const auto read = [](const QString &path) {
        QFile manifest(path);
        manifest.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(manifest.readAll()).object();
    };
    const QJsonObject chromium = read(written[0]);
    EXPECT_EQ(chromium.value("name").toString(), QStringLiteral("example.quillmere.kavio"));
    EXPECT_EQ(chromium.value("path").toString(), QStringLiteral("/opt/kavio/bin/kavio-browser-host"));
    EXPECT_EQ(chromium.value("type").toString(), QStringLiteral("stdio"));
    EXPECT_EQ(chromium.value("allowed_origins").toArray(),
              QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(id))});
    EXPECT_EQ(read(written[2]).value("allowed_extensions").toArray(), QJsonArray{QLatin1String(FirefoxExtensionId)});
}

}  // namespace
}  // namespace kavio
