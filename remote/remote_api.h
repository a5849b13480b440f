#pragma once

#include "core/download_item.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrlQuery>

#include <cstdint>

class QTimer;

namespace kavio {

class ConversionQueue;
class DownloadHistory;
class DownloadListModel;
class Settings;

// What a remote drives: the one download session (through the list that
// shows its rows, so the window's list follows every change at once), the
// settings, the history and the conversion queue of the same run.
struct RemoteHome {
    DownloadListModel *List = nullptr;
    // The settings of the run, which the remote reads and changes (limits).
    kavio::Settings *Options = nullptr;
    DownloadHistory *History = nullptr;
    ConversionQueue *Conversions = nullptr;
};

// The remote's API, version 1 (remote/API.md): a request's method, path
// and JSON body turned into a change of the home and a JSON answer. It
// knows nothing of HTTP's connections, cookies or tokens: whoever calls it
// has let the request through (RemoteServer).
//
// The API names rows by ids of its own, given as rows are first seen and
// never given again in a run, so a client's id never lands on another row
// after a delete. It never takes a path from a client outside the
// downloads and the converted-video folders.
//
// Changes are gathered and told by Changes at most 20 times a second, the
// last change always among them: rows changed and removed, the conversions,
// the limits.
class RemoteApi : public QObject {
    Q_OBJECT
public:
    RemoteApi(const RemoteHome &home, QObject *parent = nullptr);
    ~RemoteApi() override;

    struct Answer {
        int Status = 200;
        QJsonObject Body;
    };
    // path without "/api/v1"; body: the request's JSON (an object, or
    // nothing for a request without one).
    Answer Handle(const QByteArray &method, const QString &path, const QUrlQuery &query, const QJsonObject &body);

    // The rows and the rest as a client first needs them (what GET
    // /downloads gives, with the conversions and the limits).
    QJsonObject Everything();
    // Changes are gathered only while someone listens.
    void SetListening(bool listening);

    static constexpr int ChangesIntervalMs = 50;

signals:
    void Changes(const QJsonObject &changes);

private:
    qint64 IdOf(const TDownloadItem *item);
    int RowOfId(qint64 id) const;
    QJsonObject RowJson(const TDownloadItem &item);
    QJsonArray Rows();
    QJsonObject Running() const;
    QJsonObject Limits() const;
    QJsonArray Conversions() const;
    QJsonArray HistoryRecords(const QString &search) const;

    Answer AddDownloads(const QJsonObject &body);
    Answer RowCommand(const QString &command, const QJsonObject &body);
    Answer SetLimits(const QJsonObject &body);
    Answer AddConversion(const QJsonObject &body);
    Answer ForgetHistory(const QJsonObject &body);
    // The rows the body's "ids" name, in list order; an unknown id is an error.
    bool RowsOf(const QJsonObject &body, QList<int> &rows, Answer &refusal) const;
    // A file the client names, taken only inside the downloads or the
    // converted-video folder (links resolved); empty when it is not.
    QString FileInsideFolders(const QString &path) const;
    void DeleteFilesOf(const QList<DownloadItemPtr> &items, QStringList &failures);

    void Follow();
    void Mark(const TDownloadItem *item);
    void MarkSoon();
    void TellChanges();

    RemoteHome m_home;
    qint64 m_nextId = 1;
    QHash<const TDownloadItem *, qint64> m_ids;
    QHash<qint64, const TDownloadItem *> m_items;
    // Rows whose files go once their download has let go of them.
    QHash<const TDownloadItem *, DownloadItemPtr> m_deleteAfterEnd;
    // The kind each row asked for is converted to once it is downloaded.
    QHash<const TDownloadItem *, int> m_convertTo;
    // The running conversion's thousandths done and its pace.
    int m_conversionProgress = 0;
    QString m_conversionPace;

    bool m_listening = false;
    QSet<const TDownloadItem *> m_changedRows;
    QJsonArray m_removedIds;
    bool m_conversionsChanged = false;
    bool m_limitsChanged = false;
    bool m_orderChanged = false;
    QTimer *m_tellTimer;
};

}  // namespace kavio
