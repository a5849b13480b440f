#pragma once

#include "core/monotonic_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kavio::test {

// A clock that moves on by one step at every reading: work that reads the
// clock after each piece (a line of a list, a start) sees each piece take
// exactly one step, so its slices are the same on a fast machine and a
// slow one.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::chrono::nanoseconds step) : m_step(step.count()) {}
    std::int64_t NowNs() const override { return m_nowNs.fetch_add(m_step, std::memory_order_acq_rel) + m_step; }

private:
    const std::int64_t m_step;
    mutable std::atomic<std::int64_t> m_nowNs{1'000'000'000};
};

}  // namespace kavio::test
