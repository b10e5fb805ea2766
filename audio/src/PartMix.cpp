/*
 * Bounds gain to 0..1.5 and pan to -1..1, and replaces NaN, which std::clamp would let through,
 * with the default.
 */
#include "vl/audio/PartMix.h"

#include <algorithm>
#include <cmath>

namespace vl::audio
{

PartMix clampedPartMix (const PartMix& mix) noexcept
{
    const PartMix defaults;
    PartMix result = mix;
    result.gain = std::isnan (mix.gain) ? defaults.gain : std::clamp (mix.gain, 0.0f, 1.5f);
    result.pan = std::isnan (mix.pan) ? defaults.pan : std::clamp (mix.pan, -1.0f, 1.0f);
    return result;
}

} // namespace vl::audio
