/*
 * Answers the remote's requests and tells its listeners what changed, on top of the download list,
 * the conversion queue, the settings and the history. Handle is the way in: it picks a handler by
 * path and method, and each handler answers with a status and a JSON object. In the other
 * direction the signals connected in Follow mostly just mark what changed, and a timer lets
 * TellChanges read the state of that moment and emit it as one message. Both directions build
 * their JSON with the same functions, so a client can begin with Everything and apply the changes
 * to it. Rows are named by ids, not by row numbers, because those shift when a row is removed;
 * m_ids and m_items map the two ways and must be changed together.
 */
#include "remote/remote_api.h"

#include "converter/conversion_queue.h"
#include "converter/output_kinds.h"
#include "core/download_result.h"
#include "core/kavio_error.h"
#include "downloads/download_control.h"
#include "downloads/download_list_model.h"
#include "downloads/item_files.h"
#include "downloads/new_items.h"
#include "history/download_history.h"
#include "session/download_session.h"
#include "settings/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QTimer>

#include <algorithm>

namespace kavio {

namespace {

using Answer = RemoteApi::Answer;

// The message is inserted after the members in more, so it wins over one already named "error"
// there. RowCommand uses more to send the ids of the rows it did not start.
Answer Error(int status, const QString &message, QJsonObject more = {})
{
    more.insert(QStringLiteral("error"), message);
    return {status, more};
}

// The words are what clients compare, so changing one breaks them. They are not all the
// enumerators' names: Resolving goes out as "parsing", Transferring as "downloading". With no
// default case a compiler can warn when a new state is left out.
QString StateName(ItemState state)
{
    switch (state) {
    case ItemState::Idle: return QStringLiteral("idle");
    case ItemState::Queued: return QStringLiteral("queued");
    case ItemState::Resolving: return QStringLiteral("parsing");
    case ItemState::Transferring: return QStringLiteral("downloading");
    case ItemState::Downloaded: return QStringLiteral("downloaded");
    case ItemState::Stopped: return QStringLiteral("stopped");
    case ItemState::Failed: return QStringLiteral("failed");
    }
    return {};
}

// As with StateName, the words belong to the protocol, and a state without a case would go out as
// an empty text.
QString ConversionStateName(ConversionQueue::EntryState state)
{
    switch (state) {
    case ConversionQueue::EntryState::Waiting: return QStringLiteral("waiting");
    case ConversionQueue::EntryState::Running: return QStringLiteral("running");
    case ConversionQueue::EntryState::Completed: return QStringLiteral("completed");
    case ConversionQueue::EntryState::Failed: return QStringLiteral("failed");
    case ConversionQueue::EntryState::Stopped: return QStringLiteral("stopped");
    }
    return {};
}

// A history record's id: the same record gives the same id in every run.
QString RecordId(const HistoryRecord &record)
{
    // The line breaks keep the fields apart: without them "ab" with "c" and "a" with "bc" would
    // give one key. The time goes in with milliseconds, so two downloads of one address to one
    // file within a second still differ.
    const QByteArray key = (record.Url + QLatin1Char('\n') + record.File + QLatin1Char('\n') +
                            record.When.toString(Qt::ISODateWithMs)).toUtf8();
    // 16 hex digits are the first 64 bits of the hash. Clients send this text back to
    // ForgetHistory, which computes it again to compare.
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

// The texts of a JSON array of strings; false when it is something else.
bool Texts(const QJsonValue &value, QStringList &texts)
{
    // Entries are appended as they are read, so after false the list may hold those before the bad
    // one, and callers must not use it. An empty array gives true; callers that need an entry
    // check for that themselves.
    if (!value.isArray())
        return false;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            return false;
        texts << entry.toString();
    }
    return true;
}

// The path must already be canonical; only the folder is resolved here. The slash makes whole
// folder names count: "/a/videos2/x.mp4" is not inside "/a/videos". A folder that does not exist
// resolves to an empty text, and without the first test every path starting with a slash would
// then count as inside.
bool Inside(const QString &path, const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && path.startsWith(canonical + QLatin1Char('/'));
}

}  // namespace

RemoteApi::RemoteApi(const RemoteHome &home, QObject *parent)
    : QObject(parent), m_home(home), m_tellTimer(new QTimer(this))
{
    // Single shot, so a list in which nothing happens sends nothing; MarkSoon starts it again for
    // the next change.
    m_tellTimer->setSingleShot(true);
    m_tellTimer->setInterval(ChangesIntervalMs);
    connect(m_tellTimer, &QTimer::timeout, this, &RemoteApi::TellChanges);
    Follow();
}

// The list and its session are still called here, so they must outlive this object.
RemoteApi::~RemoteApi()
{
    // Files whose rows were deleted with them while their downloads ran
    // go now: the session has ended those downloads by the time the remote
    // goes, or they go with their rows' ends.
    for (const DownloadItemPtr &item : std::as_const(m_deleteAfterEnd)) {
        if (!m_home.List->Session().HasJobOf(item.get()))
            DeleteFiles(FilesOfItem(*item));
    }
}

// Called once, by the constructor; a second call would connect every lambda again and do each
// thing twice. All connections have this object as their context, so they end with it.
void RemoteApi::Follow()
{
    DownloadSession &session = m_home.List->Session();
    connect(&session, &DownloadSession::ItemChanged, this, &RemoteApi::Mark);
    connect(&session, &DownloadSession::Progressed, this, [this](const TDownloadItem *item) { Mark(item); });
    connect(&session, &DownloadSession::RowsAdded, this, [this](int first, int last) {
        // The order counts as changed only while someone listens; a client that comes later gets
        // the rows in list order from Everything.
        m_orderChanged = m_listening;
        for (int row = first; row <= last; ++row)
            Mark(m_home.List->Item(row).get());
    });
    // The row is still in the list at this signal, so its item can be looked up one last time. All
    // that is keyed by the item's pointer must go now: a later item could be allocated at the same
    // address and would inherit the old id or the old wish to convert.
    connect(&session, &DownloadSession::RowAboutToBeRemoved, this, [this](int row) {
        const TDownloadItem *item = m_home.List->Item(row).get();
        m_changedRows.remove(item);
        m_convertTo.remove(item);
        m_orderChanged = m_listening;
        // Only a row that was ever given an id is told as removed, since no client can know the
        // others. The id is read through the iterator, so the erase comes last.
        if (const auto id = m_ids.constFind(item); id != m_ids.cend()) {
            if (m_listening)
                m_removedIds.append(*id);
            m_items.remove(*id);
            m_ids.erase(id);
        }
        MarkSoon();
    });
    // The files are deleted only when the item has no job left, as a job may still write them. The
    // pointer that take returns keeps the item alive until FilesOfItem has read it.
    connect(&session, &DownloadSession::JobGone, this, [this](const TDownloadItem *item) {
        if (!m_home.List->Session().HasJobOf(item) && m_deleteAfterEnd.contains(item))
            DeleteFiles(FilesOfItem(*m_deleteAfterEnd.take(item)));
    });
    // Carries out the "format" wish AddDownloads stored. The wish is erased once handed to the
    // queue, so downloading the same row again does not convert it a second time.
    connect(&session, &DownloadSession::Downloaded, this, [this](const DownloadItemPtr &item) {
        const auto kind = m_convertTo.constFind(item.get());
        if (kind == m_convertTo.cend() || !m_home.Conversions)
            return;
        m_home.Conversions->AddDownloaded(item->FilePath, *kind);
        m_convertTo.erase(kind);
    });
    // The flag is set even while nobody listens, though MarkSoon then starts no timer; the first
    // message after listening begins carries the limits in that case.
    connect(m_home.Options, &Settings::changed, this, [this] {
        m_limitsChanged = true;
        MarkSoon();
    });
    if (ConversionQueue *queue = m_home.Conversions) {
        // A local lambda, so the connections below that use it hold copies of it; a reference
        // would dangle once Follow returns.
        const auto changed = [this] {
            m_conversionsChanged = true;
            MarkSoon();
        };
        connect(queue, &ConversionQueue::Inserted, this, changed);
        connect(queue, &ConversionQueue::Removed, this, changed);
        connect(queue, &ConversionQueue::Moved, this, changed);
        connect(queue, &ConversionQueue::Reset, this, changed);
        connect(queue, &ConversionQueue::EntryChanged, this, changed);
        // Progress and pace are kept once for the whole queue, for the running entry. They are
        // reset here so that a new entry does not show the numbers of the one before it.
        connect(queue, &ConversionQueue::Started, this, [this, changed] {
            m_conversionProgress = 0;
            m_conversionPace.clear();
            changed();
        });
        connect(queue, &ConversionQueue::Progressed, this, [this, changed](int progress, const QString &pace) {
            m_conversionProgress = progress;
            m_conversionPace = pace;
            changed();
        });
    }
}

// Turning it off drops what was gathered but not yet told. A client that begins to listen
// therefore needs the full state first, and the changes after it.
void RemoteApi::SetListening(bool listening)
{
    m_listening = listening;
    if (!listening) {
        m_changedRows.clear();
        m_removedIds = {};
        m_conversionsChanged = m_limitsChanged = m_orderChanged = false;
    }
}

// Only the pointer is kept, not the row's values. A row marked twenty times within one interval is
// sent once, with its values at the time of telling.
void RemoteApi::Mark(const TDownloadItem *item)
{
    if (!m_listening)
        return;
    m_changedRows.insert(item);
    MarkSoon();
}

void RemoteApi::MarkSoon()
{
    // Started by the first change and never pushed back: a change waits at
    // most one interval, however many follow it.
    if (m_listening && !m_tellTimer->isActive())
        m_tellTimer->start();
}

// "downloads", "removed", "order" and "running" are in each message, the first three possibly
// empty; "conversions" and "limits" come only when they changed. An empty "order" means that no
// rows came or went, or that the list is now empty.
void RemoteApi::TellChanges()
{
    QJsonObject changes{{QStringLiteral("type"), QStringLiteral("changes")}};
    QJsonArray rows;
    // In list order, as a client shows them.
    const QList<DownloadItemPtr> &items = m_home.List->Items();
    if (!m_changedRows.isEmpty()) {
        for (const DownloadItemPtr &item : items) {
            if (m_changedRows.contains(item.get()))
                rows.append(RowJson(*item));
        }
    }
    changes.insert(QStringLiteral("downloads"), rows);
    changes.insert(QStringLiteral("removed"), m_removedIds);
    // The whole order only when rows came or went, not with every progress.
    QJsonArray order;
    // The exchange reads the flag and resets it in one step, so the order is sent once for each
    // time it was marked.
    if (std::exchange(m_orderChanged, false)) {
        for (const DownloadItemPtr &item : items)
            order.append(IdOf(item.get()));
    }
    changes.insert(QStringLiteral("order"), order);
    changes.insert(QStringLiteral("running"), Running());
    if (std::exchange(m_conversionsChanged, false))
        changes.insert(QStringLiteral("conversions"), Conversions());
    if (std::exchange(m_limitsChanged, false))
        changes.insert(QStringLiteral("limits"), Limits());
    // Cleared before the signal goes out: what a receiver causes to be marked while it handles the
    // message stays for the next one.
    m_changedRows.clear();
    m_removedIds = {};
    emit Changes(changes);
}

// Gives an item its id the first time it is asked for. Ids count up and are not used again in the
// life of this object, so a client holding the id of a removed row cannot hit another row. The
// item must be in the list, since its entries are dropped only by the handler of the row's
// removal.
qint64 RemoteApi::IdOf(const TDownloadItem *item)
{
    auto id = m_ids.find(item);
    if (id == m_ids.end()) {
        id = m_ids.insert(item, m_nextId++);
        m_items.insert(*id, item);
    }
    return *id;
}

// Gives -1 for an id that was never given out or whose row is gone. The row number holds only
// until the list next changes, so use it at once.
int RemoteApi::RowOfId(qint64 id) const
{
    const TDownloadItem *item = m_items.value(id);
    return item ? m_home.List->IndexOf(item) : -1;
}

// Not const, because IdOf may give the row its id here. The byte counts go out as doubles, JSON's
// numbers, which are exact up to 2^53. Of the file only the name is sent, not its folder.
QJsonObject RemoteApi::RowJson(const TDownloadItem &item)
{
    const ItemState state = StateOf(item);
    const VideoCounts counts = VideoCountsOf(item);
    QJsonObject row{
        {QStringLiteral("id"), IdOf(&item)},
        {QStringLiteral("name"), item.Name},
        {QStringLiteral("address"), item.Url},
        {QStringLiteral("state"), StateName(state)},
        {QStringLiteral("received"), double(counts.Received)},
        {QStringLiteral("total"), double(counts.Total)},
        {QStringLiteral("file"), QFileInfo(item.FilePath).fileName()},
        {QStringLiteral("pace"), m_home.List->RateText(&item)},
    };
    // A finished row is 1.0 whatever its counts say. Otherwise 30 of 120 bytes gives 0.25, and 130
    // of 120 is held at 1.0. Null means the total is not known, which a client can tell from a
    // true 0.
    if (state == ItemState::Downloaded)
        row.insert(QStringLiteral("progress"), 1.0);
    else if (counts.Total > 0)
        row.insert(QStringLiteral("progress"), std::min(1.0, double(counts.Received) / double(counts.Total)));
    else
        row.insert(QStringLiteral("progress"), QJsonValue::Null);
    if (state == ItemState::Failed)
        row.insert(QStringLiteral("cause"), FailureLine(item.ResultCode, item.HttpStatus, item.Cause));
    // Sent only when true; a client takes a missing "resuming" as false.
    if (item.Resuming)
        row.insert(QStringLiteral("resuming"), true);
    return row;
}

QJsonArray RemoteApi::Rows()
{
    QJsonArray rows;
    for (const DownloadItemPtr &item : m_home.List->Items())
        rows.append(RowJson(*item));
    return rows;
}

// A null speed means there is no figure at the moment, which is not the same as a speed of 0.
QJsonObject RemoteApi::Running() const
{
    const DownloadListModel::Running running = m_home.List->RunningDownloads();
    QJsonObject object{{QStringLiteral("count"), running.Count}, {QStringLiteral("queued"), running.Queued}};
    object.insert(QStringLiteral("bytesPerSecond"),
                  running.BytesPerSecond ? QJsonValue(*running.BytesPerSecond) : QJsonValue(QJsonValue::Null));
    return object;
}

// The names are those SetLimits accepts, so a client can change a value in this object and send it
// back.
QJsonObject RemoteApi::Limits() const
{
    const SettingValues &values = m_home.Options->Values();
    return {{QStringLiteral("maxRunning"), values.MaxRunningDownloads},
            {QStringLiteral("limitSpeed"), values.LimitSpeed},
            {QStringLiteral("speedLimitKBps"), values.SpeedLimitKBps},
            {QStringLiteral("connectionsPerDownload"), values.ConnectionsPerDownload}};
}

// "row" is the place in the queue at this moment and shifts when entries move or go, which is why
// a change sends the whole queue again. Without a queue the array is empty.
QJsonArray RemoteApi::Conversions() const
{
    QJsonArray entries;
    if (!m_home.Conversions)
        return entries;
    const QList<ConversionQueue::Entry> &queue = m_home.Conversions->Entries();
    for (int row = 0; row < queue.size(); ++row) {
        const ConversionQueue::Entry &entry = queue.at(row);
        // m_conversionProgress counts in thousandths, so 425 goes out as 0.425. It belongs to the
        // running entry alone; the others say 0.0, completed ones too, and their state tells the
        // rest.
        const bool running = entry.State == ConversionQueue::EntryState::Running;
        QJsonObject object{{QStringLiteral("row"), row},
                           {QStringLiteral("input"), QFileInfo(entry.Request.Input).fileName()},
                           {QStringLiteral("output"), QFileInfo(entry.Request.Output).fileName()},
                           {QStringLiteral("kind"), QString::fromLatin1(KindShortName(entry.Request.Kind))},
                           {QStringLiteral("state"), ConversionStateName(entry.State)},
                           {QStringLiteral("progress"), running ? m_conversionProgress / 1000.0 : 0.0}};
        if (running)
            object.insert(QStringLiteral("pace"), m_conversionPace);
        if (!entry.Cause.isEmpty())
            object.insert(QStringLiteral("cause"), entry.Cause.join(QStringLiteral(" | ")));
        entries.append(object);
    }
    return entries;
}

// A record is kept when each word of the search is found somewhere in its fields, in any case and
// any order: "cat example" finds a record named "Cat.mp4" from the site "example.com". An empty
// search has no words, so every record passes.
QJsonArray RemoteApi::HistoryRecords(const QString &search) const
{
    QJsonArray records;
    if (!m_home.History)
        return records;
    m_home.History->Refresh();
    const QStringList words = search.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QList<HistoryRecord> &all = m_home.History->Records();
    // Newest first, as the History window shows them.
    for (auto record = all.crbegin(); record != all.crend(); ++record) {
        // The line breaks keep a word from matching across the end of one field and the start of
        // the next.
        const QString text = record->Name + QLatin1Char('\n') + record->Title + QLatin1Char('\n') + record->Site +
                             QLatin1Char('\n') + record->File + QLatin1Char('\n') + record->Url;
        if (!std::all_of(words.cbegin(), words.cend(),
                         [&](const QString &word) { return text.contains(word, Qt::CaseInsensitive); }))
            continue;
        records.append(QJsonObject{{QStringLiteral("id"), RecordId(*record)},
                                   {QStringLiteral("address"), record->Url},
                                   {QStringLiteral("site"), record->Site},
                                   {QStringLiteral("name"), record->Name},
                                   {QStringLiteral("title"), record->Title},
                                   {QStringLiteral("file"), record->File},
                                   {QStringLiteral("size"), double(record->Size)},
                                   {QStringLiteral("when"), record->When.toString(Qt::ISODate)}});
    }
    return records;
}

// The full state that the messages of TellChanges build on; it also gives an id to each row that
// had none.
QJsonObject RemoteApi::Everything()
{
    return {{QStringLiteral("downloads"), Rows()},
            {QStringLiteral("running"), Running()},
            {QStringLiteral("limits"), Limits()},
            {QStringLiteral("conversions"), Conversions()}};
}

// A known path with a wrong method falls out of the chain to the 405. Where the method is part of
// the branch's own condition, a wrong one matches no branch and ends in the 404: DELETE on
// "/limits" gives 405, GET on "/history/forget" gives 404.
Answer RemoteApi::Handle(const QByteArray &method, const QString &path, const QUrlQuery &query,
                         const QJsonObject &body)
{
    const bool get = method == "GET";
    const bool post = method == "POST";
    try {
        if (path == QLatin1String("/downloads")) {
            if (get)
                return {200, Everything()};
            if (post)
                return AddDownloads(body);
        } else if (path.startsWith(QLatin1String("/downloads/")) && post) {
            // sizeof counts the closing zero of the literal, hence the minus one: 11 characters
            // are cut, and "/downloads/stop" leaves "stop".
            return RowCommand(path.mid(int(sizeof "/downloads/") - 1), body);
        } else if (path == QLatin1String("/limits")) {
            if (get)
                return {200, Limits()};
            if (method == "PUT" || post)
                return SetLimits(body);
        } else if (path == QLatin1String("/conversions")) {
            if (get)
                return {200, {{QStringLiteral("conversions"), Conversions()}}};
            if (post)
                return AddConversion(body);
        } else if (path == QLatin1String("/conversions/stop") && post) {
            // With no queue, or nothing to stop, the answer is still 200.
            if (m_home.Conversions)
                m_home.Conversions->StopCurrent();
            return {200, {}};
        } else if (path == QLatin1String("/history")) {
            if (get)
                return {200, {{QStringLiteral("records"),
                               HistoryRecords(query.queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded))}}};
        } else if (path == QLatin1String("/history/forget") && post) {
            return ForgetHistory(body);
        } else {
            return Error(404, QStringLiteral("no such thing in the API"));
        }
        return Error(405, QStringLiteral("not a method of this address"));
    } catch (const KavioError &error) {
        // A KavioError from any handler becomes an answer here; other exceptions pass through.
        // What the handler did before the throw is not undone.
        return Error(409, QString::fromStdString(error.what()));
    }
}

