#pragma once

#include "core/download_item.h"
#include "core/download_result.h"
#include "resolve/rule_hosts.h"
#include "resolve/name_template.h"
#include "resolve/page_tracks.h"
#include "resolve/ytdlp.h"
#include "transfer/buffer_share.h"
#include "transfer/fetch.h"
#include "transfer/target_file.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kavio {

class HttpTransfer;
class StreamTransfer;

// One download of one item, as a job with a state. Its run resolves the
// item's page address by its site's rule (resolve/site_rules.h), through
// the RuleContext it gives the rule, on a thread of the rule pool
// (session/rule_pool.h), and fetches the video; every network access goes
// through FetchPage (a page, read in memory), FetchVideo or FetchToFile
// (the video) or FetchStreamToFile, which hand the fetch to the transfer
// (transfer/transfer.h: its cuts, waits and resumes are the transfer's
// states) and turn its result into the item's fields and the reports. A
// video the rule leaves for FetchVideo, or a page that turned out to be the
// video itself, is fetched once the rule is over by the transfer engine
// alone: the pool's thread is free while it runs, and the run ends on a
// pool thread after it. The job reports through five events, raised on the
// pool's threads or the engine's, one at a time and in order, and through
// the atomic fields of its item. It never touches the list or a widget.
//
//   Idle          made; the owner sets it up and starts it (Start)
//   Resolving     its rule runs on a pool thread
//   Transferring  the rule is over; the video is the engine's
//   Ended         nothing more of the run is raised (OnRunEnded came)
//
// Stop ends the transfer under way; Terminate also keeps later fetches from
// running and silences the end-of-run report. Both take effect at once,
// also while the server sends nothing. The destructor terminates and waits
// for the run's end.
class TDownloadJob {
public:
    class Rules;

    using TransferEvent = std::function<void(TDownloadJob *sender)>;
    using ProgressEvent = std::function<void(TDownloadJob *sender, std::int64_t total, std::int64_t received)>;
    using ErrorEvent = std::function<void(TDownloadJob *sender, DownloadResult code, int httpStatus)>;

    TDownloadJob();
    virtual ~TDownloadJob();
    TDownloadJob(const TDownloadJob &) = delete;
    TDownloadJob &operator=(const TDownloadJob &) = delete;

    enum class State { Idle, Resolving, Transferring, Ended };
    State CurrentState() const { return m_state.load(std::memory_order_acquire); }

    // Set by the owner before the job starts; the rules may change them.
    QString PageUrl;
    QString FileName;
    DownloadItemPtr Item;
    // Set by the owner before the job starts: what the job does where its
    // file's name is taken (a file it made itself is always taken up again
    // or started anew). Kavio never writes over a file it did not make
    // without the owner's word; the consent to replace is for the file the
    // job begins with, not for one under another extension a rule chose.
    ExistingFileRule ExistingFile = ExistingFileRule::Refuse;
    // Set by the owner before the job starts: the item's validator and
    // the length it names (TDownloadItem::Validator). The run's first video
    // fetch into FileName, a file it may replace, asks only for what the
    // partial file lacks, on condition (If-Range) that the server still
    // has that answer; any answer that does not prove it starts the file
    // again from its first byte.
    QByteArray ResumeValidator;
    std::int64_t ResumeTotal = 0;

    TransferEvent OnTransferStart;
    ProgressEvent OnProgress;
    TransferEvent OnTransferEnd;
    ErrorEvent OnError;
    // Raised last, when the run is over: nothing of this run is raised
    // after it. Its handler must not delete the job; any other thread
    // may, also while it runs (the destructor waits for it).
    TransferEvent OnRunEnded;

    // Starts the run on the rule pool; once. Throws KavioError, saying so in
    // plain words, when the pool has no thread to run it on.
    void Start();

    // Withdraws and makes the stop request; callable from any thread.
    void ClearStop();
    void Stop();
    bool StopFlag() const { return m_stopFlag.load(); }

    // Asks the thread to end: the fetch under way stops and no later fetch
    // runs. Callable from any thread; does not wait.
    void Terminate();
    bool Terminated() const { return m_terminated.load(); }

    // Fetches the page at url into memory, with the item in its page phase:
    // its bytes (what had arrived, after a stop), or nullopt, after raising
    // OnError, when the address could not be opened, the server answered with
    // an error or the transfer was cut short, and without a report when the
    // page outgrew MaxPageBytes. Nothing is written to disk.
    //
    // An address that answers with a video itself (resolve/direct_video.h)
    // is no page: the same answer goes on as the video's transfer, into
    // FileName with the extension and the item's kind of its container, and
    // FetchPage gives nullopt with TookDirectVideo set; the rule has nothing
    // left to do.
    std::optional<QByteArray> FetchPage(const QString &url);
    // A page fetch of this run found the video itself and fetches it.
    bool TookDirectVideo() const { return m_directVideo; }

