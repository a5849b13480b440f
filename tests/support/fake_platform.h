#pragma once

#include "platform/clipboard.h"
#include "platform/shell.h"

#include <QStringList>

namespace kavio::test {

// A clipboard holding a text of the test's choice, in place for its lifetime.
class FakeClipboard : public Clipboard {
public:
    FakeClipboard() : m_previous(SetClipboard(this)) {}
    ~FakeClipboard() override { SetClipboard(m_previous); }
    QString Text() override { return text; }

    QString text;

private:
    Clipboard *m_previous;
};

// Records what would have been opened, in place for its lifetime.
class FakeShell : public Shell {
public:
    FakeShell() : m_previous(SetShell(this)) {}
    ~FakeShell() override { SetShell(m_previous); }
    void Open(const QString &fileOrUrl) override { opened << fileOrUrl; }

    QStringList opened;

private:
    Shell *m_previous;
};

}  // namespace kavio::test

#include "platform/file_pickers.h"

namespace kavio::test {

// Answers every picker with the next of its texts (empty: cancelled), in
// place for its lifetime.
class FakePickers : public FilePickers {
public:
    FakePickers() : m_previous(SetPickers(this)) {}
    ~FakePickers() override { SetPickers(m_previous); }

    QString OpenFile(QWidget *, const QString &filter) override
    {
        filters << filter;
        return Next();
    }
    QString SaveFile(QWidget *, const QString &filter, const QString &) override
    {
        filters << filter;
        return Next();
    }
    QString PickFolder(QWidget *, const QString &caption, const QString &) override
    {
        captions << caption;
        return Next();
    }

    QStringList answers;
    QStringList filters;
    QStringList captions;

private:
    QString Next() { return answers.isEmpty() ? QString() : answers.takeFirst(); }
    FilePickers *m_previous;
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
    };

    FakeTray() : m_previous(SetTray(this)) {}
    ~FakeTray() override { SetTray(m_previous); }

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
    void ShowMessage(const QString &title, const QString &text) override
    {
        if (shown)
            messages << Message{title, text};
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
    TrayIcon *m_previous;
};

}  // namespace kavio::test
