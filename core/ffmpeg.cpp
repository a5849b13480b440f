/*
 * Finds the ffmpeg program and picks the output time, the size and the end mark out of its
 * progress text, one line per call.
 */
#include "core/ffmpeg.h"

#include <QStandardPaths>

namespace kavio {

QString FfmpegProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

bool FfmpegProgress::Line(QByteArrayView line)
{
    line = line.trimmed();
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0)
        return false;
    const QByteArrayView key = line.first(eq);
    const QByteArrayView value = line.sliced(eq + 1).trimmed();
    // "N/A" and the negative times of a stream's first packets say nothing yet.
    const auto number = [&value]() -> std::optional<qint64> {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    };
    if (key == "out_time_us") {
        // A value that cannot be used leaves the last good one in place.
        if (const auto us = number())
            m_outTimeUs = us;
    } else if (key == "total_size") {
        if (const auto bytes = number())
            m_totalSize = bytes;
    } else if (key == "progress") {
        // Once set, the end mark stays; "continue" closes a block just as "end" does, so both
        // return true.
        m_ended = m_ended || value == "end";
        return true;
    }
    return false;
}

}  // namespace kavio
