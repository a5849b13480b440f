/*
 * Reads version texts in two ways: strictly, as the date a yt-dlp release is named by, and
 * loosely, as a row of numbers to compare. The questions about yt-dlp's form, its options and its
 * age rest on the date, and an invalid date answers each of them with no or with nothing.
 */
#include "tools/tool_versions.h"

#include <QList>
#include <QRegularExpression>

namespace kavio {

namespace {

QList<int> Numbers(QStringView version)
{
    QList<int> numbers;
    qsizetype i = 0;
    while (i < version.size()) {
        if (!version[i].isDigit()) {
            ++i;
            continue;
        }
        int number = 0;
        // Enough digits for any release: a longer run is cut, never overflows.
        for (int digits = 0; i < version.size() && version[i].isDigit(); ++i, ++digits) {
            // Nine digits give at most 999,999,999, which fits an int; "1234567890" counts as
            // 123456789.
            if (digits < 9)
                number = number * 10 + version[i].digitValue();
        }
        numbers << number;
    }
    return numbers;
}

}  // namespace

QDate YtdlpReleaseDate(QStringView version)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})\\.(\\d{1,2})\\.(\\d{1,2})(?:\\.\\d{1,9})?$"));
    const QRegularExpressionMatch match = form.match(version.toString());
    if (!match.hasMatch())
        return {};
    // The pattern checks the shape only: "2025.13.40" passes it and becomes an invalid date here.
    return QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
}

bool IsYtdlpVersion(QStringView version)
{
    return YtdlpReleaseDate(version).isValid();
}

bool TakesJsRuntimes(QStringView ytdlpVersion)
{
    const QDate released = YtdlpReleaseDate(ytdlpVersion);
    return released.isValid() && released >= QDate(2025, 11, 12);
}

QString AgeWords(QDate released, QDate today)
{
    if (!released.isValid() || !today.isValid() || released > today)
        return {};
    const qint64 days = released.daysTo(today);
    const auto words = [](qint64 count, const char *unit) {
        return QStringLiteral("%1 %2%3 old").arg(count).arg(QLatin1StringView(unit)).arg(count == 1 ? "" : "s");
    };
    if (days == 0)
        return QStringLiteral("released today");
    if (days < OldYtdlpDays)
        return words(days, "day");
    // Months start at 60 days, so the count is at least 2; 364 days give 12 months and 365 give 1
    // year.
    if (days < 365)
        return words(days / 30, "month");
    return words(days / 365, "year");
}

int CompareVersions(QStringView a, QStringView b)
{
    const QList<int> x = Numbers(a);
    const QList<int> y = Numbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        // A missing number counts as 0, so "1.2" equals "1.2.0".
        const int left = i < x.size() ? x[i] : 0;
        const int right = i < y.size() ? y[i] : 0;
        if (left != right)
            return left < right ? -1 : 1;
    }
    return 0;
}

}  // namespace kavio
