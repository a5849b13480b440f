/*
 * Keeps the list of finished downloads in memory and in a file of JSON lines, and answers whether
 * an address or video was fetched before. Load or Refresh passes the file through ReadFile, which
 * checks the header line and decodes the rest, and Index then builds two hashes that hold
 * positions in m_records. Find and FindVideo use just these hashes, so a change to m_records has
 * to be followed by Index, or by IndexRecord for one record at the end. Record and Forget change
 * the file through Append and Rewrite under the lock of WithLock. m_seen remembers the file's size
 * and time as last taken in, which lets Refresh skip a file that has not changed.
 */
#include "history/download_history.h"

#include "core/hand_off.h"
#include "core/paths.h"
#include "sites/site_table.h"
#include "sites/text_functions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

// HeaderLine writes this word and HeaderProblem demands it: with another value here, the files
// already on disk would be refused and moved aside by Load.
constexpr QLatin1StringView kKind{"kavio-download-history"};
// Whole numbers come through JSON as doubles; exact up to 2^53.
constexpr double kLargestSize = 9007199254740992.0;
// The longest texts a record keeps: no name, title, site or id comes near.
constexpr qsizetype kMaxText = 2048;
constexpr qsizetype kMaxPath = 4096;

// Takes the number rather than reading errno itself, so that a caller can save it before close or
// unlink has a chance to change it.
QString ErrnoWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Ends with a line break of its own, so that records can be put straight after it, both by Append
// for a new file and by Rewrite.
QByteArray HeaderLine()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("kind"), QString(kKind)},
                                     {QStringLiteral("version"), DownloadHistory::FormatVersion}})
               .toJson(QJsonDocument::Compact) +
           '\n';
}

// Compact JSON escapes line breaks inside texts, so a record always stays on one line, which
// ReadFile relies on. The date goes out in UTC with milliseconds, the finest step a QDateTime
// holds: Forget compares records with ==, and a date cut to whole seconds would no longer equal
// the one in memory.
QByteArray RecordLine(const HistoryRecord &record)
{
    QJsonObject o{
        {QStringLiteral("url"), record.Url},
        {QStringLiteral("file"), record.File},
        {QStringLiteral("name"), record.Name},
        {QStringLiteral("size"), double(record.Size)},
        {QStringLiteral("date"), record.When.toUTC().toString(Qt::ISODateWithMs)},
    };
    // Written only where there is one.
    if (!record.Site.isEmpty())
        o.insert(QStringLiteral("site"), record.Site);
    if (!record.VideoId.isEmpty())
        o.insert(QStringLiteral("id"), record.VideoId);
    if (!record.Title.isEmpty())
        o.insert(QStringLiteral("title"), record.Title);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Tabs, line breaks and the other control characters count; one of them in a field makes Text
// refuse it, and DecodeRecord then drops the whole record.
bool HasControl(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// A text field of a record: absent is empty; anything but a plain text of
// a sensible length is no record.
std::optional<QString> Text(const QJsonObject &o, QLatin1StringView name, qsizetype longest = kMaxText)
{
    const QJsonValue value = o.value(name);
    // Undefined means the key is missing, which is allowed. A JSON null is a value that is there
    // but is no string, so it falls through to the next check and is refused.
    if (value.isUndefined())
        return QString();
    if (!value.isString() || value.toString().size() > longest || HasControl(value.toString()))
        return std::nullopt;
    return value.toString();
}

// Decodes one line, all or nothing: a single bad field gives nullopt, and ReadFile counts the line
// as passed over. Texts missing from the line come as empty from Text. For site, id, name and
// title that is fine, while an empty file is no absolute path and an empty date does not parse, so
// those two are in effect required.
std::optional<HistoryRecord> DecodeRecord(QByteArrayView line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    HistoryRecord record;
    const auto url = Text(o, QLatin1StringView("url"));
    const auto file = Text(o, QLatin1StringView("file"), kMaxPath);
    const auto name = Text(o, QLatin1StringView("name"));
    const auto site = Text(o, QLatin1StringView("site"));
    const auto id = Text(o, QLatin1StringView("id"));
    const auto title = Text(o, QLatin1StringView("title"));
    const auto date = Text(o, QLatin1StringView("date"));
    if (!url || !file || !name || !site || !id || !title || !date)
        return std::nullopt;
    // Nothing from the file may lead to anything but a web page and a file
    // given by its whole path.
    if (!IsHandOffAddress(*url) || !QDir::isAbsolutePath(*file) || QDir::cleanPath(*file) != *file)
        return std::nullopt;
    const QJsonValue size = o.value(QLatin1StringView("size"));
    const double bytes = size.toDouble(-1);
    // A missing or non-number size has become -1 or fails isDouble, and 12.5 fails the trunc
    // comparison. The range has to be checked before the cast below, since converting a double
    // that does not fit into an integer is undefined in C++.
    if (!size.isDouble() || bytes < 0 || bytes > kLargestSize || std::trunc(bytes) != bytes)
        return std::nullopt;
    const QDateTime when = QDateTime::fromString(*date, Qt::ISODateWithMs);
    if (!when.isValid())
        return std::nullopt;
    record.Url = *url;
    record.File = *file;
    record.Name = *name;
    record.Site = *site;
    record.VideoId = *id;
    record.Title = *title;
    record.Size = std::int64_t(bytes);
    // Records are held in UTC whatever offset the line was written with, as Record does for new
    // ones.
    record.When = when.toUTC();
    return record;
}

// What a history's first line says: empty when it is this format.
QString HeaderProblem(QByteArrayView line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QStringLiteral("kind")).toString() != kKind)
        return QStringLiteral("not a Kavio download history");
    const QJsonValue version = root.value(QStringLiteral("version"));
    // toInt gives the -1 for anything but a whole number, so a version of 1.5 or of "1" as a text
    // is refused too. The message then shows 1.5 for the first and "?" for the second.
    if (version.toInt(-1) != DownloadHistory::FormatVersion)
        return QStringLiteral("a history of format version %1, this Kavio reads version %2")
            .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("?"))
            .arg(DownloadHistory::FormatVersion);
    return {};
}

