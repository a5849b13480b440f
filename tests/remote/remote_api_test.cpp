// The remote through real HTTP and a real WebSocket: a real download session
// (the window's list over it) with a local server behind it, the real
// conversion queue with ffmpeg, the history in a file; the log-in, the token,
// the brake on guessing and the folders a client may name.
#include "converter/conversion_queue.h"
#include "core/kavio_error.h"
#include "core/monotonic_clock.h"
#include "core/workspace.h"
#include "downloads/download_list_model.h"
#include "history/download_history.h"
#include "remote/remote_front.h"
#include "remote/remote_password.h"
#include "session/download_session.h"
#include "settings/settings.h"
#include "support/converter_media.h"
#include "support/http_test_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace kavio {
namespace {

using test::Gate;
using test::HttpTestServer;
using test::Reply;

constexpr char kPassword[] = "correct horse";
// At 300 KiB, a reply held after 1000 bytes still has almost all of its body to come, so a test
// can act on a download that is truly midway.
constexpr std::int64_t kSize = 300 * 1024;

// The outcome of one request. A status of 0 means that no HTTP response came at all, and json is
// an empty object when the body is not a JSON object, as with the page itself.
struct Answer {
    int status = 0;
    QJsonObject json;
    QList<QNetworkReply::RawHeaderPair> headers;
    // Compares names without regard to case, as HTTP does, and returns the first match. A missing
    // header and an empty one both give an empty array, which the Retry-After checks rely on.
    QByteArray Header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// A client of the remote: its own cookie jar, and the token once logged in.
class Client {
public:
    // The base has no slash at its end, so each path handed to the calls below has to begin with
    // one.
    explicit Client(quint16 port, const char *scheme = "http")
        : m_base(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port))
    {
        // The tests' own certificate, which no authority signed.
        QObject::connect(&m_network, &QNetworkAccessManager::sslErrors,
                         [](QNetworkReply *reply, const QList<QSslError> &) { reply->ignoreSslErrors(); });
    }

    // Sends one request and waits for its answer in a nested event loop, so other objects of this
    // thread go on working meanwhile, and signals may arrive before it returns. A null body sends
    // no bytes and no Content-Type.
    Answer Call(const QByteArray &method, const QString &path, const QJsonObject *body = nullptr,
                QList<std::pair<QByteArray, QByteArray>> headers = {}, bool withToken = true)
    {
        QNetworkRequest request(QUrl(m_base + path));
        QByteArray bytes;
        if (body) {
            bytes = QJsonDocument(*body).toJson();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        }
        if (withToken && !token.isEmpty())
            request.setRawHeader("X-Kavio-Token", token);
        // These come last because setRawHeader replaces an earlier value: a test can turn the JSON
        // Content-Type into text/plain, or put a token of its own in place of the real one.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after 30 seconds, so a server that never answers makes the checks fail and
        // does not hang the run. The loop is the timer's context, so the timer cannot fire into it
        // once it is gone.
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        // Without a response the attribute is an invalid QVariant and toInt() gives 0. The tests
        // of the oversized request and of plain HTTP on a TLS port look for that 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.json = QJsonDocument::fromJson(reply->readAll()).object();
        answer.headers = reply->rawHeaderPairs();
        reply->deleteLater();
        return answer;
    }
    Answer Post(const QString &path, const QJsonObject &body) { return Call("POST", path, &body); }
    Answer Get(const QString &path) { return Call("GET", path); }
    Answer Put(const QString &path, const QJsonObject &body) { return Call("PUT", path, &body); }

    // The session cookie lands in the jar of m_network by itself; only the token has to be taken
    // from the body. A failed log-in leaves an earlier token as it was.
    Answer LogIn(const QString &password = QString::fromLatin1(kPassword))
    {
        const QJsonObject body{{"password", password}};
        Answer answer = Call("POST", "/api/v1/login", &body);
        if (answer.status == 200)
            token = answer.json.value("token").toString().toLatin1();
        return answer;
    }
    // The first cookie for the base address as "name=value", or empty before a log-in. QWebSocket
    // does not share the jar of the network manager, so Events needs the cookie handed over in
    // this form.
    QByteArray Cookie() const
    {
        for (const QNetworkCookie &cookie : m_network.cookieJar()->cookiesForUrl(QUrl(m_base)))
            return cookie.name() + '=' + cookie.value();
        return {};
    }
    QString Base() const { return m_base; }

