#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace kavio {

// The pace of one transfer, as a moving average over its last few seconds:
// single reads come in bursts, and a figure taken from the last one or two
// of them would jump with every redraw. It is fed the transfer's byte count
// with the moment it was seen (milliseconds on a steady clock) and asked at
// any later moment; a transfer that stalls slows down to nothing as the
// silence fills the window.
class SpeedMeter {
public:
    // The span the average covers.
    static constexpr std::int64_t WindowMs = 5000;
    // Below this much history there is no pace to tell yet: the first
    // moments of a transfer are mostly the connection filling up.
    static constexpr std::int64_t MinimumSpanMs = 1000;

    // Notes the count at a moment. A count below the last one starts over:
    // the item began a new fetch.
    void Add(std::int64_t atMs, std::int64_t received);
    void Reset() { m_samples.clear(); }

    // Bytes a second over the window that ends at nowMs; none while the
    // history is shorter than MinimumSpanMs.
    std::optional<double> BytesPerSecond(std::int64_t nowMs) const;

private:
    struct Sample {
        std::int64_t at;
        std::int64_t received;
    };
    // The count at a moment within the history, read between the samples.
    double ReceivedAt(std::int64_t atMs) const;

    // Oldest first; one sample before the window is kept to read the count
    // at the window's start.
    std::deque<Sample> m_samples;
};

// "1.4 MB/s": bytes a second in B, KB, MB or GB (of 1024), one decimal in
// the user's locale above bytes.
QString SpeedText(double bytesPerSecond);

// "0:42", "12:05", "1:02:03": whole seconds, rounded up.
QString DurationText(std::int64_t seconds);

// The line shown for a running transfer: "1.4 MB/s, 0:42 left" when the
// length is known and the pace is not nil, "1.4 MB/s" otherwise; empty while
// there is no pace yet.
QString RateText(std::optional<double> bytesPerSecond, std::int64_t total, std::int64_t received);

}  // namespace kavio
