#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace kavio {

// One program of Kavio's own in its data folder (yt-dlp, Deno).
struct OwnCopy {
    // The file's name in the folder; empty: no copy.
    QString File;
    QString Version;
    // The SHA-256 digest (hex) the release named for what was fetched.
    QByteArray Digest;
    QDateTime Installed;

    bool IsSet() const { return !File.isEmpty(); }
};

// The folder where Kavio keeps its own copies of one program: the copy in
// use, the one before it (for a step back), and a record of both and of
// the last look for a newer release (copies.json, written whole through a
// temporary file).
//
// A copy is never changed or replaced once it is in place: each has a name
// of its own (PROGRAM-VERSION-DIGEST), so that a program still running from
// one, in this process or another, reads the file it started with. Every
// run of the program holds a Use (a shared lock on the folder's in-use.lock);
// an installer puts a copy in place only while it holds the lock alone
// (Sole), and only then removes the copies the record no longer names.
class OwnCopies {
public:
    // folder ends in a separator; program is the stem of its copies' names.
    OwnCopies(QString folder, QString program);

    const QString &Folder() const { return m_folder; }
    const QString &Program() const { return m_program; }
    QString PathOf(const OwnCopy &copy) const { return m_folder + copy.File; }

    struct State {
        OwnCopy Current;
        OwnCopy Previous;
        QDateTime LastCheck;
    };
    // What the record says now, read afresh (another process may have
    // changed it); a copy whose file is gone counts as none.
    State Read() const;

    // A name for an incoming file in the folder, which is made if need be;
    // nothing is made under it. Empty, with error, when the folder cannot be.
    QString IncomingName(QString *error) const;

    // A lock on the folder's in-use.lock, let go with the object.
    class Lock {
    public:
        explicit Lock(int fd) : m_fd(fd) {}
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        int m_fd;
    };
    // Held while a copy of the program runs; waits only while an installer
    // puts a copy in place. Null when the lock cannot be had at all (the
    // folder cannot be made): the run goes on unguarded.
    std::shared_ptr<Lock> TakeUse() const;
    // The lock alone, or null while any Use is held, here or elsewhere.
    std::unique_ptr<Lock> TryTakeSole() const;

    // With the lock held alone: puts the checked incoming file in place as
    // the current copy, made executable, makes the current one the previous,
    // and removes the copies the record no longer names. Empty, else why not
    // (the incoming file is then gone).
    QString Commit(const QString &incoming, OwnCopy copy, const Lock &sole);
    // The previous copy becomes the current one and the other way round.
    // Empty, else why not.
    QString StepBack();
    void NoteCheck(const QDateTime &when);

private:
    // Changes the record, one change at a time across processes: change
    // edits the state read afresh and says why it cannot (the record is
    // then left as it was). Empty, else why not.
    QString Update(const std::function<QString(State &)> &change);
    // A descriptor of in-use.lock with the lock taken (flock's operation); -1 when it cannot be.
    int LockInUse(int operation) const;

    QString m_folder;
    QString m_program;
};

}  // namespace kavio
