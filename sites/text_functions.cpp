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

namespace {

QChar AsciiUpper(QChar c)
{
    return c >= u'a' && c <= u'z' ? QChar(c.unicode() - 32) : c;
}

bool CodeAt(const QChar *text, qsizetype at, qsizetype size, const char *code)
{
    return at + 3 <= size && text[at] == QLatin1Char(code[0]) && AsciiUpper(text[at + 1]) == QLatin1Char(code[1]) &&
           AsciiUpper(text[at + 2]) == QLatin1Char(code[2]);
}

}  // namespace

void DecodeUrl(QString &url)
{
    // One pass per code, in place: a decoded character is written over the
    // last character of its code and read again from there, so that it can
    // start the same code anew (%2525 gives %), in time linear in the text,
    // however many codes a hostile page holds.
    for (const PercentCode &code : kPercentCodes) {
        QChar *text = url.data();
        const qsizetype size = url.size();
        qsizetype write = 0;
        for (qsizetype read = 0; read < size;) {
            if (CodeAt(text, read, size, code.code)) {
                read += 2;
                text[read] = QLatin1Char(code.decoded);
                continue;
            }
            text[write++] = text[read++];
        }
        url.truncate(write);
    }
}

QString GetVideoId(QStringView url)
{
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'));
    const qsizetype equals = url.lastIndexOf(QLatin1Char('='));
    return url.mid(std::max(slash, equals) + 1).toString();
}

QList<QByteArrayView> SplitLines(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.append(text.sliced(from, end - from));
        const bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
        from = end + (crlf ? 2 : 1);
    }
    return lines;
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
