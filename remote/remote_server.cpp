/*
 * Serves the remote over HTTP and WebSocket on top of a RemoteApi and a RemoteAccess, which it
 * holds by reference and which must outlive it. A request enters at handleRequest; Answer sends it
 * to the page files, to the log-in or, after the cookie and token checks, to RemoteApi::Handle,
 * and the Reply is written with a fixed set of headers. Upgrades end in TakeEventSockets, which
 * makes its own checks and sends the full state first. Later changes come by the Changes signal,
 * and Broadcast passes them on to the sockets still logged in.
 */
#include "remote/remote_server.h"

#include "core/kavio_error.h"
#include "remote/remote_api.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QWebSocket>

#include <cstdio>
#include <memory>

namespace kavio {

namespace {

using Status = QHttpServerResponder::StatusCode;

constexpr char kApi[] = "/api/v1";
constexpr char kJson[] = "application/json";
// A client sends nothing on its events socket; one that stops reading is let
// go once this much waits for it, rather than kept in memory without end.
constexpr quint64 kMostFromClient = 4096;
constexpr qint64 kMostUnread = 16 * 1024 * 1024;
// Qt's server gathers a request whole, whatever its length, before it
// hands it over: a connection is let go once more than this has come in
// since its last answer. No request of the API comes near it (a list of
// 10,000 addresses is about 1 MiB).
constexpr qint64 kMostBetweenAnswers = 8 * 1024 * 1024;

// Watches a connection from its start: told before Qt's server reads what
// came, it counts it; an answer sent starts the count again.
void LetGoWhenFlooded(QTcpSocket *socket)
{
    // Both handlers share this count, which is freed with the last of them; as the socket is their
    // context, they end with it.
    const auto since = std::make_shared<qint64>(0);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, since] {
        *since += socket->bytesAvailable();
        // The abort is queued so that the socket is not torn down inside its own readyRead, with
        // other handlers of that signal still to run.
        if (*since > kMostBetweenAnswers)
            QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [since] { *since = 0; });
}

// The connections of plain HTTP, each watched from its start.
class WatchedTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    // Makes the socket here so that the watch is connected before anyone who takes the pending
    // connection can attach a reader.
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        LetGoWhenFlooded(socket);
        // An override has to queue the socket itself; without this call nextPendingConnection
        // would never give it out.
        addPendingConnection(socket);
    }
};

// The page's own scripts and styles only; its WebSocket and requests go to
// this server alone.
constexpr char kPolicy[] = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's files, by the only paths that name them.
struct PageFile {
    const char *path;
    const char *resource;
    const char *type;
};
// A request's path is compared with these for equality and never joined to a folder, so a path
// such as "/../x" just finds no entry.
constexpr PageFile kPageFiles[] = {
    {"/", ":/remote/index.html", "text/html; charset=utf-8"},
    {"/page.css", ":/remote/page.css", "text/css; charset=utf-8"},
    {"/page.js", ":/remote/page.js", "text/javascript; charset=utf-8"},
};

// Names are compared without regard to case, as HTTP asks. The first match wins, and a missing
// header looks the same as an empty one.
QByteArray Header(const QHttpServerRequest &request, const char *name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray JsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// Holds all that handleRequest needs to write an answer, so the methods that decide on one never
// touch the socket. Headers is for extras such as Set-Cookie, written after the fixed ones.
struct RemoteServer::Reply {
    int Status = 200;
    QByteArray Type = kJson;
    QByteArray Body;
    QList<std::pair<QByteArray, QByteArray>> Headers = {};

    static Reply Json(int status, const QJsonObject &object) { return {status, kJson, JsonBytes(object)}; }
    static Reply Error(int status, const QString &message)
    {
        return Json(status, {{QStringLiteral("error"), message}});
    }
};

QByteArray CookieValue(const QByteArray &header, const QByteArray &name)
{
    // For "a=1; kavio_session=x" the second pair is trimmed of its blank and cut at its first '=',
    // giving "x". Later '=' signs stay in the value, and a pair with no name or no '=' is skipped.
    for (const QByteArray &pair : header.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (equals > 0 && trimmed.left(equals) == name)
            return trimmed.mid(equals + 1);
    }
    return {};
}

RemoteServer::RemoteServer(RemoteApi &api, RemoteAccess &access, QObject *parent)
    : QAbstractHttpServer(parent), m_api(api), m_access(access)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &RemoteServer::TakeEventSockets);
    connect(&m_api, &RemoteApi::Changes, this, [this](const QJsonObject &changes) { Broadcast(JsonBytes(changes)); });
}

