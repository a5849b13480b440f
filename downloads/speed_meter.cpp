/*
 * Works out the pace of a transfer from samples of its byte count and words it for display. Add
 * keeps a short queue whose moments strictly rise; BytesPerSecond reads the count at both ends of
 * the window through ReceivedAt and divides the difference by the span. RateText joins that pace
 * with the time left.
 */
#include "downloads/speed_meter.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kavio {

void SpeedMeter::Add(std::int64_t atMs, std::int64_t received)
{
    // A moment earlier than the last also starts over, since ReceivedAt searches the queue by time
    // and needs it sorted.
    if (!m_samples.empty() && (received < m_samples.back().received || atMs < m_samples.back().at))
        m_samples.clear();
    // Two samples with one moment would make ReceivedAt divide by zero, so the newer count
    // replaces the older.
    if (!m_samples.empty() && m_samples.back().at == atMs) {
        m_samples.back().received = received;
    } else {
        m_samples.push_back({atMs, received});
    }
    // Keep one sample at or before the window's start, nothing older.
    while (m_samples.size() > 2 && m_samples[1].at <= atMs - WindowMs)
        m_samples.pop_front();
}

double SpeedMeter::ReceivedAt(std::int64_t atMs) const
{
    // Needs at least one sample; BytesPerSecond checks for that before it calls.
    if (atMs >= m_samples.back().at)
        return double(m_samples.back().received);
    const auto after = std::upper_bound(m_samples.begin(), m_samples.end(), atMs,
                                        [](std::int64_t at, const Sample &s) { return at < s.at; });
    if (after == m_samples.begin())
        return double(after->received);
    const Sample &a = *(after - 1);
    const Sample &b = *after;
    // Between 0 bytes at 0 ms and 4000 bytes at 2000 ms, the count at 500 ms is 4000 * 500 / 2000
    // = 1000.
    return double(a.received) + double(b.received - a.received) * double(atMs - a.at) / double(b.at - a.at);
}

std::optional<double> SpeedMeter::BytesPerSecond(std::int64_t nowMs) const
{
    if (m_samples.empty())
        return std::nullopt;
    // A transfer younger than the window is divided by its real age. With the samples 0 bytes at 0
    // ms and 4000 at 2000 ms, asking at 2000 gives 2000 B/s; asking at 6000 starts at 1000, where
    // the count was 2000, and gives 400 B/s.
    const std::int64_t start = std::max(m_samples.front().at, nowMs - WindowMs);
    const std::int64_t span = nowMs - start;
    if (nowMs - m_samples.front().at < MinimumSpanMs || span <= 0)
        return std::nullopt;
    // Counts seen after the last sample are not known yet; up to `now` the
    // transfer is taken to have stood still, which is what lets a stall show.
    const double bytes = ReceivedAt(nowMs) - ReceivedAt(start);
    return std::max(0.0, bytes * 1000.0 / double(span));
}

QString SpeedText(double bytesPerSecond)
{
    static constexpr const char *units[] = {"KB/s", "MB/s", "GB/s"};
    // The unit goes by the figure as it is shown, so 1023.96 KB/s reads
    // "1.0 MB/s" rather than "1024.0 KB/s".
    const auto shown = [](double value) { return std::round(value * 10.0) / 10.0; };
    // Decided on the rounded figure: 1023.6 goes on to read "1.0 KB/s", not "1024 B/s".
    if (std::llround(bytesPerSecond) < 1024)
        return QStringLiteral("%1 B/s").arg(std::llround(std::max(0.0, bytesPerSecond)));
    double value = bytesPerSecond / 1024.0;
    int unit = 0;
    // The limit on unit stops at the last entry, so anything larger stays in GB/s.
    while (shown(value) >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString DurationText(std::int64_t seconds)
{
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t hours = seconds / 3600;
    // 3723 seconds are 62 whole minutes, 2 of them beyond the hour: "1:02:03".
    const std::int64_t minutes = seconds / 60 % 60;
    const std::int64_t secs = seconds % 60;
    const auto two = [](std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours > 0)
        return QString::number(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
    return QString::number(minutes) + QLatin1Char(':') + two(secs);
}

QString RateText(std::optional<double> bytesPerSecond, std::int64_t total, std::int64_t received)
{
    if (!bytesPerSecond)
        return {};
    QString text = SpeedText(*bytesPerSecond);
    if (total > 0 && *bytesPerSecond > 0) {
        // Rounded up below, so 0.2 seconds show as "0:01" and not as finished. A count beyond the
        // total leaves 0.
        const double left = double(std::max<std::int64_t>(0, total - received)) / *bytesPerSecond;
        text += QStringLiteral(", ") + DurationText(std::int64_t(std::ceil(left))) + QStringLiteral(" left");
    }
    return text;
}

}  // namespace kavio
