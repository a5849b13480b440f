/*
 * Runs a list of conversions one after another through a single ConversionJob, and keeps the list
 * in a JSON file so that a later run can take it up again. StartNext is the hub: Add, StartHeld,
 * Load and the end of a job lead to it, and it picks the first waiting entry that is not held.
 * While a job runs, a timer and, where there is one, a notifier on the job's end both call Follow,
 * which polls the job and hands its end to Finish, which saves and calls StartNext again. The
 * running entry is found by its state and not by a remembered row, so rows may move or go while a
 * job runs. A job left by an earlier run is no child of this one, so it is judged by the
 * workspace's marker, end note and log.
 */
#include "converter/conversion_queue.h"

#include "converter/conversion_script.h"
#include "converter/converter_report.h"
#include "converter/output_kinds.h"
#include "core/paths.h"
#include "core/workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace kavio {

namespace {

// Save writes this and the version into the root object, and Load takes a file without exactly
// these two for damaged.
constexpr const char *kKind = "kavio-conversion-queue";
constexpr int kVersion = 1;
// The running job is looked at this often: the converter reports twice a
// second, the output grows all the time.
constexpr int kFollowMs = 100;
// A queue of thousands of conversions is still far below this.
constexpr qint64 kMaxFileSize = 16 << 20;

// Indexed by the number of the EntryState, so the order must follow the enum's. The words are also
// what the kept file holds: with one renamed, Load would take files that use the old word for
// damaged.
const char *const kStateNames[] = {"waiting", "running", "completed", "failed", "stopped"};

QString StateName(ConversionQueue::EntryState state)
{
    return QString::fromLatin1(kStateNames[int(state)]);
}

// The reverse of StateName; an unknown name gives nullopt, which makes Load give up the whole
// file.
std::optional<ConversionQueue::EntryState> StateNamed(const QString &name)
{
    for (int state = 0; state < int(std::size(kStateNames)); ++state) {
        if (name == QLatin1String(kStateNames[state]))
            return ConversionQueue::EntryState(state);
    }
    return std::nullopt;
}

// Why a kept conversion is none a user could have asked for: the kept file
// is data, and a crafted one must not make the converter read a device or
// write into Kavio's own files.
QString NotChosenByAUser(const ConversionJob::Request &request)
{
    // Absolute, already in its cleaned form (so without ".." or doubled slashes) and free of
    // control characters.
    const auto sound = [](const QString &path) {
        return QDir::isAbsolutePath(path) && QDir::cleanPath(path) == path
               && std::none_of(path.begin(), path.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    };
    // As named and with links resolved, where the folders are there.
    const auto forms = [](const QString &path) {
        // The slash at the end makes the prefix test below compare whole folder names:
        // "/a/kavio-old/" does not start with "/a/kavio/", while "/a/kavio/sub/" does.
        QStringList names{QDir::cleanPath(path) + QLatin1Char('/')};
        if (const QString real = QFileInfo(path).canonicalFilePath(); !real.isEmpty())
            names << real + QLatin1Char('/');
        return names;
    };
    // Compares the folder that holds the file, so a path is caught both as written and when a
    // linked folder leads into one of Kavio's own.
    const auto insideOwn = [&forms](const QString &path) {
        const QString folder = QFileInfo(path).absolutePath();
        for (const QString &own : {DataFolder(), GetTempDir()}) {
            for (const QString &ownForm : forms(own)) {
                for (const QString &form : forms(folder)) {
                    if (form.startsWith(ownForm))
                        return true;
                }
            }
        }
        return false;
    };
    const QString text = QStringLiteral("Not run: the kept queue names a file no one chose for a conversion (%1).");
    if (!sound(request.Input) || !sound(request.Output))
        return text.arg(QStringLiteral("a path that is not whole"));
    if (!QFileInfo(request.Input).isFile())
        return text.arg(QStringLiteral("an input that is no plain file"));
    if (insideOwn(request.Input) || insideOwn(request.Output))
        return text.arg(QStringLiteral("a file of Kavio's own"));
    return {};
}

// At most the last length bytes, which may begin in the middle of a line; empty when the file
// cannot be opened.
QByteArray ReadTail(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > length)
        file.seek(file.size() - length);
    return file.read(length);
}

}  // namespace

