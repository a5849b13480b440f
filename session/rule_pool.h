#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kavio {

// The few threads every download's site rule runs on: a rule reads its
// pages (waiting on the transfer engine) and hands its video's transfer to
// the engine, so a handful of threads serve any number of downloads. Tasks
// run in the order they were posted.
//
// A task that hands its thread to a long copy by a child process (a
// stream's copier, yt-dlp) steps aside while it waits (StepAside): another
// thread takes its place for the other tasks, and the pool shrinks back
// once it is over, so that such copies never keep rules waiting.
class RulePool {
public:
    // Made at the first call, with its threads: a program calls it before
    // it starts threads of its own, so that they find room.
    static RulePool &Instance();

    // Runs task on one of the pool's threads; any thread. The pool never
    // refuses, unless it has no thread at all (Failure).
    void Post(std::function<void()> task);
    // The pool could not make a single thread: why.
    const QString &Failure() const { return m_failure; }

    // While alive, the task's thread does not count as one of the pool's.
    class StepAside {
    public:
        StepAside();
        ~StepAside();
        StepAside(const StepAside &) = delete;
        StepAside &operator=(const StepAside &) = delete;

    private:
        bool m_stepped = false;
    };

    // How many threads run rules at once.
    static constexpr int Threads = 8;
    // How much nicer than the window thread the rules run.
    static constexpr int Niceness = 10;

private:
    RulePool();
    // Makes a thread; false when none could be made.
    bool AddThread();
    void Serve();
    // The pool's thread count while a task steps aside (under m_mutex).
    bool ShouldLeave() const { return m_serving > Threads + m_aside; }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    // Threads that take tasks, and tasks stepped aside.
    int m_serving = 0;
    int m_aside = 0;
    QString m_failure;
};

}  // namespace kavio
