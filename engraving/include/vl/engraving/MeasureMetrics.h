#pragma once
// Horizontal spacing of one measure, shared by all its staves: header room and the x of every onset.

#include "vl/engraving/Accidentals.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vl::engraving
{

/** The space given to one onset; x from the measure's left edge. */
struct OnsetPosition
{
    vl::core::Rational onset;
    double x = 0.0;
    double width = 0.0;
};

struct MeasureMetrics
{
    std::uint64_t measureIndex = 0;
    double headerWidth = 0.0;
    double contentWidth = 0.0;
    double totalWidth = 0.0;
    std::vector<OnsetPosition> onsets; // ascending by onset

    /** x from the measure's left edge; interpolated between onsets, past the last one half its width on. */
    double xForOnset (const vl::core::Rational& onset) const;
};

/** What the measure's header and spacing depend on beyond the measure itself. */
struct MeasureContext
{
    bool opensSystem = false;               // the clef is drawn in front of it
    std::span<const std::int8_t> keyFifths; // key in effect per staff (parts, then staves); empty: looked up
    std::span<const MeasureNaturals> naturals {}; // the measure's naturals per staff, as keyFifths; empty: worked out
};

/** The clef room is reserved when the measure opens the score; keys are looked up in the score. */
MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t measureIndex, double spacingFactor,
                                      double minMeasureWidth);

MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t measureIndex, double spacingFactor,
                                      double minMeasureWidth, const MeasureContext& context);

/** The key in effect in a staff's measure: its own signature, else the last one before it, else 0. */
std::int8_t keyInEffect (const vl::core::Staff& staff, std::size_t measureIndex);

} // namespace vl::engraving
