#include "platform/tray_icon.h"

#include "platform/service_slot.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace kavio {

namespace {

// QSystemTrayIcon, made when first needed (it needs the application object)
// and owned by the application, so that it goes before the display does.
class QtTrayIcon : public TrayIcon {
public:
    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool UpdateTrayIcon(Action action) override
    {
        QSystemTrayIcon *icon = Icon();
        if (!icon)
            return false;
        switch (action) {
        case Add:
            ApplyRecord(icon);
            icon->show();
            return IsAvailable();
        case Delete:
            icon->hide();
            return true;
        case Modify:
            if (!icon->isVisible())
                return false;
            ApplyRecord(icon);
            return IsAvailable();
        }
        return false;
    }

    void SetTip(const QString &tip) override
    {
        m_tip = tip;
        if (m_icon)
            m_icon->setToolTip(tip);
    }

    void SetMenu(QMenu *menu) override
    {
        m_menu = menu;
        if (m_icon)
            m_icon->setContextMenu(menu);
    }

    void SetMouseHandler(MouseHandler handler) override { m_handler = std::move(handler); }

    void ShowMessage(const QString &title, const QString &text, std::function<void()> clicked) override
    {
        if (!m_icon || !m_icon->isVisible())
            return;
        m_clicked = std::move(clicked);
        m_icon->showMessage(title, text, QApplication::windowIcon());
    }

private:
    QSystemTrayIcon *Icon()
    {
        if (!m_icon && qApp) {
            m_icon = new QSystemTrayIcon(qApp);
            m_icon->setToolTip(m_tip);
            m_icon->setContextMenu(m_menu);
            QObject::connect(m_icon, &QSystemTrayIcon::activated, m_icon,
                             [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
            QObject::connect(m_icon, &QSystemTrayIcon::messageClicked, m_icon, [this] {
                if (const std::function<void()> clicked = std::exchange(m_clicked, {}))
                    clicked();
            });
        }
        return m_icon;
    }

    void ApplyRecord(QSystemTrayIcon *icon)
    {
        icon->setIcon(QApplication::windowIcon());
        icon->setToolTip(m_tip);
    }

    void Activated(QSystemTrayIcon::ActivationReason reason)
    {
        // A copy: the handler may put another in its place.
        const MouseHandler handler = m_handler;
        if (!handler)
            return;
        const QPoint cursor = QCursor::pos();
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            handler(LeftButtonUp, cursor);
            break;
        case QSystemTrayIcon::DoubleClick:
            // Qt tells a double click as a click and then the double click;
            // the release that ends it is not told, so it is added here, and
            // a double click is the same three actions on every desktop.
            handler(LeftButtonDoubleClick, cursor);
            handler(LeftButtonUp, cursor);
            break;
        case QSystemTrayIcon::Context:
            handler(RightButtonUp, cursor);
            break;
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            break;
        }
    }

    QPointer<QSystemTrayIcon> m_icon;
    QPointer<QMenu> m_menu;
    QString m_tip;
    MouseHandler m_handler;
    // What a click on the last message does.
    std::function<void()> m_clicked;
};

}  // namespace

template <>
TrayIcon &ServiceSlot<TrayIcon>::Standard()
{
    static QtTrayIcon tray;
    return tray;
}

}  // namespace kavio
