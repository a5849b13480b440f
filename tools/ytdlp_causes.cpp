/*
 * Turns yt-dlp's own words for a failure into a cause and a remedy the user can act on.
 * ExplainYtdlpFailure puts the advice about an old copy first, then the text of the first table
 * row that matches, and yt-dlp's words in brackets at the end.
 */
#include "tools/ytdlp_causes.h"

#include "tools/tool_versions.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavio {

namespace {

const QString kYtdlpWord = QStringLiteral("yt-dlp: ");

bool Matches(const YtdlpCauseRow &row, const QString &text)
{
    // The pattern may match anywhere in the text, so a row needs only the telling part of a
    // message.
    const QRegularExpression pattern(QLatin1StringView(row.Pattern), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

}  // namespace

const QList<YtdlpCauseRow> &YtdlpCauseTable()
{
    // The order decides where a message fits several rows. "Video unavailable ... not available in
    // your country" must meet the region row before the removed one, and "Private video. Sign in
    // ..." the private row before the sign-in one.
    static const QList<YtdlpCauseRow> table{
        {"private", "private video|video is private|is a private", false,
         "the video is private: only those its owner shares it with can watch it"},
        {"region", "not available (from|in) your (location|country)|geo.?restrict|available in your country", false,
         "the video is not offered in your country"},
        {"removed", "video unavailable|video is unavailable|has been removed|no longer available|"
                    "been terminated|does not exist|HTTP Error 404|HTTP Error 410",
         false, "the video was removed or is not there any more"},
        {"sign in", "sign in|\\blog ?in\\b|not a bot|registered users|cookies for the authentication|members.only|"
                    "confirm your age|age.restricted|captcha",
         false, "the site asks you to sign in: choose your browser under Options > Downloader > Cookies from browser"},
        {"JavaScript runtime", "JavaScript runtime|challenge solving failed", true,
         "yt-dlp needs a JavaScript runtime for this site: install Deno under Options > Downloader, "
         "or put Deno or Node 20 or later on PATH"},
        {"format", "requested format is not available|no video formats found", false,
         "the video has no format the chosen quality takes: choose another under Options > Downloader > Video quality"},
        {"too many requests", "HTTP Error 429|too many requests", false,
         "the site says too many requests (HTTP 429): wait a while, update yt-dlp in Options, or choose your "
         "browser under Options > Downloader > Cookies from browser"},
        {"refused", "HTTP Error 403|forbidden", false,
         "the site refused (HTTP 403): update yt-dlp in Options, choose your browser under Options > Downloader > "
         "Cookies from browser, or try again later"},
        {"unsupported", "unsupported url", false,
         "neither Kavio's rules nor yt-dlp can read this page: check the address, or update yt-dlp in Options"},
    };
    return table;
}

QString ExplainYtdlpFailure(const QString &ytdlpCause, const QList<QByteArray> &messages, const QString &version,
                            QDate today)
{
    // The prefix is taken off here and put back inside the brackets, so it appears once whether or
    // not the cause came with it.
    const QString said = ytdlpCause.startsWith(kYtdlpWord) ? ytdlpCause.mid(kYtdlpWord.size()) : ytdlpCause;
    QStringList parts;
    const QDate released = YtdlpReleaseDate(version);
    // Exactly 60 days old gives no advice; 61 days gives "2 months old". A version that names no
    // date adds nothing.
    if (released.isValid() && today.isValid() && released.daysTo(today) > OldYtdlpDays)
        parts << QStringLiteral("yt-dlp %1 is %2: update it in Options").arg(version, AgeWords(released, today));
    for (const YtdlpCauseRow &row : YtdlpCauseTable()) {
        bool matched = Matches(row, said);
        // Rows without AnyMessage skip this loop. For the runtime row a mere warning is enough,
        // and as it stands before the format row, a missing runtime is named as the cause even
        // when the error line speaks of the format.
        for (qsizetype i = 0; row.AnyMessage && !matched && i < messages.size(); ++i)
            matched = Matches(row, QString::fromUtf8(messages[i]));
        if (matched) {
            parts << QLatin1StringView(row.Plain);
            break;
        }
    }
    if (parts.isEmpty())
        return ytdlpCause;
    return parts.join(QStringLiteral("; ")) + QStringLiteral(" (") + kYtdlpWord + said + QLatin1Char(')');
}

}  // namespace kavio
