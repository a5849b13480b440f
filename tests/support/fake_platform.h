#pragma once

#include "platform/clipboard.h"
#include "platform/shell.h"
#include "support/service_in_place.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <utility>

namespace kavio::test {

// A clipboard holding a text of the test's choice, in place for its lifetime.
class FakeClipboard : public Clipboard {
public:
    QString Text() override { return text; }
    void SetText(const QString &copied) override { text = copied; Changed(); }
    void SetChangeHandler(std::function<void()> changed) override { m_changed = std::move(changed); }

    // Something copied anywhere.
    void Copy(const QString &copied) { SetText(copied); }
    void Changed()
    {
        if (m_changed)
            m_changed();
    }

    QString text;

private:
    std::function<void()> m_changed;
    ServiceInPlace<Clipboard> m_inPlace{this};
};

// Records what would have been opened, in place for its lifetime.
class FakeShell : public Shell {
public:
    void Open(const QString &fileOrUrl) override { opened << fileOrUrl; }
    void ShowInFolder(const QString &file) override { shownInFolder << file; }

    QStringList opened;
    QStringList shownInFolder;

private:
    ServiceInPlace<Shell> m_inPlace{this};
};

}  // namespace kavio::test

#include "platform/file_pickers.h"

namespace kavio::test {

// Answers every picker with the next of its texts (empty: cancelled), in
// place for its lifetime.
class FakePickers : public FilePickers {
public:

    QString OpenFile(QWidget *, const QString &filter, const QString &start) override
    {
        filters << filter;
        starts << start;
        return Next();
    }
    QString SaveFile(QWidget *, const QString &filter, const QString &suggested) override
    {
        filters << filter;
        suggestions << suggested;
        return Next();
    }
    QString PickFolder(QWidget *, const QString &caption, const QString &) override
    {
        captions << caption;
        return Next();
    }
    TypedFile SaveTypedFile(QWidget *, const QString &filter, const QString &suggested, int fileType) override
    {
        filters << filter;
        suggestions << suggested;
        offeredTypes << fileType;
        const QString file = Next();
        const int chosenType = fileTypes.isEmpty() ? 0 : fileTypes.takeFirst();
        return file.isEmpty() ? TypedFile{} : TypedFile{file, chosenType};
    }

    QStringList answers;
    // The file types chosen with the typed save picker's answers, in turn.
    QList<int> fileTypes;
    QStringList suggestions;
    QList<int> offeredTypes;
    QStringList filters;
    QStringList captions;
    // The folders the open pickers started in.
    QStringList starts;

private:
    QString Next() { return answers.isEmpty() ? QString() : answers.takeFirst(); }
    ServiceInPlace<FilePickers> m_inPlace{this};
};

}  // namespace kavio::test

#include "platform/tray_icon.h"

#include <QList>

namespace kavio::test {

// A tray that records what is done with its icon, in place for its
// lifetime. Mouse actions on the icon are the test's to send.
class FakeTray : public TrayIcon {
public:
    struct Message {
        QString title;
        QString text;
        std::function<void()> clicked;
    };

    bool IsAvailable() const override { return available; }
    bool UpdateTrayIcon(Action action) override
    {
        actions << action;
        switch (action) {
        case Add:
            if (!shown)
                ++added;
            shown = true;
            return available;
        case Delete:
            shown = false;
            return true;
        case Modify:
            return shown && available;
        }
        return false;
    }
    void SetTip(const QString &text) override { tip = text; }
    void SetMenu(QMenu *contextMenu) override { menu = contextMenu; }
    void SetMouseHandler(MouseHandler handler) override { m_handler = std::move(handler); }
    void ShowMessage(const QString &title, const QString &text, std::function<void()> clicked) override
    {
        if (shown)
            messages << Message{title, text, std::move(clicked)};
    }
    // A click on the last message shown.
    void ClickMessage()
    {
        if (!messages.isEmpty() && messages.last().clicked)
            std::exchange(messages.last().clicked, {})();
    }

    // One mouse action on the icon, as the desktop reports it.
    void Mouse(TrayIcon::Mouse mouse, QPoint cursor = {})
    {
        if (m_handler)
            m_handler(mouse, cursor);
    }
    // A left double click: a release, the double click and another release.
    void DoubleClick(QPoint cursor = {})
    {
        Mouse(LeftButtonUp, cursor);
        Mouse(LeftButtonDoubleClick, cursor);
        Mouse(LeftButtonUp, cursor);
    }

    bool available = true;
    bool shown = false;   // the icon is in the tray
    int added = 0;        // how often an icon was put into the tray
    QList<Action> actions;
    QString tip;
    QMenu *menu = nullptr;
    QList<Message> messages;

private:
    MouseHandler m_handler;
    ServiceInPlace<TrayIcon> m_inPlace{this};
};

}  // namespace kavio::test

#include "platform/desktop_notifications.h"

namespace kavio::test {

// Records the notifications, in place for its lifetime. With `service` off
// it is a desktop without a notification service: each goes to the tray's
// balloon, as the real one's fallback does.
class FakeNotifications : public DesktopNotifications {
public:
    explicit FakeNotifications(bool withService = true) : service(withService) {}

    void Notify(Notice notice) override
    {
        if (!service) {
            ShowNoticeInTray(notice);
            return;
        }
        notices << std::move(notice);
    }
    // Presses the button of the last notice that reads label.
    bool Press(const QString &label)
    {
        for (qsizetype i = notices.size() - 1; i >= 0; --i) {
            for (const Notice::Action &action : notices[i].Actions) {
                if (action.Label == label) {
                    action.Run();
                    return true;
                }
            }
        }
        return false;
    }

    bool service;
    QList<Notice> notices;

private:
    ServiceInPlace<DesktopNotifications> m_inPlace{this};
};

}  // namespace kavio::test
