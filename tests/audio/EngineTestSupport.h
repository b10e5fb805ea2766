#pragma once
// Helpers shared by the engine, host and bounce tests: small scores and signal measures.

#include "TimelineFixtures.h"

#include <algorithm>
#include <cmath>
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
    double peak = 0.0;
    for (std::size_t i = from; i < std::min (to, samples.size()); ++i)
        peak = std::max (peak, static_cast<double> (std::abs (samples[i])));
    return peak;
}

/** Frequency from the rising zero crossings between from and to. */
inline double frequencyOf (const std::vector<float>& samples, double rate, std::size_t from = 0,
                           std::size_t to = SIZE_MAX)
{
    to = std::min (to, samples.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const double t = static_cast<double> (i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings >= 2 ? (crossings - 1) * rate / (last - first) : 0.0;
}

} // namespace vl::test
