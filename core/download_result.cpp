/*
 * Turns a download's result code into words: a short phrase for a list cell, a full sentence for a
 * message, and a line that joins the phrase with the first cause. The joined line is built on the
 * cell phrase, so changing a phrase also changes which causes are dropped as repetition.
 */
#include "core/download_result.h"

namespace kavio {

QString ResultCellText(DownloadResult code, int httpStatus)
{
    switch (code) {
    case drCannotExtract: return QStringLiteral("can not extract URL");
    case drServerError: return QStringLiteral("server error %1").arg(httpStatus);
    case drFileError: return QStringLiteral("cannot write file");
    case drContentUrlNotFound: return QStringLiteral("cannot find content URL");
    case drNoConnection: return QStringLiteral("no Internet connection");
    case drTransferCut: return QStringLiteral("download cut short");
    case drSecondPageFailed: return QStringLiteral("cannot get player page");
    case drTooManyFiles: return QStringLiteral("too many open files");
    case drNotVideo: return QStringLiteral("not a video");
    case drNone: break;
    }
    // Reached for drNone, which has no text. The switch has no default label, so a compiler can
    // warn when a new code is left out.
    return {};
}

QString ResultMessage(DownloadResult code)
{
    switch (code) {
    case drCannotExtract: return QStringLiteral("Cannot extract direct video URL!");
    case drServerError: return QStringLiteral("The server answered with an error!");
    case drFileError: return QStringLiteral("Cannot write the video file!");
    case drContentUrlNotFound: return QStringLiteral("Cannot find content URL!");
    case drNoConnection: return QStringLiteral("Cannot connect to internet");
    case drTransferCut: return QStringLiteral("The download was cut short!");
    case drSecondPageFailed: return QStringLiteral("Cannot get the player page!");
    case drTooManyFiles: return QStringLiteral("Too many files are open: Kavio cannot open another one now!");
    case drNotVideo: return QStringLiteral("The server did not send the video!");
    case drNone: break;
    }
    return {};
}

QString CauseBeside(DownloadResult code, int httpStatus, const QString &cause)
{
    // "video: server error 404" says no more than "server error 404".
    const QString text = ResultCellText(code, httpStatus);
    // The check for an empty text matters for drNone: the suffix would shrink to ": " and swallow
    // a cause that merely ends that way.
    if (cause.isEmpty() || cause == text || (!text.isEmpty() && cause.endsWith(QStringLiteral(": ") + text)))
        return {};
    return cause;
}

QString FailureLine(DownloadResult code, int httpStatus, const QString &cause)
{
    const QString text = ResultCellText(code, httpStatus);
    const QString beside = CauseBeside(code, httpStatus, cause);
    // With status 404, the cause "page: server error 403" is kept and gives "server error 404 -
    // page: server error 403"; "page: server error 404" leaves just "server error 404".
    return beside.isEmpty() ? text : text + QStringLiteral(" - ") + beside;
}

}  // namespace kavio
