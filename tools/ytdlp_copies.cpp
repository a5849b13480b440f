/*
 * Decides which yt-dlp a download runs and keeps that copy in place while it runs. Take locks the
 * folder, counts the hold, chooses the copy, learns its version and then the runtime arguments
 * that fit it; the object in Hold undoes the lock and the count when its last owner lets go. One
 * mutex guards the count, the listener and the known versions, another the runtime, so that a slow
 * search for a runtime does not hold up Running or Released.
 */
#include "tools/ytdlp_copies.h"

#include "core/paths.h"
#include "tools/program_answer.h"
#include "tools/tool_versions.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace kavio {

namespace {

constexpr int kVersionTimeoutMs = 20'000;

// What tells one program file from another put in its place.
QString Identity(const QString &program)
{
    // stat follows links, so a new target behind the same link also changes the identity. When it
    // fails, VersionOf gives an empty version and does not run the program.
    struct stat st {};
    if (::stat(QFile::encodeName(program).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_size)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec);
}

}  // namespace

QString SourceWords(YtdlpSource source)
{
    switch (source) {
    case YtdlpSource::Chosen: return QStringLiteral("the chosen program");
    case YtdlpSource::Own: return QStringLiteral("Kavio's own copy");
    case YtdlpSource::Path: return QStringLiteral("the one on PATH");
    case YtdlpSource::None: break;
    }
    return {};
}

QString SourceTag(YtdlpSource source)
{
    switch (source) {
    case YtdlpSource::Chosen: return QStringLiteral("chosen");
    case YtdlpSource::Own: return QStringLiteral("own");
    case YtdlpSource::Path: return QStringLiteral("PATH");
    case YtdlpSource::None: break;
    }
    return {};
}

QString DescribeYtdlp(const YtdlpCopy &copy, QDate today)
{
    QString where = SourceWords(copy.Source);
    if (copy.Source != YtdlpSource::Own)
        where += QStringLiteral(" (%1)").arg(copy.Program);
    // Both values go in with one arg call: a "%2" inside a program's path is then left as it is.
    QString text = QStringLiteral("yt-dlp %1: %2").arg(copy.Version.isEmpty() ? QStringLiteral("of unknown version")
                                                                               : copy.Version,
                                                        where);
    if (const QString age = AgeWords(YtdlpReleaseDate(copy.Version), today); !age.isEmpty())
        text += QStringLiteral(", ") + age;
    return text;
}

YtdlpCopies &YtdlpCopies::Process()
{
    static YtdlpCopies copies(DataFolder() + QStringLiteral("tools/"));
    return copies;
}

YtdlpCopies::YtdlpCopies(const QString &folder)
    : m_ytdlp(folder + QStringLiteral("yt-dlp/"), QStringLiteral("yt-dlp")),
      m_deno(folder + QStringLiteral("deno/"), QStringLiteral("deno"))
{
}

YtdlpCopy YtdlpCopies::Choose(const QString &chosen)
{
    YtdlpCopy copy;
    // Blanks alone count as nothing chosen. The chosen program is not looked up here, and its
    // version stays empty until Take asks.
    if (const QString program = chosen.trimmed(); !program.isEmpty()) {
        copy.Program = program;
        copy.Source = YtdlpSource::Chosen;
        return copy;
    }
    const OwnCopies::State own = m_ytdlp.Read();
    if (own.Current.IsSet()) {
        copy.Program = m_ytdlp.PathOf(own.Current);
        copy.Version = own.Current.Version;
        copy.Source = YtdlpSource::Own;
        return copy;
    }
    copy.Program = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    copy.Source = copy.Program.isEmpty() ? YtdlpSource::None : YtdlpSource::Path;
    return copy;
}