// The timer is only set up here. StartNext starts it when there is a job to follow or to wait for,
// and stops it when nothing is left to start.
ConversionQueue::ConversionQueue(QString file, const Clock &clock, QObject *parent)
    : QObject(parent), m_file(std::move(file)), m_job(clock)
{
    m_follow = new QTimer(this);
    m_follow->setObjectName(QStringLiteral("tmrFollow"));
    m_follow->setInterval(kFollowMs);
    connect(m_follow, &QTimer::timeout, this, &ConversionQueue::Follow);
}

// A running job is left running: it outlives Kavio, and the kept queue
// says so.
ConversionQueue::~ConversionQueue() = default;

QString ConversionQueue::DefaultFile()
{
    return DataFolder() + QStringLiteral("conversion-queue.json");
}

// Returns an empty string when there is nothing to load or all went well, otherwise the message to
// show. Entries are gathered in a local list first, so one bad entry rejects the whole file and
// leaves m_entries as it was.
QString ConversionQueue::Load()
{
    QFile file(m_file);
    if (m_file.isEmpty() || !file.exists())
        return {};
    QList<Entry> entries;
    // The size is looked at first, so a file over the limit is never read into memory; it then
    // counts as unreadable and is moved aside.
    bool readable = file.size() <= kMaxFileSize && file.open(QIODevice::ReadOnly);
    const QJsonObject root = readable ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    file.close();
    readable = readable && root.value(QStringLiteral("kind")).toString() == QLatin1String(kKind)
               && root.value(QStringLiteral("version")).toInt() == kVersion
               && root.value(QStringLiteral("conversions")).isArray();
    for (const QJsonValue &value : root.value(QStringLiteral("conversions")).toArray()) {
        const QJsonObject item = value.toObject();
        Entry entry;
        entry.Request.Input = item.value(QStringLiteral("input")).toString();
        entry.Request.Output = item.value(QStringLiteral("output")).toString();
        // A missing or non-numeric kind becomes -1, which the range check below rejects; a default
        // of 0 would pass it as a real kind.
        entry.Request.Kind = item.value(QStringLiteral("kind")).toInt(-1);
        entry.Request.SameQuality = item.value(QStringLiteral("sameQuality")).toBool();
        entry.Request.ReplaceOutput = item.value(QStringLiteral("replaceOutput")).toBool();
        const std::optional<EntryState> state = StateNamed(item.value(QStringLiteral("state")).toString());
        for (const QJsonValue &line : item.value(QStringLiteral("cause")).toArray())
            entry.Cause << line.toString();
        if (!state || entry.Request.Input.isEmpty() || entry.Request.Output.isEmpty() || entry.Request.Kind < 0
            || entry.Request.Kind >= OutputKindCount) {
            readable = false;
            break;
        }
        entry.State = *state;
        // It was running when that run ended: it goes on by itself, or has ended.
        entry.EarlierRun = entry.State == EntryState::Running;
        // Waiting entries are the ones StartNext could launch, so they alone are checked here. The
        // leave to replace a file does not carry over to a new run: if the output exists by then,
        // the job's Start refuses it. What passes the check is held until StartHeld or StopHeld
        // decides.
        if (entry.State == EntryState::Waiting) {
            entry.Request.ReplaceOutput = false;
            if (const QString why = NotChosenByAUser(entry.Request); !why.isEmpty()) {
                entry.State = EntryState::Failed;
                entry.Cause = QStringList{why};
            } else {
                entry.Held = true;
            }
        }
        entries << entry;
    }
    if (!readable) {
        const QString aside = QFileInfo(m_file).dir().filePath(
            QStringLiteral("conversion-queue-damaged-%1.json")
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        QFile::rename(m_file, aside);
        return QStringLiteral("The kept conversion queue could not be read. It was moved aside as %1; the queue "
                              "starts empty.")
            .arg(QFileInfo(aside).fileName());
    }
    emit AboutToReset();
    m_entries = entries;
    emit Reset();
    // Goes on once the window runs.
    QTimer::singleShot(0, this, &ConversionQueue::StartNext);
    return {};
}

int ConversionQueue::Held() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry &entry) { return entry.Held; }));
}

