#pragma once

#include "converter/converter_report.h"
#include "converter/output_kinds.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace kavio {

// One conversion at a time. Start writes the empty marker and the script into
// the workspace and runs the script with /bin/sh in the workspace, in a
// session and process group of its own, input from /dev/null and the
// converter's messages into the workspace. Nothing of the job hangs on
// Kavio: no pipe that Kavio's end would break, no kill when the job object
// goes, so a job left running at exit finishes by itself and removes its
// marker. Kavio keeps the script's process id: the window's timer calls
// Poll, which sees the end and the script's exit status (the converter's),
// and Stop ends the whole group.
class ConversionJob {
public:
    struct Request {
        QString Input;
        QString Output;
        int Kind = KindAvi;
        bool SameQuality = false;
    };

    enum class State { Idle, Running, Completed, Failed };

    ConversionJob() = default;
    // A running job is left running.
    ~ConversionJob();
    ConversionJob(const ConversionJob &) = delete;
    ConversionJob &operator=(const ConversionJob &) = delete;

    // Creates the output's folder, the marker and the script, and launches.
    // False when the job could not be launched (ErrorLines say why); the job
    // is then not running and its marker is gone. False too while a job
    // runs, which is left as it is.
    bool Start(const Request &request);

    // One look at the job: Running while the script runs (Progress follows
    // it); Completed or Failed once, when its end is seen, after which the
    // job is Idle. Completed only when the converter exited with status 0 and
    // the output is not empty.
    State Poll();

    // Ends the script and the converter at once (their whole process group)
    // and deletes the script; the marker and the partial output stay.
    void Stop();

    bool IsRunning() const { return m_pid > 0; }
    // Thousandths of the job done, as of the last Poll.
    int Progress() const { return m_progress; }
    // Why the last job failed: the converter's last error lines, or why it
    // could not be launched.
    const QStringList &ErrorLines() const { return m_errorLines; }
    // The running script's process group (its process id); 0 when none.
    pid_t ProcessGroup() const { return m_pid; }
    // A descriptor that becomes readable when the script ends, so that its
    // end is seen at once rather than at the next poll; -1 when no job runs
    // or the system offers none. Valid until the end is seen or Stop.
    int EndSignal() const { return m_endSignal; }

private:
    bool FailLaunch(const QString &reason);
    void CloseEndSignal();
    void UpdateProgress();
    State Finish(bool exitedWell, const QString &statusLine);

    QString m_output;  // absolute, as the script names it
    pid_t m_pid = 0;
    int m_endSignal = -1;
    qint64 m_expectedSize = 0;
    std::optional<qint64> m_durationUs;
    bool m_durationSettled = false;
    ProgressReport m_report;
    int m_progress = 0;
    QStringList m_errorLines;
};

}  // namespace kavio
