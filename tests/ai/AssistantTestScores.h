#pragma once
// Small scores for the assistant and analytics tests: empty parts of given instruments, then notes placed by hand.

#include "vl/core/ScoreFactories.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace vl::test
{

struct PartShape
{
    vl::core::Instrument instrument;
    std::size_t staffCount = 1;
};

/** Every staff of every part gets measureCount empty 4/4 measures in C major. */
inline vl::core::Score shapedScore (const std::vector<PartShape>& parts, std::size_t measureCount)
{
    using namespace vl::core;
    Score score;
    for (std::size_t p = 0; p < parts.size(); ++p)
        score.parts.push_back (makePart ("P" + std::to_string (p + 1), parts[p].instrument,
                                         std::vector<Clef> (parts[p].staffCount), static_cast<std::int32_t> (measureCount),
                                         TimeSignature {}, KeySignature {}));
    return score;
}

inline vl::core::Instrument instrument (std::string name, std::uint8_t lowest, std::uint8_t highest)
{
    vl::core::Instrument result;
    result.name = std::move (name);
    result.lowestMidiNote = lowest;
    result.highestMidiNote = highest;
    return result;
}

/** One chord of the given pitches (Pitch::parse form) at onset; every note has velocity 80. */
inline void addChord (vl::core::Score& score, vl::core::ElementLocation at, vl::core::Rational onset,
                      const std::vector<std::string_view>& pitches, vl::core::Rational duration = { 1, 4 })
{
    using namespace vl::core;
    Chord chord;
    chord.duration = duration;
    for (const auto text : pitches)
        chord.notes.push_back (Note { score.allocateElementId(), Pitch::parse (text), false, false, 80 });
    NotationElement element;
    element.id = score.allocateElementId();
    element.onset = onset;
    element.data = std::move (chord);
    score.measureAt (at.partIndex, at.staffIndex, at.measureIndex).voice (at.voiceIndex).addElement (std::move (element));
}

/** Single notes of one duration, one after another from the start of `at`'s measure, four quarters to a measure. */
inline void addLine (vl::core::Score& score, vl::core::ElementLocation at, const std::vector<std::string_view>& pitches,
                     vl::core::Rational duration = { 1, 4 })
{
    vl::core::Rational onset;
    for (const auto text : pitches)
    {
        addChord (score, at, onset, { text }, duration);
        onset += duration;
        if (onset >= vl::core::Rational { 1 })
        {
            onset = {};
            ++at.measureIndex;
        }
    }
}

} // namespace vl::test
