#include "platform/desktop_notifications.h"

#include "core/app_title.h"
#include "core/paths.h"
#include "platform/tray_icon.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>

namespace kavio {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action key the desktop's notification service gives a click on the notification itself.
const QString kDefaultAction = QStringLiteral("default");
// A service that does not answer in this time counts as none: the balloon
// is shown instead, while it still means something.
constexpr int kAnswerMs = 3000;

class BusNotificationService : public QObject, public DesktopNotifications {
    Q_OBJECT
public:
    explicit BusNotificationService(const QDBusConnection &bus) : m_bus(bus)
    {
        // Connected before anything is sent, so that no answer is missed.
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(ActionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(NotificationClosed(uint, uint)));
    }

    void Notify(Notice notice) override
    {
        if (!m_bus.isConnected()) {
            ShowNoticeInTray(notice);
            return;
        }
        QStringList actions;
        if (notice.Clicked)
            actions << kDefaultAction << QString();
        for (qsizetype i = 0; i < notice.Actions.size(); ++i)
            actions << QString::number(i) << notice.Actions[i].Label;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        const QVariantMap hints{
            {QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopName)},
        };
        call << QString::fromLatin1(ProgramName) << uint(0) << NotificationIcon() << notice.Title << notice.Text
             << actions << hints << int(-1);
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kAnswerMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, notice = std::move(notice)](QDBusPendingCallWatcher *answered) {
                    answered->deleteLater();
                    const QDBusPendingReply<uint> reply = *answered;
                    if (reply.isError()) {
                        ShowNoticeInTray(notice);
                        return;
                    }
                    if (notice.Clicked || !notice.Actions.isEmpty())
                        m_shown.insert(reply.value(), notice);
                });
    }

private slots:
    void ActionInvoked(uint id, const QString &key)
    {
        const auto shown = m_shown.constFind(id);
        if (shown == m_shown.constEnd())
            return;
        // A copy: what it runs may send a notification of its own.
        const Notice notice = *shown;
        if (key == kDefaultAction) {
            if (notice.Clicked)
                notice.Clicked();
            return;
        }
        bool number = false;
        const int index = key.toInt(&number);
        if (number && index >= 0 && index < notice.Actions.size() && notice.Actions[index].Run)
            notice.Actions[index].Run();
    }

    void NotificationClosed(uint id, uint /*reason*/) { m_shown.remove(id); }

private:
    QDBusConnection m_bus;
    // The notifications shown that can still be acted on, by the service's id.
    QHash<uint, Notice> m_shown;
};

}  // namespace

void ShowNoticeInTray(const Notice &notice)
{
    std::function<void()> clicked = notice.Clicked;
    if (!clicked && !notice.Actions.isEmpty())
        clicked = notice.Actions.front().Run;
    Tray().ShowMessage(notice.Title, notice.Text, std::move(clicked));
}

std::unique_ptr<DesktopNotifications> BusNotifications(const QDBusConnection &bus)
{
    return std::make_unique<BusNotificationService>(bus);
}

QString NotificationIcon()
{
    const QString name = QString::fromLatin1(DesktopName);
    // An install puts the icon into the hicolor theme, which every icon theme
    // falls back on.
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                QStringLiteral("icons/hicolor/scalable/apps/%1.svg").arg(name))
             .isEmpty())
        return name;
    static QString picture;
    if (picture.isEmpty()) {
        try {
            const QString path = GetTempDir() + QStringLiteral("kavio-icon.png");
            if (QFileInfo::exists(path) || QGuiApplication::windowIcon().pixmap(128, 128).save(path, "PNG"))
                picture = path;
        } catch (...) {
            // No private folder: the notification goes without the icon.
        }
    }
    return picture;
}

template <>
DesktopNotifications &ServiceSlot<DesktopNotifications>::Standard()
{
    // Owned by the application, so that it goes before the bus does.
    static QPointer<BusNotificationService> standard;
    if (!standard) {
        standard = new BusNotificationService(QDBusConnection::sessionBus());
        standard->setParent(qApp);
    }
    return *standard;
}

}  // namespace kavio

#include "desktop_notifications.moc"
