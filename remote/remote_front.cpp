/*
 * Turns the remote's settings into a running server and takes it down again. A change of those
 * settings leads through ApplySettings to Stop, then RemoteOptionsOf and Start, which builds a new
 * server over the API and access objects kept here across restarts. A KavioError on that path
 * leaves as the Failed signal, with no server running.
 */
#include "remote/remote_front.h"

#include "core/kavio_error.h"
#include "settings/settings.h"

namespace kavio {

std::optional<RemoteOptions> RemoteOptionsOf(const SettingValues &values, QString *why)
{
    RemoteOptions options;
    const QString address = values.RemoteAddress.trimmed();
    if (!options.Address.setAddress(address)) {
        if (why)
            *why = QStringLiteral("\"%1\" is not an address to listen on.").arg(address);
        return std::nullopt;
    }
    options.Port = quint16(values.RemotePort);
    // TLS only with both files; one alone is a mistake, told by the listen.
    options.CertificateFile = values.RemoteCertificate;
    options.KeyFile = values.RemoteKey;
    return options;
}

RemoteFront::RemoteFront(const RemoteHome &home, const Clock &clock, QObject *parent)
    : QObject(parent), m_home(home), m_api(home), m_access(clock)
{
}

RemoteFront::~RemoteFront() = default;

void RemoteFront::FollowSettings()
{
    connect(m_home.Options, &Settings::changed, this, [this](Settings::Keys keys) {
        if (keys & Settings::Remote)
            ApplySettings();
    });
    ApplySettings();
}

void RemoteFront::ApplySettings()
{
    Stop();
    const SettingValues &values = m_home.Options->Values();
    if (!values.RemoteEnabled)
        return;
    QString why;
    const std::optional<RemoteOptions> options = RemoteOptionsOf(values, &why);
    try {
        if (!options)
            throw KavioError(why);
        Start(*options, values.RemotePasswordHash);
    } catch (const KavioError &error) {
        emit Failed(QString::fromStdString(error.what()));
    }
}

void RemoteFront::Start(const RemoteOptions &options, const QString &passwordHash)
{
    // The old server has to give up its port first, or a new one on the same address could not
    // bind to it.
    Stop();
    m_access.SetPasswordHash(passwordHash);
    auto server = std::make_unique<RemoteServer>(m_api, m_access);
    // m_server is set only once Listen has returned; when it throws, the local pointer destroys
    // the new server and Server() stays null.
    server->Listen(options);
    m_server = std::move(server);
}

void RemoteFront::Stop()
{
    m_server.reset();
}

}  // namespace kavio