// Nothing is saved here because Save does not write Held: a waiting entry is held again after the
// next Load anyway.
void ConversionQueue::StartHeld()
{
    for (Entry &entry : m_entries)
        entry.Held = false;
    StartNext();
}

// Turns only the held entries into stopped ones; others that wait stay in line. The file is
// written once, after the loop.
void ConversionQueue::StopHeld()
{
    for (int row = 0; row < m_entries.size(); ++row) {
        if (!std::exchange(m_entries[row].Held, false))
            continue;
        m_entries[row].State = EntryState::Stopped;
        RowChanged(row);
    }
    Save();
}

// Held and EarlierRun are left out, since Load derives them from the state. An empty file name
// means that the queue lives in memory only.
void ConversionQueue::Save() const
{
    if (m_file.isEmpty())
        return;
    QJsonArray conversions;
    for (const Entry &entry : m_entries) {
        QJsonObject item{{QStringLiteral("input"), entry.Request.Input},
                         {QStringLiteral("output"), entry.Request.Output},
                         {QStringLiteral("kind"), entry.Request.Kind},
                         {QStringLiteral("sameQuality"), entry.Request.SameQuality},
                         {QStringLiteral("replaceOutput"), entry.Request.ReplaceOutput},
                         {QStringLiteral("state"), StateName(entry.State)}};
        if (!entry.Cause.isEmpty())
            item.insert(QStringLiteral("cause"), QJsonArray::fromStringList(entry.Cause));
        conversions.append(item);
    }
    const QJsonObject root{{QStringLiteral("kind"), QLatin1String(kKind)},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("conversions"), conversions}};
    // A queue that cannot be kept still runs; the next change tries again.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // QSaveFile puts the new content in place only at commit, so a failed write leaves the earlier
    // queue file whole.
    QSaveFile file(m_file);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

// The entry is saved as waiting before StartNext may launch it. If a job is running, StartNext
// returns at once and the entry waits for its turn.
void ConversionQueue::Add(const ConversionJob::Request &request)
{
    const int row = int(m_entries.size());
    emit AboutToInsert(row);
    m_entries << Entry{request};
    emit Inserted(row);
    Save();
    StartNext();
}

// Queues a finished download under an output name that is free on the list too. Only why of the
// refused case is filled in; a missing free name is told by the return value alone.
ConversionQueue::Added ConversionQueue::AddDownloaded(const QString &file, int kind, QString *why)
{
    // A name already given to an entry counts as taken even if its file is not there yet;
    // otherwise two waiting conversions could be given the same output. Both sides are made
    // absolute so that different spellings of one path match.
    const QString output = FreeOutputName(file, kind, [this](const QString &path) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry &entry) {
            return QFileInfo(entry.Request.Output).absoluteFilePath() == absolute;
        });
    });
    if (output.isEmpty())
        return Added::NoFreeName;
    // Same quality is the tab's choice for what the user converts by hand;
    // a download is converted as the kind is by default.
    const ConversionJob::Request request{file, output, kind, false, false};
    // InputRefusal rather than Refusal: a job of an earlier run that still holds the marker is a
    // reason to wait, not to turn the download away.
    if (const QString refusal = ConversionJob::InputRefusal(request); !refusal.isEmpty()) {
        if (why)
            *why = refusal;
        return Added::Refused;
    }
    Add(request);
    return Added::Queued;
}

// A running entry stays, because Follow and Finish need its row to record how the job ended.
bool ConversionQueue::Remove(int row)
{
    if (row < 0 || row >= m_entries.size() || m_entries[row].State == EntryState::Running)
        return false;
    emit AboutToRemove(row);
    m_entries.removeAt(row);
    emit Removed(row);
    Save();
    return true;
}