RemoteServer::~RemoteServer()
{
    m_api.SetListening(false);
    for (const auto &[socket, cookie] : std::as_const(m_sockets)) {
        // Disconnected first, since abort can emit disconnected, whose handler would take entries
        // out of m_sockets in the middle of this loop. That is also why listening is switched off
        // by hand above.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void RemoteServer::Listen(const RemoteOptions &options)
{
    QTcpServer *server = nullptr;
    // Either name asks for TLS. With one of them empty, opening that file fails and throws, so
    // half a setting never falls back to plain HTTP.
    if (!options.CertificateFile.isEmpty() || !options.KeyFile.isEmpty()) {
        QFile certificateFile(options.CertificateFile);
        QFile keyFile(options.KeyFile);
        if (!certificateFile.open(QIODevice::ReadOnly))
            throw KavioError(QStringLiteral("The remote's certificate \"%1\" cannot be read: %2")
                                 .arg(options.CertificateFile, certificateFile.errorString()));
        if (!keyFile.open(QIODevice::ReadOnly))
            throw KavioError(QStringLiteral("The remote's key \"%1\" cannot be read: %2")
                                 .arg(options.KeyFile, keyFile.errorString()));
        const QSslCertificate certificate(&certificateFile, QSsl::Pem);
        QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
        // The first try has read the file, so it is rewound before the same text is tried as an
        // elliptic-curve key. A key that is neither stays null and is refused below.
        if (key.isNull()) {
            keyFile.seek(0);
            key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
        }
        if (certificate.isNull() || key.isNull())
            throw KavioError(QStringLiteral("The remote's certificate or key is not a PEM certificate and key."));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        auto *secure = new QSslServer(this);
        secure->setSslConfiguration(configuration);
        // QSslServer makes its sockets itself, so the watch is attached when the handshake starts,
        // before a decrypted request can be read.
        connect(secure, &QSslServer::startedEncryptionHandshake, this, &LetGoWhenFlooded);
        server = secure;
        m_tls = true;
    } else {
        server = new WatchedTcpServer(this);
    }
    if (!server->listen(options.Address, options.Port)) {
        // The reason is copied out first because it belongs to the server deleted on the next
        // line.
        const QString why = server->errorString();
        delete server;
        throw KavioError(QStringLiteral("The remote cannot listen on %1 port %2: %3")
                             .arg(options.Address.toString())
                             .arg(options.Port)
                             .arg(why));
    }
    // From here the base class takes this server's connections; it expects a server that is
    // already listening.
    bind(server);
    // Read back from the server, since with Port 0 the system has picked the number.
    m_port = server->serverPort();
}

QString RemoteServer::OwnOrigin(const QByteArray &host) const
{
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + QString::fromLatin1(host);
}

bool RemoteServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Qt's server makes a WebSocket of an upgrade once it has been through
    // here (it answers the handshake itself); who may keep it is judged in
    // TakeEventSockets.
    if (Header(request, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    const Reply reply = Answer(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    // Status, headers and body must go out in this order, as no header can follow the body.
    // Refusals pass through here too, so they carry the same protective headers as good answers.
    responder.writeStatusLine(Status(reply.Status));
    responder.writeHeader("Content-Type", reply.Type);
    responder.writeHeader("Content-Length", QByteArray::number(reply.Body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    responder.writeHeader("Content-Security-Policy", kPolicy);
    for (const auto &[name, value] : reply.Headers)
        responder.writeHeader(name, value);
    responder.writeBody(reply.Body);
    return true;
}

void RemoteServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write(Status::NotFound);
}

RemoteServer::Reply RemoteServer::Page(const QString &path) const
{
    for (const PageFile &file : kPageFiles) {
        if (path != QLatin1String(file.path))
            continue;
        QFile resource(QString::fromLatin1(file.resource));
        // A resource that does not open ends in the same 404 as an unknown path.
        if (!resource.open(QIODevice::ReadOnly))
            break;
        return {200, file.type, resource.readAll()};
    }
    return {404, "text/plain; charset=utf-8", "Not found\n"};
}

// The order of the checks matters. The origin comes before the log-in, so that another site cannot
// log a browser in; the log-in comes before the cookie, which nobody has yet; then the cookie is
// asked of everyone, and the token of every method but GET.
RemoteServer::Reply RemoteServer::Answer(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const QHttpServerRequest::Method method = request.method();
    const bool reading = method == QHttpServerRequest::Method::Get;
    // The slash is part of the test: "/api/v1x" counts as a page path and gets Page's 404.
    if (!path.startsWith(QLatin1String(kApi) + QLatin1Char('/'))) {
        if (!reading)
            return Reply::Error(405, QStringLiteral("the page is only read"));
        return Page(path);
    }
    // A browser names the page a request comes from; one of another site
    // changes nothing here, not even who is logged in.
    const QByteArray origin = Header(request, "Origin");
    // A missing Origin passes, as clients other than browsers often send none; all calls but the
    // log-in still need the cookie and token below. An Origin of "null" equals no address of this
    // server and is refused.
    if (!reading && !origin.isEmpty() && QString::fromLatin1(origin) != OwnOrigin(Header(request, "Host")))
        return Reply::Error(403, QStringLiteral("a request from another site"));
    // sizeof counts the closing zero, so this cuts 8 - 1 = 7 characters: "/api/v1/downloads"
    // becomes "/downloads".
    const QString call = path.mid(int(sizeof kApi) - 1);
    if (call == QLatin1String("/login")) {
        if (method != QHttpServerRequest::Method::Post)
            return Reply::Error(405, QStringLiteral("log in by POST"));
        return LogIn(request);
    }

    const QByteArray cookie = CookieValue(Header(request, "Cookie"), CookieName);
    const QByteArray token = m_access.TokenOf(cookie);
    if (token.isEmpty())
        return Reply::Error(401, QStringLiteral("log in first"));
    // A reloaded page still has its cookie, which HttpOnly hides from scripts, but has lost the
    // token; this call gives it back.
    if (call == QLatin1String("/session") && reading)
        return Reply::Json(200, {{QStringLiteral("token"), QString::fromLatin1(token)}});
    // A browser adds the cookie by itself but not this header, so the header shows that the sender
    // could read the token from an answer.
    if (!reading && !SameSecret(Header(request, "X-Kavio-Token"), token))
        return Reply::Error(403, QStringLiteral("the request lacks the session's token (X-Kavio-Token)"));
    if (call == QLatin1String("/logout") && method == QHttpServerRequest::Method::Post) {
        m_access.LogOut(cookie);
        Reply reply = Reply::Json(200, {});
        // Max-Age=0 makes the browser drop the cookie. Name and Path must equal those set at
        // log-in, or the old cookie would stay.
        reply.Headers.append({"Set-Cookie", QByteArray(CookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
        return reply;
    }

    QJsonObject body;
    // No body counts as an empty object. An array or broken JSON gets a 400, so Handle is given an
    // object in every case.
    if (!request.body().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return Reply::Error(400, QStringLiteral("the body is not a JSON object"));
        body = document.object();
    }
    static const QHash<QHttpServerRequest::Method, QByteArray> names{
        {QHttpServerRequest::Method::Get, "GET"}, {QHttpServerRequest::Method::Post, "POST"},
        {QHttpServerRequest::Method::Put, "PUT"}, {QHttpServerRequest::Method::Delete, "DELETE"}};
    // A method outside the table, such as PATCH, goes on as "OTHER" and is left to Handle to
    // answer.
    const RemoteApi::Answer answer = m_api.Handle(names.value(method, "OTHER"), call, request.query(), body);
    return Reply::Json(answer.Status, answer.Body);
}

RemoteServer::Reply RemoteServer::LogIn(const QHttpServerRequest &request)
{
    // Only the start is compared, so "application/json; charset=utf-8" passes as well.
    if (!Header(request, "Content-Type").startsWith(kJson))
        return Reply::Error(415, QStringLiteral("log in with a JSON body"));
    // Broken JSON needs no check of its own: it gives an empty document, whose "password" is no
    // string, and so ends in the 400 below.
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    const QJsonValue password = document.object().value(QStringLiteral("password"));
    if (!password.isString())
        return Reply::Error(400, QStringLiteral("\"password\" must be a text"));
    const QString from = request.remoteAddress().toString();
    const RemoteAccess::LogInResult result = m_access.LogIn(password.toString(), from);
    switch (result.What) {
    case RemoteAccess::LogInResult::LoggedIn: {
        Reply reply = Reply::Json(200, {{QStringLiteral("token"), QString::fromLatin1(result.Token)}});
        QByteArray cookie = QByteArray(CookieName) + '=' + result.Cookie + "; Path=/; HttpOnly; SameSite=Strict";
        // Secure only with TLS, since over plain HTTP a browser may refuse to keep or return such
        // a cookie, and the log-in would not last.
        if (m_tls)
            cookie += "; Secure";
        reply.Headers.append({"Set-Cookie", cookie});
        return reply;
    }
    case RemoteAccess::LogInResult::NoPassword:
        return Reply::Error(503, QStringLiteral("no password has been set for the remote"));
    // Both refusals go on to the shared end, which logs the client's address and the count but not
    // the password tried. A missing password has returned above without a log line.
    case RemoteAccess::LogInResult::WrongPassword:
    case RemoteAccess::LogInResult::ShutOut:
        break;
    }
    std::fprintf(stderr, "kavio: remote log-in refused from %s (%d failed in a row)\n", qPrintable(from),
                 result.FailuresInARow);
    Reply reply = result.What == RemoteAccess::LogInResult::ShutOut
                      ? Reply::Error(429, QStringLiteral("too many failed log-ins; try again later"))
                      : Reply::Error(401, QStringLiteral("wrong password"));
    // This hangs on the seconds and not on the status, so a 401 carries the header too when a wait
    // comes with it.
    if (result.RetryAfterSeconds > 0)
        reply.Headers.append({"Retry-After", QByteArray::number(result.RetryAfterSeconds)});
    return reply;
}

void RemoteServer::TakeEventSockets()
{
    // Loops because more than one socket may be waiting by the time the signal is handled.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        const QNetworkRequest request = socket->request();
        const QByteArray origin = request.rawHeader("Origin");
        const bool sameOrigin = origin.isEmpty() || QString::fromLatin1(origin) == OwnOrigin(request.rawHeader("Host"));
        const QByteArray cookie = CookieValue(request.rawHeader("Cookie"), CookieName);
        const bool loggedIn = !m_access.TokenOf(cookie).isEmpty();
        if (socket->requestUrl().path() != QLatin1String(kApi) + QLatin1String("/events") || !sameOrigin ||
            !loggedIn) {
            // The handshake has been answered by now, so a refusal can no longer be an HTTP status
            // and is a WebSocket close instead. The pointer is released because its deletion is
            // left to the event loop.
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("log in first"));
            socket.release()->deleteLater();
            continue;
        }
        QWebSocket *taken = socket.release();
        taken->setParent(this);
        taken->setMaxAllowedIncomingFrameSize(kMostFromClient);
        taken->setMaxAllowedIncomingMessageSize(kMostFromClient);
        m_sockets.append({taken, cookie});
        // The entry leaves the list before the socket is deleted, so Broadcast never meets a dead
        // pointer. When the last socket goes, the API stops gathering changes.
        connect(taken, &QWebSocket::disconnected, this, [this, taken] {
            m_sockets.removeIf([taken](const auto &socket) { return socket.first == taken; });
            taken->deleteLater();
            if (m_sockets.isEmpty())
                m_api.SetListening(false);
        });
        // Listening starts before the state is taken, and the socket is already in m_sockets, so a
        // change that follows the snapshot is gathered and reaches this client too.
        m_api.SetListening(true);
        QJsonObject everything = m_api.Everything();
        everything.insert(QStringLiteral("type"), QStringLiteral("everything"));
        taken->sendTextMessage(QString::fromUtf8(JsonBytes(everything)));
    }
}

void RemoteServer::Broadcast(const QByteArray &message)
{
    const QString text = QString::fromUtf8(message);
    // A copy: a socket let go leaves the list at once, and goes later.
    const auto sockets = m_sockets;
    for (const auto &[socket, cookie] : sockets) {
        // An ended session is tested first, so it gets a close with its reason and none of the
        // changes. A socket with more than 16 MiB waiting is aborted, since a close message would
        // only queue behind the rest.
        if (m_access.TokenOf(cookie).isEmpty())
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("logged out"));
        else if (socket->bytesToWrite() > kMostUnread)
            socket->abort();
        else
            socket->sendTextMessage(text);
    }
}

}  // namespace kavio