    // Sent as X-Kavio-Token by Call unless it is empty or the caller declines. Nothing here clears
    // it, so after a log-out the old token is still sent, which one test uses on purpose.
    QByteArray token;

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

// The messages of one WebSocket of the remote's events.
class Events {
public:
    Events(const QString &base, const QByteArray &cookie, const QByteArray &origin = {})
    {
        QNetworkRequest request(QUrl(QString(base).replace("http:", "ws:") + "/api/v1/events"));
        if (!cookie.isEmpty())
            request.setRawHeader("Cookie", cookie);
        if (!origin.isEmpty())
            request.setRawHeader("Origin", origin);
        // Both handlers are connected before open(), so neither the first message nor an early
        // close can be missed.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { closed = true; });
        m_socket.open(request);
    }
    // The last state told of the row, from the first message on.
    QString StateOf(qint64 id) const
    {
        QString state;
        for (const QJsonObject &message : messages) {
            for (const QJsonValue row : message.value("downloads").toArray()) {
                if (row["id"].toInteger() == id)
                    state = row["state"].toString();
            }
            for (const QJsonValue removed : message.value("removed").toArray()) {
                if (removed.toInteger() == id)
                    state = "removed";
            }
        }
        return state;
    }
    // Counts only messages of type "changes". The opening "everything" message is left out, since
    // a key found there would not prove that a change was told.
    bool Told(const char *key) const
    {
        return std::any_of(messages.begin(), messages.end(),
                           [key](const QJsonObject &m) { return m.value("type") == "changes" && m.contains(key); });
    }

    // In order of arrival and never cleared. Tests remember the size at some moment and then look
    // only at what came after it.
    QList<QJsonObject> messages;
    bool closed = false;

private:
    // Declared last and so destroyed first: a signal sent while the socket closes still finds
    // messages and closed alive.
    QWebSocket m_socket;
};

// Runs the event loop until the condition holds and returns false after 60 seconds. The condition
// is evaluated many times, so it should only look and not change anything.
bool Settles(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 60'000);
}

// Holds both sides in one process: the objects the window uses, and the front that serves the same
// objects over HTTP. A test can therefore make a change on one side and check it on the other,
// with no copy in between.
class RemoteApiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // own folder.
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(dir.filePath("downloads"));
        QDir().mkpath(dir.filePath("converted"));
        // Starts from the current values and changes four fields; the flags given to StoreSome
        // name exactly these four.
        SettingValues values = settings.Values();
        values.DownloadsFolder = dir.filePath("downloads/");
        values.ConverterFolder = dir.filePath("converted/");
        // The limits a test before may have stored.
        values.MaxRunningDownloads = 0;
        values.LimitSpeed = false;
        settings.StoreSome(values, Settings::DownloadsFolder | Settings::ConverterFolder |
                                       Settings::MaxRunningDownloads | Settings::LimitSpeed);
        session.FollowSettings(settings);
        session.OptionsInPlace().History = &history;
        session.OptionsInPlace().ResumeDelayMs = 1;
        Workspace::Create();
        Workspace::WriteConverter();
        front.Start(RemoteOptions{}, HashPassword(QString::fromLatin1(kPassword)));
    }
    // The front stops first, so no request can reach the session while it ends. The session was
    // given a plain pointer to history, which is declared after it and so destroyed before it; the
    // downloads must have ended by then.
    void TearDown() override
    {
        front.Stop();
        session.EndAll();
        Workspace::Clean();
    }

    // Asked of the running server each time, because a restart may change the port. Server() is
    // null while the front is off, so this may be called only between Start and Stop.
    quint16 Port() const { return front.Server()->Port(); }
    std::string Video(const std::string &name) const { return "/" + name + ".mp4"; }
    // The full address of a video on the test server: "quick" stands for the path "/quick.mp4",
    // the same path that Route gets through Video.
    QString Address(const std::string &name) const { return QString::fromStdString(server.Url(Video(name))); }
    static Reply VideoReply(std::int64_t size = kSize)
    {
        Reply reply = Reply::Generated(size);
        reply.headers.emplace_back("Content-Type", "video/mp4");
        return reply;
    }
    // The state as a client reads it by a plain request, or "none" for an id that is not in the
    // list. Inside the fixture this name hides the free function, so the state of an item itself
    // is asked with kavio::StateOf.
    QString StateOf(Client &client, qint64 id)
    {
        for (const QJsonValue row : client.Get("/api/v1/downloads").json["downloads"].toArray()) {
            if (row["id"].toInteger() == id)
                return row["state"].toString();
        }
        return "none";
    }

    // The order of these members matters: history takes its path from dir, list is built over
    // session, and front gets pointers to the objects above it. Being last, front is destroyed
    // before everything it points to.
    QTemporaryDir dir;
    HttpTestServer server;
    Settings settings;
    DownloadSession session;
    DownloadListModel list{session};
    DownloadHistory history{dir.filePath("history.jsonl")};
    ConversionQueue conversions{QString()};
    // Time stands still until a test calls Advance, so the log-in delays can be checked to the
    // second without waiting for them.
    ManualClock clock;
    RemoteFront front{RemoteHome{&list, &settings, &history, &conversions}, clock};
};