// The request's form is checked in full before the list is touched, so a 400 means nothing was
// added. After that the answer is 200 even if every address was skipped, and "skipped" tells why.
Answer RemoteApi::AddDownloads(const QJsonObject &body)
{
    QStringList addresses;
    if (!Texts(body.value(QStringLiteral("addresses")), addresses) || addresses.isEmpty())
        return Error(400, QStringLiteral("\"addresses\" must be a list of addresses"));
    const QString name = body.value(QStringLiteral("name")).toString().trimmed();
    // -1 stands for no conversion. A "format" of null counts as not given.
    int kind = -1;
    if (const QJsonValue format = body.value(QStringLiteral("format")); !format.isUndefined() && !format.isNull()) {
        kind = KindOfShortName(format.toString());
        if (kind < 0)
            return Error(400, QStringLiteral("\"format\" must be one of: ") + KindShortNames());
    }
    if (!name.isEmpty() && (addresses.size() != 1 || !IsValidFileName(name)))
        return Error(400, QStringLiteral("a name is for one address, and may not hold \" * / : < > ? \\ |"));

    const QString folder = m_home.Options->Values().DownloadsFolder;
    QJsonArray skipped;
    QSet<QString> keptOut;
    // "again": true leaves out the look into the history. Otherwise the addresses found there are
    // reported one by one and put in keptOut, in the form ListLineAddress gives them, the same
    // form the named case below compares with.
    if (m_home.History && !body.value(QStringLiteral("again")).toBool()) {
        m_home.History->Refresh();
        for (const QString &line : addresses) {
            const QString address = ListLineAddress(line);
            if (const std::optional<HistoryRecord> record = m_home.History->Find(address)) {
                keptOut.insert(address);
                skipped.append(QJsonObject{{QStringLiteral("address"), address},
                                           {QStringLiteral("why"), QStringLiteral("downloaded before")},
                                           {QStringLiteral("file"), record->File}});
            }
        }
    }
    // New rows go to the end, so the rows from this number on are the added ones: with 5 rows
    // before and 2 added, rows 5 and 6.
    const int first = m_home.List->Count();
    if (!name.isEmpty()) {
        const QString address = ListLineAddress(addresses.first());
        // The index covers the list's items and also the files already in the folder, so a given
        // name is tested against both.
        ListIndex index(m_home.List->Items());
        index.AddFilesOf(folder);
        if (!IsListAddress(address))
            skipped.append(QJsonObject{{QStringLiteral("address"), address}, {QStringLiteral("why"), QStringLiteral("not a web address")}});
        else if (index.Contains(name, address))
            skipped.append(QJsonObject{{QStringLiteral("address"), address}, {QStringLiteral("why"), QStringLiteral("its name or address is in the list")}});
        else if (!keptOut.contains(address))
            m_home.List->AddItem(MakeNewItem(name, address, folder));
    } else {
        // Here the skipped lines are told only as a sum: 2 already in the list and 1 that is no
        // web address give one entry with the count 3.
        ListLoader loader(*m_home.List, addresses, folder, keptOut);
        loader.AddAll();
        const ListLoadCounts &counts = loader.Counts();
        if (counts.AlreadyInList + counts.NotWeb + counts.NoFreeName > 0)
            skipped.append(QJsonObject{{QStringLiteral("why"), QStringLiteral("in the list, not a web address, or no name left")},
                                       {QStringLiteral("count"), counts.AlreadyInList + counts.NotWeb + counts.NoFreeName}});
    }
    QList<int> rows;
    QJsonArray added;
    for (int row = first; row < m_home.List->Count(); ++row) {
        rows << row;
        added.append(IdOf(m_home.List->Item(row).get()));
        // The wish is stored before the rows are started below, so it is in place whenever the
        // Downloaded signal comes.
        if (kind >= 0)
            m_convertTo.insert(m_home.List->Item(row).get(), kind);
    }
    // Rows start unless "start" is false; a missing value or one that is no boolean counts as
    // true.
    if (!rows.isEmpty() && body.value(QStringLiteral("start")).toBool(true))
        m_home.List->Session().StartRows(rows);
    return {200, {{QStringLiteral("added"), added}, {QStringLiteral("skipped"), skipped}}};
}