// The domain of a host as a site is known by: without "www.", its last two
// labels, or three where the last two are a country's second level
// ("example.co.uk"). An address given by number stays whole.
QString SiteDomain(const QUrl &url)
{
    const QString host = url.host().toLower();
    QStringList labels = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() <= 2 || host.contains(QLatin1Char(':')) || labels.last().front().isDigit())
        return host;
    const bool countrySecondLevel = labels.last().size() == 2 && labels.at(labels.size() - 2).size() <= 3;
    const int keep = countrySecondLevel ? 3 : 2;
    return labels.mid(labels.size() - keep).join(QLatin1Char('.'));
}

// The parts of an address a video id may stand in whole: the parts of its
// path and the values of its query.
QStringList IdCandidates(const QUrl &url)
{
    // Decoded after parsing, as ids are stored in plain form: "/v/abcd1234?list=xy" gives "v",
    // "abcd1234" and "xy". Find drops those that are too short.
    QStringList candidates = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const auto &[key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        candidates << value;
    return candidates;
}

// Returns 0 or an errno value. A write may take only part of the bytes, so the loop goes on from
// where it stopped; an interrupted call is simply repeated, and a write of nothing is told as EIO
// instead of looping for ever.
int WriteAll(int fd, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        written += n;
    }
    return 0;
}

}  // namespace

QString WebAddressOf(const QString &address)
{
    const QString trimmed = address.trimmed();
    return trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed;
}

