// Addresses handed to the running Kavio over its socket, hostile peers
// included.
#include "core/hand_off.h"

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
    EXPECT_LT(clock.elapsed(), 60'000);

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

}  // namespace
}  // namespace kavio