    // Fetches the video at url into fileName, made as ExistingFile says
    // (a file this run made is written again as it is); when a free name
    // is taken for FileName, FileName becomes it. Returns true when the
    // transfer ran (to the end, or until a stop); false, after raising
    // OnError, when the address could not be opened, the server answered
    // with an error, the file could not be made or written, the transfer
    // was cut short, or the answer is not the video (a web page or a
    // playlist where a video was expected). Only http and https are
    // fetched, also after a redirect.
    bool FetchToFile(const QString &fileName, const QString &url);
    // The same, within a run: its reports raised and its result taken once
    // the rule is over, so that no thread waits for the transfer; anything
    // the rule fetches or reports after it waits for it first. For a rule
    // whose video is the last thing it fetches; outside a run, FetchToFile.
    void FetchVideo(const QString &fileName, const QString &url);

    // Copies the HLS or DASH stream of a playlist address into the MP4 file
    // fileName, made as FetchToFile makes it, with the same events and the
    // same result. A live stream is refused (drCannotExtract, with its cause).
    bool FetchStreamToFile(const QString &fileName, const QString &url);

    // Where the last fetch's answer came from, after redirects; empty when it
    // took none. The run only.
    const QString &FinalUrl() const { return m_finalUrl; }
    // What names the answer of the transfer that started (see
    // FetchSink::Named): read it in OnTransferStart (the run).
    const QByteArray &AnswerValidator() const { return m_answerValidator; }

    // Raises OnError and remembers that this run has reported. cause tells
    // what exactly failed, for the message; the run keeps the first one met.
    void RaiseError(DownloadResult code, int httpStatus = 0, const QString &cause = {});
    // The first thing that went wrong in this run, in plain words and led by
    // what was being fetched ("page: server error 404", "video: the
    // connection broke off"); empty when nothing said why. Read it while
    // OnError runs (the run).
    const QString &ErrorCause() const { return m_firstCause; }

    // yt-dlp reads the page where the site's rule found no video (the run
    // would end in drCannotExtract without any other report): its title,
    // its site's name, its formats; the video is then fetched by Kavio's
    // own transfer where it is one plain file, else by yt-dlp. Off, such a
    // run ends as it always did; on without a program, its cause says to
    // install one. Set by the owner before the job starts.
    bool UseYtdlp = false;
    YtdlpSetup Ytdlp;
    // yt-dlp reads the page before any rule does (a format was chosen for
    // it, or subtitles or what goes into the file); where it cannot read
    // it and YtdlpFallsBack, the rule reads it as ever.
    bool YtdlpFirst = false;
    bool YtdlpFallsBack = false;
    // How a name Kavio made gives way to what is known of the video
    // (resolve/name_template.h).
    QString NameTemplate = QString::fromLatin1(DefaultNameTemplate);
    // A file under the name a title gives, with its plan beside it, is an
    // earlier run's partial of the video: it is taken up, not set aside for
    // a free name (kavio-get, whose runs keep no list).
    bool TakeUpPartials = false;
    // The site as yt-dlp named it and the video's title (yt-dlp's, or the
    // page's where a rule's video was named after it); empty unless known.
    // The run (and its events) only.
    const QString &SiteName() const { return m_siteName; }
    const QString &Title() const { return m_title; }
    // The file was named after the name its server gave (Content-Disposition)
    // in place of a name Kavio made.
    bool NamedByServer() const { return m_namedByServer; }
    // The video's id at that site, as yt-dlp gave it; empty as the two above.
    const QString &VideoId() const { return m_videoId; }
    // The videos of a page yt-dlp read as a playlist, in its order; the run
    // fails ("yt-dlp: the page holds N videos") and its owner may add them.
    // Empty for any other page. Read it while OnError runs, or once ended.
    const QList<YtdlpEntry> &PlaylistEntries() const { return m_playlistEntries; }

    // Seconds without a single byte after which a transfer counts as cut short.
    int StallTimeoutSeconds = DefaultStallTimeoutSeconds;

