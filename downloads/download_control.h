#pragma once

#include "core/download_item.h"
#include "core/download_result.h"
#include "resolve/ytdlp.h"
#include "session/download_session.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>

namespace kavio {

class DownloadListModel;

// True when a start of the item would find something under its FilePath
// that it may not replace: a file (or a link, also a broken one) that Kavio
// did not write for the item and the user did not agree to replace.
bool FileInTheWay(const TDownloadItem &item);

// The window's side of downloading: the download session of the list's rows
// (DownloadListModel::Session), driven by the window's commands, and its
// events turned into what the window shows beside the rows: the Download
// button's caption, the names of downloads that ended. The list follows the
// session's rows itself. The destructor ends every download and waits for
// their ends, so that no thread outlives the window's list.
class DownloadControl : public QObject {
    Q_OBJECT
public:
    explicit DownloadControl(DownloadListModel &list, QObject *parent = nullptr);
    ~DownloadControl() override;

    DownloadSession &Session() const { return m_session; }

    // As the session's Start, Stop, StopJobsOf, StartRows and Delete.
    void StartDownload(const DownloadItemPtr &item) { m_session.Start(item); }
    void StopDownload(const DownloadItemPtr &item) { m_session.Stop(item); }
    void StopJobsOf(const TDownloadItem *item) { m_session.StopJobsOf(item); }
    void StartSelected(const QList<int> &selectedRows) { m_session.StartRows(selectedRows); }
    void DeleteRows(const QList<int> &rows) { m_session.Delete(rows); }
    bool IsAnyDownloading() const { return m_session.IsAnyDownloading(); }

    // Jobs started and not stopped, for tests and diagnostics.
    int JobCount() const { return m_session.JobCount(); }
    int RunningCount() const { return m_session.RunningCount(); }
    int LiveJobCount() const { return m_session.LiveJobCount(); }
    // As the session's HasJobOf.
    bool HasJobOf(const TDownloadItem *item) const { return m_session.HasJobOf(item); }

    // At most this many downloads run at once; 0 for no limit.
    void SetMaxRunning(int limit);
    int MaxRunning() const { return m_session.Options().MaxRunning; }

    // The session's options, as each job started from now on gets them
    // (tests shorten the waits; the window's follow the settings).
    int &StallTimeoutSeconds;
    int &ResumeDelayMs;
    int &ConnectionsPerDownload;
    bool &UseYtdlp;
    YtdlpSetup &Ytdlp;
    // Where every download that ends downloaded is recorded; none: nowhere.
    DownloadHistory *&History;
    std::chrono::nanoseconds &StartSlice;

signals:
    // The Download button's new caption.
    void DownloadCaptionChanged(const QString &caption);
    // As the session's StartFailed.
    void StartFailed(const QString &what);
    // A download came to its end with its video on disk.
    void DownloadFinished(const QString &name);
    // The same, with the item, whose FilePath is the video's file.
    void ItemDownloaded(const kavio::DownloadItemPtr &item);
    // A download failed, told once when its job has ended; its item keeps
    // the code.
    void DownloadFailed(const QString &name, kavio::DownloadResult code);
    // As the session's PlaylistRead.
    void PlaylistRead(const kavio::DownloadItemPtr &item, const QList<kavio::YtdlpEntry> &entries);
    // As the session's JobGone: a job of the item has ended and touches its
    // files no more.
    void JobGone(const kavio::TDownloadItem *item);

private:
    DownloadSession &m_session;
};

}  // namespace kavio
