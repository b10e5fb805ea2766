/*
 * Clamps a requested measure range to inclusive indices inside the score.
 */
#include "vl/ai/CsrFormat.h"

#include <algorithm>

namespace vl::ai
{

std::pair<std::size_t, std::size_t> csrMeasureRange (const vl::core::Score& score, const CsrMeasureRange& range)
{
    const std::uint64_t n = score.measureCount();
    if (n == 0)
        return { 0, 0 };
    if (range.wholeScore)
        return { 0, static_cast<std::size_t> (n - 1) };

    // Of 8 measures, a request of 5 to 2 becomes 5 to 5.
    const auto first = std::min (range.firstMeasure, n - 1);
    const auto last = std::min (std::max (first, range.lastMeasure), n - 1);
    return { static_cast<std::size_t> (first), static_cast<std::size_t> (last) };
}

} // namespace vl::ai