    // A transfer cut short (dropped, shorter than announced, stalled) is
    // taken up again up to MaxResumes times, after ResumeDelayMs, then
    // twice as long each time; a stop ends the wait at once. Only when the
    // attempts are spent is it reported cut short. The same policy holds
    // for a part of a file.
    static constexpr int MaxResumes = RetryPolicy{}.Attempts;
    int ResumeDelayMs = 1000;
    // The time the stall rule and the waits before a resume go by.
    const Clock *Time = &SteadyClock();
    // How many connections the video's fetch may use at once: a stream's
    // segments, or the parts of a long file from a server that offers ranges.
    int ConnectionsPerDownload = DefaultConnectionsPerDownload;

    // True once the run is over. Everything the job wrote is visible to a
    // thread that has seen this (or WaitForEnd) return true.
    bool Ended() const { return m_ended.load(std::memory_order_acquire); }
    // Waits up to ms milliseconds for the run to end and let go of the
    // job (OnRunEnded returned). True when it has, and for a job that
    // was never started.
    bool WaitForEnd(int ms);
    // The same, however long it takes.
    void Join();
    // The run has let go of the job: deleting it does not wait.
    bool Released() const
    {
        const std::lock_guard lock(m_endMutex);
        return !m_started || m_released;
    }

    // The largest page a rule reads; a longer page is cut off and fails.
    static constexpr std::int64_t MaxPageBytes = DefaultMaxPageBytes;

protected:
    // The work of one run: the site dispatch, once, unless the folder of
    // FileName cannot take the video (reported as drFileError).
    virtual void Execute();

private:
    class ItemSink;
    class Fetch;
    using FetchDone = std::function<void(FetchResult)>;
    // A video left for once the rule is over.
    struct PendingVideo {
        QString FileName;
        FetchOptions Options;
        bool HoldCannotExtract;
    };

    // The run on a pool thread: Execute, then the video the rule left,
    // started on the engine; the run ends here, or after that transfer.
    void Run();
    // The end of the run: the held reports, the end-of-run report when the
    // run neither completed a video nor reported anything, OnRunEnded.
    void EndRun();
    // Wakes whatever waits: a fetch waiting for data, a wait before resuming.
    void Wake();
    // The video a rule left or a page turned into, fetched to its end,
    // waiting for it; its result taken.
    void RunPendingVideo();
    // What every transfer of the run goes by: the stall rule, the clock, the
    // retry policy, the connections, the site's header lines.
    FetchOptions TransferOptions(const QString &url) const;
    FetchOptions PageOptions(const QString &url);
    // How the video file is made at the first write to fileName.
    FetchOptions VideoOptions(const QString &fileName, const QString &url) const;
    // The options of a video fetched as a plain file, which may come in parts.
    FetchOptions FileOptions(const QString &fileName, const QString &url) const;
    // Starts the video's transfer on the engine: the first answer asks for
    // the rest of an earlier part where there is one; its result goes to the
    // fetch returned.
    std::shared_ptr<Fetch> StartVideo(const QString &fileName, FetchOptions options);
    // The file a page's answer goes on into when it shows itself a video:
    // the item takes the container's kind, the page's end is told and the
    // video's phase begins.
    // A name Kavio made gives way to the file name the server gives.
    std::optional<FileTarget> TakeDirectVideo(const QByteArray &contentType, const QString &url,
                                              const QByteArray &leading, const QString &serverName,
                                              const std::shared_ptr<Fetch> &page);
    // The run's first page is its address: where an earlier run left a
    // partial file of it (ResumeValidator), the address is asked for the
    // rest first, which only an answer proved to go on from the file's end
    // is taken as; true when it was, the video then fetched. Otherwise the
    // file is untouched and the address is read as ever.
    bool TakeUpDirectPartial(const QString &url);
    // Takes up the partial under FileName where TakeUpPartials and its plan allow.
    void TakeUpTitledPartial();
    // A web page or a playlist where a video was expected is no video.
    static FetchResult VideoEnded(FetchResult result);
    // Asks for the rest of the partial file of an earlier run, where
    // ResumeValidator allows it; true when it does.
    bool TakeUpEarlierPart(FetchOptions &options, const QString &fileName);
    // Notes the file a video fetch wrote as this run's own; FileName
    // follows a free name taken for it.
    void TakeFile(const QString &asked, const QString &fileName);
    // False, after reporting why, when the folder of FileName cannot take a
    // file of that name.
    bool CanWriteTarget();
    // The rule found no video: yt-dlp reads the page and the video it finds
    // is fetched; or the run ends in drCannotExtract with yt-dlp's cause.
    // True when yt-dlp took the page (read it, or failed with its cause);
    // false, reporting nothing, when it could not read it and fallBack lets
    // the rule try.
    bool ResolveWithYtdlp(bool fallBack = false);
    // A name Kavio made gives way to the page's title (by the template) as
    // a rule's video begins, on a free name beside the files there.
    void NameAfterPage();
    // The page's subtitles in the languages wanted (Ytdlp.Extras), fetched
    // as a rule's video begins; one that cannot be had is left out, and
    // never fails the download.
    void FetchPageSubtitles();
    // Those subtitles beside the downloaded video as NAME.LANG.srt, where
    // no file is under that name yet.
    void KeepSubtitlesBeside();
    // Fetches what yt-dlp read, by yt-dlp, into fileName made as any video's file.
    bool FetchByYtdlp(const QString &fileName, const YtdlpAnswer &answer);
    // Marks the item's phase for a fetch about to begin; a video's starts
    // from no counts.
    void EnterPhase(bool pageCopy);
    // Turns a fetch's result into the item's Downloaded and the reports
    // that follow the transfer; returns FetchToFile's answer.
    bool TakeResult(const FetchResult &result, bool page);
    // The video's file made for a child process (the stream copier, yt-dlp)
    // that writes it by its name; nothing when it cannot be made, the
    // failure then taken as this fetch's result.
    std::optional<TargetFile> MakeFileForChild(const QString &fileName, ExistingFileRule rule);
    // A page that is an HLS playlist or a DASH manifest, by its first bytes.
    static bool IsStreamPlaylist(const QByteArray &text);
    // The start of a video a child process (the copier, yt-dlp) writes by
    // its name: the video's phase, and its file made, which the options
    // then name; none when the run stops or the file cannot be made.
    std::optional<TargetFile> BeginChildVideo(const QString &fileName, FetchOptions &options);
    // Raises the failure a result tells of.
    void RaiseFailure(const FetchResult &result);
    // Keeps cause when it is the first of this run.
    void NoteCause(const QString &cause);

