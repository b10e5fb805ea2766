#pragma once
// Which notes of a measure need a natural sign: those the key signature or an earlier accidental would alter.

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vl::engraving
{

/** The alteration (-1, 0 or +1) a key signature of `fifths` gives the step (C = 0 ... B = 6). */
int keyAlteration (int fifths, int step);

/** Flags for the chord notes of one staff's measure, counted in stored order (voices, elements, notes).
    An empty list means no natural anywhere. Accidentals hold for their octave until the barline,
    across voices, in onset order. */
class MeasureNaturals
{
public:
    MeasureNaturals() = default;
    MeasureNaturals (const vl::core::Measure& measure, int keyFifths);

    bool at (std::size_t noteIndex) const { return noteIndex < flags.size() && flags[noteIndex] != 0; }

private:
    std::vector<std::uint8_t> flags;
};

/** Count of notes with a sign (altered or a natural) per chord, for spacing. */
std::size_t signedNoteCount (const vl::core::Chord& chord, const MeasureNaturals& naturals, std::size_t firstNoteIndex);

} // namespace vl::engraving
