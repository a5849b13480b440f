#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kavio {

// Nanoseconds of the monotonic clock, which no change of the date moves:
// for intervals and deadlines, never for a date.
inline std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time read by behaviour that depends on it (paces, waits, the stall
// rule, slices of work). Such code is given a Clock rather than asking the
// system, so that a test can hold time still or move it on at will.
class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds on a monotonic scale; only differences mean anything.
    virtual std::int64_t NowNs() const = 0;
};

// The system's monotonic clock, for the running program.
inline const Clock &SteadyClock()
{
    struct Steady final : Clock {
        std::int64_t NowNs() const override { return MonotonicNs(); }
    };
    static const Steady clock;
    return clock;
}

// A clock that moves only when told: for tests, which advance it past a
// pace or a deadline instead of waiting for it. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t startNs = 1'000'000'000) : m_nowNs(startNs) {}
    std::int64_t NowNs() const override { return m_nowNs.load(std::memory_order_acquire); }
    void Advance(std::chrono::nanoseconds by) { m_nowNs.fetch_add(by.count(), std::memory_order_acq_rel); }

private:
    std::atomic<std::int64_t> m_nowNs;
};

// The least time between two progress reports of a transfer: at most 20 a
// second, which the eye cannot tell from more.
inline constexpr std::int64_t ProgressIntervalNs = 50'000'000;

}  // namespace kavio