QString HistoryAddressKey(QStringView text)
{
    const QUrl url(WebAddressOf(text.toString()), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const int port = url.port(defaultPort);
    // Both default ports are dropped whichever the scheme is, in keeping with a key that does not
    // tell http from https. A port such as 8080 stays as ":8080".
    if (port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    QString path = url.path(QUrl::FullyEncoded);
    // Removes every closing slash, so the bare root "/" becomes an empty path and "example.com/"
    // equals "example.com".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QString key = host + path;
    if (url.hasQuery())
        key += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return key;
}

DownloadHistory::DownloadHistory(QString path, QObject *parent) : QObject(parent), m_path(std::move(path)) {}

QString DownloadHistory::DefaultPath()
{
    return DataFolder() + QStringLiteral("download-history.jsonl");
}

// The size and the time in nanoseconds stand for the content. A missing file gives -1 for both,
// which differs from an empty file of size 0, so Refresh notices when the file first appears.
// lstat looks at a link itself, as ReadFile does.
DownloadHistory::FileState DownloadHistory::StateNow() const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(m_path).constData(), &st) != 0)
        return {};
    return {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

DownloadHistory::Reading DownloadHistory::ReadFile() const
{
    Reading reading;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    // A missing file is no problem but an empty history: no records, and a State of -1 that
    // matches what StateNow gives for it.
    if (::lstat(native.constData(), &st) != 0)
        return reading;
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
        reading.Problem = QStringLiteral("not a plain file");
        return reading;
    }
    if (st.st_size > MaxFileBytes) {
        reading.Problem = QStringLiteral("larger than %1 MiB").arg(MaxFileBytes / (1024 * 1024));
        return reading;
    }
    // The path may have changed since lstat. O_NOFOLLOW refuses a link put there meanwhile, and
    // O_NONBLOCK keeps the open from waiting for a writer if it is now a pipe.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reading.Problem = ErrnoWords(errno);
        return reading;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reading.Problem = file.errorString();
        return reading;
    }
    // The file may have grown since its size was looked at.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        reading.Problem = file.errorString();
        return reading;
    }
    if (bytes.size() > MaxFileBytes) {
        reading.Problem = QStringLiteral("larger than %1 MiB").arg(MaxFileBytes / (1024 * 1024));
        return reading;
    }
    // Taken from the lstat before the read, not after it. If another program adds a line during
    // the read, the file's state then differs from this one and the next Refresh reads again; a
    // later state could hide that line.
    reading.State = {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    bool header = false;
    for (QByteArrayView line : SplitLines(bytes)) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // The first line that is not blank has to be the header; otherwise reading stops with a
        // Problem and no records. A file without any such line gives neither, and is an empty
        // history.
        if (!header) {
            reading.Problem = HeaderProblem(line);
            if (!reading.Problem.isEmpty())
                return reading;
            header = true;
            continue;
        }
        // Stays empty for a line over MaxLineBytes, which is not even parsed, so that line is
        // counted in PassedOver like one that does not decode.
        std::optional<HistoryRecord> record;
        if (line.size() <= MaxLineBytes)
            record = DecodeRecord(line);
        if (record)
            reading.Records.append(std::move(*record));
        else
            ++reading.PassedOver;
    }
    return reading;
}

// Replaces everything held in memory and emits no signal, unlike Refresh. When the file cannot be
// used, m_readOnly is set if MoveAside failed too, and Record and Forget then leave the file
// alone.
void DownloadHistory::Load(const QDateTime &now)
{
    m_problem.clear();
    m_keptAs.clear();
    m_readOnly = false;
    Reading reading = ReadFile();
    if (!reading.Problem.isEmpty()) {
        m_problem = reading.Problem;
        m_keptAs = MoveAside(now);
        m_readOnly = m_keptAs.isEmpty();
        reading.Records.clear();
        reading.PassedOver = 0;
        // Must come after MoveAside: the state wanted is that of the path now, normally a missing
        // file, not that of the file just moved away.
        reading.State = StateNow();
    }
    m_records = std::move(reading.Records);
    m_passedOver = reading.PassedOver;
    m_seen = reading.State;
    Index();
}

void DownloadHistory::Refresh()
{
    // The cheap way out, one lstat, so it can be called before each look-up. In read-only mode the
    // file on disk is one that Load refused, and reading it again would gain nothing.
    if (m_readOnly || StateNow() == m_seen)
        return;
    Reading reading = ReadFile();
    // A file that has become unreadable meanwhile is left for the next start
    // to move aside; what was read stays.
    m_seen = reading.State;
    if (!reading.Problem.isEmpty())
        return;
    m_records = std::move(reading.Records);
    m_passedOver = reading.PassedOver;
    Index();
    emit RecordsReset();
}

// Returns the new path, or an empty text when the rename fails. "download-history.jsonl" becomes
// "download-history-damaged-2026-01-02-030405.jsonl", and with that name taken, "-2" comes before
// the suffix.
QString DownloadHistory::MoveAside(const QDateTime &now) const
{
    const QFileInfo info(m_path);
    const QString stem = info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-") +
                                             now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    const QString suffix = QLatin1Char('.') + info.suffix();
    QString aside = stem + suffix;
    // rename would silently replace a file of that name, so a free one is looked for. exists()
    // follows links and says no for a dangling one, hence the second test.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QStringLiteral("-%1").arg(n) + suffix;
    // A link is moved as the link: what it points to is not touched.
    return ::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) == 0 ? aside
                                                                                                         : QString();
}

// Builds both hashes from nothing. They hold positions in m_records, and taking one record out
// shifts all those after it, so the old entries cannot be patched.
void DownloadHistory::Index()
{
    m_latestByAddress.clear();
    m_byVideoId.clear();
    m_latestByAddress.reserve(m_records.size());
    for (int i = 0; i < m_records.size(); ++i)
        IndexRecord(i);
}

