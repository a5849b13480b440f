/*
 * Binds a window-side object to a download session. The constructor ties its public references to
 * the session's own option fields and connects the session's signals to its own, some passed
 * straight on and some reduced to captions and names. The destructor ends the session's downloads
 * while the object can still hear them.
 */
#include "downloads/download_control.h"

#include "downloads/download_list_model.h"

#include <QFileInfo>

namespace kavio {

bool FileInTheWay(const TDownloadItem &item)
{
    if (item.MayReplaceFile)
        return false;
    const QFileInfo file(item.FilePath);
    // exists() follows a link and is false when its target is gone, so a broken link needs the
    // second test.
    return file.exists() || file.isSymLink();
}

// The initialisers ask list.Session() because m_session is declared last and is therefore bound
// last.
DownloadControl::DownloadControl(DownloadListModel &list, QObject *parent)
    : QObject(parent),
      StallTimeoutSeconds(list.Session().OptionsInPlace().StallTimeoutSeconds),
      ResumeDelayMs(list.Session().OptionsInPlace().ResumeDelayMs),
      ConnectionsPerDownload(list.Session().OptionsInPlace().ConnectionsPerDownload),
      UseYtdlp(list.Session().OptionsInPlace().UseYtdlp),
      Ytdlp(list.Session().OptionsInPlace().Ytdlp),
      History(list.Session().OptionsInPlace().History),
      StartSlice(list.Session().StartSlice),
      m_session(list.Session())
{
    // The returned lambda keeps only the pointer, so the text must outlive the connection, as a
    // string literal does.
    const auto caption = [this](const char *text) {
        return [this, text] { emit DownloadCaptionChanged(QLatin1String(text)); };
    };
    connect(&m_session, &DownloadSession::Started, this, caption("Stop"));
    connect(&m_session, &DownloadSession::Stopped, this, caption("Download"));
    connect(&m_session, &DownloadSession::FailureReported, this, caption("Download"));
    connect(&m_session, &DownloadSession::Downloaded, this, [this](const DownloadItemPtr &item) {
        emit DownloadCaptionChanged(QStringLiteral("Downloaded"));
        emit DownloadFinished(item->Name);
        emit ItemDownloaded(item);
    });
    connect(&m_session, &DownloadSession::DownloadFailed, this,
            [this](const DownloadItemPtr &item, DownloadResult code) { emit DownloadFailed(item->Name, code); });
    connect(&m_session, &DownloadSession::StartFailed, this, &DownloadControl::StartFailed);
    connect(&m_session, &DownloadSession::PlaylistRead, this, &DownloadControl::PlaylistRead);
    connect(&m_session, &DownloadSession::JobGone, this, &DownloadControl::JobGone);
}

DownloadControl::~DownloadControl()
{
    m_session.EndAll();
}

void DownloadControl::SetMaxRunning(int limit)
{
    // Editing a copy of the current options keeps the others as they were.
    SessionOptions options = m_session.Options();
    options.MaxRunning = limit;
    m_session.SetOptions(options);
}

}  // namespace kavio
