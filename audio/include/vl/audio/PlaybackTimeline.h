#pragma once
// A score turned into what the audio side plays: time-ordered events in seconds and the span of
// every measure. Built on the message thread; never changed afterwards, so the audio thread may
// read a published one without locks.

#include "vl/audio/PlaybackEvent.h"
#include "vl/audio/TempoMap.h"
#include "vl/core/Enumerations.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <vector>

namespace vl::audio
{

/** Where one measure lies, in seconds and in whole notes. */
struct MeasureSpan
{
    std::uint64_t index = 0;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    vl::core::Rational start;
    vl::core::Rational end;

    bool operator== (const MeasureSpan&) const = default;
};

struct PlaybackTimeline
{
    std::vector<PlaybackEvent> events;  // sorted by playbackEventLess
    std::vector<MeasureSpan> measures;  // one per measure of the score
    double lengthSeconds = 0.0;         // the later of the last measure's end and the last event
    std::uint64_t partCount = 0;

    /** Index of the measure sounding at t: 0 before the start, the last one past the end.
        Real-time safe (no allocation, binary search). */
    std::uint64_t measureAt (double seconds) const noexcept;
    /** Past the last measure: the end of the last one. */
    double measureStartSeconds (std::uint64_t index) const noexcept;
};

/** tempoOverrideBpm <= 0 plays the score's own tempo events. Throws std::invalid_argument for a
    time signature with a zero field, and std::overflow_error when positions leave the Rational range. */
PlaybackTimeline buildPlaybackTimeline (const vl::core::Score& score, double tempoOverrideBpm);

/** Note-on velocity of a dynamic; 82 for a value outside the list. */
std::uint8_t velocityForDynamic (vl::core::DynamicLevel level);

} // namespace vl::audio
