/*
 * Turns SRT or WebVTT bytes into cues timed in seconds, and writes cues back as SRT. Reading evens
 * out the line ends, splits the text at blank lines and takes at most one cue from a block; a
 * block without a usable cue is dropped silently. Writing keeps the order it is given.
 */
#include "core/subtitle_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kavio {

namespace {

// "00:01:02,500", "01:02.500", "1:02:03.5" in seconds; -1 for none.
double TimeOf(const QString &text)
{
    static const QRegularExpression time(QStringLiteral("^(?:(\\d+):)?(\\d{1,2}):(\\d{1,2})(?:[.,](\\d{1,3}))?$"));
    const QRegularExpressionMatch match = time.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    const QString fraction = match.captured(4);
    // The fraction is scaled by its number of digits: "01:02.5" gives 60 + 2 + 5/10 = 62.5, as
    // ".500" would. Absent hours count as 0.
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 + match.captured(3).toDouble() +
           (fraction.isEmpty() ? 0.0 : fraction.toDouble() / std::pow(10.0, fraction.size()));
}

QString PlainText(QString text)
{
    // A brace group goes only when a backslash follows the brace, so "{sighs}" stays.
    static const QRegularExpression tags(QStringLiteral("<[^>]*>|\\{\\\\[^}]*\\}"));
    text.remove(tags);
    return text.trimmed();
}

QByteArray SrtTime(double seconds)
{
    // Rounded to whole milliseconds before it is split, so that 1.9996 carries over to
    // 00:00:02,000.
    const qint64 ms = qint64(std::llround(std::max(0.0, seconds) * 1000));
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

}  // namespace

QList<SubtitleCue> ReadSubtitleCues(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Not anchored at the end: WebVTT settings after the second time are ignored.
    static const QRegularExpression timing(QStringLiteral("^\\s*([\\d:.,]+)\\s*-->\\s*([\\d:.,]+)"));
    QList<SubtitleCue> cues;
    const QStringList blocks = text.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")), Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = timing.match(lines[i]);
            if (!match.hasMatch())
                continue;
            SubtitleCue cue{TimeOf(match.captured(1)), TimeOf(match.captured(2)),
                            PlainText(lines.mid(i + 1).join(QLatin1Char('\n')))};
            // An unreadable time is -1 and fails here, as start or as end.
            if (cue.Start >= 0 && cue.End > cue.Start && !cue.Text.isEmpty())
                cues << cue;
            break;
        }
    }
    std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue &a, const SubtitleCue &b) { return a.Start < b.Start; });
    return cues;
}

QByteArray SrtText(const QList<SubtitleCue> &cues)
{
    QByteArray text;
    int number = 0;
    for (const SubtitleCue &cue : cues) {
        // A blank line would end the cue early.
        QString words = cue.Text;
        words.replace(QRegularExpression(QStringLiteral("\\n\\s*\\n")), QStringLiteral("\n"));
        text += QByteArray::number(++number) + '\n' + SrtTime(cue.Start) + " --> " + SrtTime(cue.End) + '\n' +
                words.toUtf8() + "\n\n";
    }
    return text;
}

}  // namespace kavio