// All or nothing: one id without a row refuses the whole request, so no command acts on part of
// its rows because of a bad id. refusal is set only when the result is false.
bool RemoteApi::RowsOf(const QJsonObject &body, QList<int> &rows, Answer &refusal) const
{
    const QJsonValue ids = body.value(QStringLiteral("ids"));
    if (!ids.isArray() || ids.toArray().isEmpty()) {
        refusal = Error(400, QStringLiteral("\"ids\" must be a list of row ids"));
        return false;
    }
    for (const QJsonValue &id : ids.toArray()) {
        const int row = id.isDouble() ? RowOfId(qint64(id.toDouble())) : -1;
        if (row < 0) {
            refusal = Error(404, QStringLiteral("no row has the id %1").arg(id.toVariant().toString()));
            return false;
        }
        rows << row;
    }
    // unique drops only equal neighbours, so the sort must come first: rows 4, 2, 4 become 2, 4,
    // and no row gets a command twice.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return true;
}

Answer RemoteApi::RowCommand(const QString &command, const QJsonObject &body)
{
    // A command named here needs its own branch below: whatever reaches the end of the method is
    // treated as "delete".
    static const QStringList commands{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("retry"),
                                      QStringLiteral("delete")};
    if (!commands.contains(command))
        return Error(404, QStringLiteral("no such thing in the API"));
    QList<int> rows;
    Answer refusal;
    if (!RowsOf(body, rows, refusal))
        return refusal;
    DownloadSession &session = m_home.List->Session();
    if (command == QLatin1String("start")) {
        QList<int> starts;
        QJsonArray inTheWay;
        const bool replace = body.value(QStringLiteral("replace")).toBool();
        // Rows already downloading are passed over. A row with a file in the way does not hold up
        // the others: of rows 1, 2 and 3 with a file in the way of 2, rows 1 and 3 start and the
        // answer is a 409 that names the id of 2. So a 409 does not mean that nothing started.
        for (int row : rows) {
            const DownloadItemPtr &item = m_home.List->Item(row);
            if (item->Downloading)
                continue;
            // As the window asks before it replaces a file Kavio did not write.
            if (FileInTheWay(*item) && !replace) {
                inTheWay.append(IdOf(item.get()));
                continue;
            }
            if (replace)
                item->MayReplaceFile = true;
            starts << row;
        }
        if (!starts.isEmpty())
            session.StartRows(starts);
        if (!inTheWay.isEmpty())
            return Error(409, QStringLiteral("a file Kavio did not write is in the way; start with \"replace\": true "
                                             "to replace it"),
                         {{QStringLiteral("inTheWay"), inTheWay}});
        return {200, {}};
    }
    if (command == QLatin1String("stop")) {
        for (int row : rows) {
            const DownloadItemPtr &item = m_home.List->Item(row);
            if (!item->Downloading)
                continue;
            // As the window's stop: set first, for the stop tells the list.
            item->Stopped = true;
            session.Stop(item);
        }
        return {200, {}};
    }
    if (command == QLatin1String("retry")) {
        session.Retry(rows);
        return {200, {}};
    }
    // The items are taken before the rows are deleted: afterwards the row numbers would point at
    // other rows or none, and the items are still needed to find their files.
    QList<DownloadItemPtr> items;
    for (int row : rows)
        items << m_home.List->Item(row);
    session.Delete(rows);
    QStringList failures;
    if (body.value(QStringLiteral("files")).toBool())
        DeleteFilesOf(items, failures);
    // The rows are already gone when this is answered; only the named files remain.
    if (!failures.isEmpty())
        return Error(500, QStringLiteral("these files could not be deleted: ") + failures.join(QStringLiteral("; ")));
    return {200, {}};
}