TEST_F(RemoteApiTest, EveryAddressOfTheApiFileIsAnsweredAndNoOther)
{
    QFile file(QStringLiteral(KAVIO_SOURCE_DIR "/remote/API.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Matches table rows such as "| `GET /api/v1/history?search=...`": the first group is the
    // method, the second the path up to the first character that is neither a small letter nor a
    // slash, here "/api/v1/history". MultilineOption lets ^ match at every line, not just at the
    // start of the text.
    const QRegularExpression row(QStringLiteral("^\\| `(GET|POST|PUT) (/api/v1/[a-z/]+)[^`]*`"),
                                 QRegularExpression::MultilineOption);
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    int documented = 0;
    for (auto match = row.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();) {
        const auto found = match.next();
        const QString path = found.captured(2);
        if (path == "/api/v1/login" || path == "/api/v1/logout" || path == "/api/v1/events")
            continue;  // each has its own test
        ++documented;
        const QJsonObject empty;
        // An empty object is often not a valid request, and a 400 is fine here. Only 404 (no such
        // address), 405 (wrong method) and server errors would show that the documentation and the
        // routes disagree.
        const Answer answer = client.Call(found.captured(1).toLatin1(), path, &empty);
        EXPECT_NE(answer.status, 404) << path.toStdString();
        EXPECT_NE(answer.status, 405) << path.toStdString();
        EXPECT_LT(answer.status, 500) << path.toStdString();
    }
    // Without a lower bound the test would pass with nothing checked if the table's format changed
    // and the expression matched no row.
    EXPECT_GE(documented, 12);
    for (const char *undocumented : {"/api/v1/nothing", "/api/v1/downloads/pause", "/api/v2/downloads"})
        EXPECT_EQ(client.Get(QString::fromLatin1(undocumented)).status, 404) << undocumented;
    // Only the page's own files: no request reaches a file of the disk.
    for (const char *path : {"/page.js/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.html", "/API.md"})
        EXPECT_EQ(client.Get(QString::fromLatin1(path)).status, 404) << path;
    EXPECT_EQ(client.Get("/").status, 200);
    EXPECT_EQ(client.Get("/page.js").status, 200);
}

TEST_F(RemoteApiTest, NothingButThePageAnswersWithoutTheCookieAndNothingChangesWithoutTheToken)
{
    // Two clients with separate cookie jars: one holds a session, the other stays without one
    // until its log-in further down.
    Client loggedIn(Port());
    ASSERT_EQ(loggedIn.LogIn().status, 200);
    const QByteArray origin = loggedIn.Base().toLatin1();
    const QJsonObject add{{"addresses", QJsonArray{Address("never")}}};
    Client stranger(Port());
    struct Case {
        const char *what;
        Client *client;
        QByteArray method;
        QString path;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool withToken;
        int status;
    };
    // The statuses tell the two checks apart: 401 when no session belongs to the request, 403 when
    // the session is known but the token or the origin is wrong. The stranger's withToken has no
    // effect, as its token is still empty.
    const Case cases[] = {
        {"no cookie, reading", &stranger, "GET", "/api/v1/downloads", {}, true, 401},
        {"no cookie, changing", &stranger, "POST", "/api/v1/downloads", {}, true, 401},
        {"no cookie, the token's question", &stranger, "GET", "/api/v1/session", {}, true, 401},
        {"cookie without the token", &loggedIn, "POST", "/api/v1/downloads", {}, false, 403},
        {"cookie with another token", &loggedIn, "POST", "/api/v1/downloads", {{"X-Kavio-Token", "forged"}}, false, 403},
        {"token from another site", &loggedIn, "POST", "/api/v1/downloads", {{"Origin", "http://evil.example"}}, true, 403},
        {"limits without the token", &loggedIn, "PUT", "/api/v1/limits", {}, false, 403},
        {"the page's own origin", &loggedIn, "GET", "/api/v1/downloads", {{"Origin", origin}}, true, 200},
        {"reading with the cookie", &loggedIn, "GET", "/api/v1/session", {}, false, 200},
    };
    // Each request carries the body that would add a download, even those that only read, so one
    // let through by mistake shows up in the count after the loop.
    for (const Case &c : cases) {
        const Answer answer = c.client->Call(c.method, c.path, &add, c.headers, c.withToken);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.Header("X-Frame-Options"), "DENY") << c.what;
    }
    EXPECT_EQ(list.Count(), 0);
    // The session address gives the holder of the cookie the same token as the log-in did, not a
    // new one.
    EXPECT_EQ(loggedIn.Get("/api/v1/session").json["token"].toString().toLatin1(), loggedIn.token);

    // The log-in itself: JSON only (a form of another site cannot send it
    // unasked), from the page's own origin.
    const QJsonObject password{{"password", kPassword}};
    // Both calls carry the right password, so only the content type and then the origin can be the
    // reason for the refusal.
    EXPECT_EQ(stranger.Call("POST", "/api/v1/login", &password, {{"Content-Type", "text/plain"}}).status, 415);
    EXPECT_EQ(stranger.Call("POST", "/api/v1/login", &password, {{"Origin", "http://evil.example"}}).status, 403);

    // The cookie cannot be read by the page's scripts nor sent to another site.
    const Answer login = stranger.LogIn();
    ASSERT_EQ(login.status, 200);
    const QByteArray cookie = login.Header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict")) << cookie.toStdString();
    EXPECT_FALSE(cookie.contains("Secure")) << "plain HTTP";

    // A log-out ends the session: its cookie and token open nothing more,
    // and its events socket closes at the next change.
    Events events(stranger.Base(), stranger.Cookie());
    // The first message proves that the socket was accepted while the session was valid; otherwise
    // its closing later would say nothing about the log-out.
    ASSERT_TRUE(Settles([&] { return !events.messages.isEmpty(); }));
    EXPECT_EQ(stranger.Post("/api/v1/logout", {}).status, 200);
    // The change is made by the other session, which is still open, since the log-out shows at the
    // socket only when there is something to tell.
    ASSERT_EQ(loggedIn.Put("/api/v1/limits", {{"maxRunning", 3}}).status, 200);
    EXPECT_TRUE(Settles([&] { return events.closed; }));
    // Sends the old cookie by hand, in case the log-out made the client drop it from its jar. The
    // part of Set-Cookie before the first semicolon is the "name=value" pair.
    EXPECT_EQ(stranger.Call("GET", "/api/v1/downloads", nullptr, {{"Cookie", login.Header("Set-Cookie").split(';')[0]}}).status, 401);
    // The old token goes along as well, and the answer is 401 rather than 403: the missing session
    // is noticed before the token matters.
    EXPECT_EQ(stranger.Post("/api/v1/downloads", add).status, 401);
}

TEST_F(RemoteApiTest, TheEventsSocketIsTakenOnlyWithTheCookieFromTheSameOrigin)
{
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    // Three sockets, each differing in one point from the accepted one: no cookie, a valid cookie
    // with a foreign origin, and a valid cookie with the page's own origin.
    Events noCookie(client.Base(), {});
    Events otherSite(client.Base(), client.Cookie(), "http://evil.example");
    Events own(client.Base(), client.Cookie(), client.Base().toLatin1());
    ASSERT_TRUE(Settles([&] { return noCookie.closed && otherSite.closed && !own.messages.isEmpty(); }))
        << noCookie.closed << otherSite.closed << own.messages.size();
    // Being closed is not enough: the refused sockets must not have received even the opening
    // message, which carries the whole state.
    EXPECT_TRUE(noCookie.messages.isEmpty());
    EXPECT_TRUE(otherSite.messages.isEmpty());
    EXPECT_EQ(own.messages.first().value("type"), "everything");
    EXPECT_FALSE(own.closed);
}

TEST_F(RemoteApiTest, ARequestTooLongForAnyUseIsLetGoUnreadAndTheServerGoesOn)
{
    Client client(Port());
    // Qt's server would hold it whole: 20 MiB before any log-in.
    const QJsonObject flood{{"password", QString(20 * 1024 * 1024, QLatin1Char('x'))}};
    // Status 0: the connection ends without an HTTP answer.
    EXPECT_EQ(client.Call("POST", "/api/v1/login", &flood).status, 0);
    // A long list of addresses is no flood.
    ASSERT_EQ(client.LogIn().status, 200);
    // 5000 addresses of about 128 characters each make a body of more than 600 KB, which must
    // still pass. The number at the end keeps them distinct, as repeated addresses would be
    // skipped, and "start" is false so that none of them is fetched.
    QJsonArray addresses;
    for (int i = 0; i < 5000; ++i)
        addresses.append(QStringLiteral("http://127.0.0.1:1/%1/%2.mp4").arg(QString(100, QLatin1Char('a'))).arg(i));
    const Answer added = client.Post("/api/v1/downloads", {{"addresses", addresses}, {"start", false}});
    EXPECT_EQ(added.status, 200);
    EXPECT_EQ(added.json["added"].toArray().size(), 5000);
}

TEST_F(RemoteApiTest, FailedLogInsAreBrakedByAddressTheRightPasswordToo)
{
    Client client(Port());
    // Up to FreeFailures wrong passwords are answered with a plain 401 and no waiting time.
    for (int failure = 1; failure <= RemoteAccess::FreeFailures; ++failure) {
        const Answer answer = client.LogIn("guess");
        EXPECT_EQ(answer.status, 401) << failure;
        EXPECT_TRUE(answer.Header("Retry-After").isEmpty()) << failure;
    }
    // Each failure past the free ones shuts the address out twice as long.
    for (const int seconds : {1, 2, 4}) {
        // The first wrong password after the free ones gives 401 with Retry-After 1, the next 2,
        // then 4. The try with the right password in between gets 429 and does not count as a
        // failure, or the series would skip a step.
        const Answer wrong = client.LogIn("guess");
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.Header("Retry-After"), QByteArray::number(seconds));
        const Answer meanwhile = client.LogIn();
        EXPECT_EQ(meanwhile.status, 429) << "unheard while shut out, the right password too";
        EXPECT_EQ(meanwhile.Header("Retry-After"), QByteArray::number(seconds));
        // Advances by exactly the announced time, so the address must be heard again at the very
        // end of the wait, not a second later.
        clock.Advance(std::chrono::seconds(seconds));
    }
    // None of the tries made during the waits may have logged in unnoticed.
    EXPECT_TRUE(client.token.isEmpty());
    EXPECT_EQ(client.LogIn().status, 200);
    // The count starts again after a log-in.
    EXPECT_TRUE(client.LogIn("guess").Header("Retry-After").isEmpty());
}

