#include "vl/audio/PlaybackEvent.h"

#include <cmath>
#include <limits>

namespace vl::audio
{
// Rounding gives every time one key, so "same instant" is transitive; comparing raw times within a
// tolerance is not, and breaks std::sort.
double playbackInstantKey (double seconds)
{
    if (std::isnan (seconds))
        return std::numeric_limits<double>::infinity();
    return std::round (seconds * 1.0e9);
}

bool playbackEventLess (const PlaybackEvent& a, const PlaybackEvent& b)
{
    const double ka = playbackInstantKey (a.seconds);
    const double kb = playbackInstantKey (b.seconds);
    if (ka != kb)
        return ka < kb;
    return static_cast<std::uint8_t> (a.type) < static_cast<std::uint8_t> (b.type);
}

} // namespace vl::audio
