#pragma once
// The engraving benchmarks' music: every measure of 4/4 filled with beamed eighths, an accidental,
// a slur and a tie, an octave and a half lower on bass staves.

#include "vl/core/Score.h"

#include <algorithm>

namespace vl::bench
{

inline void fillMeasure (vl::core::Measure& measure, vl::core::ElementId& id, int shift)
{
    using namespace vl::core;
    auto& voice = measure.voice (0);
    const auto add = [&] (Rational onset, Rational duration, int midi) {
        voice.elements.push_back ({ id++, onset, Chord { Pitch::fromMidi (std::clamp (midi + shift, 40, 84), false), duration, 80 } });
        return &std::get<Chord> (voice.elements.back().data);
    };
    add (Rational (0), Rational (1, 8), 67);
    add (Rational (1, 8), Rational (1, 8), 69);
    add (Rational (1, 4), Rational (1, 4), 66)->slurStart = true;
    add (Rational (1, 2), Rational (1, 4), 71)->notes[0].tiedStart = true;
    auto* last = add (Rational (3, 4), Rational (1, 4), 71);
    last->notes[0].tiedStop = true;
    last->slurStop = true;
}

inline void fillEveryMeasure (vl::core::Score& score)
{
    vl::core::ElementId id = 1;
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                fillMeasure (measure, id, staff.initialClef.clefType == vl::core::ClefType::Bass ? -21 : 0);
    score.nextElementId = id;
}

} // namespace vl::bench
