#include "transfer/range_plan.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavio {

namespace {

constexpr const char *kKind = "kavio-parts";
constexpr int kVersion = 1;
// Longer than any ETag or date a server sends.
constexpr qsizetype kMostValidatorBytes = 1024;
// Lengths a JSON number holds exactly.
constexpr std::int64_t kMostLength = std::int64_t(1) << 52;

// A whole number of a JSON value, within [0, kMostLength]; nothing else.
std::optional<std::int64_t> Length(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= 0) || number > double(kMostLength) || std::floor(number) != number)
        return std::nullopt;
    return std::int64_t(number);
}

// What a header could carry: printable ASCII, no line break.
bool IsValidatorText(const QByteArray &text)
{
    return !text.isEmpty() && text.size() <= kMostValidatorBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The file's bytes, read without following a link and without waiting on
// anything but a regular file; nothing when it is none or too long.
std::optional<QByteArray> ReadSmallFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    bool fine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxPlanBytes;
    if (fine) {
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, std::size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fine = n == 0;
                break;
            }
            got += n;
            // It grew while read: no longer the file looked at.
            if (got > MaxPlanBytes) {
                fine = false;
                break;
            }
            if (got == bytes.size())
                bytes.resize(bytes.size() * 2);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return fine ? std::optional<QByteArray>(bytes) : std::nullopt;
}

// The length of the file itself, never of what a link leads to; -1 when
// it is no regular file.
std::int64_t FileLength(const QString &fileName)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return std::int64_t(st.st_size);
}

}  // namespace

void RangeSet::Add(std::int64_t first, std::int64_t end)
{
    if (end <= first)
        return;
    // The ranges it touches or overlaps become one.
    auto it = std::lower_bound(m_ranges.begin(), m_ranges.end(), first,
                               [](const Range &range, std::int64_t at) { return range.second < at; });
    while (it != m_ranges.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_ranges.erase(it);
    }
    m_ranges.insert(it, {first, end});
}

std::int64_t RangeSet::Bytes() const
{
    std::int64_t bytes = 0;
    for (const Range &range : m_ranges)
        bytes += range.second - range.first;
    return bytes;
}

std::int64_t RangeSet::ContiguousEnd() const
{
    return !m_ranges.empty() && m_ranges.front().first == 0 ? m_ranges.front().second : 0;
}

std::int64_t RangeSet::NextHeldAfter(std::int64_t position, std::int64_t total) const
{
    for (const Range &range : m_ranges) {
        if (range.first > position)
            return std::min(range.first, total);
    }
    return total;
}

std::vector<RangeSet::Range> RangeSet::Missing(std::int64_t total) const
{
    std::vector<Range> missing;
    std::int64_t at = 0;
    for (const Range &range : m_ranges) {
        if (range.first >= total)
            break;
        if (range.first > at)
            missing.emplace_back(at, range.first);
        at = std::max(at, range.second);
    }
    if (at < total)
        missing.emplace_back(at, total);
    return missing;
}

QString PlanFileOf(const QString &fileName)
{
    return fileName + QStringLiteral(".kavio-parts");
}

std::optional<RangePlan> ReadPlan(const QString &fileName)
{
    const std::optional<QByteArray> bytes = ReadSmallFile(PlanFileOf(fileName));
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("kind")).toString() != QLatin1String(kKind) ||
        root.value(QStringLiteral("version")).toInt(-1) != kVersion || !root.value(QStringLiteral("held")).isArray())
        return std::nullopt;
    RangePlan plan;
    plan.Validator = root.value(QStringLiteral("validator")).toString().toLatin1();
    const std::optional<std::int64_t> total = Length(root.value(QStringLiteral("total")));
    if (!IsValidatorText(plan.Validator) || !total || *total <= 0)
        return std::nullopt;
    plan.Total = *total;
    const QJsonArray held = root.value(QStringLiteral("held")).toArray();
    if (held.size() > MaxPlanRanges)
        return std::nullopt;
    std::int64_t after = 0;
    for (const QJsonValue &value : held) {
        const QJsonArray range = value.toArray();
        const std::optional<std::int64_t> first = range.size() == 2 ? Length(range[0]) : std::nullopt;
        const std::optional<std::int64_t> end = range.size() == 2 ? Length(range[1]) : std::nullopt;
        // In order, apart, within the file's length.
        if (!first || !end || *first < after || *end <= *first || *end > plan.Total)
            return std::nullopt;
        plan.Held.Add(*first, *end);
        after = *end + 1;
    }
    // The file must still be the one the plan was written beside: as long
    // as the answer, so that every range it lists is in it.
    if (FileLength(fileName) != plan.Total)
        return std::nullopt;
    return plan;
}

QByteArray PlanText(const RangePlan &plan)
{
    QJsonArray held;
    for (const RangeSet::Range &range : plan.Held.Ranges())
        held.append(QJsonArray{double(range.first), double(range.second)});
    const QJsonObject root{{QStringLiteral("kind"), QLatin1String(kKind)},
                           {QStringLiteral("version"), kVersion},
                           {QStringLiteral("validator"), QString::fromLatin1(plan.Validator)},
                           {QStringLiteral("total"), double(plan.Total)},
                           {QStringLiteral("held"), held}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

int WritePlan(const QString &fileName, const RangePlan &plan)
{
    const QByteArray final = QFile::encodeName(PlanFileOf(fileName));
    const QByteArray temporary = final + ".tmp";
    // A name in the way, a link included, goes; the new file is made afresh.
    if (::unlink(temporary.constData()) != 0 && errno != ENOENT)
        return errno;
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const QByteArray text = PlanText(plan);
    qsizetype done = 0;
    int failure = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    // The old plan stays until the new one is whole.
    if (failure == 0 && ::rename(temporary.constData(), final.constData()) != 0)
        failure = errno;
    if (failure != 0)
        ::unlink(temporary.constData());
    return failure;
}

void RemovePlan(const QString &fileName)
{
    const QByteArray name = QFile::encodeName(PlanFileOf(fileName));
    ::unlink(name.constData());
    ::unlink((name + ".tmp").constData());
}

}  // namespace kavio
