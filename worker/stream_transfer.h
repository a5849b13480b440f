#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace kavio {

class TDownloadThread;

// One stream download (HLS or DASH) of a worker, on the worker's thread.
// The playlist is read here, to choose the best variant and its audio, to
// refuse a live stream and to learn the total duration; the copying itself
// is the system's ffmpeg, run as a child process that takes the chosen
// streams into an MP4 without re-encoding. It may fetch over the web only
// (no file, no other protocol a playlist could name) and through the proxy
// the environment gives.
//
// Seen from the worker it is one more transfer: OnTransferStart once the
// copier runs, OnProgress with the bytes written and a total estimated from
// the time done against the duration (so the percentage follows the time),
// OnTransferEnd, and OnError for a failure. A stop ends the copier within
// a second and leaves the partial file, not downloaded.
class StreamTransfer {
public:
    explicit StreamTransfer(TDownloadThread &owner);

    // Same contract as TDownloadThread::FetchToFile.
    bool Fetch(const QString &fileName, const QString &url);

    // Texts beside the failure codes.
    static QString LiveStreamText();
    static QString UnreadablePlaylistText();
    static QString CopierMissingText();

private:
    struct Plan {
        QStringList inputs;  // addresses, each an input of the copier
        QStringList maps;    // the copier's -map arguments
        double totalSeconds = 0;
    };
    struct Text {
        QString body;
        QUrl address;  // after redirects
    };

    std::optional<Text> FetchText(const QString &url);
    std::optional<Plan> PlanHls(const Text &playlist);
    std::optional<Plan> PlanDash(const Text &manifest);
    bool RunCopier(const QString &fileName, const QString &url, const Plan &plan);
    QStringList CopierArguments(const QString &fileName, const Plan &plan) const;
    bool ShouldStop() const;

    TDownloadThread &m_owner;
    bool m_isHls = false;
};

// The last meaningful line of the copier's messages, without the
// "[component @ 0x...] " that leads many of them.
QString CopierMessage(QStringView line);

// The HTTP status a copier message tells of ("HTTP error 404 Not Found",
// "Server returned 403 Forbidden ..."), 0 when none.
int HttpStatusInCopierMessage(QStringView line);

}  // namespace kavio
