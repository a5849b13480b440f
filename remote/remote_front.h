#pragma once

#include "remote/remote_access.h"
#include "remote/remote_api.h"
#include "remote/remote_server.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kavio {

struct SettingValues;

// Where the settings say the remote listens; nothing, with why, when their
// address is no address.
std::optional<RemoteOptions> RemoteOptionsOf(const SettingValues &values, QString *why = nullptr);

// The remote of a run: its API over the run's home, who is logged in, and
// its server, on while asked. The window's follows the settings (on while
// "Let a browser control Kavio" is, anew at each change of the remote's
// settings); a headless run starts it once with what its command line says.
// The API's row ids last for the run, across restarts of the server.
class RemoteFront : public QObject {
    Q_OBJECT
public:
    explicit RemoteFront(const RemoteHome &home, const Clock &clock = SteadyClock(), QObject *parent = nullptr);
    ~RemoteFront() override;

    // On and off as the settings say, now and at every change.
    void FollowSettings();
    // Listens with these options and this password hash; throws KavioError
    // in plain words when it cannot.
    void Start(const RemoteOptions &options, const QString &passwordHash);
    void Stop();

    RemoteServer *Server() const { return m_server.get(); }
    RemoteApi &Api() { return m_api; }
    RemoteAccess &Access() { return m_access; }

signals:
    // The settings asked for the remote and it cannot listen: why.
    void Failed(const QString &why);

private:
    void ApplySettings();

    RemoteHome m_home;
    RemoteApi m_api;
    RemoteAccess m_access;
    std::unique_ptr<RemoteServer> m_server;
};

}  // namespace kavio
