#pragma once

#include <QString>

#include <cstdint>

namespace kavio {

// The failure a worker reports and an item keeps. The numbers are fixed: the
// list and the messages branch on them.
enum DownloadResult : std::int32_t {
    drNone = 0,
    drCannotExtract = 1,
    drServerError = 2,
    drFileError = 3,
    drContentUrlNotFound = 4,
    drNoConnection = 5,
    drTransferCut = 6,
    drSecondPageFailed = 7,
    // The system had no descriptor left (a socket, a file, a pipe): a limit
    // of this machine, not a fault of the page or the network.
    drTooManyFiles = 8,
    // What the server sent is not the video: a web page or a playlist where
    // a video was expected, or an answer that cannot be the file.
    drNotVideo = 9,
};
// The highest code: what is kept on disk is checked against it.
inline constexpr DownloadResult drLastResult = drNotVideo;

// The text a failed row shows in its Get From cell; empty for drNone and for
// unknown codes, which change no cell. httpStatus is used by drServerError.
QString ResultCellText(DownloadResult code, int httpStatus = 0);

// The message a single Download on a failed item shows; empty when none.
QString ResultMessage(DownloadResult code);

// What is told beside a failure's text: cause, the first thing that went
// wrong on the way ("page: server error 404"), unless it only repeats the
// text; empty then, and when there is no cause.
QString CauseBeside(DownloadResult code, int httpStatus, const QString &cause);

// A failure in one line: the text of its code, then " - " and the cause
// beside it when there is one.
QString FailureLine(DownloadResult code, int httpStatus, const QString &cause);

}  // namespace kavio