// Swaps a waiting entry with its direct neighbour, whatever state that one is in; steps other than
// 1 and -1 are refused. StartNext searches from the top, so the order of the rows is the order of
// the launches.
bool ConversionQueue::Move(int row, int step)
{
    const int to = row + step;
    if (row < 0 || row >= m_entries.size() || to < 0 || to >= m_entries.size() || (step != 1 && step != -1)
        || m_entries[row].State != EntryState::Waiting)
        return false;
    emit AboutToMove(row, step);
    m_entries.swapItemsAt(row, to);
    emit Moved(row, step);
    Save();
    return true;
}

// Stops only a job this object started; a running row left by an earlier run has no process here
// to end. The notifier goes first because its descriptor is valid only until the job's Stop.
// Finish then starts the next waiting entry.
void ConversionQueue::StopCurrent()
{
    const int row = RunningRow();
    if (row < 0 || !m_job.IsRunning())
        return;
    StopWatching();
    m_job.Stop();
    Finish(row, EntryState::Stopped, {});
}

int ConversionQueue::RunningRow() const
{
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].State == EntryState::Running)
            return row;
    }
    return -1;
}

// Held entries do not count, as they will not start by themselves.
bool ConversionQueue::Busy() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
        return (entry.State == EntryState::Waiting && !entry.Held) || entry.State == EntryState::Running;
    });
}

// May be called at any time: it returns at once while a job of this queue runs. Otherwise it
// settles an earlier run's job, then launches the first entry that is waiting and not held, or
// keeps the timer going so that Follow calls it again.
void ConversionQueue::StartNext()
{
    if (m_job.IsRunning())
        return;
    // A job of an earlier run goes first, until it has ended.
    if (const int row = RunningRow(); row >= 0 && m_entries[row].EarlierRun) {
        JudgeEarlierJob(row);
        if (m_entries[row].State == EntryState::Running) {
            m_follow->start();
            return;
        }
    }
    int next = -1;
    for (int row = 0; row < m_entries.size() && next < 0; ++row) {
        if (m_entries[row].State == EntryState::Waiting && !m_entries[row].Held)
            next = row;
    }
    if (next < 0) {
        m_follow->stop();
        return;
    }
    // A job an earlier run or another queue started, which this queue does
    // not know: wait for it.
    if (Workspace::MarkerHeld()) {
        // The exchange lets the signal out once per wait, although the timer leads here again
        // every 100 ms.
        if (!std::exchange(m_waitingForOther, true))
            emit WaitingForOtherJob();
        m_follow->start();
        return;
    }
    m_waitingForOther = false;
    Entry &entry = m_entries[next];
    // Marked and saved as running before the launch, so that if Kavio ends during the job, the
    // next Load finds the entry as one of an earlier run.
    entry.State = EntryState::Running;
    entry.Cause.clear();
    RowChanged(next);
    Save();
    emit Started(entry);
    emit Progressed(0, {});
    // Finish calls StartNext again, so entries that cannot be launched are failed one after
    // another until one runs or none is left.
    if (!m_job.Start(entry.Request)) {
        Finish(next, EntryState::Failed, m_job.ErrorLines());
        return;
    }
    WatchEnd();
    m_follow->start();
    // Now that it runs: whoever shows the queue sees a job to stop.
    RowChanged(next);
}

// Settles an entry whose job was started by an earlier run. While the marker is held that job
// still runs and the row stays Running, which is how StartNext knows it must wait. This has to
// come before another launch, since the job's Start removes the end note and empties the log read
// here.
void ConversionQueue::JudgeEarlierJob(int row)
{
    if (Workspace::MarkerHeld())
        return;
    Entry &entry = m_entries[row];
    entry.EarlierRun = false;
    QFile note(Workspace::FilePath(Workspace::EndName));
    bool numeric = false;
    // A note of "0" with a non-empty output means completed; "1" means failed with status 1. A
    // note that is absent or no number leaves numeric false, and the entry fails without a status
    // to name.
    const int status = note.open(QIODevice::ReadOnly) ? note.readAll().trimmed().toInt(&numeric) : -1;
    if (numeric && status == 0 && FileSizeOf(entry.Request.Output) > 0) {
        entry.State = EntryState::Completed;
    } else {
        entry.State = EntryState::Failed;
        entry.Cause = LastErrorLines(ReadTail(Workspace::FilePath(Workspace::LogName), 16 * 1024));
        if (entry.Cause.isEmpty())
            entry.Cause << (numeric ? QStringLiteral("The converter ended with status %1.").arg(status)
                                    : QStringLiteral("The conversion ended while Kavio was not running."));
    }
    RowChanged(row);
    Save();
}

