#pragma once

#include "core/download_item.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

namespace kavio {

// One download that ended "downloaded", as the history keeps it.
struct HistoryRecord {
    // The address the row was added with.
    QString Url;
    // The site as yt-dlp or the site table named it; empty when neither did.
    QString Site;
    // The video's id at that site, as yt-dlp gave it; empty otherwise.
    QString VideoId;
    // The row's name when it was downloaded, and the title yt-dlp read.
    QString Name;
    QString Title;
    // Where the video was written; it may have been moved away since.
    QString File;
    std::int64_t Size = 0;
    QDateTime When;  // UTC

    bool operator==(const HistoryRecord &) const = default;
};

// The address as it is fetched: without a scheme, an http one.
QString WebAddressOf(const QString &address);

// The text an address is looked up by: the same page whatever the letter
// case of its host, a leading "www.", http or https, a default port, a
// fragment or a closing "/" of its path. Empty for a text that is no web
// address.
QString HistoryAddressKey(QStringView url);

// The downloads Kavio has made, so that a video is not fetched twice: files
// are moved away after a download, and the folder alone cannot tell. The
// history lives in one file beside the download list, one JSON object a
// line after a line that names the format; a download adds its line at the
// end (one write, under a lock that every writer of the file takes), and
// forgetting rewrites the file whole through a temporary file, so that a
// crash leaves either the old file or the new one. The file is read
// defensively: a file that is not a history (another format, a link, a
// special file, one too large) is moved aside and the history starts empty;
// a line that is no record (cut by a crash, hand-edited, hostile) is passed
// over. A record's address is always an http or https one and its file an
// absolute path, so nothing read from it leads anywhere else.
//
// One thread: the one that made it.
class DownloadHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int FormatVersion = 1;
    // The largest file read, and the longest line taken as a record.
    static constexpr std::int64_t MaxFileBytes = 64 * 1024 * 1024;
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    explicit DownloadHistory(QString path, QObject *parent = nullptr);

    // The file beside the kept download list (download-history.jsonl).
    static QString DefaultPath();
    const QString &Path() const { return m_path; }

    // Reads the file. No file is an empty history. A file that cannot be used
    // is moved aside (with `now` in its name) and the history starts empty;
    // Problem says why and KeptAs where it went (empty when it could not be
    // moved: then nothing is written over it either).
    void Load(const QDateTime &now = QDateTime::currentDateTime());
    const QString &Problem() const { return m_problem; }
    const QString &KeptAs() const { return m_keptAs; }
    // Lines of the file read last that held no record.
    int PassedOver() const { return m_passedOver; }
    // Takes what another program (kavio-get) added to the file since it was
    // last read or written here; nothing when it has not changed.
    void Refresh();

    const QList<HistoryRecord> &Records() const { return m_records; }
    bool IsEmpty() const { return m_records.isEmpty(); }

    // The latest record of the address (HistoryAddressKey), else the latest
    // of a video whose id stands whole in the address (a part of its path,
    // or a value of its query) at the same site (the same domain as the
    // recorded address's). Ids shorter than MinLookupId are not looked for
    // in an address: they would match too much.
    static constexpr int MinLookupId = 4;
    std::optional<HistoryRecord> Find(const QString &url) const;
    // The latest record of the video, by the site and id yt-dlp gives.
    std::optional<HistoryRecord> FindVideo(const QString &site, const QString &videoId) const;

    // Adds the record and writes it at the end of the file. A write that
    // fails is told by WriteFailed; the record is kept for this run.
    void Record(HistoryRecord record);
    // Takes out every record equal to one of these, here and in the file
    // (which is read again first, so that what others added stays).
    void Forget(const QList<HistoryRecord> &records);

    // The time a record is made at; tests set their own.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };

signals:
    // A record came at the end of Records().
    void RecordAdded();
    // Records went, or others came from the file: Records() is to be read anew.
    void RecordsReset();
    void WriteFailed(const QString &reason);

private:
    struct FileState {
        std::int64_t Size = -1;
        std::int64_t ModifiedNs = -1;
        bool operator==(const FileState &) const = default;
    };
    // Reads the file into records; Problem (not moved) when it is no history.
    struct Reading {
        QList<HistoryRecord> Records;
        int PassedOver = 0;
        QString Problem;
        FileState State;
    };
    Reading ReadFile() const;
    FileState StateNow() const;
    QString MoveAside(const QDateTime &now) const;
    void Index();
    void IndexRecord(int index);
    // Runs the step with the writers' lock held; false, with the reason, when
    // the lock cannot be had.
    bool WithLock(const std::function<bool(QString &)> &step, QString &error) const;
    bool Append(const HistoryRecord &record, QString &error);
    bool Rewrite(const QList<HistoryRecord> &records, QString &error);

    QString m_path;
    QString m_problem;
    QString m_keptAs;
    int m_passedOver = 0;
    // Not written over: a file that could not be moved aside.
    bool m_readOnly = false;
    FileState m_seen;
    QList<HistoryRecord> m_records;
    QHash<QString, int> m_latestByAddress;
    QHash<QString, QList<int>> m_byVideoId;
};

// Records the item's download: its address, its file as it is now (name
// and size), the site yt-dlp named or the site table's (none for a page of
// no known site), and the title and video id yt-dlp read (empty when it
// read none).
void RecordDownload(DownloadHistory &history, const TDownloadItem &item, const QString &title,
                    const QString &videoId);

}  // namespace kavio
