#pragma once

#include "transfer/fetch.h"
#include "resolve/ytdlp.h"

#include <QString>
#include <QStringList>

namespace kavio {

// Downloads a video that yt-dlp read, by yt-dlp itself: where separate video
// and sound are to be merged by FFmpeg, the video comes in fragments or as
// a stream, or only its sound is wanted. It downloads exactly what was read
// (the reading's answer is handed over, not read again) into the file the
// download job made for it, under the row's name; a stopped download leaves
// yt-dlp's partial files beside it (NAME.f137.mp4.part). A fragment that
// cannot be had fails the download rather than leave a hole.
//
// Seen from its caller it is one more fetcher: the start once yt-dlp runs,
// the counts from its progress lines (summed over the formats it fetches),
// and a result judged by its exit status and the file it leaves, which must
// be media. A stop ends its whole process group at once; a download that
// makes no progress for the stall time is ended as cut.
class YtdlpTransfer final : public Fetcher {
public:
    // What the next Fetch downloads, and how.
    void Prepare(const YtdlpAnswer &answer, const YtdlpSetup &setup);

    // Downloads into options.FileName, a file that must already be there:
    // the caller makes it as any video's file is made. options.Url is the
    // page's address, for the messages.
    FetchResult Fetch(const FetchOptions &options, FetchSink &sink) override;
    // yt-dlp is looked at every tenth of a second.
    void Wake() override {}

private:
    YtdlpAnswer m_answer;
    YtdlpSetup m_setup;
};

// The extension (without the dot) of the file a download of the answer
// makes: the sound's kind for sound only, else the answer's.
QString DownloadExtension(const YtdlpAnswer &answer, int quality);

// The arguments of a download of the answer, kept in infoFile, into
// fileName (whose extension is DownloadExtension's); the fragments of a
// stream yt-dlp fetches itself come `connections` at a time.
QStringList DownloadArguments(const QString &infoFile, const YtdlpAnswer &answer, const YtdlpSetup &setup,
                              const QString &fileName, int connections = 1);

}  // namespace kavio
