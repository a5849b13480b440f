#pragma once

#include "tools/own_copies.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kavio {

class Fetcher;
class YtdlpCopies;

// A program's release as Kavio fetches it: a folder on the web (the "latest
// download" folder of its releases, or a mirror's) holding the program, or
// an archive with it, and a list of digests naming it.
struct ToolRelease {
    enum class Tool { Ytdlp, Deno };
    Tool Kind = Tool::Ytdlp;
    // The folder's address, ending in "/".
    QString Folder;
    // The file fetched, and the list of digests beside it.
    QString Asset;
    QString SumsName;
    // The program's name inside the asset when the asset is a zip archive;
    // empty when the asset is the program itself.
    QString Member;
    std::int64_t MostAssetBytes = 0;
    // The program as the user knows it: "yt-dlp", "Deno".
    QString Words;
};

// yt-dlp's single-file program (a Python zip application) and its SHA2-256SUMS.
ToolRelease YtdlpRelease(const QString &folder);
// Deno's archive for this machine's processor and its .sha256sum; an empty
// asset on a processor Deno is not released for.
ToolRelease DenoRelease(const QString &folder);

// Fetches and puts in place a release of a program, through Kavio's
// transfer engine: only http and https, every fetch bounded in size and in
// time. What comes is refused unless the release's list names its digest
// and the digest is that of the bytes that came; the program then runs once
// to say its version (yt-dlp: the one its release names in it; Deno: one
// yt-dlp supports) before it goes in place (OwnCopies::Commit), which waits
// until no copy of the program runs. One at a time; Stop from any thread.
class ReleaseInstall {
public:
    struct Outcome {
        enum class Kind {
            Installed,  // Version is in place now
            Current,    // the copy in place is the release's already
            Newer,      // Look only: the release is another than the copy in place
            Failed,     // Cause says why
            Stopped,
        };
        Kind Result = Kind::Failed;
        QString Version;
        QString Cause;
    };
    // What it is doing, for the user ("Downloading yt-dlp..."); waiting:
    // for the copies that run to end.
    using Progress = std::function<void(bool waiting, const QString &)>;

    ReleaseInstall();
    ~ReleaseInstall();

    // Looks at the release's list of digests alone (a short request): Newer
    // when it names another digest than that of the copy in place (or there
    // is none), Current when the same.
    Outcome Look(const ToolRelease &release, const OwnCopies &own);
    // Fetches, checks and puts the release in place unless it is in place
    // already. While copies of the program run, it waits for them
    // (running counts this process's, which wake it as they end).
    Outcome Install(const ToolRelease &release, OwnCopies &own, YtdlpCopies *running, const Progress &progress);

    void Stop();
    bool Stopped() const { return m_stop.load(); }

private:
    struct Fetched;
    Fetched Fetch(const QString &url, const QString &fileName, std::int64_t most, int seconds);
    Outcome Fail(const QString &cause) const;
    // The release's digest of its asset; empty, with outcome set, when it has none.
    QByteArray ReleaseDigest(const ToolRelease &release, Outcome &outcome);
    // Checks the program at path: empty, with its version, when it is the
    // release's; else why not.
    QString CheckProgram(const ToolRelease &release, const QString &asset, const QString &program, QString &version);

    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Fetcher *m_fetching = nullptr;
};

}  // namespace kavio
