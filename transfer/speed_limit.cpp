#include "transfer/speed_limit.h"

#include "core/monotonic_clock.h"

#include <algorithm>
#include <cmath>

namespace kavio {

namespace {

// The most credit that builds up: a pause of the transfers is not made up
// for by a burst after it.
double Ceiling(std::int64_t rate)
{
    return std::max(double(rate) / 10, 16.0 * 1024);
}

}  // namespace

SpeedLimit &SpeedLimit::Total()
{
    static SpeedLimit limit;
    return limit;
}

void SpeedLimit::SetBytesPerSecond(std::int64_t rate)
{
    const std::lock_guard lock(m_mutex);
    rate = std::max<std::int64_t>(rate, 0);
    if (rate == m_rate.load(std::memory_order_relaxed))
        return;
    m_rate.store(rate, std::memory_order_relaxed);
    // A new limit starts from a tenth of a second's credit, not from a debt
    // run up under the old one.
    m_credit = rate > 0 ? Ceiling(rate) : 0;
    m_lastNs = MonotonicNs();
}

void SpeedLimit::Refill(std::int64_t nowNs)
{
    const std::int64_t rate = m_rate.load(std::memory_order_relaxed);
    const double seconds = double(std::max<std::int64_t>(nowNs - m_lastNs, 0)) / 1e9;
    m_lastNs = nowNs;
    m_credit = std::min(m_credit + seconds * double(rate), Ceiling(rate));
}

bool SpeedLimit::MayTake()
{
    if (m_rate.load(std::memory_order_relaxed) == 0)
        return true;
    const std::lock_guard lock(m_mutex);
    Refill(MonotonicNs());
    return m_credit > 0 || m_rate.load(std::memory_order_relaxed) == 0;
}

void SpeedLimit::Took(std::int64_t bytes)
{
    if (m_rate.load(std::memory_order_relaxed) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    Refill(MonotonicNs());
    m_credit -= double(bytes);
}

int SpeedLimit::MsUntilCredit()
{
    const std::int64_t rate = m_rate.load(std::memory_order_relaxed);
    if (rate == 0)
        return 0;
    const std::lock_guard lock(m_mutex);
    Refill(MonotonicNs());
    if (m_credit > 0)
        return 0;
    return int(std::ceil((1 - m_credit) * 1000 / double(rate)));
}

}  // namespace kavio
