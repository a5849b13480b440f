/*
 * Keeps versioned copies of one program in a folder, with a JSON record of the current one, the
 * previous one and the last check. Read takes the record without a lock; Update changes it under
 * the record's lock, and Commit, StepBack and NoteCheck go through it. A second lock tells whether
 * copies are in use: TakeUse shares it, TryTakeSole holds it alone. An install writes to a path
 * from IncomingName, takes the sole lock and passes both to Commit.
 */
#include "tools/own_copies.h"

#include "core/os_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr const char *kRecord = "copies.json";
constexpr const char *kRecordLock = "copies.lock";
// Apart from the record's lock, so that a check can be noted or a step back taken while copies
// run.
constexpr const char *kInUseLock = "in-use.lock";
// The leading dot keeps these files from being taken for copies: CopyOf refuses such names.
constexpr const char *kIncoming = ".incoming-";
// An incoming file this old was left by an install that never ended.
constexpr qint64 kForgottenIncomingSecs = 24 * 3600;

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

int OpenLockFile(const QString &path)
{
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, which would otherwise go on
    // holding the lock. O_NOFOLLOW refuses a symbolic link in the file's place.
    return ::open(Encoded(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool LockFile(int fd, int operation)
{
    while (::flock(fd, operation) != 0) {
        // A signal only interrupts the wait, so it is taken up again. Any other error, such as a
        // lock held elsewhere with LOCK_NB, ends it with errno left for the caller.
        if (errno != EINTR)
            return false;
    }
    return true;
}

QJsonObject ToJson(const OwnCopy &copy)
{
    return {{QStringLiteral("file"), copy.File},
            {QStringLiteral("version"), copy.Version},
            {QStringLiteral("digest"), QString::fromLatin1(copy.Digest)},
            {QStringLiteral("installed"), copy.Installed.toUTC().toString(Qt::ISODate)}};
}

OwnCopy CopyOf(const QJsonObject &object)
{
    OwnCopy copy;
    copy.File = object.value(QStringLiteral("file")).toString();
    // Only a name of the folder's own, never a path elsewhere.
    if (copy.File.contains(QLatin1Char('/')) || copy.File.startsWith(QLatin1Char('.')))
        copy.File.clear();
    copy.Version = object.value(QStringLiteral("version")).toString();
    copy.Digest = object.value(QStringLiteral("digest")).toString().toLatin1();
    copy.Installed = QDateTime::fromString(object.value(QStringLiteral("installed")).toString(), Qt::ISODate);
    return copy;
}

// A version as part of a file name: what is not a letter, a digit or one
// of . + - becomes "_".
QString NamePart(const QString &text)
{
    // "2025.10.22" stays as it is, while "1.0 beta/2" becomes "1.0_beta_2". Different versions may
    // come out the same; the digest in the file name tells them apart.
    QString part = text.left(40);
    for (QChar &c : part) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'+' && c != u'-')
            c = u'_';
    }
    return part;
}

// Serves for a folder too, where fsync makes a rename inside it last through a crash.
bool SyncPath(const QString &path)
{
    const int fd = ::open(Encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

// Unlocks before closing because a flock belongs to the open file: a duplicate of the descriptor
// in a child process would otherwise keep it held.
OwnCopies::Lock::~Lock()
{
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

OwnCopies::OwnCopies(QString folder, QString program) : m_folder(std::move(folder)), m_program(std::move(program))
{
    // Paths are made by appending names to m_folder, which therefore must end in a slash.
    if (!m_folder.endsWith(QLatin1Char('/')))
        m_folder += QLatin1Char('/');
}

OwnCopies::State OwnCopies::Read() const
{
    State state;
    QFile file(m_folder + QLatin1String(kRecord));
    // No record yet is a normal start: nothing is set.
    if (!file.open(QIODevice::ReadOnly))
        return state;
    // A record that is damaged, or cut off by the limit of 1 MiB, parses to an empty object, and
    // every field stays unset.
    const QJsonObject root = QJsonDocument::fromJson(file.read(1024 * 1024)).object();
    const auto present = [this](OwnCopy copy) {
        // A copy whose file is gone counts as unset, and the next Update then leaves it out of the
        // record.
        return copy.IsSet() && QFileInfo(PathOf(copy)).isFile() ? copy : OwnCopy{};
    };
    state.Current = present(CopyOf(root.value(QStringLiteral("current")).toObject()));
    state.Previous = present(CopyOf(root.value(QStringLiteral("previous")).toObject()));
    state.LastCheck = QDateTime::fromString(root.value(QStringLiteral("lastCheck")).toString(), Qt::ISODate);
    return state;
}

QString OwnCopies::IncomingName(QString *error) const
{
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("cannot make the folder ") + m_folder;
        return {};
    }
    // In the same folder as the copies, since a rename cannot cross file systems. The random part
    // keeps two installs apart; the file itself is not made here.
    return m_folder + QLatin1String(kIncoming) + QString::number(QRandomGenerator::global()->generate64(), 16);
}

int OwnCopies::LockInUse(int operation) const
{
    if (!QDir().mkpath(m_folder))
        return -1;
    const int fd = OpenLockFile(m_folder + QLatin1String(kInUseLock));
    if (fd >= 0 && !LockFile(fd, operation)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::shared_ptr<OwnCopies::Lock> OwnCopies::TakeUse() const
{
    // Shared, so many can hold it at once, but it waits while an install holds the lock alone.
    // Null when the lock cannot be had.
    const int fd = LockInUse(LOCK_SH);
    return fd < 0 ? nullptr : std::make_shared<Lock>(fd);
}

std::unique_ptr<OwnCopies::Lock> OwnCopies::TryTakeSole() const
{
    // Does not wait: null at once while anyone holds a share. Each call opens the file anew, so
    // shares taken in this same process count too.
    const int fd = LockInUse(LOCK_EX | LOCK_NB);
    return fd < 0 ? nullptr : std::make_unique<Lock>(fd);
}

// Reads, changes and writes under one lock, so that two processes cannot undo each other's
// changes. Returns an empty text on success, else the problem.
QString OwnCopies::Update(const std::function<QString(State &)> &change)
{
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("cannot make the folder ") + m_folder;
    const int fd = OpenLockFile(m_folder + QLatin1String(kRecordLock));
    if (fd < 0 || !LockFile(fd, LOCK_EX)) {
        // Kept before close, which may change errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return QStringLiteral("cannot lock the record of the copies: ") + ErrorWords(error);
    }
    // Held until the function returns, so the new record is in place before anyone else can read
    // it for a change.
    const Lock held(fd);
    State state = Read();
    // A problem from change leaves the record as it was.
    if (QString problem = change(state); !problem.isEmpty())
        return problem;
    QJsonObject root{{QStringLiteral("kind"), QStringLiteral("kavio-own-copies")}, {QStringLiteral("version"), 1}};
    if (state.Current.IsSet())
        root.insert(QStringLiteral("current"), ToJson(state.Current));
    if (state.Previous.IsSet())
        root.insert(QStringLiteral("previous"), ToJson(state.Previous));
    if (state.LastCheck.isValid())
        root.insert(QStringLiteral("lastCheck"), state.LastCheck.toUTC().toString(Qt::ISODate));
    // Writes to a temporary file and renames it on commit, so Read, which takes no lock, finds the
    // old record or the new one, never half of one.
    QSaveFile file(m_folder + QLatin1String(kRecord));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit())
        return QStringLiteral("cannot write the record of the copies: ") + file.errorString();
    return {};
}

// The caller must hold the lock alone throughout; the parameter is there to require it, since the
// body does not use it.
QString OwnCopies::Commit(const QString &incoming, OwnCopy copy, const Lock &sole)
{
    (void)sole;
    // For failures before the copy has its final name: the incoming file is removed. Callers build
    // the text first, so errno is still that of the failed call.
    const auto dropped = [&incoming](const QString &why) {
        QFile::remove(incoming);
        return why;
    };
    const int fd = ::open(Encoded(incoming).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return dropped(QStringLiteral("the downloaded copy is gone: ") + ErrorWords(errno));
    // The bytes must be on disk before the rename, or a crash could leave a copy with a proper
    // name and missing contents.
    const bool ready = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ready)
        return dropped(QStringLiteral("cannot make the copy ready: ") + ErrorWords(error));
    // Version 2025.10.22 of yt-dlp with a digest starting ab12cd34ef56 becomes
    // "yt-dlp-2025.10.22-ab12cd34ef56", so other bytes under the same version get another file.
    copy.File = m_program + QLatin1Char('-') + NamePart(copy.Version) + QLatin1Char('-') +
                QString::fromLatin1(copy.Digest.left(12));
    if (::rename(Encoded(incoming).constData(), Encoded(PathOf(copy)).constData()) != 0)
        return dropped(QStringLiteral("cannot put the copy in place: ") + ErrorWords(errno));
    SyncPath(m_folder);
    OwnCopy kept;
    const QString problem = Update([&](State &state) {
        // With B current and A previous, committing C gives C and B. Committing B again must leave
        // A as the previous, or B would be both and A would be deleted below.
        if (state.Current.File != copy.File)
            state.Previous = state.Current;
        state.Current = copy;
        kept = state.Previous;
        return QString();
    });
    // The record may still name the older copies, so nothing is cleared away.
    if (!problem.isEmpty())
        return problem;
    // Nothing runs from any copy now (the lock is held alone): those the
    // record no longer names, and incoming files long forgotten, go.
    const QDir folder(m_folder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Hidden is needed to list the incoming files, whose names start with a dot.
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        const bool oldCopy = name.startsWith(m_program + QLatin1Char('-')) && name != copy.File && name != kept.File;
        // A younger incoming file may belong to an install still fetching, so it stays.
        const bool forgotten = name.startsWith(QLatin1String(kIncoming)) &&
                               entry.lastModified().secsTo(now) > kForgottenIncomingSecs;
        if (oldCopy || forgotten)
            QFile::remove(entry.filePath());
    }
    return {};
}

QString OwnCopies::StepBack()
{
    return Update([](State &state) {
        if (!state.Previous.IsSet())
            return QStringLiteral("there is no previous copy");
        // Only the record changes, no file moves, so running copies are not disturbed. A second
        // step back returns to the copy left by the first.
        std::swap(state.Current, state.Previous);
        return QString();
    });
}

void OwnCopies::NoteCheck(const QDateTime &when)
{
    // A failure to write is not told; the older time stays, and the check falls due again sooner.
    Update([&when](State &state) {
        state.LastCheck = when;
        return QString();
    });
}

}  // namespace kavio
