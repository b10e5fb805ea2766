#pragma once
// The steps a playback timeline is built from, shared by the full build and the builder that keeps
// its pieces between edits: the signature of each measure, the clicks of one measure, and the notes
// of one measure of one staff with what the walk along the staff carries from measure to measure.

#include "vl/audio/PlaybackEvent.h"
#include "vl/audio/PlaybackTimeline.h"
#include "vl/audio/TempoMap.h"
#include "vl/core/PlaybackMarks.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace vl::audio::timelinesteps
{

/** A sounding tie chain of one staff: where its note began and how far it reaches so far. */
struct OpenChain
{
    double noteOnSeconds = 0.0;
    std::uint64_t measure = 0;
    vl::core::Rational start;
    vl::core::Rational end;

    bool operator== (const OpenChain&) const = default;
};

/** What the walk along one staff carries into its next measure: the open tie chains by (voice index, key).
    Dynamics hold in time across the part's staves and voices, so they come from the part's PartDynamics. */
struct StaffWalk
{
    std::map<std::pair<std::uint8_t, std::uint8_t>, OpenChain> ties;

    bool operator== (const StaffWalk&) const = default;
};

/** The part a staff belongs to, as its events carry it. */
struct PartContext
{
    std::uint64_t part = 0;
    std::uint8_t channel = 0;
    int transposition = 0;

    bool operator== (const PartContext&) const = default;
};

PartContext contextOf (const vl::core::Part& part, std::uint64_t index);

/** The spans of measures of those signatures, one after another from 0. */
std::vector<MeasureSpan> measureSpans (const std::vector<vl::core::TimeSignature>& signatures,
                                       const std::vector<TempoSegment>& tempo);

void appendClicks (const MeasureSpan& span, const vl::core::TimeSignature& signature,
                   const std::vector<TempoSegment>& tempo, std::vector<PlaybackEvent>& events);

PlaybackEvent programChange (const vl::core::Part& part, const PartContext& context);

/** Room for the elements of a voice in walking order, kept from measure to measure. */
using ElementOrder = std::vector<const vl::core::NotationElement*>;

/** The notes of one measure of a staff, in walking order; walk comes in as the measure before left it.
    A grace note sounds a thirty-second (at most half its main note, shared by the grace notes before
    it) from the main note's onset, and the main note starts when its grace notes end. */
void appendMeasure (const PartContext& context, const vl::core::Measure& measure, const MeasureSpan& span,
                    const std::vector<TempoSegment>& tempo, const vl::core::PartDynamics& dynamics, StaffWalk& walk,
                    std::vector<PlaybackEvent>& events, ElementOrder& scratch);

/** The dynamics a measure's notes can hear: the one in force at its start, then those up to its
    last onset. Equal for two builds, the measure's velocities are equal too. */
void dynamicsHeard (const vl::core::PartDynamics& dynamics, const vl::core::Measure& measure, const MeasureSpan& span,
                    std::vector<vl::core::DynamicMark>& out);

/** What of a measure its notes' events depend on, flattened: the voices in order with their chords
    (onset, length, and pitch, ties and velocity of each note), dynamics and tempo markings, in stored order. Measures
    with equal sequences give equal events at the same place, in the same part, after the same walk. */
void appendPlayedContent (const vl::core::Measure& measure, std::vector<std::int64_t>& out);

/** The dynamics and tempo markings of one measure's played content, at their onsets in the score,
    in the order collectPlaybackMarks gathers them. */
void gatherPlaybackMarks (const std::vector<std::int64_t>& played, const vl::core::Rational& measureStart,
                          std::vector<vl::core::TempoEvent>& tempo, std::vector<vl::core::DynamicMark>& dynamics);

/** Note offs for the tie chains a staff's walk left open at its end, in (voice, key) order. */
void appendOpenChainEnds (const PartContext& context, const StaffWalk& walk, const std::vector<TempoSegment>& tempo,
                          std::vector<PlaybackEvent>& events);

/** Sorts by playbackEventLess; events at one instant and of one type keep the order they came in. */
void sortEventsForPlayback (std::vector<PlaybackEvent>& events);

} // namespace vl::audio::timelinesteps
