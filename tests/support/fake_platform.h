#pragma once

#include "platform/clipboard.h"
#include "platform/shell.h"
#include "support/service_in_place.h"

#include <QList>
#include <QStringList>

namespace kavio::test {

// A clipboard holding a text of the test's choice, in place for its lifetime.
class FakeClipboard : public Clipboard {
public:
    QString Text() override { return text; }

    QString text;

private:
    ServiceInPlace<Clipboard> m_inPlace{this};
};

// Records what would have been opened, in place for its lifetime.
class FakeShell : public Shell {
public:
    void Open(const QString &fileOrUrl) override { opened << fileOrUrl; }

    QStringList opened;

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

private:
    QString Next() { return answers.isEmpty() ? QString() : answers.takeFirst(); }
    ServiceInPlace<FilePickers> m_inPlace{this};
};

}  // namespace kavio::test
