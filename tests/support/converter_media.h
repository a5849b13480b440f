#pragma once

// Media for the converter's tests, made and read by the real ffmpeg and
// ffprobe, and a named pipe the test feeds by hand so that a job runs exactly
// as far as the test lets it, whatever the machine's speed.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavio::test {

// Runs a tool to its end; throws with its messages when it fails.
inline QByteArray RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                                  + QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    return process.readAllStandardOutput();
}

// The two codec pairs Flash video carries.
enum class FlvCodecs { SorensonMp3, H264Aac };

// A test pattern with a tone, `seconds` long, as FLV at `path`.
inline void MakeFlv(const QString &path, FlvCodecs codecs, int seconds, QSize size = {160, 120})
{
    QStringList arguments{
        QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3").arg(size.width()).arg(size.height()).arg(seconds),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-shortest")};
    if (codecs == FlvCodecs::SorensonMp3)
        arguments << QStringLiteral("-c:v") << QStringLiteral("flv") << QStringLiteral("-c:a")
                  << QStringLiteral("libmp3lame") << QStringLiteral("-ar") << QStringLiteral("44100");
    else
        arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt")
                  << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac");
    RunTool(QStringLiteral("ffmpeg"), arguments << QStringLiteral("-f") << QStringLiteral("flv") << path);
}

// What ffprobe reads in a file: the container (and its brand, for the MP4
// family), the codecs and the duration. Empty when it cannot read the file.
struct Probe {
    QString format;
    QString brand;
    QString video;
    QString audio;
    double seconds = 0;
};

inline Probe ProbeFile(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=format_name,duration:format_tags=major_brand:stream=codec_type,codec_name"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    process.waitForFinished(60'000);
    Probe probe;
    if (process.exitCode() != 0)
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    probe.format = format.value(QStringLiteral("format_name")).toString();
    probe.brand = format.value(QStringLiteral("tags")).toObject().value(QStringLiteral("major_brand")).toString();
    probe.seconds = format.value(QStringLiteral("duration")).toString().toDouble();
    for (const QJsonValue &stream : root.value(QStringLiteral("streams")).toArray()) {
        const QString type = stream.toObject().value(QStringLiteral("codec_type")).toString();
        const QString codec = stream.toObject().value(QStringLiteral("codec_name")).toString();
        (type == QLatin1String("video") ? probe.video : probe.audio) = codec;
    }
    return probe;
}

// The audio of a file copied out as a bare stream and probed there, where
// MPEG audio is named by its layer.
inline QString BareAudioCodec(const QString &path, const QString &scratchFolder)
{
    const QString bare = scratchFolder + QStringLiteral("/bare-audio.mka");
    RunTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                       QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a"),
                                       QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-f"),
                                       QStringLiteral("mp2"), bare});
    const QString codec = ProbeFile(bare).audio;
    QFile::remove(bare);
    return codec;
}

// The processes of a group that still run (zombies do not count).
inline int LiveProcessesInGroup(pid_t group)
{
    int live = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toInt() == group && fields[0] != "Z")
            ++live;
    }
    return live;
}

// A named pipe as a job's input, fed by the test. The test holds both ends,
// so the converter never sees the input end before Finish and a write never
// raises SIGPIPE; writes give up after a minute rather than hang a test.
// What is fed before the converter has opened the pipe is lost if Finish
// comes first: wait for the job's first progress before finishing.
class FedInput {
public:
    FedInput(const QString &path, QByteArray content) : m_content(std::move(content))
    {
        if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            throw std::runtime_error("cannot make the pipe");
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open the pipe");
    }
    ~FedInput() { Finish(); }
    FedInput(const FedInput &) = delete;
    FedInput &operator=(const FedInput &) = delete;

    qsizetype Size() const { return m_content.size(); }
    qsizetype Fed() const { return m_fed; }

    // Writes the next `bytes` of the content (or what is left of it).
    void Feed(qsizetype bytes)
    {
        const qsizetype end = std::min(m_content.size(), m_fed + bytes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (m_fed < end && std::chrono::steady_clock::now() < deadline) {
            const ssize_t written = ::write(m_fd, m_content.constData() + m_fed, size_t(end - m_fed));
            if (written > 0) {
                m_fed += written;
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                throw std::runtime_error("cannot write the pipe");
            } else {
                pollfd out{m_fd, POLLOUT, 0};
                ::poll(&out, 1, 100);
            }
        }
        if (m_fed < end)
            throw std::runtime_error("the converter stopped reading its input");
    }
    void FeedRest() { Feed(m_content.size() - m_fed); }

    // Closes the pipe: the reader sees the end of its input.
    void Finish()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    QByteArray m_content;
    qsizetype m_fed = 0;
    int m_fd = -1;
};

// Waits for a child process to end, for at most a minute; its wait status,
// or -1 when it did not end (its group is then killed, so no test hangs).
inline int WaitForExit(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        QThread::msleep(20);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace kavio::test
