/*
 * Keeps the download list in a JSON file and brings it back. Going out, Take copies the live items
 * into plain StoredItem records, Encode turns those into bytes and WriteBytes puts them on disk.
 * Coming in, Load reads the file, Decode checks it field by field and MakeItem builds fresh items.
 * One damaged field refuses the whole list, and the file is then moved aside under another name.
 * Optional fields are written only where they differ from a default, and the reading side works
 * out the same default.
 */
#include "downloads/list_store.h"

#include "core/app_title.h"
#include "core/kavio_error.h"
#include "resolve/ytdlp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace kavio {

namespace {

constexpr QLatin1StringView kKind{"kavio-download-list"};

// Whole numbers come through JSON as doubles; exact up to 2^53, far beyond
// any file's size.
constexpr double kLargestCount = 9007199254740992.0;

// Ends the decoding of the whole list, not just of one row. The index counts from 0 and the
// message from 1, so index 0 is told as "item 1".
[[noreturn]] void Damaged(int index, const QString &what)
{
    throw KavioError(QStringLiteral("item %1: %2").arg(index + 1).arg(what));
}

QString TextField(const QJsonObject &object, QLatin1StringView name, int index, bool required)
{
    const QJsonValue value = object.value(name);
    // Only absence is forgiven in an optional field: one that is there with another type, null
    // included, is still damage.
    if (value.isUndefined() && !required)
        return {};
    if (!value.isString())
        Damaged(index, QStringLiteral("\"%1\" is not a text").arg(name));
    return value.toString();
}

std::int64_t NumberField(const QJsonObject &object, QLatin1StringView name, int index, double lowest, double highest)
{
    const QJsonValue value = object.value(name);
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    // The range is checked before the cast below, as converting a double that does not fit an
    // integer type is undefined. 3.0 passes; 3.5 fails because trunc gives 3.
    if (!value.isDouble() || std::trunc(number) != number || number < lowest || number > highest)
        Damaged(index, QStringLiteral("\"%1\" is not a whole number from %2 to %3")
                           .arg(name)
                           .arg(std::int64_t(lowest))
                           .arg(std::int64_t(highest)));
    return std::int64_t(number);
}

bool FlagField(const QJsonObject &object, QLatin1StringView name, int index)
{
    const QJsonValue value = object.value(name);
    if (!value.isBool())
        Damaged(index, QStringLiteral("\"%1\" is not true or false").arg(name));
    return value.toBool();
}

// What a row's absent "stopped" stands for.
bool StoppedByDefault(const StoredItem &item)
{
    // Started, not finished and without a failure: the row was cut short. EncodeItem leaves
    // "stopped" out when it equals this and DecodeItem fills it in from here, so a change of the
    // rule changes what files already written mean.
    return item.Started && !item.Downloaded && item.ResultCode == drNone;
}

// The order of reading matters: the defaults further down are worked out from Downloaded, Started,
// ResultCode and MayReplaceFile, which must have been read by then.
StoredItem DecodeItem(const QJsonValue &value, int index)
{
    if (!value.isObject())
        Damaged(index, QStringLiteral("not an object"));
    const QJsonObject o = value.toObject();
    StoredItem item;
    item.Name = TextField(o, QLatin1StringView("name"), index, true);
    item.Url = TextField(o, QLatin1StringView("url"), index, true);
    item.FilePath = TextField(o, QLatin1StringView("file"), index, true);
    // TextField lets an empty text pass, so the three fields a row cannot do without are checked
    // here.
    if (item.Name.isEmpty() || item.Url.isEmpty() || item.FilePath.isEmpty())
        Damaged(index, QStringLiteral("a name, an address and a file are needed"));
    // The range check comes before the narrowing cast; without it 257 would wrap to 1 and pass for
    // another kind.
    item.Format = std::uint8_t(NumberField(o, QLatin1StringView("format"), index, FormatFlv, FormatLast));
    item.ResultCode = DownloadResult(NumberField(o, QLatin1StringView("result"), index, drNone, drLastResult));
    item.TotalSize = NumberField(o, QLatin1StringView("total"), index, 0, kLargestCount);
    item.Received = NumberField(o, QLatin1StringView("received"), index, 0, kLargestCount);
    item.Downloaded = FlagField(o, QLatin1StringView("downloaded"), index);
    item.Started = FlagField(o, QLatin1StringView("started"), index);
    // A row that was started wrote its file, as far as a list from before
    // this field can tell.
    item.MayReplaceFile = o.contains(QLatin1StringView("mayReplaceFile"))
                              ? FlagField(o, QLatin1StringView("mayReplaceFile"), index)
                              : item.Started;
    // Without the field, a file counts as the row's own only when its download finished and the
    // row was allowed to replace what was there.
    item.OwnFile = o.contains(QLatin1StringView("ownFile")) ? FlagField(o, QLatin1StringView("ownFile"), index)
                                                             : item.Downloaded && item.MayReplaceFile;
    // Without the field, a started row that is not downloaded comes back stopped when its result
    // is drNone, and not stopped when its result is a failure.
    item.Stopped = o.contains(QLatin1StringView("stopped")) ? FlagField(o, QLatin1StringView("stopped"), index)
                                                             : StoppedByDefault(item);
    item.Cause = TextField(o, QLatin1StringView("cause"), index, false);
    if (o.contains(QLatin1StringView("status")))
        item.HttpStatus = int(NumberField(o, QLatin1StringView("status"), index, 100, 999));
    // A validator is worth nothing without the length it names.
    if (o.contains(QLatin1StringView("validator"))) {
        // toLatin1 undoes the fromLatin1 of EncodeItem: the byte 0xE9 is kept as the character
        // U+00E9 and comes back as that one byte.
        item.Validator = TextField(o, QLatin1StringView("validator"), index, true).toLatin1();
        // Required once a validator is there: a missing or zero length is damage, not a default.
        item.ValidatorTotal = NumberField(o, QLatin1StringView("validatorTotal"), index, 1, kLargestCount);
        // Nor a length without a validator: neither is kept then, as the
        // list is written.
        if (item.Validator.isEmpty())
            item.ValidatorTotal = 0;
    }
    if (o.contains(QLatin1StringView("takesTitle")))
        item.TakesTitle = FlagField(o, QLatin1StringView("takesTitle"), index);
    item.SiteName = TextField(o, QLatin1StringView("site"), index, false);
    if (o.contains(QLatin1StringView("queued")))
        item.Queued = FlagField(o, QLatin1StringView("queued"), index);
    // Absent means that no quality was chosen: EncodeItem leaves a negative one out, and the
    // member keeps its initial value here.
    if (o.contains(QLatin1StringView("quality")))
        item.ChosenQuality = int(NumberField(o, QLatin1StringView("quality"), index, 0, QualityCount - 1));
    item.ChosenFormat = TextField(o, QLatin1StringView("ytdlpFormat"), index, false);
    // The file can be edited by hand, so the text has to pass IsFormatSelector before a row gets
    // it; one that does not refuses the list.
    if (!item.ChosenFormat.isEmpty() && !IsFormatSelector(item.ChosenFormat))
        Damaged(index, QStringLiteral("\"ytdlpFormat\" is not a format yt-dlp takes"));
    return item;
}

// Writes the nine basic fields in any case and the rest by need. The conditions below must match
// the defaults in DecodeItem, or a row comes back changed after a restart. Counts go out as
// doubles, which is exact up to kLargestCount.
QJsonObject EncodeItem(const StoredItem &item)
{
    QJsonObject o{
        {QStringLiteral("name"), item.Name},
        {QStringLiteral("url"), item.Url},
        {QStringLiteral("file"), item.FilePath},
        {QStringLiteral("format"), int(item.Format)},
        {QStringLiteral("result"), int(item.ResultCode)},
        {QStringLiteral("total"), double(item.TotalSize)},
        {QStringLiteral("received"), double(item.Received)},
        {QStringLiteral("downloaded"), item.Downloaded},
        {QStringLiteral("started"), item.Started},
    };
    // Written only where it differs from what its absence stands for.
    if (item.MayReplaceFile != item.Started)
        o.insert(QStringLiteral("mayReplaceFile"), item.MayReplaceFile);
    if (item.OwnFile != (item.Downloaded && item.MayReplaceFile))
        o.insert(QStringLiteral("ownFile"), item.OwnFile);
    if (item.Stopped != StoppedByDefault(item))
        o.insert(QStringLiteral("stopped"), item.Stopped);
    if (!item.Cause.isEmpty())
        o.insert(QStringLiteral("cause"), item.Cause);
    if (item.HttpStatus != 0)
        o.insert(QStringLiteral("status"), item.HttpStatus);
    // Both or neither, as DecodeItem refuses a validator whose length is missing or below 1.
    if (!item.Validator.isEmpty() && item.ValidatorTotal > 0) {
        // Header bytes, kept one character each.
        o.insert(QStringLiteral("validator"), QString::fromLatin1(item.Validator));
        o.insert(QStringLiteral("validatorTotal"), double(item.ValidatorTotal));
    }
    if (item.TakesTitle)
        o.insert(QStringLiteral("takesTitle"), true);
    if (!item.SiteName.isEmpty())
        o.insert(QStringLiteral("site"), item.SiteName);
    if (item.Queued)
        o.insert(QStringLiteral("queued"), true);
    if (item.ChosenQuality >= 0)
        o.insert(QStringLiteral("quality"), item.ChosenQuality);
    if (!item.ChosenFormat.isEmpty())
        o.insert(QStringLiteral("ytdlpFormat"), item.ChosenFormat);
    return o;
}

}  // namespace

