#pragma once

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

// The least time between two progress reports of a transfer: at most 20 a
// second, which the eye cannot tell from more.
inline constexpr std::int64_t ProgressIntervalNs = 50'000'000;

}  // namespace kavio
