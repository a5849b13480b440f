#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace kavio {

// The largest count of bytes taken from outside (an answer, a child's
// report): 2^53, past any file, and exact as a double, so that sums of a
// few such counts stay far inside 64 bits.
inline constexpr std::int64_t MaxByteCount = std::int64_t(1) << 53;

// A count of bytes read as a number from outside, as a whole number; none
// for what is not finite, negative or past MaxByteCount, which a 64-bit
// conversion could not hold or a sum would overflow.
inline std::optional<std::int64_t> ByteCount(double value)
{
    if (!std::isfinite(value) || value < 0 || value > double(MaxByteCount))
        return std::nullopt;
    return std::int64_t(value);
}

}  // namespace kavio
