#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kavio {

// What a program says when asked who it is ("yt-dlp --version", "qjs
// --help"): run as any child of Kavio's (core/child_process.h), its output
// and its messages read together, bounded in time and in size, ended with
// its group when time runs out or a stop comes.
struct ProgramAnswer {
    // The error number of a start that failed (ENOENT: no such program); 0 once it ran.
    int StartError = 0;
    // Its wait status; nothing when it was ended for the time or a stop.
    std::optional<int> Status;
    bool TimedOut = false;
    bool Stopped = false;
    // What it wrote, at most the bytes asked for (64 KiB unless said).
    QByteArray Output;

    bool ExitedWell() const;
    // Its first line, trimmed.
    QString FirstLine() const;
    // Why it gave no answer, in plain words ("it ended with status 3").
    QString Failure() const;
};

// stop is asked at least ten times a second; what it writes beyond
// mostOutput bytes is read and dropped.
ProgramAnswer AskProgram(const QString &program, const QStringList &arguments, int timeoutMs,
                         const std::function<bool()> &stop = {}, qsizetype mostOutput = 64 * 1024);

}  // namespace kavio