TEST_F(RemoteApiTest, TheWindowAndTheEventsSeeEveryChangeMadeThroughTheApi)
{
    // Shared by the test and the server's reply: the reply waits at it, and the test learns that
    // it got there and later lets it go on.
    const auto held = std::make_shared<Gate>();
    server.Route(Video("quick"), VideoReply());
    server.Route(Video("held"), VideoReply().HeldAt(1000, held));
    server.Route(Video("broken"), Reply::Status(404));
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    Events events(client.Base(), client.Cookie());
    ASSERT_TRUE(Settles([&] { return !events.messages.isEmpty(); }));

    // Five addresses, three of them usable: the second "quick" and the ftp address make the two
    // that are skipped.
    const Answer added = client.Post("/api/v1/downloads", {{"addresses", QJsonArray{Address("quick"), Address("held"),
                                                                                       Address("broken"), Address("quick"),
                                                                                       "ftp://example.com/a.mp4"}}});
    ASSERT_EQ(added.status, 200);
    const QJsonArray ids = added.json["added"].toArray();
    ASSERT_EQ(ids.size(), 3) << "the address given twice and the ftp one are skipped";
    // Both skipped addresses are counted in the first entry, so skipped is a list of groups with a
    // count and not one entry for each address.
    EXPECT_EQ(added.json["skipped"].toArray().first()["count"].toInt(), 2);
    const qint64 quick = ids[0].toInteger(), heldId = ids[1].toInteger(), broken = ids[2].toInteger();
    // In the window's list at once, and started.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Item(1)->Downloading);

    ASSERT_TRUE(Settles([&] { return events.StateOf(quick) == "downloaded" && events.StateOf(broken) == "failed"; }));
    EXPECT_TRUE(list.Item(0)->Downloaded);
    EXPECT_EQ(StateOf(client, broken), "failed");
    // The rows keep the order in which the addresses were given: 0 is quick, 1 is held, 2 is
    // broken.
    const QJsonArray rows = client.Get("/api/v1/downloads").json["downloads"].toArray();
    EXPECT_TRUE(rows[2]["cause"].toString().contains("404")) << rows[2]["cause"].toString().toStdString();
    EXPECT_DOUBLE_EQ(rows[0]["progress"].toDouble(), 1.0);

    // Stop the one held midway: stopped in the window and in the events,
    // its partial file kept.
    ASSERT_TRUE(held->WaitReached());
    ASSERT_EQ(client.Post("/api/v1/downloads/stop", {{"ids", QJsonArray{heldId}}}).status, 200);
    EXPECT_EQ(kavio::StateOf(*list.Item(1)), ItemState::Stopped);
    ASSERT_TRUE(Settles([&] { return events.StateOf(heldId) == "stopped"; }));
    // The route keeps this gate, so it has to be open before the download is started again below;
    // otherwise the second request would be held as well.
    held->Open();

    // Retry the failed one once the server has it.
    server.Route(Video("broken"), VideoReply());
    ASSERT_EQ(client.Post("/api/v1/downloads/retry", {{"ids", QJsonArray{broken}}}).status, 200);
    ASSERT_TRUE(Settles([&] { return events.StateOf(broken) == "downloaded"; }));
    EXPECT_TRUE(list.Item(2)->Downloaded);

    // Start the stopped one again: it ends downloaded.
    ASSERT_EQ(client.Post("/api/v1/downloads/start", {{"ids", QJsonArray{heldId}}}).status, 200);
    ASSERT_TRUE(Settles([&] { return events.StateOf(heldId) == "downloaded"; }));

    // Delete one with its files: out of the window's list, its file gone,
    // its id told removed and never given again.
    const QString file = list.Item(0)->FilePath;
    ASSERT_TRUE(QFile::exists(file));
    ASSERT_EQ(client.Post("/api/v1/downloads/delete", {{"ids", QJsonArray{quick}}, {"files", true}}).status, 200);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_TRUE(Settles([&] { return events.StateOf(quick) == "removed"; }));
    // Searches from the newest message backwards for one that names a removed row. Its order must
    // list only the two ids that remain, in their old sequence.
    const auto told = std::find_if(events.messages.rbegin(), events.messages.rend(),
                                   [](const QJsonObject &m) { return !m.value("removed").toArray().isEmpty(); });
    EXPECT_EQ(told->value("order").toArray(), (QJsonArray{heldId, broken})) << "the order that is left";
    // The id of the deleted row is unknown now and does not pass to the row that moved up to its
    // place.
    EXPECT_EQ(client.Post("/api/v1/downloads/start", {{"ids", QJsonArray{quick}}}).status, 404);
    // Deleted without its files, the file stays.
    const QString kept = list.Item(0)->FilePath;
    ASSERT_EQ(client.Post("/api/v1/downloads/delete", {{"ids", QJsonArray{heldId}}}).status, 200);
    EXPECT_TRUE(QFile::exists(kept));

    // A row the window adds is told as well.
    const int before = int(events.messages.size());
    server.Route(Video("fromwindow"), VideoReply());
    auto item = std::make_shared<TDownloadItem>();
    item->Name = "fromwindow";
    item->Url = Address("fromwindow");
    item->FilePath = dir.filePath("downloads/fromwindow.mp4");
    list.AddItem(item);
    ASSERT_TRUE(Settles([&] {
        return std::any_of(events.messages.begin() + before, events.messages.end(), [](const QJsonObject &m) {
            const QJsonArray rows = m.value("downloads").toArray();
            return !rows.isEmpty() && rows.last()["name"] == "fromwindow";
        });
    }));
}

