#include "platform/window_activation.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>
#include <optional>

namespace kavio {

namespace {

xcb_atom_t Atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// The startup notification of X11 (the freedesktop startup-notification
// protocol), done for a window that was there before the start it belongs
// to: the window names the start's id, is activated with the time the id
// carries (the user's launch, which the window manager weighs against its
// focus-stealing prevention), and the launcher is told the start is over.
class X11Activation {
public:
    X11Activation(xcb_connection_t *connection, xcb_window_t window) : m_connection(connection), m_window(window)
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    }

    void NameTheStart(const QByteArray &id)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, Atom(m_connection, "_NET_STARTUP_ID"),
                            Atom(m_connection, "UTF8_STRING"), 8, id.size(), id.constData());
        if (const std::uint32_t time = LaunchTime(id); time != 0)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, Atom(m_connection, "_NET_WM_USER_TIME"),
                                XCB_ATOM_CARDINAL, 32, 1, &time);
    }

    void AskForTheFocus(const QByteArray &id)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = Atom(m_connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;  // asked by the application
        event.data.data32[1] = LaunchTime(id);
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
    }

    void EndTheStart(const QByteArray &id)
    {
        // The message goes in pieces of 20 bytes, the first under its own type.
        const QByteArray message = "remove: ID=" + Quoted(id) + '\0';
        const xcb_atom_t begin = Atom(m_connection, "_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = Atom(m_connection, "_NET_STARTUP_INFO");
        for (qsizetype at = 0; at < message.size(); at += 20) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 8;
            event.window = m_window;
            event.type = at == 0 ? begin : more;
            std::memcpy(event.data.data8, message.constData() + at, std::min<qsizetype>(20, message.size() - at));
            xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                           reinterpret_cast<const char *>(&event));
        }
        xcb_flush(m_connection);
    }

private:
    // "..._TIME1234": the server time of the user's launch; 0 (now) without.
    static std::uint32_t LaunchTime(const QByteArray &id)
    {
        static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
        const QRegularExpressionMatch match = time.match(QString::fromLatin1(id));
        return match.hasMatch() ? match.captured(1).toUInt() : 0;
    }

    static QByteArray Quoted(const QByteArray &value)
    {
        QByteArray quoted;
        for (const char c : value) {
            if (c == ' ' || c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        return quoted;
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_window_t m_root;
};

class QtWindowActivation : public WindowActivation {
public:
    void Activate(QWidget *window, const QString &token) override
    {
        const QString platform = QGuiApplication::platformName();
        // Qt's Wayland client takes the token from the environment at the
        // next activation (xdg-activation), and drops it then.
        if (!token.isEmpty() && platform.startsWith(QLatin1String("wayland")))
            qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
        std::optional<X11Activation> x11;
        const auto *display = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!token.isEmpty() && platform == QLatin1String("xcb") && display && display->connection())
            x11.emplace(display->connection(), xcb_window_t(window->winId()));
        if (x11)
            x11->NameTheStart(token.toLatin1());
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        if (x11) {
            x11->AskForTheFocus(token.toLatin1());
            x11->EndTheStart(token.toLatin1());
        }
    }
};

}  // namespace

template <>
WindowActivation &ServiceSlot<WindowActivation>::Standard()
{
    static QtWindowActivation activation;
    return activation;
}

}  // namespace kavio