YtdlpCopy YtdlpCopies::Take(const QString &chosen)
{
    // Held before the record is read: an install waits for the hold, so
    // the copy chosen is still there when it runs.
    std::shared_ptr<OwnCopies::Lock> use = m_ytdlp.TakeUse();
    std::function<void()> wanted;
    {
        const std::lock_guard lock(m_mutex);
        // The hold is counted before the copy is chosen, so Running and WaitForNoHold include a
        // Take still under way. The listener is copied out and called without the mutex, so it may
        // call back into methods that lock it.
        if (m_held++ == 0)
            wanted = m_wanted;
    }
    YtdlpCopy copy = Choose(chosen);
    if (wanted && copy.Source != YtdlpSource::Chosen)
        wanted();
    if (copy.Version.isEmpty() && !copy.Program.isEmpty())
        copy.Version = VersionOf(copy.Program);
    const JsRuntime runtime = Runtime();
    // The version must be known by now, since it decides the arguments. Deno's lock is taken only
    // when Kavio's own Deno is really going to be used.
    copy.Arguments = JsRuntimeArguments(runtime, copy.Version);
    std::shared_ptr<OwnCopies::Lock> denoUse = runtime.Own && !copy.Arguments.isEmpty() ? m_deno.TakeUse() : nullptr;
    class Held {
    public:
        Held(YtdlpCopies &copies, std::shared_ptr<OwnCopies::Lock> ytdlp, std::shared_ptr<OwnCopies::Lock> deno)
            : m_copies(copies), m_ytdlp(std::move(ytdlp)), m_deno(std::move(deno))
        {
        }
        ~Held()
        {
            // The locks go first: whoever waits for the last hold finds them free.
            m_ytdlp.reset();
            m_deno.reset();
            m_copies.Released();
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        YtdlpCopies &m_copies;
        std::shared_ptr<OwnCopies::Lock> m_ytdlp;
        std::shared_ptr<OwnCopies::Lock> m_deno;
    };
    // Copies of the YtdlpCopy share this one object, so the count goes down once, with the last of
    // them. It refers back to this YtdlpCopies, which must outlive every hold.
    copy.Hold = std::make_shared<const Held>(*this, std::move(use), std::move(denoUse));
    return copy;
}

void YtdlpCopies::Released()
{
    {
        const std::lock_guard lock(m_mutex);
        --m_held;
    }
    m_holdsGone.notify_all();
}

int YtdlpCopies::Running() const
{
    const std::lock_guard lock(m_mutex);
    return m_held;
}

bool YtdlpCopies::WaitForNoHold(int ms)
{
    std::unique_lock lock(m_mutex);
    // The count is checked before any waiting, so 0 ms simply asks. A true answer holds for that
    // moment only: a new Take may follow at once.
    return m_holdsGone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_held == 0; });
}

void YtdlpCopies::SetWantedListener(std::function<void()> listener)
{
    const std::lock_guard lock(m_mutex);
    // A Take that has already copied the old listener may still call it after this returns.
    m_wanted = std::move(listener);
}

JsRuntime YtdlpCopies::Runtime()
{
    const std::lock_guard lock(m_runtimeMutex);
    // The mutex is held through the search, so callers that come together share one search.
    // Whatever it finds is kept until ForgetRuntime.
    if (!m_runtime) {
        const OwnCopies::State deno = m_deno.Read();
        m_runtime = FindJsRuntime(SearchPath(), deno.Current.IsSet() ? m_deno.PathOf(deno.Current) : QString());
    }
    return *m_runtime;
}

void YtdlpCopies::ForgetRuntime()
{
    const std::lock_guard lock(m_runtimeMutex);
    m_runtime.reset();
}

QString YtdlpCopies::VersionOf(const QString &program)
{
    const QString identity = Identity(program);
    if (identity.isEmpty())
        return {};
    {
        const std::lock_guard lock(m_mutex);
        const auto known = m_versions.constFind(program);
        if (known != m_versions.constEnd() && known->identity == identity)
            return known->version;
    }
    // The program runs without the mutex, so two threads may both ask the same file. The identity
    // was read before the run: if the file is replaced meanwhile, the stored one no longer fits
    // and the next call asks again.
    const ProgramAnswer answer = AskProgram(program, {QStringLiteral("--version")}, kVersionTimeoutMs);
    QString version = answer.ExitedWell() ? answer.FirstLine() : QString();
    if (version.size() > 100)
        version.clear();
    const std::lock_guard lock(m_mutex);
    // An empty version is remembered too, so a program that gave none is not run again until its
    // file changes.
    m_versions.insert(program, {identity, version});
    return version;
}

}  // namespace kavio
