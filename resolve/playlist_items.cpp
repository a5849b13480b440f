/*
 * Turns a comma-separated text of places and ranges into a sorted list of places without repeats,
 * or into nullopt with a problem text.
 */
#include "resolve/playlist_items.h"

#include <QRegularExpression>

#include <algorithm>
#include <set>

namespace kavio {

std::optional<QList<int>> PlaylistItems(const QString &ranges, int count, QString *problem)
{
    const auto fail = [problem, &ranges]() -> std::optional<QList<int>> {
        if (problem)
            *problem = QStringLiteral("\"%1\" names no items: give places and ranges such as 1-5,8,12-").arg(ranges);
        return std::nullopt;
    };
    // At most nine digits, so that toInt below stays within an int.
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d{1,9})\\s*(?:(-)\\s*(\\d{1,9})?)?\\s*$"));
    std::set<int> chosen;
    const QStringList parts = ranges.split(QLatin1Char(','));
    if (ranges.trimmed().isEmpty())
        return fail();
    for (const QString &text : parts) {
        const QRegularExpressionMatch match = part.match(text);
        if (!match.hasMatch())
            return fail();
        const int first = match.captured(1).toInt();
        const bool range = !match.captured(2).isEmpty();
        // With count 20, "12-" runs to 20, and the loop's bound cuts "12-30" to 20 as well; "25-"
        // adds nothing, yet is no failure.
        const int last = !range ? first : match.captured(3).isEmpty() ? count : match.captured(3).toInt();
        if (first < 1 || (range && !match.captured(3).isEmpty() && last < first))
            return fail();
        for (int place = first; place <= std::min(last, count); ++place)
            chosen.insert(place);
    }
    return QList<int>(chosen.begin(), chosen.end());
}

}  // namespace kavio
