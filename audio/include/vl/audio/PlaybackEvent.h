#pragma once
// One event of a playback timeline, its kinds and the order events are played in.

#include "vl/core/Rational.h"

#include <cstdint>

namespace vl::audio
{

/** The numeric order is the order of events at the same time: offs, programs, ons, clicks. */
enum class PlaybackEventType : std::uint8_t { NoteOff = 0, ProgramChange = 1, NoteOn = 2, MetronomeClick = 3 };

/** What the audio side plays at one moment: a note, a program change or a metronome click. */
struct PlaybackEvent
{
    double seconds = 0.0;
    vl::core::Rational position;  // whole notes from the start of the score
    std::uint64_t measure = 0;
    std::uint64_t part = 0;       // 0 for clicks
    std::uint8_t channel = 0;     // 0...15, 9 for clicks
    std::uint8_t data1 = 60;      // key, program, or accent flag (1 or 0) of a click
    std::uint8_t data2 = 80;      // velocity of note ons and clicks, else 0
    PlaybackEventType type = PlaybackEventType::NoteOn;

    bool operator== (const PlaybackEvent&) const = default;
};

/** Time rounded to whole nanoseconds, then type: times closer than a rounding step count as one
    instant, and the order stays a strict weak ordering for sorting. A NaN time sorts last. */
bool playbackEventLess (const PlaybackEvent& a, const PlaybackEvent& b);

/** The rounded instant playbackEventLess compares first. */
double playbackInstantKey (double seconds);

} // namespace vl::audio