TEST_F(RemoteApiTest, TheLimitsAreTheSettingsOwnAndRefuseWhatTheyCannotBe)
{
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    Events events(client.Base(), client.Cookie());
    ASSERT_TRUE(Settles([&] { return !events.messages.isEmpty(); }));
    // Call wants a pointer, so the lambda returns the address of a static object, which outlives
    // the lambda's own scope.
    const Answer set = client.Call("PUT", "/api/v1/limits", [] {
        static const QJsonObject body{{"maxRunning", 2}, {"limitSpeed", true}, {"speedLimitKBps", 300}};
        return &body;
    }());
    ASSERT_EQ(set.status, 200);
    EXPECT_EQ(settings.Values().MaxRunningDownloads, 2);
    EXPECT_TRUE(settings.Values().LimitSpeed);
    EXPECT_EQ(settings.Values().SpeedLimitKBps, 300);
    EXPECT_EQ(session.Options().MaxRunning, 2) << "the session follows the settings";
    ASSERT_TRUE(Settles([&] { return events.Told("limits"); }));

    // One body for each kind of refusal: a negative count, a fraction, a number above the range, a
    // speed of zero, a text in place of a boolean, and a number written as text, which is not
    // converted.
    const QJsonObject refused[] = {
        {{"maxRunning", -1}}, {{"maxRunning", 1.5}}, {{"connectionsPerDownload", 17}},
        {{"speedLimitKBps", 0}}, {{"limitSpeed", "yes"}}, {{"maxRunning", "3"}},
    };
    for (const QJsonObject &body : refused) {
        EXPECT_EQ(client.Call("PUT", "/api/v1/limits", &body).status, 400) << QJsonDocument(body).toJson().toStdString();
    }
    // Still the value set above: a refused request leaves the settings untouched.
    EXPECT_EQ(settings.Values().MaxRunningDownloads, 2);
    EXPECT_EQ(settings.Values().ConnectionsPerDownload, client.Get("/api/v1/limits").json["connectionsPerDownload"].toInt());
}

