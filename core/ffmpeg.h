#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kavio {

// The system's ffmpeg, which both the converter and the stream copier run:
// the first "ffmpeg" on PATH; empty when there is none.
QString FfmpegProgram();

// ffmpeg's progress report ("-progress"): blocks of key=value lines, each
// closed by "progress=continue", the last by "progress=end". Fed a line at
// a time, it keeps what the last lines said of the output.
class FfmpegProgress {
public:
    // Takes one line (its end of line may be left on); true when it closes a
    // block.
    bool Line(QByteArrayView line);

    // How far the output has come, in microseconds of the video; nothing
    // before the first time ffmpeg could tell.
    std::optional<qint64> OutTimeUs() const { return m_outTimeUs; }
    // The output's size in bytes so far; nothing before the first.
    std::optional<qint64> TotalSize() const { return m_totalSize; }
    // The last block came: ffmpeg has finished its output.
    bool Ended() const { return m_ended; }

private:
    std::optional<qint64> m_outTimeUs;
    std::optional<qint64> m_totalSize;
    bool m_ended = false;
};

}  // namespace kavio
