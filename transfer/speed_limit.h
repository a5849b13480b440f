#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kavio {

// The total speed of every HTTP transfer of the process, held to a number of
// bytes a second: a bucket of credit that fills at that rate, up to a tenth
// of a second's worth, and that every transfer draws on for what it took.
// A transfer may overdraw it by what one read brings; it then waits (its
// answer paused, its connection kept) until the credit is back above
// nothing, so that over a few seconds the total keeps to the rate whatever
// the reads' sizes. Thread-safe; without a limit it costs one atomic read.
class SpeedLimit {
public:
    // The process's one limit, which the window and kavio-get set.
    static SpeedLimit &Total();

    // 0: no limit.
    void SetBytesPerSecond(std::int64_t rate);
    std::int64_t BytesPerSecond() const { return m_rate.load(std::memory_order_relaxed); }

    // True when a transfer may take more now.
    bool MayTake();
    // Draws what a transfer took.
    void Took(std::int64_t bytes);
    // Milliseconds after which the credit is back, at the present rate; 0
    // when it is there now.
    int MsUntilCredit();

private:
    void Refill(std::int64_t nowNs);

    std::atomic<std::int64_t> m_rate{0};
    std::mutex m_mutex;
    double m_credit = 0;
    std::int64_t m_lastNs = 0;
};

}  // namespace kavio