TEST_F(RemoteApiTest, ConversionsTakeOnlyFilesOfTheTwoFoldersAndRunThroughTheQueue)
{
    // Made beside the two allowed folders, not in them. It comes into the downloads folder only by
    // being downloaded through the remote.
    const QString media = dir.filePath("clip.flv");
    test::MakeFlv(media, test::FlvCodecs::SorensonMp3, 1);
    QFile source(media);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    Reply reply = Reply::Ok(source.readAll().toStdString());
    reply.headers.emplace_back("Content-Type", "video/x-flv");
    server.Route("/clip.flv", reply);
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    Events events(client.Base(), client.Cookie());

    const Answer added = client.Post("/api/v1/downloads",
                                     {{"addresses", QJsonArray{QString::fromStdString(server.Url("/clip.flv"))}},
                                      {"name", "clip"}});
    ASSERT_EQ(added.status, 200);
    const qint64 id = added.json["added"][0].toInteger();
    ASSERT_TRUE(Settles([&] { return list.Count() == 1 && list.Item(0)->Downloaded; }));
    const QString downloaded = list.Item(0)->FilePath;

    // Outside the folders, through "..", through a link: refused, nothing queued.
    const QString outside = dir.filePath("outside.flv");
    // The file really exists and is valid media, so a refusal can only be due to where it lies.
    ASSERT_TRUE(QFile::copy(media, outside));
    // By its name the link lies in the downloads folder, but its target does not. Comparing the
    // beginning of the path alone would let it through.
    ASSERT_TRUE(QFile::link(outside, dir.filePath("downloads/link.flv")));
    for (const QString &path : {outside, dir.filePath("downloads/../outside.flv"), dir.filePath("downloads/link.flv"),
                                QStringLiteral("/etc/passwd"), QStringLiteral("downloads/clip.flv")}) {
        EXPECT_EQ(client.Post("/api/v1/conversions", {{"file", path}, {"kind", "mkv"}}).status, 403) << path.toStdString();
    }
    EXPECT_TRUE(conversions.Entries().isEmpty());
    // The download is a good one here, so the 400 is about the kind: "flac" is not one the remote
    // offers.
    EXPECT_EQ(client.Post("/api/v1/conversions", {{"download", id}, {"kind", "flac"}}).status, 400);

    // The two ways to name a source: by the id of a download, and by the full path of a file in
    // one of the folders.
    ASSERT_EQ(client.Post("/api/v1/conversions", {{"download", id}, {"kind", "mkv"}}).status, 200);
    ASSERT_EQ(client.Post("/api/v1/conversions", {{"file", downloaded}, {"kind", "mp3"}}).status, 200);
    ASSERT_EQ(conversions.Entries().size(), 2);
    // Finished entries stay in the queue, so the end is told by Busy() and not by the queue
    // becoming empty.
    ASSERT_TRUE(Settles([&] {
        return conversions.Entries().size() == 2 && !conversions.Busy();
    }));
    const QJsonArray seen = client.Get("/api/v1/conversions").json["conversions"].toArray();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0]["state"], "completed") << seen[0]["cause"].toString().toStdString();
    // Only the file name is given, without its folder.
    EXPECT_EQ(seen[0]["output"], "clip.mkv");
    EXPECT_EQ(seen[1]["state"], "completed");
    ASSERT_TRUE(Settles([&] { return events.Told("conversions"); }));
}

