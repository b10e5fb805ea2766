/*
 * Computes the stems and beam polygons of one beamed group, and the beat that groups are formed
 * by. layoutBeamGroup fixes one sloped line from the outer chords, shifts it until every stem is
 * long enough, then hangs the main beam and two levels of shorter beams on it. Everything shares
 * that line through y0, x0 and slope, with y growing downward. Entries must run from left to
 * right.
 */
#include "vl/engraving/BeamLayout.h"

#include <algorithm>

namespace vl::engraving
{

// The ends are vertical and thickness is signed: positive grows the beam downward from the line,
// negative upward.
PolygonItem makeBeamPolygon (double xFrom, double xTo, double y0, double x0, double slope, double offset, double thickness)
{
    const auto y = [&] (double x) { return y0 + (x - x0) * slope + offset; };
    return PolygonItem { { { xFrom, y (xFrom) }, { xTo, y (xTo) }, { xTo, y (xTo) + thickness }, { xFrom, y (xFrom) + thickness } },
                         colours::ink };
}

void addSecondaryBeams (BeamLayout& layout, const std::vector<BeamEntry>& entries, int level, const vl::core::Rational& threshold,
                        double y0, double x0, double slope, double beamThickness, double beamSpacing)
{
    if (entries.size() < 2)
        return;
    const double direction = layout.stemUp ? 1.0 : -1.0;
    // Further beams stack from the main beam towards the noteheads: with thickness 0.5 and spacing
    // 0.25, level 2 lies 1.5 from the line.
    const double offset = double (level) * (beamThickness + beamSpacing) * direction;
    const double thickness = 0.85 * beamThickness * direction;
    const double dx = std::max (entries.back().stemX - entries.front().stemX, 0.1);

    std::size_t i = 0;
    while (i < entries.size())
    {
        if (entries[i].duration > threshold)
        {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < entries.size() && entries[j + 1].duration <= threshold)
            ++j;

        if (j > i)
        {
            layout.beams.push_back (makeBeamPolygon (entries[i].stemX, entries[j].stemX, y0, x0, slope, offset, thickness));
        }
        else
        {
            // A beamlet points into the group: right from its first chord, left from any other.
            const double length = std::min (dx * 0.45, 1.1);
            const double xa = entries[i].stemX;
            const double xb = i == 0 ? xa + length : xa - length;
            layout.beams.push_back (makeBeamPolygon (std::min (xa, xb), std::max (xa, xb), y0, x0, slope, offset, thickness));
        }
        i = j + 1;
    }
}

BeamLayout layoutBeamGroup (const std::vector<BeamEntry>& entries, bool stemUp, double beamThickness, double beamSpacing,
                            double minimumStem)
{
    BeamLayout result;
    result.stemUp = stemUp;
    if (entries.size() < 2)
        return result;

    const double x0 = entries.front().stemX;
    const double x1 = entries.back().stemX;
    // The floor keeps the slope's division finite when the stems coincide.
    const double dx = std::max (x1 - x0, 0.1);
    const double sign = stemUp ? -1.0 : 1.0;

    // Stem lengths count from the notehead nearest the beam, so a wide chord keeps all its heads on one side.
    const auto nearY = [sign] (const BeamEntry& e) { return e.stemStartY + sign * std::max (e.chordSpan, 0.0); };
    double y0 = nearY (entries.front()) + sign * minimumStem;
    const double yN = nearY (entries.back()) + sign * minimumStem;
    const double slope = std::clamp ((yN - y0) / dx, -0.25, 0.25);
    const auto beamY = [&] (double x) { return y0 + (x - x0) * slope; };

    // Clamping the slope, or an inner chord, can leave a stem short. Stem up, near heads at 0 and
    // -4, dx 4, minimum 3: the slope is cut from -1 to -0.25, the last stem misses by 3, so the
    // whole line moves up 3.
    double shift = 0.0;
    for (const auto& e : entries)
    {
        const double b = beamY (e.stemX);
        const double near = nearY (e);
        if (stemUp && b > near - minimumStem)
            shift = std::min (shift, near - minimumStem - b);
        if (! stemUp && near + minimumStem > b)
            shift = std::max (shift, near + minimumStem - b);
    }
    // beamY captures y0 by reference, so the stems below end on the shifted line.
    y0 += shift;

    for (const auto& e : entries)
        result.stems.push_back (StemSpan { e.chordIndex, e.stemStartY, beamY (e.stemX) });

    result.beams.push_back (makeBeamPolygon (x0, x1, y0, x0, slope, 0.0, stemUp ? beamThickness : -beamThickness));
    addSecondaryBeams (result, entries, 1, vl::core::Rational (1, 16), y0, x0, slope, beamThickness, beamSpacing);
    addSecondaryBeams (result, entries, 2, vl::core::Rational (1, 32), y0, x0, slope, beamThickness, beamSpacing);
    return result;
}

vl::core::Rational beamBeat (const vl::core::TimeSignature& time)
{
    // The lower bound matters because 0 % 3 is also 0; 6/8 gives 3/8, 3/4 gives 1/4.
    const bool compound = time.denominator == 8 && time.numerator % 3 == 0 && time.numerator >= 3 && time.numerator <= 12;
    return compound ? vl::core::Rational (3, 8) : vl::core::Rational (1, 4);
}

} // namespace vl::engraving
