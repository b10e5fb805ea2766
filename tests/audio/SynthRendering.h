/*
 * Drives a FallbackSynth without an audio device and measures the samples it produces.
 * renderScript alternates between making the calls that are due and rendering up to the next call
 * or block limit, then hands back both channels. The functions after it each take one channel and
 * report where sound begins or ends, how loud it gets or how fast it oscillates. Positions are
 * sample indexes counted from the start of the render, and a search that finds nothing returns -1.
 */
#pragma once
// Renders a synthesiser through a script of timed calls, in blocks of a given size, the way a host
// would: each call lands exactly on its sample.

#include "vl/audio/FallbackSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace vl::test
{

struct SynthCall
{
    std::int64_t sample = 0;
    std::function<void (vl::audio::FallbackSynth&)> call;
};

struct StereoSignal
{
    std::vector<float> left;
    std::vector<float> right;
};

struct RenderSettings
{
    // Must be positive, since the render loop moves forward by it.
    int blockSize = 256;
    // Borrowed, not copied: the table must hold mixCount entries and outlive the render.
    const vl::audio::PartMix* mix = nullptr;
    std::uint64_t mixCount = 0;
    bool anySolo = false;
};

/** calls must be ordered by sample. */
inline StereoSignal renderScript (vl::audio::FallbackSynth& synth, std::int64_t frames, std::vector<SynthCall> calls,
                                  const RenderSettings& settings = {})
{
    StereoSignal out { std::vector<float> (static_cast<std::size_t> (frames)),
                       std::vector<float> (static_cast<std::size_t> (frames)) };
    std::size_t next = 0;
    std::int64_t position = 0;
    while (position < frames)
    {
        // Calls sharing a sample run in list order. A call at or after frames is never made,
        // because the loop ends first.
        while (next < calls.size() && calls[next].sample <= position)
            calls[next++].call (synth);
        std::int64_t end = std::min<std::int64_t> (position + settings.blockSize, frames);
        // Cuts the block short at the next call. With blocks of 256 and a call at 300, the renders
        // cover 0 to 256, 256 to 300, then 300 to 556.
        if (next < calls.size())
            end = std::min (end, calls[next].sample);
        synth.render (out.left.data() + position, out.right.data() + position, static_cast<int> (end - position),
                      settings.mix, settings.mixCount, settings.anySolo);
        position = end;
    }
    return out;
}

inline std::int64_t firstNonZero (const std::vector<float>& samples, std::int64_t from = 0)
{
    for (auto i = static_cast<std::size_t> (from); i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<std::int64_t> (i);
    return -1;
}

inline std::int64_t lastNonZero (const std::vector<float>& samples)
{
    // Counts down from the size and reads i - 1, as an unsigned index cannot drop below zero to
    // end the loop.
    for (auto i = samples.size(); i > 0; --i)
        if (samples[i - 1] != 0.0f)
            return static_cast<std::int64_t> (i - 1);
    return -1;
}

inline float peakIn (const std::vector<float>& samples, std::int64_t from, std::int64_t to)
{
    float peak = 0.0f;
    for (auto i = from; i < to && i < static_cast<std::int64_t> (samples.size()); ++i)
        peak = std::max (peak, std::abs (samples[static_cast<std::size_t> (i)]));
    return peak;
}

/** Frequency from the rising zero crossings between from and to, interpolated to sub-sample precision. */
inline double zeroCrossingFrequency (const std::vector<float>& samples, std::int64_t from, std::int64_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (auto i = from + 1; i < to; ++i)
    {
        const double a = samples[static_cast<std::size_t> (i - 1)], b = samples[static_cast<std::size_t> (i)];
        // Strict on one side only, so a sample of exactly zero counts once: -0.5, 0, 0.5 is one
        // crossing.
        if (a < 0.0 && b >= 0.0)
        {
            // Straight line between the two samples: a = -0.25 and b = 0.75 cross a quarter of a
            // sample after i - 1.
            const double at = static_cast<double> (i - 1) + a / (a - b);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // n crossings enclose n - 1 periods: 11 crossings spread over 1000 samples at 48000 give 480
    // Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

} // namespace vl::test
