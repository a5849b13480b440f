#pragma once

#include "converter/converter_report.h"
#include "converter/output_kinds.h"
#include "core/child_process.h"
#include "core/monotonic_clock.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace kavio {

// One conversion at a time. Start writes the script into the workspace and
// runs it with /bin/sh in the workspace as a ChildProcess, the converter
// and its arguments given to the script as arguments, its standard input
// the locked marker and its messages into the workspace. Nothing of the job
// hangs on Kavio: no pipe that Kavio's end would break, no kill when the job
// object goes, so a job left running at exit finishes by itself and removes
// its marker; a later run sees by the marker's lock that it still runs and
// waits for it. Poll sees the end and the script's exit status (the
// converter's), and Stop ends the whole group. The pace is timed by the
// clock the job is given.
class ConversionJob {
public:
    struct Request {
        QString Input;
        QString Output;
        int Kind = KindAvi;
        bool SameQuality = false;
        // The user agreed to replace an output that is there; without it the
        // converter refuses to write over a file.
        bool ReplaceOutput = false;
    };

    enum class State { Idle, Running, Completed, Failed };

    explicit ConversionJob(const Clock &clock = SteadyClock()) : m_clock(clock) {}
    // A running job is left running.
    ~ConversionJob() = default;
    ConversionJob(const ConversionJob &) = delete;
    ConversionJob &operator=(const ConversionJob &) = delete;

    // Why the request cannot be converted at all, as the message to show;
    // empty when it can. Looked at before anything runs or is asked: an
    // input that is no media container Kavio knows by its leading bytes (a
    // playlist named .flv, a web page; a pipe or device is not looked into,
    // the converter's input whitelists guard it), an output that is the
    // input itself (through a link, a linked folder or a second hard link),
    // and a job an earlier run left running, which holds the marker.
    static QString Refusal(const Request &request);
    // The same without the look at an earlier run's job: what can never be
    // converted, whenever it would run (the queue waits for that job).
    static QString InputRefusal(const Request &request);

    // Creates the output's folder, the marker and the script, and launches.
    // False when the job could not be launched or is refused (ErrorLines say
    // why); the job is then not running, and a marker it made is gone. False
    // too while a job runs, which is left as it is.
    bool Start(const Request &request);

    // One look at the job: Running while the script runs (Progress follows
    // it); Completed or Failed once, when its end is seen, after which the
    // job is Idle. Completed only when the converter exited with status 0 and
    // the output is not empty.
    State Poll();

    // Ends the script and the converter at once (their whole process group),
    // waits (a second at most) until they have let go of the marker, so that
    // the next job can start at once, and deletes the script; the marker and
    // the partial output stay.
    void Stop();

    bool IsRunning() const { return m_process.IsRunning(); }
    // The file the running (or stopped) job writes before it takes the
    // output's name.
    const QString &PartialOutput() const { return m_temporary; }
    // Thousandths of the job done, as of the last Poll.
    int Progress() const { return m_progress; }
    // The gauge line as of the last Poll: "3.2x, 0:41 left"; empty before a
    // pace is known.
    QString PaceLine() const { return PaceText(m_pace.Pace(), m_durationUs, m_report.OutTimeUs()); }
    // Why the last job failed: the converter's last error lines, or why it
    // could not be launched.
    const QStringList &ErrorLines() const { return m_errorLines; }
    // The running script's process group (its process id); 0 when none.
    pid_t ProcessGroup() const { return m_process.Pid(); }
    // A descriptor that becomes readable when the script ends, so that its
    // end is seen at once rather than at the next poll; -1 when no job runs
    // or the system offers none. Valid until the end is seen or Stop.
    int EndSignal() const { return m_process.EndNotifier(); }

private:
    bool FailLaunch(const QString &reason, bool markerMade);
    void UpdateProgress();
    State Finish(bool exitedWell, const QString &statusLine);

    const Clock &m_clock;
    ChildProcess m_process;
    QString m_output;  // absolute
    // What the converter writes until it has ended well.
    QString m_temporary;
    qint64 m_expectedSize = 0;
    std::optional<qint64> m_durationUs;
    bool m_durationSettled = false;
    ProgressReport m_report;
    PaceMeter m_pace;
    int m_progress = 0;
    QStringList m_errorLines;
};

}  // namespace kavio