// Needs the record to be at that position in m_records already. One whose address gives no key
// enters neither hash, so neither Find nor FindVideo will return it.
void DownloadHistory::IndexRecord(int index)
{
    const HistoryRecord &record = m_records.at(index);
    const QString key = HistoryAddressKey(record.Url);
    if (key.isEmpty())
        return;
    const auto found = m_latestByAddress.constFind(key);
    // Compares times rather than trusting the file's order. With "<=" the record that stands later
    // in the list wins when two have the same time; Find and FindVideo settle ties the same way.
    if (found == m_latestByAddress.cend() || m_records.at(*found).When <= record.When)
        m_latestByAddress.insert(key, index);
    if (!record.VideoId.isEmpty())
        m_byVideoId[record.VideoId].append(index);
}

std::optional<HistoryRecord> DownloadHistory::Find(const QString &url) const
{
    const QString key = HistoryAddressKey(url);
    if (key.isEmpty())
        return std::nullopt;
    if (const auto found = m_latestByAddress.constFind(key); found != m_latestByAddress.cend())
        return m_records.at(*found);
    if (m_byVideoId.isEmpty())
        return std::nullopt;
    const QUrl address(WebAddressOf(url));
    const QString domain = SiteDomain(address);
    const HistoryRecord *latest = nullptr;
    for (const QString &candidate : IdCandidates(address)) {
        if (candidate.size() < MinLookupId)
            continue;
        const auto videos = m_byVideoId.constFind(candidate);
        if (videos == m_byVideoId.cend())
            continue;
        for (int index : *videos) {
            const HistoryRecord &record = m_records.at(index);
            // Different sites may use the same id for different videos, so a match of the id alone
            // is not enough.
            if (SiteDomain(QUrl(record.Url)) == domain && (!latest || latest->When <= record.When))
                latest = &record;
        }
    }
    return latest ? std::optional<HistoryRecord>(*latest) : std::nullopt;
}

// MinLookupId does not apply here: the id is given as such and not guessed from parts of an
// address. An empty id finds nothing, and the site's letter case does not matter.
std::optional<HistoryRecord> DownloadHistory::FindVideo(const QString &site, const QString &videoId) const
{
    const auto videos = m_byVideoId.constFind(videoId);
    if (videoId.isEmpty() || videos == m_byVideoId.cend())
        return std::nullopt;
    const HistoryRecord *latest = nullptr;
    for (int index : *videos) {
        const HistoryRecord &record = m_records.at(index);
        if (record.Site.compare(site, Qt::CaseInsensitive) == 0 && (!latest || latest->When <= record.When))
            latest = &record;
    }
    return latest ? std::optional<HistoryRecord>(*latest) : std::nullopt;
}

// Waits until other holders of the lock are done. The step must not call WithLock again, directly
// or through Append: flock ties the lock to one opening of the file, so a second opening would
// wait for the first for ever.
bool DownloadHistory::WithLock(const std::function<bool(QString &)> &step, QString &error) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    // A file of its own is locked, not the history, because Rewrite puts a new file in the
    // history's place: a lock on the old one would no longer keep out a writer that opens the new
    // one. It is left there afterwards. O_CLOEXEC matters too, as a child process that inherited
    // the descriptor would keep the lock held.
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        error = ErrnoWords(errno);
        return false;
    }
    int locked;
    do
        locked = ::flock(lock, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error = ErrnoWords(errno);
        ::close(lock);
        return false;
    }
    const bool done = step(error);
    ::close(lock);  // lets the lock go
    return done;
}

// The file is opened only once the lock is held, so that it is the one now under that name and not
// one another program has just replaced. Reading is asked for as well as appending, for the look
// at the last byte.
bool DownloadHistory::Append(const HistoryRecord &record, QString &error)
{
    return WithLock(
        [&](QString &why) {
            const int fd = ::open(QFile::encodeName(m_path).constData(),
                                  O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
            if (fd < 0) {
                why = ErrnoWords(errno);
                return false;
            }
            struct stat st {};
            QByteArray bytes;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                ::close(fd);
                why = QStringLiteral("not a plain file");
                return false;
            }
            // Nobody else wrote since this history last read or wrote the file.
            const bool unchanged = std::int64_t(st.st_size) == std::max<std::int64_t>(m_seen.Size, 0);
            if (st.st_size == 0) {
                bytes = HeaderLine();
            } else {
                // A line cut by a crash is ended first, so that it stays the
                // only one lost.
                char last = '\n';
                if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
                    bytes = "\n";
            }
            bytes += RecordLine(record);
            const int failed = WriteAll(fd, bytes);
            ::close(fd);
            if (failed != 0) {
                why = ErrnoWords(failed);
                return false;
            }
            // The file as this write leaves it is what this history holds: no
            // reason to read it again for the next look-up.
            if (unchanged)
                m_seen = StateNow();
            return true;
        },
        error);
}

