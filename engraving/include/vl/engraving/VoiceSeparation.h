#pragma once
// Keeping the voices that share one staff's measure apart: rests of upward-stemmed voices go up and those of
// downward-stemmed voices go down, chords of a downward-stemmed voice a second from an upward-stemmed one at
// the same onset move right, and fermatas go beyond the staff on their voice's side.

#include "vl/engraving/Geometry.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::engraving
{

/** A rest that fills its measure is drawn as a whole-measure rest whatever the time signature. */
bool isWholeMeasureRest (const vl::core::NotationElement& element, const vl::core::Rest& rest, const vl::core::Rational& measureLength);

/** Per voice (in stored order) and element: a rest's move down in staff spaces (negative: up) or a chord's
    move right, and the move right of a chord's dots beyond its heads (past the heads of a lower voice moved
    beside it); 0 for every other element, and for all of them when the measure is not separated. */
class VoiceSeparation
{
public:
    double shiftOf (std::size_t voice, std::size_t element) const { return at (shifts, voice, element); }
    double dotShiftOf (std::size_t voice, std::size_t element) const { return at (dotShifts, voice, element); }

    std::vector<std::vector<double>> shifts;
    std::vector<std::vector<double>> dotShifts;

private:
    static double at (const std::vector<std::vector<double>>& table, std::size_t voice, std::size_t element)
    {
        return voice < table.size() && element < table[voice].size() ? table[voice][element] : 0.0;
    }
};

/** The shifts for a measure whose voices share the staff (more than one holds chords or rests); stems go up
    in voices of even index. measureLength is the time in effect; clef places the noteheads. */
VoiceSeparation separateVoices (const vl::core::Measure& measure, const vl::core::Clef& clef, const vl::core::Rational& measureLength,
                                double noteheadWidth);

/** The hit box of a rest that separateVoices moved: around its glyph, whose origin is at (x, y). */
Rect movedRestBox (std::uint32_t glyph, double x, double y);

/** A fermata's glyph for its side and its origin: centred over a notehead of width headWidth at headX, and
    beyond the staff (top line staffTop) and beyond `ink`, the far edge of the chord's noteheads, stem and
    other marks on that side. */
struct FermataPlace
{
    std::uint32_t glyph = 0;
    Point origin;
};
FermataPlace placeFermata (bool above, double staffTop, double ink, double headX, double headWidth);

} // namespace vl::engraving
