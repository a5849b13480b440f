#include "downloads/item_files.h"

#include "core/kavio_error.h"
#include "downloads/new_items.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

QString ErrnoWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool EntryExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Both names lead to the same file (a file system that ignores letter case).
bool SameEntry(const QString &a, const QString &b)
{
    struct stat first {};
    struct stat second {};
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool EqualsAsciiNoCase(const QString &a, const QString &b)
{
    const auto lower = [](QChar c) { return c.unicode() >= u'A' && c.unicode() <= u'Z' ? QChar(c.unicode() + 32) : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](QChar x, QChar y) { return lower(x) == lower(y); });
}

bool IsPlainFile(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Moves without ever replacing what is at the new name; 0 or the errno.
int MoveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system that cannot refuse a replace by itself: a second name,
    // which is never made over an entry, then the first one goes.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    if (::unlink(source.constData()) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        return error;
    }
    return 0;
}

// What a companion's name is made of: the video's name without its
// extension, and what follows it.
struct CompanionName {
    QString Stem;
    QString FileName;
};

CompanionName NamesOf(const QString &file)
{
    const QFileInfo info(file);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return {dot > 0 ? name.left(dot) : name, name};
}

// yt-dlp's parts of a video it merges, after NAME: a format's file while it
// comes (.f<format>.<ext>.part, .part-Frag<n>, .ytdl), a format's file that
// came (.f<number>.<ext>), the merge under way (.temp.<ext>), each of a
// media kind; never another video the user named so (NAME.fun.mp4).
bool IsYtdlpPart(const QString &rest)
{
    static const QRegularExpression part(QStringLiteral(
        "^\\.(f[A-Za-z0-9_-]+\\.%1(\\.part(-Frag\\d+)?|\\.ytdl)|f\\d+\\.%1|temp\\.%1)$")
                                             .arg(QStringLiteral("(mp4|m4a|m4v|webm|weba|mkv|flv|mp3|ogg|opus|aac|mov|ts)")));
    return part.match(rest).hasMatch();
}

// What Kavio and yt-dlp leave beside a file while it is partial.
bool IsPartialCompanion(const QString &suffix)
{
    static const QRegularExpression partial(QStringLiteral("^\\.(kavio[A-Za-z0-9_.-]*|part(-Frag\\d+)?|ytdl)$"));
    return partial.match(suffix).hasMatch();
}

}  // namespace

QStringList CompanionFiles(const QString &file)
{
    const QFileInfo info(file);
    const CompanionName names = NamesOf(file);
    QStringList companions;
    const QDir folder = info.dir();
    const QStringList entries =
        folder.entryList({names.Stem + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (entry == names.FileName)
            continue;
        // The filter's "*" matches across what a regular expression would
        // not, so each entry is looked at exactly.
        if (!entry.startsWith(names.Stem + QLatin1Char('.')))
            continue;
        // A file without an extension would count every video of its name
        // as named after it: only what Kavio leaves beside it is.
        const bool withoutExtension = names.Stem == names.FileName;
        const bool namedAfterFile = entry.startsWith(names.FileName + QLatin1Char('.')) &&
                                    (!withoutExtension || IsPartialCompanion(entry.mid(names.FileName.size())));
        if (namedAfterFile || (!withoutExtension && IsYtdlpPart(entry.mid(names.Stem.size()))))
            companions << folder.filePath(entry);
    }
    return companions;
}

QStringList FilesOfItem(const TDownloadItem &item)
{
    if (!item.OwnFile || item.FilePath.isEmpty())
        return {};
    QStringList files;
    if (IsPlainFile(item.FilePath))
        files << item.FilePath;
    const CompanionName names = NamesOf(item.FilePath);
    for (const QString &companion : CompanionFiles(item.FilePath)) {
        const QString entry = QFileInfo(companion).fileName();
        const bool kavios = entry.startsWith(names.FileName + QLatin1Char('.'))
                                ? IsPartialCompanion(entry.mid(names.FileName.size()))
                                : IsYtdlpPart(entry.mid(names.Stem.size()));
        if (kavios)
            files << companion;
    }
    return files;
}

QString NameRefusal(const QList<DownloadItemPtr> &items, const TDownloadItem &item, const QString &name)
{
    for (const DownloadItemPtr &other : items) {
        if (other.get() != &item && EqualsAsciiNoCase(other->Name, name))
            return QStringLiteral("Another video of the list is named %1. Choose another name.").arg(name);
    }
    const QFileInfo file(item.FilePath);
    const QString ownExtension = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    QStringList extensions{ownExtension};
    for (const char *extension : VideoExtensions)
        extensions << QLatin1String(extension);
    for (const QString &extension : extensions) {
        if (extension.isEmpty())
            continue;
        const QString taken = file.dir().filePath(name + extension);
        // Its own file, found under another letter case, is no other entry.
        if (EntryExists(taken) && !SameEntry(taken, item.FilePath))
            return QStringLiteral("%1 already exists in the folder %2. Choose another name.")
                .arg(name + extension, QDir::toNativeSeparators(file.absolutePath()));
    }
    return {};
}

void RenameItem(TDownloadItem &item, const QString &name)
{
    const QFileInfo file(item.FilePath);
    const CompanionName names = NamesOf(item.FilePath);
    const QString extension = names.FileName.mid(names.Stem.size());
    const QString folder = item.FilePath.left(item.FilePath.lastIndexOf(QLatin1Char('/')) + 1);
    const QString moved = folder + name + extension;
    if (moved == item.FilePath) {
        item.Name = name;
        item.TakesTitle = false;
        return;
    }

    QList<std::pair<QString, QString>> moves;
    if (item.OwnFile) {
        if (IsPlainFile(item.FilePath))
            moves.append({item.FilePath, moved});
        for (const QString &companion : CompanionFiles(item.FilePath))
            moves.append({companion, folder + name + QFileInfo(companion).fileName().mid(names.Stem.size())});
    }
    for (const auto &[from, to] : moves) {
        if (EntryExists(to))
            throw KavioError(QStringLiteral("%1 cannot be renamed: %2 already exists.")
                                 .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName()));
    }
    for (qsizetype done = 0; done < moves.size(); ++done) {
        if (const int error = MoveNoReplace(moves[done].first, moves[done].second); error != 0) {
            // What moved goes back: the row and its files stay together.
            for (qsizetype back = done - 1; back >= 0; --back)
                MoveNoReplace(moves[back].second, moves[back].first);
            throw KavioError(QStringLiteral("%1 cannot be renamed to %2: %3")
                                 .arg(QFileInfo(moves[done].first).fileName(),
                                      QFileInfo(moves[done].second).fileName(), ErrnoWords(error)));
        }
    }

    item.Name = name;
    item.TakesTitle = false;
    item.FilePath = moved;
    if (moves.isEmpty()) {
        // No file of the row's went with it: what was known of one, and the
        // consent to replace one, stay behind.
        item.MayReplaceFile = false;
        item.OwnFile = false;
        item.Validator.clear();
        item.ValidatorTotal = 0;
    }
}

QStringList DeleteFiles(const QStringList &files)
{
    QStringList failures;
    for (const QString &file : files) {
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT)
            failures << QStringLiteral("%1: %2").arg(QFileInfo(file).fileName(), ErrnoWords(errno));
    }
    return failures;
}

}  // namespace kavio
