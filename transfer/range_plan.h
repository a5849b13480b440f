#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kavio {

// The ranges of a file that are in it, in order, none touching another:
// [first, end) each.
class RangeSet {
public:
    using Range = std::pair<std::int64_t, std::int64_t>;

    void Add(std::int64_t first, std::int64_t end);
    void Clear() { m_ranges.clear(); }
    const std::vector<Range> &Ranges() const { return m_ranges; }
    bool Empty() const { return m_ranges.empty(); }
    // The bytes held.
    std::int64_t Bytes() const;
    // Where the unbroken beginning ends: 0 when the first byte is missing.
    std::int64_t ContiguousEnd() const;
    // The first held range that begins after position, or total.
    std::int64_t NextHeldAfter(std::int64_t position, std::int64_t total) const;
    // What is missing of [0, total), in order.
    std::vector<Range> Missing(std::int64_t total) const;
    bool Covers(std::int64_t total) const { return Bytes() >= total && ContiguousEnd() >= total; }

private:
    std::vector<Range> m_ranges;
};

// The plan of a file fetched in parts: the ranges it holds, and the answer
// they were proved against (its validator, its length). While the file is
// incomplete its plan lies beside it (PlanFileOf), written through after
// the bytes it lists, so that a stop, a failure, a kill or a restart keeps
// every byte that arrived and was proved, and a later start asks only for
// what is missing. A file without a plan is taken up from its unbroken
// beginning, as any other.
struct RangePlan {
    QByteArray Validator;
    std::int64_t Total = 0;
    RangeSet Held;

    bool Complete() const { return Total > 0 && Held.Covers(Total); }
};

// Where the plan of a file lies: beside it, under its name and ".kavio-parts".
QString PlanFileOf(const QString &fileName);

// The plan beside the file, when it is one that can be trusted: it is data
// from disk, so it is read only from a regular file (never through a link) of
// at most MaxPlanBytes, in its format, with a validator a server could have
// sent, a length, and ranges in order within it that the file's length
// holds. Anything else is no plan.
std::optional<RangePlan> ReadPlan(const QString &fileName);
inline constexpr std::int64_t MaxPlanBytes = 256 * 1024;
inline constexpr int MaxPlanRanges = 4096;

// The plan's text as the file holds it.
QByteArray PlanText(const RangePlan &plan);
// Writes the plan beside the file, whole (through a temporary file, never
// through a link); errno when it cannot, else 0.
int WritePlan(const QString &fileName, const RangePlan &plan);
// Removes the plan beside the file, if there is one.
void RemovePlan(const QString &fileName);

}  // namespace kavio
