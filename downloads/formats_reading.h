#pragma once

#include "resolve/ytdlp.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace kavio {

// yt-dlp's reading of one page for the user to choose from (its formats, or
// a playlist's entries), off the window thread: the window asks, goes on
// with its events, and hears Done on its own thread. The video's thumbnail
// comes along (at most 4 MiB, through Kavio's own transfer). A new Start or
// Cancel drops the reading under way, whose Done never comes; the
// destructor ends it too, within a tenth of a second.
class FormatsReading : public QObject {
    Q_OBJECT
public:
    explicit FormatsReading(QObject *parent = nullptr);
    ~FormatsReading() override;

    // Reads url with the setup (its copy taken as a download takes it).
    void Start(const QString &url, const YtdlpSetup &setup);
    void Cancel();
    bool Running() const { return m_running; }

signals:
    // thumbnail: the picture's bytes, empty when there is none.
    void Done(const kavio::YtdlpReading &reading, const QByteArray &thumbnail);

private:
    struct Run;
    std::shared_ptr<Run> m_run;
    std::thread m_thread;
    bool m_running = false;
};

}  // namespace kavio
