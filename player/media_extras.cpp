/*
 * Gathers a video's chapters and subtitle tracks, either in the calling thread or on a worker
 * thread. ffprobe's JSON gives the chapters and the list of streams, ffmpeg turns each subtitle
 * stream into SRT text, and the files beside the video are added last. Whatever cannot be read is
 * left out, so the result may be partial or empty but no error is reported. The worker shares a
 * stop flag with its owner and hands its result back through the owner's event loop.
 */
#include "player/media_extras.h"

#include "core/ffmpeg.h"
#include "tools/program_answer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace kavio {

namespace {

// Given to each child process separately, so a video with several subtitle streams can take
// several times this long.
constexpr int kReadingMs = 20'000;
// More than any film's subtitles; a file beside the video larger than this
// is no subtitle file.
constexpr qsizetype kLargestSubtitles = 8 * 1024 * 1024;
// Streams and files beside the video share this limit; the streams are read first, so the files
// are what gets left out.
constexpr int kMostTracks = 16;

}  // namespace

QStringList SubtitleFilesBeside(const QString &video)
{
    const QFileInfo file(video);
    const QString stem = file.completeBaseName();
    QStringList found;
    // The name is compared as it is: it may hold a pattern's characters.
    const QFileInfoList entries =
        file.dir().entryInfoList({QStringLiteral("*.srt"), QStringLiteral("*.vtt")}, QDir::Files, QDir::Name);
    // Matched against what follows the stem: for "clip.mkv", "clip.en.srt" leaves ".en.srt" and
    // passes, while "clip.forced.en.srt" has one part too many.
    static const QRegularExpression language(QStringLiteral("^(\\.[A-Za-z0-9-]{1,20})?\\.(srt|vtt)$"));
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // Only the video's own: "clip.en.srt", not "clip 2.srt".
        if (name.startsWith(stem) && language.match(name.mid(stem.size())).hasMatch())
            found << entry.filePath();
    }
    return found;
}

MediaExtras ReadMediaExtras(const QString &video, const std::function<bool()> &stop)
{
    MediaExtras extras;
    const QString ffmpeg = FfmpegProgram();
    // With no ffmpeg, an ffprobe found on the search path still gives the chapters, but the
    // streams' subtitles are skipped.
    const QString ffprobe = ffmpeg.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ffprobe"))
                                             : QFileInfo(ffmpeg).absolutePath() + QStringLiteral("/ffprobe");
    const bool stopped = [&] { return stop && stop(); }();
    if (!stopped && QFileInfo(ffprobe).isExecutable()) {
        const ProgramAnswer probe =
            AskProgram(ffprobe,
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_chapters"),
                        QStringLiteral("-show_entries"), QStringLiteral("stream=index,codec_type:stream_tags=language,title"),
                        QStringLiteral("-of"), QStringLiteral("json"), QStringLiteral("file:") + video},
                       kReadingMs, stop, 1024 * 1024);
        // Output that is not complete JSON gives an empty object, so both loops below simply do
        // nothing.
        const QJsonObject root = QJsonDocument::fromJson(probe.Output).object();
        for (const QJsonValue &value : root.value(QStringLiteral("chapters")).toArray()) {
            const QJsonObject chapter = value.toObject();
            extras.Chapters << MediaChapter{chapter.value(QStringLiteral("start_time")).toString().toDouble(),
                                            chapter.value(QStringLiteral("end_time")).toString().toDouble(),
                                            chapter.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString()};
        }
        // Counts subtitle streams alone, as "0:s:N" does. It advances even for a stream that
        // yields no cues: after video and audio, the second subtitle stream is "0:s:1" and,
        // unnamed, "Track 2".
        int subtitle = 0;
        for (const QJsonValue &value : root.value(QStringLiteral("streams")).toArray()) {
            const QJsonObject stream = value.toObject();
            if (stream.value(QStringLiteral("codec_type")).toString() != QLatin1String("subtitle"))
                continue;
            const int index = subtitle++;
            if (extras.Tracks.size() >= kMostTracks || ffmpeg.isEmpty() || (stop && stop()))
                break;
            // The stream as SRT on ffmpeg's standard output.
            const ProgramAnswer cues = AskProgram(
                ffmpeg,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                 QStringLiteral("file:") + video, QStringLiteral("-map"), QStringLiteral("0:s:%1").arg(index),
                 QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("pipe:1")},
                kReadingMs, stop, kLargestSubtitles);
            const QJsonObject tags = stream.value(QStringLiteral("tags")).toObject();
            QString name = tags.value(QStringLiteral("title")).toString();
            if (name.isEmpty())
                name = tags.value(QStringLiteral("language")).toString();
            if (name.isEmpty())
                name = QStringLiteral("Track %1").arg(index + 1);
            SubtitleTrack track{name, ReadSubtitleCues(cues.Output)};
            // Picture-based subtitles cannot be turned into SRT, so they end up without cues and
            // are not offered.
            if (!track.Cues.isEmpty())
                extras.Tracks << track;
        }
    }
    const QString stem = QFileInfo(video).completeBaseName();
    for (const QString &path : SubtitleFilesBeside(video)) {
        if (extras.Tracks.size() >= kMostTracks || (stop && stop()))
            break;
        QFile file(path);
        if (file.size() > kLargestSubtitles || !file.open(QIODevice::ReadOnly))
            continue;
        // "clip.en.srt" is "en"; "clip.srt" its file's name.
        QString name = QFileInfo(path).fileName().mid(stem.size());
        // ".en.srt" splits into "", "en" and "srt", of which "en" is kept; ".srt" has nothing
        // between its ends and gives an empty name.
        name = name.section(QLatin1Char('.'), 1, -2);
        SubtitleTrack track{name.isEmpty() ? QFileInfo(path).fileName() : name, ReadSubtitleCues(file.readAll())};
        if (!track.Cues.isEmpty())
            extras.Tracks << track;
    }
    return extras;
}

}  // namespace kavio

namespace kavio {

MediaExtrasReading::MediaExtrasReading(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<kavio::MediaExtras>("kavio::MediaExtras");
}

MediaExtrasReading::~MediaExtrasReading()
{
    Cancel();
}

void MediaExtrasReading::Cancel()
{
    // The flag must be set before the join, or the caller would wait for the whole reading.
    if (m_stop)
        *m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_stop.reset();
}

void MediaExtrasReading::Read(const QString &video)
{
    // The old thread has to be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    Cancel();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    m_thread = std::thread([this, stop, video] {
        MediaExtras extras = ReadMediaExtras(video, [&stop] { return stop->load(); });
        if (*stop)
            return;
        // The object outlives the thread: its destructor waits for it.
        QMetaObject::invokeMethod(
            this,
            [this, stop, video, extras = std::move(extras)] {
                // Runs on this object's thread. A result already queued when Cancel or another
                // Read comes finds its own flag set and is dropped.
                if (!*stop && m_stop == stop)
                    emit Done(video, extras);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kavio