TEST_F(RemoteApiTest, TheHistoryIsSearchedAndForgottenAndKeepsAVideoFromComingTwice)
{
    server.Route(Video("first"), VideoReply());
    server.Route(Video("second"), VideoReply());
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    ASSERT_EQ(client.Post("/api/v1/downloads", {{"addresses", QJsonArray{Address("first"), Address("second")}}}).status, 200);
    // Waits for the history itself and not for the rows of the list, as the requests below read
    // the records.
    ASSERT_TRUE(Settles([&] { return history.Records().size() == 2; }));

    const QJsonArray all = client.Get("/api/v1/history").json["records"].toArray();
    ASSERT_EQ(all.size(), 2);
    // "%20" is a space, so the search has two words. Both must match, in any case: "mp4" alone
    // would also find the first video, yet only the second is returned.
    const QJsonArray found = client.Get("/api/v1/history?search=SECOND%20mp4").json["records"].toArray();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0]["address"], Address("second"));

    // Added again, a downloaded video is skipped unless asked for again.
    const Answer again = client.Post("/api/v1/downloads", {{"addresses", QJsonArray{Address("second")}}});
    EXPECT_EQ(again.json["added"].toArray().size(), 0);
    EXPECT_EQ(again.json["skipped"][0]["why"], "downloaded before");

    ASSERT_EQ(client.Post("/api/v1/history/forget", {{"ids", QJsonArray{found[0]["id"]}}}).status, 200);
    EXPECT_EQ(history.Records().size(), 1);
    // The record went with the first call, so the same id is now unknown.
    EXPECT_EQ(client.Post("/api/v1/history/forget", {{"ids", QJsonArray{found[0]["id"]}}}).status, 404);
}

