#pragma once
// Helpers shared by the engine, host and bounce tests: small scores and signal measures.

#include "SynthRendering.h"
#include "TimelineFixtures.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vl::test
{

/** One part, measureCount 4/4 measures at 120, a whole note of pitch in each measure. */
inline vl::core::Score wholeNoteScore (std::size_t measureCount, const char* pitch = "A4")
{
    auto score = makeScore (measureCount);
    for (std::size_t m = 0; m < measureCount; ++m)
        addNote (voiceOf (score, m), Rational (0), pitch, Rational (1));
    return score;
}

inline double peakOf (const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    const auto end = std::min (to, samples.size());
    return from < end ? peakIn (samples, static_cast<std::int64_t> (from), static_cast<std::int64_t> (end)) : 0.0;
}

/** Frequency from the rising zero crossings between from and to. */
inline double frequencyOf (const std::vector<float>& samples, double rate, std::size_t from = 0,
                           std::size_t to = SIZE_MAX)
{
    const auto end = std::min (to, samples.size());
    return from < end ? zeroCrossingFrequency (samples, static_cast<std::int64_t> (from), static_cast<std::int64_t> (end), rate)
                      : 0.0;
}

} // namespace vl::test