QString ListStore::DefaultPath()
{
    // Named by the maker and the program rather than through the
    // application's name, which is its title.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
           + QLatin1String(OrganisationName) + QLatin1Char('/') + QLatin1String(ProgramName)
           + QStringLiteral("/download-list.json");
}

// Copies the items in list order, so the result can go to another thread while the live items
// change.
StoredList ListStore::Take(const QList<DownloadItemPtr> &items)
{
    StoredList list;
    list.reserve(items.size());
    for (const DownloadItemPtr &item : items) {
        const VideoCounts counts = VideoCountsOf(*item);
        // The values are matched to StoredItem's members by position alone. Neighbouring flags put
        // in the wrong order would still compile, so a new member has to be placed here exactly
        // where it is declared. A row in transfer has Downloading without Queued and is stored as
        // stopped; a row with both is stored as queued.
        list.push_back({item->Name, item->Url, item->FilePath, item->Format.load(), item->ResultCode, counts.Total,
                        counts.Received, item->Downloaded.load(), item->Started, item->Cause, item->HttpStatus,
                        item->MayReplaceFile,
                        // A download still running is ending with the program;
                        // one still waiting for room waits again.
                        item->Stopped || (item->Downloading && !item->Queued), item->Validator,
                        item->ValidatorTotal, item->TakesTitle, item->SiteName, item->Downloading && item->Queued,
                        item->OwnFile, item->ChosenQuality, item->ChosenFormat});
    }
    return list;
}

