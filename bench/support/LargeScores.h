/*
 * Builds a score of a chosen size in memory, the same for the same arguments. Nested loops fill
 * chords, voices, measures and staves from the inside out and move each finished piece into its
 * owner. One running id numbers notes and elements across the whole score, so no id occurs twice.
 */
#pragma once
// The large score the file benchmarks share: parts × measures of eight chords a bar in 4/4.

#include "vl/core/Score.h"

#include <string>

namespace vl::bench
{

inline vl::core::Score largeChordScore (int parts = 20, int measures = 500, int notesPerChord = 2)
{
    using namespace vl::core;
    Score score;
    score.metadata.title = "Large";
    ElementId next = 1;
    for (int p = 0; p < parts; ++p)
    {
        Part part;
        part.partId = "P" + std::to_string (p + 1);
        Staff staff;
        for (int m = 0; m < measures; ++m)
        {
            Measure measure;
            measure.measureNumber = m + 1;
            if (m == 0)
                measure.timeSignature = TimeSignature { 4, 4 };
            Voice voice;
            for (int c = 0; c < 8; ++c)
            {
                Chord chord;
                chord.duration = Rational (1, 8);
                // Notes take their ids before the chord that holds them: the first chord has notes
                // 1 and 2 and element 3. The modulo wraps, so c = 5 gives 5 and 0.
                for (int n = 0; n < notesPerChord; ++n)
                    chord.notes.push_back (Note { next++, Pitch { static_cast<std::int8_t> ((c + 2 * n) % 7), 0, 4 },
                                                  false, false, 80 });
                voice.elements.push_back (NotationElement { next++, Rational (c, 8), std::move (chord) });
            }
            measure.voices.push_back (std::move (voice));
            staff.measures.push_back (std::move (measure));
        }
        part.staves.push_back (std::move (staff));
        score.parts.push_back (std::move (part));
    }
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::bench