TEST_F(RemoteApiTest, WithACertificateAndKeyItSpeaksOnlyTlsAndTheCookieIsSecure)
{
    const QString certificate = dir.filePath("remote.crt"), key = dir.filePath("remote.key");
    QProcess openssl;
    // Makes a self-signed certificate for this run; "-nodes" leaves the key without a passphrase,
    // so it can be loaded without asking. The openssl program has to be found on the machine.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-keyout", key, "-out", certificate});
    ASSERT_TRUE(openssl.waitForFinished(60'000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
    RemoteOptions options;
    options.CertificateFile = certificate;
    options.KeyFile = key;
    // The front is already running from SetUp. Starting it again replaces the plain server, so the
    // port is read anew for the clients below.
    front.Start(options, HashPassword(QString::fromLatin1(kPassword)));
    ASSERT_TRUE(front.Server()->UsesTls());

    Client secure(Port(), "https");
    const Answer login = secure.LogIn();
    ASSERT_EQ(login.status, 200);
    EXPECT_TRUE(login.Header("Set-Cookie").contains("; Secure")) << login.Header("Set-Cookie").toStdString();
    EXPECT_EQ(secure.Get("/api/v1/downloads").status, 200);
    Client plain(Port());
    EXPECT_EQ(plain.Get("/").status, 0) << "no answer in the clear";

    // A key that cannot be read makes Start throw; it does not fall back to plain HTTP.
    options.KeyFile = dir.filePath("missing.key");
    EXPECT_THROW(front.Start(options, {}), KavioError);
}

TEST_F(RemoteApiTest, ABurstOfChangesIsToldAsOneMessageWithTheLastState)
{
    server.Route(Video("burst"), VideoReply());
    Client client(Port());
    ASSERT_EQ(client.LogIn().status, 200);
    // The download is not started, so the session itself makes no progress changes that would add
    // to the messages counted below.
    ASSERT_EQ(client.Post("/api/v1/downloads", {{"addresses", QJsonArray{Address("burst")}}, {"start", false}}).status, 200);
    Events events(client.Base(), client.Cookie());
    ASSERT_TRUE(Settles([&] { return !events.messages.isEmpty(); }));
    const int before = int(events.messages.size());
    const DownloadItemPtr item = list.Item(0);
    // A thousand changes in one turn of the event loop, the last a new name.
    for (int change = 0; change < 1000; ++change) {
        item->Name = QStringLiteral("name %1").arg(change);
        emit session.ItemChanged(item.get());
    }
    ASSERT_TRUE(Settles([&] { return events.messages.size() > before; }));
    // A later change, told in a message of its own, proves none followed the first.
    item->Name = QStringLiteral("sentinel");
    emit session.ItemChanged(item.get());
    ASSERT_TRUE(Settles([&] { return events.messages.size() > before + 1; }));
    // Exactly two more: one for the thousand changes and one for the sentinel. A leftover message
    // from the burst would make it three.
    ASSERT_EQ(events.messages.size(), before + 2);
    EXPECT_EQ(events.messages[before]["downloads"][0]["name"], "name 999");
    EXPECT_EQ(events.messages[before + 1]["downloads"][0]["name"], "sentinel");
    // No row came or went: no order with the changes.
    EXPECT_TRUE(events.messages[before]["order"].toArray().isEmpty());
}

TEST_F(RemoteApiTest, TheWindowsRemoteIsOnAndOffAsTheSettingsSay)
{
    // A second front over the same objects, run by the settings and not by a direct Start as the
    // fixture's own is.
    RemoteFront windows(RemoteHome{&list, &settings, &history, &conversions});
    QStringList failures;
    QObject::connect(&windows, &RemoteFront::Failed, [&](const QString &why) { failures << why; });
    // From here on each Apply with the Remote flag takes effect before it returns, so the checks
    // follow it without waiting.
    windows.FollowSettings();
    EXPECT_EQ(windows.Server(), nullptr) << "off by default";

    SettingValues values = settings.Values();
    values.RemoteEnabled = true;
    values.RemotePort = 0;  // one the system picks
    values.RemotePasswordHash = HashPassword("from options");
    settings.Apply(values, Settings::Remote);
    ASSERT_NE(windows.Server(), nullptr);
    EXPECT_EQ(windows.Server()->servers().first()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
    Client client(windows.Server()->Port());
    EXPECT_EQ(client.LogIn("from options").status, 200);

    // A new password closes the sessions of the old one.
    values.RemotePasswordHash = HashPassword("changed");
    settings.Apply(values, Settings::Remote);
    // The port is asked again, because with port 0 a restarted server may get a different one.
    Client again(windows.Server()->Port());
    EXPECT_EQ(again.LogIn("from options").status, 401);
    EXPECT_EQ(again.LogIn("changed").status, 200);

    // An address that cannot be parsed turns the remote off and sends one Failed signal that names
    // the bad value; the server of the earlier settings does not keep running.
    values.RemoteAddress = "not an address";
    settings.Apply(values, Settings::Remote);
    EXPECT_EQ(windows.Server(), nullptr);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains("not an address")) << failures.first().toStdString();

    values.RemoteAddress = "127.0.0.1";
    values.RemoteEnabled = false;
    settings.Apply(values, Settings::Remote);
    EXPECT_EQ(windows.Server(), nullptr);
}

TEST(RemoteDefaults, TheRemoteIsOffAndOnTheLoopbackUnlessTheUserSaysOtherwise)
{
    const SettingValues values;
    EXPECT_FALSE(values.RemoteEnabled);
    // The result is empty when the address in the settings is not an IP address, so it has to be
    // checked before use. "my-server" below is such a case: a host name is not looked up.
    const std::optional<RemoteOptions> options = RemoteOptionsOf(values);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->Address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(options->Port, DefaultRemotePort);
    EXPECT_EQ(RemoteOptions{}.Address, QHostAddress(QHostAddress::LocalHost));
    SettingValues wrong;
    wrong.RemoteAddress = "my-server";
    EXPECT_FALSE(RemoteOptionsOf(wrong));
}

TEST_F(RemoteApiTest, TheServerListensOnTheLoopbackByDefault)
{
    const QList<QTcpServer *> listening = front.Server()->servers();
    // Exactly one listening socket, so there is no second one on another interface beside the
    // loopback.
    ASSERT_EQ(listening.size(), 1);
    EXPECT_EQ(listening.first()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

}  // namespace
}  // namespace kavio