// Has to be called with the lock held, as Forget does, or a line appended between reading and
// renaming would be lost. The temporary file lies in the same folder because rename replaces a
// file in one step only within one file system.
bool DownloadHistory::Rewrite(const QList<HistoryRecord> &records, QString &error)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.download-history-XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoWords(errno);
        return false;
    }
    QByteArray bytes = HeaderLine();
    for (const HistoryRecord &record : records)
        bytes += RecordLine(record);
    int failed = WriteAll(fd, bytes);
    // The content has to be on the disk before the name points to it; otherwise a crash soon after
    // the rename could leave an empty or partial history.
    if (failed == 0 && ::fsync(fd) != 0)
        failed = errno;
    ::close(fd);
    // Replaces the name itself: a link there would be replaced, never written through.
    if (failed == 0 && ::rename(temp.constData(), QFile::encodeName(m_path).constData()) != 0)
        failed = errno;
    if (failed != 0) {
        ::unlink(temp.constData());
        error = ErrnoWords(failed);
        return false;
    }
    return true;
}

// Memory comes first and the file second: the record can be found and RecordAdded is sent even if
// the write then fails. A record without a valid time gets the present one from Now.
void DownloadHistory::Record(HistoryRecord record)
{
    if (!record.When.isValid())
        record.When = Now();
    record.When = record.When.toUTC();
    m_records.append(record);
    IndexRecord(int(m_records.size() - 1));
    emit RecordAdded();
    if (m_readOnly) {
        emit WriteFailed(QStringLiteral("the file %1 could not be read or moved aside").arg(m_path));
        return;
    }
    QString error;
    if (!Append(record, error))
        emit WriteFailed(QStringLiteral("%1: %2").arg(m_path, error));
}

// Works on a fresh reading of the file and takes over the result only after Rewrite has succeeded,
// so a failure on the way leaves m_records untouched for the branch below. Ends with RecordsReset
// in both cases, since positions have changed.
void DownloadHistory::Forget(const QList<HistoryRecord> &records)
{
    if (records.isEmpty())
        return;
    const auto forgotten = [&](const HistoryRecord &record) { return records.contains(record); };
    QString error;
    const bool written = !m_readOnly && WithLock(
                                            [&](QString &why) {
                                                // What others added since stays.
                                                Reading reading = ReadFile();
                                                if (!reading.Problem.isEmpty()) {
                                                    why = reading.Problem;
                                                    return false;
                                                }
                                                reading.Records.removeIf(forgotten);
                                                if (!Rewrite(reading.Records, why))
                                                    return false;
                                                m_records = std::move(reading.Records);
                                                // Rewrite wrote only lines made from decoded
                                                // records, so the new file holds none that would be
                                                // passed over.
                                                m_passedOver = 0;
                                                m_seen = StateNow();
                                                return true;
                                            },
                                            error);
    // The records go from memory for this run although the file still has them. In read-only mode
    // WithLock was not called and error is empty, so a fixed text takes its place.
    if (!written) {
        m_records.removeIf(forgotten);
        emit WriteFailed(QStringLiteral("%1: %2").arg(m_path, m_readOnly ? QStringLiteral("not written") : error));
    }
    Index();
    emit RecordsReset();
}

// To be called when the file is complete and at its final place, because its size is read from the
// disk here. The path is made absolute since DecodeRecord refuses any other when the history is
// read again.
void RecordDownload(DownloadHistory &history, const TDownloadItem &item, const QString &title,
                    const QString &videoId)
{
    HistoryRecord record;
    // What was fetched: an address of a known site may come without its scheme.
    record.Url = WebAddressOf(item.Url);
    record.Site = item.SiteName;
    if (record.Site.isEmpty() && GetSiteId(item.Url) != NoSite)
        record.Site = GetSiteName(item.Url);
    record.VideoId = videoId;
    record.Name = item.Name;
    record.Title = title;
    record.File = QFileInfo(item.FilePath).absoluteFilePath();
    record.Size = QFileInfo(item.FilePath).size();
    history.Record(std::move(record));
}

}  // namespace kavio
