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
