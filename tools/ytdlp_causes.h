#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

namespace kavio {

// What yt-dlp's refusals mean to the user and what to do about them: its
// error lines (and, for the JavaScript runtime, its warnings) against one
// table, first match first; and the age of the copy that refused, which
// leads when it is older than OldYtdlpDays. The cause keeps yt-dlp's own
// words after it.

struct YtdlpCauseRow {
    // For the table's test: what the row is about.
    const char *Topic;
    // A regular expression, matched without regard to case.
    const char *Pattern;
    // Matched against every message, warnings included, not the error line alone.
    bool AnyMessage;
    // What the user reads: the cause and what to do.
    const char *Plain;
};

// The table, in the order it is matched.
const QList<YtdlpCauseRow> &YtdlpCauseTable();

// The plain cause of a failure: ytdlpCause is yt-dlp's word as Kavio reads
// it ("yt-dlp: Unsupported URL"), messages are yt-dlp's last lines, version
// the copy's version (empty when unknown). "PLAIN (yt-dlp: ...)" when the
// table or the age says more; ytdlpCause as it stands otherwise.
QString ExplainYtdlpFailure(const QString &ytdlpCause, const QList<QByteArray> &messages, const QString &version,
                            QDate today);

}  // namespace kavio
