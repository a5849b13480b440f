#include "sites/text_functions.h"

#include <algorithm>
#include <array>

namespace kavio {

bool IsBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); });
}

namespace {

struct PercentCode {
    const char *code;  // upper case
    char decoded;
};

// The order matters: a "%25" that decodes into a later code is decoded again.
constexpr std::array<PercentCode, 9> kPercentCodes{{
    {"%2D", '-'}, {"%25", '%'}, {"%5F", '_'}, {"%2E", '.'}, {"%3A", ':'},
    {"%2F", '/'}, {"%3F", '?'}, {"%3D", '='}, {"%26", '&'},
}};

}  // namespace

void DecodeUrl(QString &url)
{
    for (const PercentCode &code : kPercentCodes) {
        // Searching case-insensitively matches the code in the upper-cased text
        // without changing the case of the rest.
        const QLatin1StringView needle(code.code);
        qsizetype from = 0;
        while ((from = url.indexOf(needle, from, Qt::CaseInsensitive)) >= 0)
            url.replace(from, needle.size(), QLatin1Char(code.decoded));
    }
}

QString GetVideoId(QStringView url)
{
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    const qsizetype equals = url.lastIndexOf(QLatin1Char('='));
    return url.mid(std::max(slash, equals) + 1).toString();
}

std::int64_t BytesToKB(std::int64_t bytes)
{
    return bytes <= 0 ? 0 : bytes / 1024;
}

double BytesToMB(std::int64_t bytes)
{
    return bytes <= 0 ? 0.0 : static_cast<double>(bytes) / 1024.0 / 1024.0;
}

}  // namespace kavio