// Comes after the session has deleted the rows. An item whose job still runs is put in
// m_deleteAfterEnd, which keeps it alive until JobGone or the destructor takes up its files.
// Failures of those later deletions are not in failures, as the request has been answered by then.
void RemoteApi::DeleteFilesOf(const QList<DownloadItemPtr> &items, QStringList &failures)
{
    QStringList now;
    for (const DownloadItemPtr &item : items) {
        // A download on its way out may still make a file: its files are
        // taken once it has ended.
        if (m_home.List->Session().HasJobOf(item.get()))
            m_deleteAfterEnd.insert(item.get(), item);
        else
            now += FilesOfItem(*item);
    }
    failures = DeleteFiles(now);
}

// Works on a copy of the settings and stores it only after every value has passed, so one bad
// value leaves all limits as they were. keys gathers what the body named, and only that is stored.
Answer RemoteApi::SetLimits(const QJsonObject &body)
{
    SettingValues values = m_home.Options->Values();
    Settings::Keys keys;
    // One entry for each whole-number limit. The member pointer lets a single loop check and write
    // them all; low and high are both allowed values.
    struct Number {
        const char *name;
        int SettingValues::*member;
        Settings::Key key;
        int low, high;
    };
    static const Number numbers[] = {
        {"maxRunning", &SettingValues::MaxRunningDownloads, Settings::MaxRunningDownloads, 0,
         MaxRunningDownloadsHighest},
        {"speedLimitKBps", &SettingValues::SpeedLimitKBps, Settings::SpeedLimitKBps, 1, SpeedLimitKBpsHighest},
        {"connectionsPerDownload", &SettingValues::ConnectionsPerDownload, Settings::ConnectionsPerDownload, 1,
         ConnectionsPerDownloadHighest},
    };
    for (const Number &number : numbers) {
        const QJsonValue value = body.value(QLatin1String(number.name));
        if (value.isUndefined())
            continue;
        // A value that is no number fails isDouble. A fraction does not survive the trip through
        // qint64: 2.5 becomes 2, differs and is refused. The range is checked before the value is
        // cast to int, so it fits.
        const double given = value.toDouble(-1);
        if (!value.isDouble() || given != double(qint64(given)) || given < number.low || given > number.high)
            return Error(400, QStringLiteral("\"%1\" must be a whole number of %2 to %3")
                                  .arg(QLatin1String(number.name)).arg(number.low).arg(number.high));
        values.*number.member = int(given);
        keys |= number.key;
    }
    // Only a JSON true or false will do; 1 or "true" is refused.
    if (const QJsonValue limit = body.value(QStringLiteral("limitSpeed")); !limit.isUndefined()) {
        if (!limit.isBool())
            return Error(400, QStringLiteral("\"limitSpeed\" must be true or false"));
        values.LimitSpeed = limit.toBool();
        keys |= Settings::LimitSpeed;
    }
    // Stored as Options' OK stores them: the window's Options show them, and
    // the session follows the settings.
    if (keys)
        m_home.Options->StoreSome(values, keys);
    // Read anew from the settings, so the client sees the values now in force, also when its body
    // named none.
    return {200, Limits()};
}