    // The buffers of its transfers are shared out with every download alive.
    BufferShare::Download m_bufferShare;
    std::atomic<State> m_state{State::Idle};
    std::atomic<bool> m_stopFlag{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_endMutex;
    std::condition_variable m_endSignal;
    bool m_started = false;
    // Under m_endMutex: the run's last touch of the job is over.
    bool m_released = false;
    // Written and read by the run only, one step after the other.
    bool m_reported = false;
    bool m_videoCompleted = false;
    bool m_outOfDescriptors = false;
    bool m_directVideo = false;
    // The video's answer was a stream's playlist, fetched as that stream.
    bool m_streamFromVideo = false;
    bool m_namedByServer = false;
    bool m_partialTried = false;
    // drCannotExtract reports of the rule, held back while yt-dlp may still
    // find the video.
    int m_heldCannotExtract = 0;
    bool m_holdCannotExtract = false;
    QString m_firstPageUrl;
    QString m_siteName;
    QString m_title;
    QString m_videoId;
    QList<YtdlpEntry> m_playlistEntries;
    // yt-dlp had the page first in this run, and why it could not read it.
    bool m_ytdlpTried = false;
    QString m_ytdlpFailure;
    // The title the first page of the run gave its video.
    QString m_pageTitle;
    // The subtitles the first page that named any names (<track>), and
    // those of them fetched for the video: language and SRT text.
    QList<PageTrack> m_pageTracks;
    QList<std::pair<QString, QByteArray>> m_subtitles;
    // Header lines the next video fetch sends.
    QByteArrayList m_videoHeaders;
    QString m_firstCause;
    // FileName as the run began: the file a consent to replace is about.
    QString m_firstFileName;
    QString m_finalUrl;
    QByteArray m_answerValidator;
    // The video file this run made; it may be written again as it is.
    QString m_ownFile;
    std::optional<PendingVideo> m_pendingVideo;
    // The video under way on the engine (a page's answer that turned out
    // the video), whose result the run takes before it goes on.
    std::shared_ptr<Fetch> m_video;
    // Within a run's rule: FetchVideo leaves the video for the run's end.
    bool m_leaveVideo = false;
    std::unique_ptr<HttpTransfer> m_http;
    std::unique_ptr<StreamTransfer> m_stream;
};

// An idle job for the item: its page address, its file, the item itself,
// and whether an existing file may be replaced (the item's MayReplaceFile),
// with the item's validator when it may. The owner sets the events it wants
// and starts it.
std::unique_ptr<TDownloadJob> MakeDownloadJob(const DownloadItemPtr &item);

// Runs the job's page address through its site's rule, with other hosts
// behind the addresses the rules build; outside a run, the video is fetched
// before it returns.
void RunSiteRule(TDownloadJob &job, const RuleHosts &hosts);

}  // namespace kavio