// The same list gives the same bytes, since QJsonObject orders its keys by name. ListSaver relies
// on that to skip a write that would change nothing.
QByteArray ListStore::Encode(const StoredList &list)
{
    QJsonArray items;
    for (const StoredItem &item : list)
        items.append(EncodeItem(item));
    const QJsonObject root{
        {QStringLiteral("kind"), QString(kKind)},
        {QStringLiteral("version"), FormatVersion},
        {QStringLiteral("items"), items},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Checks from the outside in: JSON at all, then the kind, the version, the items array and last
// each item. The first check that fails throws with its reason, and no part of the list is
// returned.
StoredList ListStore::Decode(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull())
        throw KavioError(QStringLiteral("not a JSON document (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    const QJsonObject root = document.object();
    // object() of a document that holds an array is just an empty object, so isObject is asked as
    // well.
    if (!document.isObject() || root.value(QStringLiteral("kind")).toString() != kKind)
        throw KavioError(QStringLiteral("not a Kavio download list"));
    const QJsonValue version = root.value(QStringLiteral("version"));
    // A missing version, a text or a fraction such as 1.5 all become -1 and are refused like a
    // wrong number.
    if (version.toInt(-1) != FormatVersion)
        throw KavioError(QStringLiteral("a list of format version %1, this Kavio reads version %2")
                             .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("?"))
                             .arg(FormatVersion));
    const QJsonValue items = root.value(QStringLiteral("items"));
    if (!items.isArray())
        throw KavioError(QStringLiteral("no list of items"));
    StoredList list;
    const QJsonArray array = items.toArray();
    list.reserve(array.size());
    for (int i = 0; i < array.size(); ++i)
        list.push_back(DecodeItem(array.at(i), i));
    return list;
}

// Sets each stored field but not Downloading: a row that was waiting comes back with Queued alone
// and has yet to be started. A field added to StoredItem needs a line here as well as in Take,
// EncodeItem and DecodeItem, or it is lost on the way.
DownloadItemPtr ListStore::MakeItem(const StoredItem &stored)
{
    auto item = std::make_shared<TDownloadItem>();
    item->Name = stored.Name;
    item->Url = stored.Url;
    item->FilePath = stored.FilePath;
    item->Format = stored.Format;
    item->ResultCode = stored.ResultCode;
    item->TotalSize = stored.TotalSize;
    item->Received = stored.Received;
    item->Downloaded = stored.Downloaded;
    item->Started = stored.Started;
    item->MayReplaceFile = stored.MayReplaceFile;
    item->OwnFile = stored.OwnFile;
    item->Cause = stored.Cause;
    item->HttpStatus = stored.HttpStatus;
    item->Stopped = stored.Stopped;
    item->Validator = stored.Validator;
    item->ValidatorTotal = stored.ValidatorTotal;
    item->TakesTitle = stored.TakesTitle;
    item->SiteName = stored.SiteName;
    item->Queued = stored.Queued;
    item->ChosenQuality = stored.ChosenQuality;
    item->ChosenFormat = stored.ChosenFormat;
    return item;
}

// A missing file is no problem, just an empty list, as on a first start. Any KavioError on the
// way, from opening, reading or decoding, ends as Problem with no items, and is not passed on to
// the caller.
ListStore::Loaded ListStore::Load(const QDateTime &now) const
{
    Loaded loaded;
    QFile file(m_path);
    if (!file.exists())
        return loaded;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw KavioError(file.errorString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw KavioError(file.errorString());
        file.close();
        for (const StoredItem &stored : Decode(bytes))
            loaded.Items.append(MakeItem(stored));
        // The bytes as read, not encoded anew, and set only on success; a ListSaver given them can
        // tell whether its first list differs from the file.
        loaded.Bytes = bytes;
    } catch (const KavioError &e) {
        // Closed before the rename, because Windows does not rename a file that is held open.
        file.close();
        loaded.Items.clear();
        loaded.Problem = QString::fromStdString(e.what());
        // Moved away so that the next save does not write over a list that might still be
        // repaired. KeptAs stays empty when the move fails.
        loaded.KeptAs = MoveAside(now);
    }
    return loaded;
}

// Gives "download-list.json" the name "download-list-damaged-" with the time and ".json". If that
// is taken, "-2" goes before the suffix, then "-3" and so on until a name is free.
QString ListStore::MoveAside(const QDateTime &now) const
{
    const QFileInfo info(m_path);
    const QString stem = info.dir().filePath(info.completeBaseName() + QStringLiteral("-damaged-")
                                             + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
    const QString suffix = QLatin1Char('.') + info.suffix();
    QString aside = stem + suffix;
    // exists() follows a link and says no for one whose target is gone, so links are asked about
    // separately.
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QStringLiteral("-%1").arg(n) + suffix;
    // QFile::rename refuses to replace an existing file, so an entry that appears after the check
    // above is not lost.
    return QFile::rename(m_path, aside) ? aside : QString();
}

void ListStore::WriteBytes(const QByteArray &bytes) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // mkpath also succeeds when the folder is already there, so this does no harm on later saves.
    if (!QDir().mkpath(folder))
        throw KavioError(QStringLiteral("Cannot create the folder \"%1\".").arg(folder));
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a write that
    // fails halfway leaves the former list as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw KavioError(QStringLiteral("Cannot write \"%1\". %2").arg(m_path, file.errorString()));
    // After a short write, commit is not reached, and the temporary file is discarded when the
    // QSaveFile goes.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw KavioError(QStringLiteral("Cannot write \"%1\". %2").arg(m_path, file.errorString()));
}

}  // namespace kavio
