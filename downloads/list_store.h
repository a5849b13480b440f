#pragma once

#include "core/download_item.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace kavio {

// What the list file keeps of one item. A plain copy, so that a list can
// be taken on the window thread in a moment and written elsewhere.
struct StoredItem {
    QString Name;
    QString Url;
    QString FilePath;
    std::uint8_t Format = FormatFlv;
    DownloadResult ResultCode = drNone;
    std::int64_t TotalSize = 0;
    std::int64_t Received = 0;
    bool Downloaded = false;
    bool Started = false;
    QString Cause;
    // The HTTP status of a server error, for its texts.
    int HttpStatus = 0;
    // The file under FilePath is the item's own, or the user agreed to
    // replace it. Kept lists written before it was kept take Started.
    bool MayReplaceFile = false;
    // Stopped by the user, or running when the list was written. Kept lists
    // written before it was kept take it for a row started and neither
    // downloaded nor failed.
    bool Stopped = false;
    // TDownloadItem::Validator and ValidatorTotal; kept only when there is
    // one, so that lists without them load as having none.
    QByteArray Validator;
    std::int64_t ValidatorTotal = 0;
    // The name is Kavio's and gives way to the video's title; the site as
    // yt-dlp named it.
    bool TakesTitle = false;
    QString SiteName{};
    // Waiting for room among the running downloads; it waits again after
    // a restart. Absent: false.
    bool Queued = false;
    // Kavio wrote the file under FilePath. Kept lists written before it was
    // kept take it for a downloaded row whose file it may replace.
    bool OwnFile = false;
    // The quality (-1: none) or yt-dlp format chosen for the row; absent:
    // none.
    int ChosenQuality = -1;
    QString ChosenFormat{};

    bool operator==(const StoredItem &) const = default;
};

using StoredList = std::vector<StoredItem>;

// The download list between runs: one JSON file with a format version,
// replaced whole on every write (a crash or a full disk leaves the last good
// file), read once at start-up. A file that cannot be used is never thrown
// away: it is moved aside under a dated name for the user to look at.
class ListStore {
public:
    static constexpr int FormatVersion = 1;

    explicit ListStore(QString path) : m_path(std::move(path)) {}

    // The file in the user's data folder of Quillmere's Kavio
    // (~/.local/share/Quillmere/Kavio/download-list.json).
    static QString DefaultPath();
    const QString &Path() const { return m_path; }

    struct Loaded {
        QList<DownloadItemPtr> Items;
        // Why a file that was there could not be used; empty when it could.
        QString Problem;
        // Where that file was moved; empty when it could not be moved
        // (then it is still at Path, and Problem says why).
        QString KeptAs;
        // The file as it was read, when it was used.
        QByteArray Bytes;
    };

    // Reads the list. No file is an empty list; a file that cannot be read or
    // holds anything but a list of this version is moved aside (with `now`
    // in its name) and an empty list is returned with the reason. The items
    // come back not downloading: a run under way when the list was written
    // ended with the program.
    Loaded Load(const QDateTime &now = QDateTime::currentDateTime()) const;

    // Writes the list atomically, creating the folder. Throws KavioError
    // with the reason when it cannot.
    void Write(const StoredList &list) const { WriteBytes(Encode(list)); }
    void WriteBytes(const QByteArray &bytes) const;

    // The records of the items as they are now; the counts are the video's
    // (VideoCountsOf), never a page's.
    static StoredList Take(const QList<DownloadItemPtr> &items);

    static QByteArray Encode(const StoredList &list);
    // Throws KavioError saying what is wrong.
    static StoredList Decode(const QByteArray &bytes);
    static DownloadItemPtr MakeItem(const StoredItem &stored);

private:
    QString MoveAside(const QDateTime &now) const;

    QString m_path;
};

}  // namespace kavio
