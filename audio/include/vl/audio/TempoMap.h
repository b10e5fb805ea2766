#pragma once
// The tempo map of a score: piecewise-constant tempo segments that turn score positions
// (whole notes) into seconds.

#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <vector>

namespace vl::audio
{

/** From start on, each whole note lasts secondsPerWholeNote seconds. */
struct TempoSegment
{
    vl::core::Rational start;
    double startSeconds = 0.0;
    double secondsPerWholeNote = 2.0;

    bool operator== (const TempoSegment&) const = default;
};

/** bpm is clamped to 20...400 (a non-finite one counts as 120); the beat unit is at least 1/64
    (a non-positive one counts as 1/4). A quarter at 120 gives 2.0. */
double secondsPerWholeNote (double bpm, const vl::core::Rational& beatUnit);

/** tempoOverrideBpm > 0 replaces the score's tempo by that many quarters a minute. Otherwise the
    score's tempo events and its tempo markings in measures count (at one onset, the marking).
    Tempo events before the start of the score count as at the start. */
std::vector<TempoSegment> buildTempoMap (const vl::core::Score& score, double tempoOverrideBpm);

/** The same from tempo events already gathered (vl::core::collectPlaybackMarks); of events at one
    onset the last one wins. */
std::vector<TempoSegment> buildTempoMap (std::vector<vl::core::TempoEvent> events, double tempoOverrideBpm);

/** Never negative with a map; an empty map plays a whole note in 2 s. */
double secondsAtPosition (const vl::core::Rational& position, const std::vector<TempoSegment>& map);

} // namespace vl::audio
