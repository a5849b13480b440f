/*
 * Turns the callbacks of a TDownloadJob into one ordered list that a test can read from another
 * thread. Attach fills the callbacks with lambdas that hand an Event to Add, which appends it
 * under m_mutex. Events copies the list under the same mutex, and Signature and Progress work on
 * such a copy, so no lock is held while they build their answers. The lambdas keep a pointer to
 * the recorder, so it must stay where it is and outlive the last event the worker raises.
 */
#pragma once

#include "session/download_job.h"

#include <QString>

#include <mutex>
#include <string>
#include <vector>

namespace kavio::test {

// Records the events a worker raises, from its thread, in order.
class WorkerRecorder {
public:
    struct Event {
        enum Kind { Start, Progress, End, Error } kind;
        std::int64_t total = 0;
        std::int64_t received = 0;
        DownloadResult code = drNone;
        int httpStatus = 0;
        std::string cause = {};
    };

    void Attach(TDownloadJob &worker)
    {
        worker.OnTransferStart = [this](TDownloadJob *) { Add({Event::Start}); };
        worker.OnProgress = [this](TDownloadJob *, std::int64_t total, std::int64_t received) {
            Add({Event::Progress, total, received});
        };
        worker.OnTransferEnd = [this](TDownloadJob *) { Add({Event::End}); };
        worker.OnError = [this](TDownloadJob *sender, DownloadResult code, int status) {
            // The cause is asked of the sender while the callback runs, so the text kept belongs
            // to this error.
            Add({Event::Error, 0, 0, code, status, sender->ErrorCause().toStdString()});
        };
    }

    std::vector<Event> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // The events in a few words, runs of progress reports as one:
    // "start progress end", "error 5", "error 2/404".
    std::string Signature() const
    {
        std::string text;
        Event::Kind last = Event::End;
        bool first = true;
        for (const Event &e : Events()) {
            // Another kind of event ends a run: progress, end, progress keeps both words
            // "progress".
            if (!first && e.kind == Event::Progress && last == Event::Progress)
                continue;
            if (!first)
                text += ' ';
            first = false;
            last = e.kind;
            switch (e.kind) {
            case Event::Start: text += "start"; break;
            case Event::Progress: text += "progress"; break;
            case Event::End: text += "end"; break;
            case Event::Error:
                text += "error " + std::to_string(int(e.code));
                if (e.httpStatus)
                    text += "/" + std::to_string(e.httpStatus);
                break;
            }
        }
        return text;
    }

    std::vector<Event> Progress() const
    {
        std::vector<Event> out;
        for (const Event &e : Events())
            if (e.kind == Event::Progress)
                out.push_back(e);
        return out;
    }

private:
    void Add(Event e)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(e);
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

}  // namespace kavio::test
