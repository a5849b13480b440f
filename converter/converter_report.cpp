/*
 * Turns the converter's messages and progress report into the figures and text shown for a job.
 * ProgressReport follows the growing report and yields the output time reached, which
 * ProgressPermille sets against the duration found in the banner and PaceMeter samples to work out
 * a speed. PaceText then joins speed and time left into one line. Only ProgressReport and
 * PaceMeter keep state between calls; the other functions work from their arguments alone.
 */
#include "converter/converter_report.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace kavio {

namespace {

constexpr qsizetype kMaxLineLength = 300;

// Lines of the converter's own that never say why it failed.
bool IsInformational(const QByteArray &line)
{
    static const char *const kPrefixes[] = {
        "ffmpeg version", "Input #", "Output #", "Stream mapping:", "Press [q]", "frame=", "size=", "video:",
    };
    // front() needs a non-empty line; LastErrorLines drops blank lines before it asks here.
    if (line.front() == ' ' || line.front() == '\t')
        return true;  // the banner's details and the stream listing are indented
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&line](const char *prefix) { return line.startsWith(prefix); });
}

}  // namespace

std::optional<qint64> InputDurationUs(const QByteArray &messages)
{
    // The two spaces right after a line start keep a "Duration:" inside other text from matching.
    // A duration given as "N/A" has no digits and so counts as unknown.
    static const QRegularExpression duration(
        QStringLiteral("(?:^|[\\r\\n])  Duration: (\\d+):(\\d\\d):(\\d\\d)\\.(\\d{1,6}),"));
    const QRegularExpressionMatch match = duration.match(QString::fromLatin1(messages));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 seconds = match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60
                           + match.captured(3).toLongLong();
    // The digits are a decimal fraction, so they are padded on the right: "50" becomes 500000 µs.
    // Thus 00:01:02.50 gives 62 s and 500000 µs, or 62500000; unpadded it would be 50 µs too many
    // instead of half a second.
    const QString fraction = match.captured(4).leftJustified(6, QLatin1Char('0'));
    const qint64 us = seconds * 1'000'000 + fraction.toLongLong();
    // A zero duration is reported as unknown, so that progress falls back to sizes.
    return us > 0 ? std::optional<qint64>(us) : std::nullopt;
}

bool InputDescribed(const QByteArray &messages)
{
    return messages.contains("\nStream mapping:") || messages.contains("\nOutput #0");
}

QStringList LastErrorLines(const QByteArray &messages, int count)
{
    QStringList lines;
    // Statistics are rewritten in place with a carriage return; turning it into a line feed makes
    // each refresh a line of its own that can be filtered out.
    const QList<QByteArray> all = QByteArray(messages).replace('\r', '\n').split('\n');
    // Walks from the newest line back and prepends, so the lines kept come out in their original
    // order.
    for (auto line = all.crbegin(); line != all.crend() && lines.size() < count; ++line) {
        if (line->trimmed().isEmpty() || IsInformational(*line))
            continue;
        QString shown = QString::fromUtf8(*line).trimmed();
        // The cut comes before the dots, so a long line ends up 303 characters long.
        if (shown.size() > kMaxLineLength)
            shown = shown.left(kMaxLineLength) + QStringLiteral("...");
        lines.prepend(shown);
    }
    return lines;
}

int ProgressPermille(std::optional<qint64> durationUs, std::optional<qint64> outTimeUs, qint64 outputSize,
                     qint64 expectedSize)
{
    // Clamping keeps an output larger than expected at 1000. Half of a 62500000 µs input gives
    // 500, and fractions are dropped. A whole of zero or less gives 0, which also avoids dividing
    // by it.
    const auto permille = [](qint64 part, qint64 whole) {
        if (whole <= 0)
            return 0;
        return int(double(std::clamp<qint64>(part, 0, whole)) * 1000.0 / double(whole));
    };
    // With a known duration sizes are ignored, even before the first output time, when the result
    // is 0.
    if (durationUs)
        return permille(outTimeUs.value_or(0), *durationUs);
    return permille(outputSize, expectedSize);
}

namespace {

// Samples older than this, save the last two, leave the pace.
constexpr qint64 kPaceWindowNs = 5'000'000'000;

// 41 gives "0:41" and 3725 gives "1:02:05"; negative values show as "0:00".
QString TimeText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

}  // namespace

void PaceMeter::Sample(qint64 nowNs, qint64 outTimeUs)
{
    // A report read again between the converter's writes says nothing new.
    if (!m_samples.empty() && m_samples.back().second == outTimeUs)
        return;
    m_samples.emplace_back(nowNs, outTimeUs);
    // The second sample decides, so the oldest one kept may lie outside the window. With samples
    // at 0, 3, 6 and 9 s, the one at 0 goes because the one at 3 is already 6 s old, and the pace
    // then spans 3 to 9.
    while (m_samples.size() > 2 && nowNs - m_samples[1].first > kPaceWindowNs)
        m_samples.erase(m_samples.begin());
}

std::optional<double> PaceMeter::Pace() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const qint64 spanNs = m_samples.back().first - m_samples.front().first;
    if (spanNs < 1'000'000'000)
        return std::nullopt;
    // Output time is in µs and the span in ns, hence the factor of 1000: 3200000 µs made in
    // 1000000000 ns is a pace of 3.2.
    return double(m_samples.back().second - m_samples.front().second) * 1000.0 / double(spanNs);
}

QString PaceText(std::optional<double> pace, std::optional<qint64> durationUs, std::optional<qint64> outTimeUs)
{
    if (!pace)
        return {};
    QString text = QString::number(*pace, 'f', 1) + QLatin1Char('x');
    // A pace of zero or below gives no time left, which also keeps it out of the division. With
    // 130 s left at 3.2 the quotient is 40.625, rounded up to "0:41".
    if (durationUs && *pace > 0.0) {
        const double leftUs = double(std::max<qint64>(0, *durationUs - outTimeUs.value_or(0)));
        text += QStringLiteral(", ") + TimeText(qint64(std::ceil(leftUs / *pace / 1e6))) + QStringLiteral(" left");
    }
    return text;
}

void ProgressReport::Update()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;  // not written yet
    if (file.size() < m_offset)
        m_offset = 0;  // a new report
    if (!file.seek(m_offset))
        return;
    const QByteArray added = file.readAll();
    // The offset passes everything read, including an unfinished last line, whose bytes wait in
    // m_partialLine for the next call.
    m_offset += added.size();
    m_partialLine += added;
    const qsizetype end = m_partialLine.lastIndexOf('\n');
    if (end < 0)
        return;
    // Only whole lines are handed on: "a=1\nout_ti" passes "a=1" and keeps "out_ti". Leaving out
    // the last line feed avoids an empty piece at the end.
    const QList<QByteArray> lines = m_partialLine.left(end).split('\n');
    m_partialLine.remove(0, end + 1);
    for (const QByteArray &line : lines)
        m_progress.Line(line);
}

}  // namespace kavio
