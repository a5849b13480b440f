#pragma once

#include "core/subtitle_text.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace kavio {

// What the Player shows beside the picture and the sound: a video's
// chapters and its subtitles, those in the file and those in files beside
// it named after it (clip.srt, clip.en.srt, clip.de.vtt). The file's own
// are read by the system's ffprobe and ffmpeg, as children bounded in time
// and in size, never by the media framework.
struct MediaChapter {
    double Start = 0;  // seconds
    double End = 0;
    QString Title;
};

struct SubtitleTrack {
    QString Name;  // "en", "English", or the file's name
    QList<SubtitleCue> Cues;
};

struct MediaExtras {
    QList<MediaChapter> Chapters;
    QList<SubtitleTrack> Tracks;
};

// The subtitle files beside video named after it: NAME.srt, NAME.vtt and
// NAME.LANG.srt/.vtt, by name.
QStringList SubtitleFilesBeside(const QString &video);

// Everything of the kind the video holds or has beside it; stop is asked
// at least ten times a second and ends the reading with what it has.
MediaExtras ReadMediaExtras(const QString &video, const std::function<bool()> &stop = {});

}  // namespace kavio

#include <QObject>

#include <memory>
#include <thread>

namespace kavio {

// ReadMediaExtras off the window thread: Done comes on the thread that
// asked, for the last Read only; the destructor ends a reading under way.
class MediaExtrasReading : public QObject {
    Q_OBJECT
public:
    explicit MediaExtrasReading(QObject *parent = nullptr);
    ~MediaExtrasReading() override;
    void Read(const QString &video);
    void Cancel();

signals:
    void Done(const QString &video, const kavio::MediaExtras &extras);

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

}  // namespace kavio
