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

/** A program change of one part: from the event after eventIndex on, the part plays program. */
struct ProgramMark
{
    std::uint64_t eventIndex = 0;
    std::uint8_t program = 0;

    bool operator== (const ProgramMark&) const = default;
};

struct PlaybackTimeline
{
    std::vector<PlaybackEvent> events;  // sorted by playbackEventLess
    std::vector<MeasureSpan> measures;  // one per measure of the score
    double lengthSeconds = 0.0;         // the later of the last measure's end and the last event
    std::uint64_t partCount = 0;
    // Per part below 64, its program changes in event order: made by indexProgramChanges on the
    // message thread, so that the audio thread finds the program in force anywhere by a search.
    std::vector<std::vector<ProgramMark>> programMarks;
    bool programsIndexed = false;

    /** The program of part in force before the event at eventIndex (after every earlier event),
        or -1 when none of those changed it. Real-time safe (binary search). */
    int programBefore (std::uint64_t part, std::uint64_t eventIndex) const noexcept;

    /** Index of the measure sounding at t: 0 before the start, the last one past the end.
        Real-time safe (no allocation, binary search). */
    std::uint64_t measureAt (double seconds) const noexcept;
    /** Past the last measure: the end of the last one. */
    double measureStartSeconds (std::uint64_t index) const noexcept;
};

/** Fills programMarks from events; the builder does it, and so does publishing a timeline made
    by hand. */
void indexProgramChanges (PlaybackTimeline& timeline);

/** tempoOverrideBpm <= 0 plays the score's own tempo (its tempo events and the tempo markings in
    its measures). A dynamic holds for every staff and voice of its part until the part's next one.
    Throws std::invalid_argument for a time signature with a zero field, and std::overflow_error
    when positions leave the Rational range. */
PlaybackTimeline buildPlaybackTimeline (const vl::core::Score& score, double tempoOverrideBpm);

/** Note-on velocity of a dynamic; 82 for a value outside the list. */
std::uint8_t velocityForDynamic (vl::core::DynamicLevel level);

} // namespace vl::audio
