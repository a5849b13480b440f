#pragma once

#include "remote/remote_access.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QList>
#include <QString>

class QWebSocket;

namespace kavio {

class RemoteApi;

// Where and how the remote listens.
struct RemoteOptions {
    // The loopback address unless the user chose another (all addresses
    // only by their own choice).
    QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
    quint16 Port = 0;  // 0: one the system picks (tests)
    // TLS with the user's certificate and key (PEM files); none: plain HTTP,
    // which a reverse proxy in front may wrap.
    QString CertificateFile;
    QString KeyFile;
};

// The remote over HTTP: the page (carried in the program; no request ever
// reaches a file of the disk), the API under /api/v1/ and its live changes
// over a WebSocket at /api/v1/events.
//
// Nothing but the page and the log-in is answered without a session's
// cookie (HttpOnly, SameSite=Strict, Secure over TLS). A request that
// changes anything must bring the session's token in X-Kavio-Token as well,
// and a browser's request must come from this server's own origin (Origin),
// so that no page of another site can change anything through a browser
// that is logged in. The log-in takes JSON only, which a form of another
// site cannot send without asking first. The WebSocket is taken only with
// the cookie, from the same origin. Every answer forbids framing, sniffing
// and caching, and the page's scripts may come only from here.
class RemoteServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    RemoteServer(RemoteApi &api, RemoteAccess &access, QObject *parent = nullptr);
    ~RemoteServer() override;

    // Starts listening. Throws KavioError in plain words (the address taken,
    // a certificate that cannot be read).
    void Listen(const RemoteOptions &options);
    quint16 Port() const { return m_port; }
    bool UsesTls() const { return m_tls; }

    static constexpr char CookieName[] = "kavio_session";

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Reply;
    Reply Answer(const QHttpServerRequest &request);
    Reply Page(const QString &path) const;
    Reply LogIn(const QHttpServerRequest &request);
    QString OwnOrigin(const QByteArray &host) const;
    void TakeEventSockets();
    void Broadcast(const QByteArray &message);

    RemoteApi &m_api;
    RemoteAccess &m_access;
    quint16 m_port = 0;
    bool m_tls = false;
    // Each socket with the cookie it came with: a socket whose session has
    // ended (a log-out, a new password) is closed at the next message.
    QList<std::pair<QWebSocket *, QByteArray>> m_sockets;
};

// The cookie of that name in a Cookie header; empty when it has none.
QByteArray CookieValue(const QByteArray &header, const QByteArray &name);

}  // namespace kavio