// Called by the timer and by the end notifier. Without a job of its own the queue is waiting for
// someone else's, so the tick only tries StartNext again.
void ConversionQueue::Follow()
{
    const int row = RunningRow();
    if (!m_job.IsRunning()) {
        StartNext();
        return;
    }
    switch (m_job.Poll()) {
    case ConversionJob::State::Running:
        RowChanged(row);
        emit Progressed(m_job.Progress(), m_job.PaceLine());
        return;
    case ConversionJob::State::Completed:
        emit Progressed(1000, {});
        Finish(row, EntryState::Completed, {});
        return;
    case ConversionJob::State::Failed:
    // Poll reports an end just once; Idle here would mean that the end is already gone, so the
    // entry is closed as failed rather than left running for good.
    case ConversionJob::State::Idle:
        emit Progressed(1000, {});
        Finish(row, EntryState::Failed, m_job.ErrorLines());
        return;
    }
}

// Records the end of an entry, starts the next one and then tells the listeners. A stopped entry
// emits no Ended.
void ConversionQueue::Finish(int row, EntryState state, const QStringList &cause)
{
    StopWatching();
    if (row < 0)
        return;
    Entry &entry = m_entries[row];
    entry.State = state;
    entry.Cause = cause;
    RowChanged(row);
    Save();
    // Copied because StartNext emits signals and may finish further entries, so the reference may
    // no longer be good afterwards. Whether more follow is also settled first, as StartNext turns
    // a waiting entry into a running one.
    const Entry ended = entry;
    const bool moreFollow = state != EntryState::Stopped
                            && std::any_of(m_entries.cbegin(), m_entries.cend(),
                                           [](const Entry &e) { return e.State == EntryState::Waiting; });
    // The next one starts before anyone is told: a message about this one
    // waits for its answer.
    StartNext();
    if (state != EntryState::Stopped)
        emit Ended(ended, moreFollow);
}

// The notifier only makes the end seen sooner. When the job offers no descriptor (-1), the timer
// alone finds it, at its next tick.
void ConversionQueue::WatchEnd()
{
    StopWatching();
    if (m_job.EndSignal() < 0)
        return;
    m_jobEnd = new QSocketNotifier(m_job.EndSignal(), QSocketNotifier::Read, this);
    connect(m_jobEnd, &QSocketNotifier::activated, this, [this] {
        // Once: the descriptor closes when the end is seen.
        m_jobEnd->setEnabled(false);
        Follow();
    });
}

void ConversionQueue::StopWatching()
{
    // Its descriptor is closed by now or soon: the notifier must not watch
    // it again. It may be the sender.
    if (QSocketNotifier *ended = std::exchange(m_jobEnd, nullptr)) {
        ended->setEnabled(false);
        // Deleted later and not at once, because this can run inside the notifier's own activated
        // signal, by way of Follow and Finish.
        ended->deleteLater();
    }
}

void ConversionQueue::RowChanged(int row)
{
    emit EntryChanged(row);
}

// The progress is in thousandths and is cut to whole percent: 437 gives "converting 43%".
QString ConversionQueue::StateText(EntryState state, int progress)
{
    switch (state) {
    case EntryState::Waiting: return QStringLiteral("waiting");
    case EntryState::Running: return QStringLiteral("converting %1%").arg(progress / 10);
    case EntryState::Completed: return QStringLiteral("done");
    case EntryState::Failed: return QStringLiteral("failed");
    case EntryState::Stopped: return QStringLiteral("stopped");
    }
    return {};
}

}  // namespace kavio