// Gives the canonical path of a file that lies in the downloads or the converter folder, and an
// empty text for anything else. Comparing canonical paths settles ".." and symbolic links first: a
// link inside the folder that leads outside is refused. A relative path is refused because it
// would depend on the working directory.
QString RemoteApi::FileInsideFolders(const QString &path) const
{
    const QFileInfo file(path);
    if (!file.isAbsolute())
        return {};
    const QString canonical = file.canonicalFilePath();
    // The canonical path of a file that does not exist is empty; a folder is refused by isFile.
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return {};
    const SettingValues &values = m_home.Options->Values();
    return Inside(canonical, values.DownloadsFolder) || Inside(canonical, values.ConverterFolder) ? canonical
                                                                                                  : QString();
}

Answer RemoteApi::AddConversion(const QJsonObject &body)
{
    if (!m_home.Conversions)
        return Error(404, QStringLiteral("this Kavio converts nothing"));
    const int kind = KindOfShortName(body.value(QStringLiteral("kind")).toString());
    if (kind < 0)
        return Error(400, QStringLiteral("\"kind\" must be one of: ") + KindShortNames());
    QString input;
    // "download" goes before "file" when both are given. A null counts as given and is no number,
    // so it ends in the 404.
    if (const QJsonValue id = body.value(QStringLiteral("download")); !id.isUndefined()) {
        const int row = id.isDouble() ? RowOfId(qint64(id.toDouble())) : -1;
        if (row < 0)
            return Error(404, QStringLiteral("no row has the id %1").arg(id.toVariant().toString()));
        const DownloadItemPtr &item = m_home.List->Item(row);
        if (!item->Downloaded)
            return Error(409, QStringLiteral("the row is not downloaded"));
        // A row's own file passes the same test, so one that was saved to a folder that is no
        // longer set in the settings is answered with 403.
        input = FileInsideFolders(item->FilePath);
    } else if (const QJsonValue file = body.value(QStringLiteral("file")); file.isString()) {
        input = FileInsideFolders(file.toString());
    } else {
        return Error(400, QStringLiteral("name a downloaded row (\"download\") or a file (\"file\")"));
    }
    if (input.isEmpty())
        return Error(403, QStringLiteral("only a file in the downloads or the converted-video folder is converted"));
    QString why;
    // Without a default case a compiler can warn of a new result; both refusals leave the switch
    // and answer with the reason the queue wrote into why.
    switch (m_home.Conversions->AddDownloaded(input, kind, &why)) {
    case ConversionQueue::Added::Queued: return {200, {{QStringLiteral("conversions"), Conversions()}}};
    case ConversionQueue::Added::NoFreeName:
    case ConversionQueue::Added::Refused: break;
    }
    return Error(409, why);
}

// The ids are not stored anywhere: each record's id is computed again and looked for among those
// sent. The refresh before it lets records added since the last read be found.
Answer RemoteApi::ForgetHistory(const QJsonObject &body)
{
    QStringList ids;
    if (!m_home.History || !Texts(body.value(QStringLiteral("ids")), ids) || ids.isEmpty())
        return Error(400, QStringLiteral("\"ids\" must be a list of record ids"));
    m_home.History->Refresh();
    QList<HistoryRecord> forget;
    for (const HistoryRecord &record : m_home.History->Records()) {
        if (ids.contains(RecordId(record)))
            forget << record;
    }
    // Nothing is forgotten unless as many records were found as ids were sent.
    if (forget.size() != ids.size())
        return Error(404, QStringLiteral("no record has some of the ids"));
    m_home.History->Forget(forget);
    return {200, {}};
}

}  // namespace kavio
