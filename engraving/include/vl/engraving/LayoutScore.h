#pragma once
// Laying a score out into systems and pages of drawable items and hit boxes.

#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/ScoreLayout.h"
#include "vl/engraving/SmuflFontMetadata.h"

#include "vl/core/Score.h"

#include <cstdint>
#include <vector>

namespace vl::engraving
{

/** A staff's top line below the top of its system. */
struct StaffSlot
{
    std::uint64_t partIndex = 0;
    std::uint64_t staffIndex = 0;
    double yOffset = 0.0;
};

/** The measures firstMeasure up to but not including endMeasure, on one system. */
struct SystemPlan
{
    std::uint64_t firstMeasure = 0;
    std::uint64_t endMeasure = 0;
    double x = 0.0;
    double width = 0.0;
};

/** The slot's yOffset, or 0 when the table has none for the staff. */
double staffOffset (const std::vector<StaffSlot>& table, std::uint64_t partIndex, std::uint64_t staffIndex);

/** Every staff's slot, parts and staves in score order, as layoutScore places them in each system. */
std::vector<StaffSlot> layoutStaffSlots (const vl::core::Score& score, const LayoutOptions& options);

/** Keeps no state between calls; throws only on memory exhaustion. Long scores are laid out on several
    threads, with the same result. */
ScoreLayout layoutScore (const SmuflFontMetadata& font, const vl::core::Score& score, const LayoutOptions& options);

} // namespace vl::engraving
