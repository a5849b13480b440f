#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

namespace kavio::test {

// Runs the event loop until the condition holds; false when it still does
// not after timeoutMs. A real event loop, not processEvents: GStreamer's bus
// reports (a player's state, its duration, its errors) come only through it.
// (QTRY_* would also report to QTestLib rather than to GoogleTest.)
inline bool Settles(const std::function<bool()> &condition, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Waits for what other threads do, with no event handled meanwhile; false
// when the condition still does not hold after timeoutMs.
inline bool HoldsWithoutEvents(const std::function<bool()> &condition, int timeoutMs = 60'000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace kavio::test
