#pragma once

#include "core/ffmpeg.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kavio {

// What the converter tells about a running job, read from the two files it
// writes into the workspace: its progress report and its messages.

// The input's duration in microseconds from the converter's banner
// ("  Duration: 00:01:02.50, start: ..."); nothing when the banner gives
// none, or none yet.
std::optional<qint64> InputDurationUs(const QByteArray &messages);
// True once the banner has passed the input's description, so that a
// duration it has not given will not come any more.
bool InputDescribed(const QByteArray &messages);

// The last `count` lines of the converter's messages that can say why it
// failed: its banner, stream listing and statistics lines are left out, and
// each line is cut to a readable length.
QStringList LastErrorLines(const QByteArray &messages, int count = 3);

// The job's progress in thousandths. By time when the input's duration is
// known: the converter's output time against it. Otherwise by size: the
// output's size against the expected size (0 when there is none). Sizes are
// 64-bit, so files of 2 GiB and more count right.
int ProgressPermille(std::optional<qint64> durationUs, std::optional<qint64> outTimeUs, qint64 outputSize,
                     qint64 expectedSize);

// The pace of a job against real time, from the output times reached at
// moments of the monotonic clock, over the last few seconds so that the
// line does not jump; and the time left at that pace.
class PaceMeter {
public:
    void Reset() { m_samples.clear(); }
    void Sample(qint64 nowNs, qint64 outTimeUs);
    // How many seconds of video a second of real time makes; nothing before
    // a second has been watched.
    std::optional<double> Pace() const;

private:
    std::vector<std::pair<qint64, qint64>> m_samples;  // (ns, out time in µs)
};

// The gauge line: "3.2x, 0:41 left"; the pace alone while the input's
// length is unknown; empty before a pace is known.
QString PaceText(std::optional<double> pace, std::optional<qint64> durationUs, std::optional<qint64> outTimeUs);

// The converter's progress report as it grows: blocks of key=value lines,
// one block every half second, each with the output time reached
// ("out_time_us="). Read a piece at a time, from where the last read ended.
class ProgressReport {
public:
    explicit ProgressReport(QString path = {}) : m_path(std::move(path)) {}

    // Reads what the converter has added since the last call.
    void Update();
    // The latest output time in microseconds; nothing before the first.
    std::optional<qint64> OutTimeUs() const { return m_progress.OutTimeUs(); }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_partialLine;
    FfmpegProgress m_progress;
};

}  // namespace kavio
