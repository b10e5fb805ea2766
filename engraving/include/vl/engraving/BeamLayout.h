#pragma once
// Beam geometry of one group of beamed chords: stem spans and beam polygons.

#include "vl/engraving/LayoutItems.h"

#include "vl/core/NotationElement.h"
#include "vl/core/Rational.h"

#include <cstdint>
#include <vector>

namespace vl::engraving
{

/** One chord of a pending beam group. */
struct BeamEntry
{
    std::uint64_t chordIndex = 0;
    vl::core::Rational onset;
    vl::core::Rational duration;
    double stemX = 0.0;
    double stemStartY = 0.0; // the notehead end of the stem
    int extremeStep = 0;
    double chordSpan = 0.0; // from the stem's notehead to the chord's notehead nearest the beam
};

/** A stem from its notehead end to the beam. */
struct StemSpan
{
    std::uint64_t chordIndex = 0;
    double yFrom = 0.0;
    double yTo = 0.0;
};

struct BeamLayout
{
    bool stemUp = true;
    std::vector<StemSpan> stems;
    std::vector<PolygonItem> beams;
};

/** Fewer than 2 entries give an empty result; every stem reaches at least minimumStem beyond the
    notehead of its chord nearest the beam. */
BeamLayout layoutBeamGroup (const std::vector<BeamEntry>& entries, bool stemUp, double beamThickness, double beamSpacing,
                            double minimumStem = 3.2);

/** The beam with its outer edge on the line y(x) = y0 + (x - x0) * slope, growing by thickness. */
PolygonItem makeBeamPolygon (double xFrom, double xTo, double y0, double x0, double slope, double offset, double thickness);

/** Beams of one level (1: sixteenths, 2: thirty-seconds) for entries no longer than threshold. */
void addSecondaryBeams (BeamLayout& layout, const std::vector<BeamEntry>& entries, int level, const vl::core::Rational& threshold,
                        double y0, double x0, double slope, double beamThickness, double beamSpacing);

/** The beat beams are grouped by under a time signature: a dotted quarter in 3/8, 6/8, 9/8 and 12/8,
    else a quarter. */
vl::core::Rational beamBeat (const vl::core::TimeSignature& time);

} // namespace vl::engraving
