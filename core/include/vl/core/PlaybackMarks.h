#pragma once
// What playback and the exported MIDI file both take from a score besides its notes: the tempo in
// force (the score's tempo events together with the tempo markings placed in measures) and each
// part's dynamics in time, so that the two never disagree.

#include "vl/core/Enumerations.h"
#include "vl/core/NotationElement.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vl::core
{

/** Per measure of the score (measureCount of them), the time signature in force: the first part
    whose first staff sets one for it, else that of the measure before (4/4 before the first). */
std::vector<TimeSignature> measureTimeSignatures (const Score& score, std::size_t measureCount);

/** A dynamic at a place of the score, as the velocity it sets. */
struct DynamicMark
{
    Rational onset; // whole notes from the start of the score
    std::uint8_t velocity = 82;

    bool operator== (const DynamicMark&) const = default;
};

/** The dynamics of one part, every staff and voice, by onset: each holds until the part's next one. */
struct PartDynamics
{
    std::vector<DynamicMark> marks; // by onset; of marks at one onset the last counts

    /** The velocity in force at onset: that of the last mark at or before it, else 82. */
    std::uint8_t velocityAt (const Rational& onset) const;

    bool operator== (const PartDynamics&) const = default;
};

struct PlaybackMarks
{
    /** The score's tempo events and then every tempo marking in its measures at its onset, sorted by
        onset and stable, so that at one onset a marking comes after the event and wins. */
    std::vector<TempoEvent> tempo;
    std::vector<PartDynamics> dynamics; // one per part

    bool operator== (const PlaybackMarks&) const = default;
};

/** Measures past the signatures' count are not played and give nothing. */
PlaybackMarks collectPlaybackMarks (const Score& score, const std::vector<TimeSignature>& signatures);

/** Puts marks gathered in walking order (the tempo events first, then the markings; each part's
    dynamics) into the order collectPlaybackMarks gives, for a walk of the score made elsewhere. */
void sortPlaybackMarks (PlaybackMarks& marks);

/** The tempo playback starts with: of the tempo events and markings at the earliest onset, the
    last (a marking); 120 a quarter when there are none. A measure of a zero time signature, which
    cannot be timed, leaves the markings out. */
TempoEvent firstPlaybackTempo (const Score& score);
/** The same, or none when the score has no tempo event and no tempo marking. */
std::optional<TempoEvent> findFirstPlaybackTempo (const Score& score);

constexpr std::uint8_t defaultDynamicVelocity = 82;

/** Note-on velocity of a dynamic; 82 for a value outside the list. */
std::uint8_t dynamicVelocity (DynamicLevel level);

/** A note left at the default velocity (80) plays the dynamic's; any other is averaged with it. */
std::uint8_t noteVelocity (std::uint8_t dynamicVelocity, std::uint8_t writtenVelocity);

} // namespace vl::core
