#pragma once

#include "tools/js_runtime.h"
#include "tools/own_copies.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kavio {

// Where the yt-dlp that runs comes from: the program chosen in Options,
// Kavio's own copy, or the first on PATH.
enum class YtdlpSource { None, Chosen, Own, Path };
// "the chosen program", "Kavio's own copy", "the one on PATH".
QString SourceWords(YtdlpSource source);
// kavio-get's word for it: "chosen", "own", "PATH".
QString SourceTag(YtdlpSource source);

// The yt-dlp one download runs, from its reading of the page to its end.
struct YtdlpCopy {
    QString Program;
    // Its version ("2025.11.12"); empty when unknown.
    QString Version;
    YtdlpSource Source = YtdlpSource::None;
    // Its JavaScript runtime's arguments, for a yt-dlp that takes them.
    QStringList Arguments;
    // While alive the copy counts as running: no update puts another copy
    // in place, and this one stays where it is.
    std::shared_ptr<const void> Hold;
};

// "yt-dlp 2025.11.12: Kavio's own copy, 2 months old"; the one on PATH
// with its path.
QString DescribeYtdlp(const YtdlpCopy &copy, QDate today);

// Kavio's copies of yt-dlp and of Deno (each an OwnCopies in its folder
// under the data folder's tools/), which yt-dlp runs, and the JavaScript
// runtime it runs with. Every yt-dlp a download runs is taken here (Take),
// so that the process knows how many run and an update can wait for them.
// Thread-safe.
class YtdlpCopies {
public:
    // The process's own, under DataFolder()'s tools/.
    static YtdlpCopies &Process();
    // folder ends in a separator; the copies live in its yt-dlp/ and deno/.
    explicit YtdlpCopies(const QString &folder);
    YtdlpCopies(const YtdlpCopies &) = delete;
    YtdlpCopies &operator=(const YtdlpCopies &) = delete;

    OwnCopies &Ytdlp() { return m_ytdlp; }
    OwnCopies &Deno() { return m_deno; }

    // Which yt-dlp runs for the program chosen in Options (empty: none
    // chosen): that one; else Kavio's own copy when there is one; else the
    // first on PATH; no program when there is none. Runs nothing: the
    // version is known for Kavio's own copy only.
    YtdlpCopy Choose(const QString &chosen);
    // The copy a download runs from now to its end: as Choose, with its
    // version (asked once of each program file) and its runtime's
    // arguments, held (YtdlpCopy::Hold). When nothing else of yt-dlp runs
    // and the copy is not a chosen one, the wanted listener is told first:
    // the moment for the daily look for a newer release. Runs programs for
    // a few seconds at most the first time.
    YtdlpCopy Take(const QString &chosen);
    // How many copies are held now.
    int Running() const;
    // Waits up to ms for the last hold of this process to go; true when none is left.
    bool WaitForNoHold(int ms);

    void SetWantedListener(std::function<void()> listener);

    // The runtime yt-dlp runs with, looked for once (on PATH, then Kavio's own Deno).
    JsRuntime Runtime();
    // The next Runtime looks again (a runtime was installed).
    void ForgetRuntime();
    // What the program answers to --version (its first line), asked once of
    // each file; empty when it gives no version.
    QString VersionOf(const QString &program);

private:
    void Released();

    OwnCopies m_ytdlp;
    OwnCopies m_deno;
    mutable std::mutex m_mutex;
    std::condition_variable m_holdsGone;
    int m_held = 0;
    std::function<void()> m_wanted;
    std::mutex m_runtimeMutex;
    std::optional<JsRuntime> m_runtime;
    struct KnownVersion {
        QString identity;
        QString version;
    };
    QHash<QString, KnownVersion> m_versions;
};

}  // namespace kavio
