/*
 * Places a MIDI timestamp on the caller's clock, undoing counter wraps, or falls back to the
 * current time.
 */
#include "vl/audio/MidiInputTime.h"

#include <cmath>

namespace vl::audio
{

double resolveMidiTimestamp (double timestampSeconds, double nowSeconds) noexcept
{
    if (! std::isfinite (timestampSeconds) || timestampSeconds <= 0.0)
        return nowSeconds;

    constexpr double counterWrapSeconds = 4294967.296; // 2^32 ms
    double stamp = timestampSeconds;
    const double behind = nowSeconds - stamp;
    // A stamp 4294967.3 s behind rounds to one wrap and lands 0.004 s behind.
    if (std::abs (behind) > midiStampToleranceSeconds)
        stamp += std::round (behind / counterWrapSeconds) * counterWrapSeconds;

    return std::abs (nowSeconds - stamp) <= midiStampToleranceSeconds ? stamp : nowSeconds;
}

} // namespace vl::audio
