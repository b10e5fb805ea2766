/*
 * Turns nested lists of events into a full score. makeTestScore builds each part without measures,
 * then creates the measures itself and has fillMeasure place their events in voice 0. Pitches stay
 * text until fillMeasure parses them, and ids are drawn from the score being built, so they are
 * unique across its parts.
 */
#pragma once
// Small scores for the text-form tests, written as lists of chords and rests per measure.

#include "vl/core/ScoreFactories.h"

#include <string_view>
#include <vector>

namespace vl::test
{

/** Pitches in Pitch::parse form; no pitches is a rest. */
struct TestEvent
{
    // Views, not copies: the text must live until fillMeasure has parsed it, as string literals
    // do.
    std::vector<std::string_view> pitches;
    vl::core::Rational duration { 1, 4 };
};

using TestMeasure = std::vector<TestEvent>;

inline TestEvent note (std::string_view pitch, vl::core::Rational duration = { 1, 4 }) { return { { pitch }, duration }; }
inline TestEvent chord (std::vector<std::string_view> pitches, vl::core::Rational duration = { 1, 4 })
{
    return { std::move (pitches), duration };
}
inline TestEvent rest (vl::core::Rational duration) { return { {}, duration }; }

/** Elements follow one another from onset 0; every note gets velocity 80 and its own id. */
inline void fillMeasure (vl::core::Score& score, vl::core::Measure& measure, const TestMeasure& events)
{
    using namespace vl::core;
    // Durations are summed but not checked against the time signature, so a measure may be short
    // or overfull. Events of 3/8, 1/8 and 1/2 start at 0, 3/8 and 1/2.
    Rational onset;
    for (const auto& event : events)
    {
        NotationElement element;
        element.onset = onset;
        if (event.pitches.empty())
            element.data = Rest { event.duration, false, std::nullopt };
        else
        {
            Chord chord;
            chord.duration = event.duration;
            for (const auto text : event.pitches)
                chord.notes.push_back (Note { score.allocateElementId(), Pitch::parse (text), false, false, 80 });
            element.data = std::move (chord);
        }
        // Drawn after the notes' ids, so in a fresh score a chord of two notes has a higher id
        // than both.
        element.id = score.allocateElementId();
        measure.voice (0).addElement (std::move (element));
        onset += event.duration;
    }
}

/** Parts of staves of measures; the first measure of every staff carries the signatures. */
inline vl::core::Score makeTestScore (const std::vector<std::vector<std::vector<TestMeasure>>>& parts,
                                      vl::core::TimeSignature time = {}, vl::core::KeySignature key = {},
                                      const std::vector<vl::core::ClefType>& clefs = {})
{
    using namespace vl::core;
    Score score;
    std::size_t staffCount = 0;
    for (std::size_t p = 0; p < parts.size(); ++p)
    {
        std::vector<Clef> partClefs;
        // staffCount is not reset between parts, so clefs run through all staves of the score in
        // order. Staves past the end of the list get Treble.
        for (std::size_t s = 0; s < parts[p].size(); ++s, ++staffCount)
            partClefs.push_back (Clef { staffCount < clefs.size() ? clefs[staffCount] : ClefType::Treble, 0 });
        // Zero measures are requested because the loop below appends its own; any made here would
        // come first and shift the indexes.
        Part part = makePart ("P" + std::to_string (p + 1), Instrument {}, partClefs, 0, time, key);
        for (std::size_t s = 0; s < parts[p].size(); ++s)
        {
            auto& staff = part.staves[s];
            for (std::size_t m = 0; m < parts[p][s].size(); ++m)
            {
                Measure measure;
                measure.measureNumber = static_cast<std::int32_t> (m + 1);
                if (m == 0)
                {
                    measure.timeSignature = time;
                    measure.keySignature = key;
                }
                fillMeasure (score, measure, parts[p][s][m]);
                staff.measures.push_back (std::move (measure));
            }
        }
        score.parts.push_back (std::move (part));
    }
    return score;
}

inline vl::core::Score makeSingleStaffScore (const std::vector<TestMeasure>& measures, vl::core::TimeSignature time = {},
                                             vl::core::KeySignature key = {})
{
    return makeTestScore ({ { measures } }, time, key);
}

} // namespace vl::test
