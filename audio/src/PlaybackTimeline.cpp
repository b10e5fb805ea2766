/*
 * Flattens a score into one time-sorted list of playback events, with measure spans and an index
 * of program changes beside it. The tempo map and the signatures come first, because they fix
 * where each measure starts and ends. Clicks, program changes and notes are then appended part by
 * part and sorted once at the end. Until that sort, open ties refer to their note-on by its index,
 * so the event list may only grow. The program index stores event positions too, so it has to be
 * built after the sort.
 */
#include "vl/audio/PlaybackTimeline.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <map>
#include <variant>

namespace vl::audio
{

using vl::core::Rational;
using vl::core::Score;
using vl::core::TimeSignature;

namespace
{

// Least time from a note-on to its note-off, so that even a very short note is heard and is
// released after it starts.
constexpr double kMinimumSoundingSeconds = 0.015;
// Notes normally end this much early, so that a repeated key is released before it is struck
// again.
constexpr double kNoteOffMarginSeconds = 0.001;
constexpr std::uint8_t kDefaultVelocity = 82;
constexpr std::uint8_t kAccentClickVelocity = 110;
constexpr std::uint8_t kClickVelocity = 78;
constexpr std::uint8_t kClickChannel = 9;

// A tie chain is one sounding note: same part, staff, voice and key.
struct TieKey
{
    std::uint64_t part = 0;
    std::uint64_t staff = 0;
    std::uint8_t voice = 0;
    std::uint8_t key = 0;

    auto operator<=> (const TieKey&) const = default;
};

struct OpenTie
{
    // An index and not a pointer, because the event vector may reallocate while the chain is open.
    std::size_t noteOnIndex = 0;
    // Measure of the latest note in the chain; a chain that is closed only after the last staff
    // reports it in its note-off.
    std::uint64_t measure = 0;
    Rational start;
    Rational end;
};

using TieMap = std::map<TieKey, OpenTie>;

// Only the first staff of each part is asked; the first part that has a signature for a measure wins.
std::vector<TimeSignature> measureSignatures (const Score& score, std::size_t measureCount)
{
    std::vector<TimeSignature> signatures;
    signatures.reserve (measureCount);
    // Carried from measure to measure, so a measure without a signature keeps the last one found.
    TimeSignature current;
    for (std::size_t i = 0; i < measureCount; ++i)
    {
        for (const auto& part : score.parts)
        {
            if (part.staves.empty() || i >= part.staves.front().measures.size())
                continue;
            if (const auto& signature = part.staves.front().measures[i].timeSignature)
            {
                current = *signature;
                break;
            }
        }
        signatures.push_back (current);
    }
    return signatures;
}

void appendClicks (const MeasureSpan& span, const TimeSignature& signature, const std::vector<TempoSegment>& tempo,
                   std::vector<PlaybackEvent>& events)
{
    // A denominator of 0 or 1 counts in whole notes, which also keeps a zero out of the Rational.
    // 6/8 gives six clicks an eighth note apart.
    const Rational beat = signature.denominator < 2 ? Rational { 1 } : Rational { 1, signature.denominator };
    for (int k = 0; k < signature.numerator; ++k)
    {
        const Rational position = span.start + beat * Rational { k };
        if (! (position < span.end))
            break;
        const bool accent = k == 0;
        // data1 is 1 for the accented first beat and 0 for the others, so the two clicks differ in
        // more than velocity.
        events.push_back (PlaybackEvent { secondsAtPosition (position, tempo), position, span.index, 0, kClickChannel,
                                          static_cast<std::uint8_t> (accent ? 1 : 0),
                                          accent ? kAccentClickVelocity : kClickVelocity,
                                          PlaybackEventType::MetronomeClick });
    }
}

// Releases just before the written end, unless that would make the note too short. A note from 0
// to 0.5 s ends at 0.499 s; one from 0 to 0.01 s ends at 0.015 s, past its written end.
double noteOffSeconds (const Rational& end, double noteOnSeconds, const std::vector<TempoSegment>& tempo)
{
    return std::max (secondsAtPosition (end, tempo) - kNoteOffMarginSeconds, noteOnSeconds + kMinimumSoundingSeconds);
}

// A written velocity of 80 gives way to the running dynamic; any other is averaged with it, so 100
// under mf (82) gives 91. The sum is taken as int, since it can exceed what a byte holds.
std::uint8_t noteVelocity (std::uint8_t current, std::uint8_t written)
{
    if (written == 80)
        return current;
    return static_cast<std::uint8_t> (std::clamp ((int { current } + int { written }) / 2, 1, 127));
}

// Ordered by onset; at one onset a dynamic comes first so that it applies to the chord beside it.
// Stable, so everything else keeps its stored order.
void sortForPlayback (std::vector<const vl::core::NotationElement*>& elements)
{
    auto rank = [] (const vl::core::NotationElement* e) {
        return std::holds_alternative<vl::core::Dynamic> (e->data) ? 0 : 1;
    };
    std::stable_sort (elements.begin(), elements.end(), [&] (const auto* a, const auto* b) {
        if (a->onset != b->onset)
            return a->onset < b->onset;
        return rank (a) < rank (b);
    });
}

// Values that hold for one staff walk. The staff number goes into the tie key, so a tie is not
// continued on another staff.
struct PartContext
{
    std::uint64_t part = 0;
    std::uint64_t staff = 0;
    std::uint8_t channel = 0;
    int transposition = 0;
};

// Adds a note-on and a note-off for each plain note, and carries tied notes over in ties, which
// must be the same map from call to call. A note tied over a barline gives one note-on in the
// first measure and one note-off at the end of the second.
void appendChord (const PartContext& context, const vl::core::NotationElement& element, const vl::core::Chord& chord,
                  const MeasureSpan& span, std::uint8_t voiceIndex, std::uint8_t currentVelocity,
                  const std::vector<TempoSegment>& tempo, TieMap& ties, std::vector<PlaybackEvent>& events)
{
    const Rational onset = span.start + element.onset;
    const Rational end = onset + vl::core::elementDuration (element);
    const double onsetSeconds = secondsAtPosition (onset, tempo);
    const std::uint64_t t = span.index;

    for (const auto& note : chord.notes)
    {
        // The transposed key is both what sounds and what ties are matched by. It is held to the
        // MIDI range 0..127.
        const auto key = static_cast<std::uint8_t> (std::clamp (note.pitch.toMidi() + context.transposition, 0, 127));
        const TieKey tieKey { context.part, context.staff, voiceIndex, key };
        auto open = ties.find (tieKey);

        // A tied stop that finds no open chain skips this branch and is played as a new note, so
        // it is not lost.
        if (note.tiedStop && open != ties.end())
        {
            OpenTie& chain = open->second;
            chain.end = std::max (chain.end, end);
            chain.measure = t;
            // A note tied on both sides only extends the chain: no new note-on, and the note-off
            // waits for a later note.
            if (! note.tiedStart)
            {
                events.push_back (PlaybackEvent { noteOffSeconds (chain.end, events[chain.noteOnIndex].seconds, tempo),
                                                  chain.end, t, context.part, context.channel, key, 0,
                                                  PlaybackEventType::NoteOff });
                ties.erase (open);
            }
            continue;
        }

        if (note.tiedStart && open != ties.end())
        {
            // A new chain over an open one: end the old note here, or it would never stop.
            const PlaybackEvent& oldOn = events[open->second.noteOnIndex];
            // The old note is cut at the new onset, not at its written end, though it still gets
            // the minimum length. The assignment to ties below then replaces its entry.
            events.push_back (PlaybackEvent { std::max (onsetSeconds, oldOn.seconds + kMinimumSoundingSeconds), onset, t,
                                              context.part, oldOn.channel, key, 0, PlaybackEventType::NoteOff });
        }

        // In MIDI a note-on with velocity 0 means note-off, so 1 is the floor.
        const std::uint8_t velocity = std::max<std::uint8_t> (noteVelocity (currentVelocity, note.velocity), 1);
        events.push_back (PlaybackEvent { onsetSeconds, onset, t, context.part, context.channel, key, velocity,
                                          PlaybackEventType::NoteOn });
        // The index is that of the note-on just pushed, so no other event may be added in between.
        if (note.tiedStart)
            ties[tieKey] = OpenTie { events.size() - 1, t, onset, end };
        else
            events.push_back (PlaybackEvent { noteOffSeconds (end, onsetSeconds, tempo), end, t, context.part,
                                              context.channel, key, 0, PlaybackEventType::NoteOff });
    }
}

void appendStaff (const PartContext& context, const vl::core::Staff& staff, const std::vector<MeasureSpan>& spans,
                  const std::vector<TempoSegment>& tempo, TieMap& ties, std::vector<PlaybackEvent>& events)
{
    // Lives outside the measure loop, so a dynamic stays in force in later measures until the next
    // one. Each staff starts again from the default.
    std::uint8_t velocity = kDefaultVelocity;
    std::vector<const vl::core::NotationElement*> ordered;
    // spans is indexed with the same counter, so the walk ends with the shorter of the two.
    const std::size_t measureLimit = std::min (staff.measures.size(), spans.size());
    for (std::size_t t = 0; t < measureLimit; ++t)
    {
        for (const auto& voice : staff.measures[t].voices)
        {
            ordered.clear();
            for (const auto& element : voice.elements)
                ordered.push_back (&element);
            sortForPlayback (ordered);

            for (const auto* element : ordered)
            {
                if (const auto* dynamic = std::get_if<vl::core::Dynamic> (&element->data))
                    velocity = velocityForDynamic (dynamic->level);
                else if (const auto* chord = std::get_if<vl::core::Chord> (&element->data))
                    appendChord (context, *element, *chord, spans[t], voice.voiceIndex, velocity, tempo, ties, events);
            }
        }
    }
}

} // namespace

// A level outside the enum leaves the switch and gets the default velocity, the same as mf.
std::uint8_t velocityForDynamic (vl::core::DynamicLevel level)
{
    using vl::core::DynamicLevel;
    switch (level)
    {
        case DynamicLevel::ppp: return 24;
        case DynamicLevel::pp: return 36;
        case DynamicLevel::p: return 52;
        case DynamicLevel::mp: return 68;
        case DynamicLevel::mf: return 82;
        case DynamicLevel::f: return 98;
        case DynamicLevel::ff: return 114;
        case DynamicLevel::fff: return 126;
        case DynamicLevel::sfz: return 120;
        case DynamicLevel::fp: return 96;
    }
    return kDefaultVelocity;
}

// An override above 0 replaces the score's own tempos. A score without measures returns early with
// only partCount filled in: no events and no program index.
PlaybackTimeline buildPlaybackTimeline (const Score& score, double tempoOverrideBpm)
{
    PlaybackTimeline timeline;
    timeline.partCount = score.parts.size();
    const std::size_t measureCount = score.measureCount();
    if (measureCount == 0)
        return timeline;

    const auto tempo = buildTempoMap (score, tempoOverrideBpm);
    const auto signatures = measureSignatures (score, measureCount);

    timeline.measures.reserve (measureCount);
    Rational start;
    // Each measure starts exactly where the last one ended, in exact fractions, so no rounding
    // error builds up. With 4/4 then 3/4 at quarter = 120, the spans are 0 to 2 s and 2 to 3.5 s.
    for (std::size_t i = 0; i < measureCount; ++i)
    {
        const Rational end = start + signatures[i].measureLength();
        timeline.measures.push_back (
            MeasureSpan { i, secondsAtPosition (start, tempo), secondsAtPosition (end, tempo), start, end });
        start = end;
    }
    timeline.lengthSeconds = timeline.measures.back().endSeconds;

    auto& events = timeline.events;
    for (std::size_t i = 0; i < measureCount; ++i)
        appendClicks (timeline.measures[i], signatures[i], tempo, events);

    TieMap ties;
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        const auto& part = score.parts[p];
        // The mask keeps the channel within MIDI's 0..15, so 17 becomes 1.
        PartContext context { p, 0, static_cast<std::uint8_t> (part.instrument.midiChannel & 0x0F),
                              part.instrument.transposeSemitones };
        // Placed at time 0 so that the part's program is set from the start. data1 carries the
        // program, which indexProgramChanges reads back.
        events.push_back (PlaybackEvent { 0.0, Rational {}, 0, p, context.channel, part.instrument.midiProgram, 0,
                                          PlaybackEventType::ProgramChange });
        for (std::size_t s = 0; s < part.staves.size(); ++s)
        {
            context.staff = s;
            appendStaff (context, part.staves[s], timeline.measures, tempo, ties, events);
        }
    }

    // Chains left here never met a closing tied stop, so they are ended where their last note
    // ends. This must precede the sort, which would make noteOnIndex point at other events.
    for (const auto& [key, chain] : ties)
    {
        const PlaybackEvent& on = events[chain.noteOnIndex];
        events.push_back (PlaybackEvent { noteOffSeconds (chain.end, on.seconds, tempo), chain.end, chain.measure,
                                          key.part, on.channel, key.key, 0, PlaybackEventType::NoteOff });
    }

    // Stable, so equal events come out in the same order on every build.
    std::stable_sort (events.begin(), events.end(), playbackEventLess);
    // The minimum length can push a final note-off past the last barline; the timeline is
    // lengthened to include it. back() is the latest event only because the list is sorted.
    if (! events.empty())
        timeline.lengthSeconds = std::max (timeline.lengthSeconds, events.back().seconds);
    indexProgramChanges (timeline);
    return timeline;
}

// Rebuilds the marks from nothing, each part's list in ascending event order, which
// programBefore's binary search needs. Call it again after any change to the order or number of
// events.
void indexProgramChanges (PlaybackTimeline& timeline)
{
    // Parts from 64 up get no marks, so programBefore answers -1 for them. The limit also keeps a
    // huge part number from forcing a huge resize below.
    constexpr std::uint64_t hostedParts = 64;
    timeline.programMarks.clear();
    for (std::uint64_t i = 0; i < timeline.events.size(); ++i)
    {
        const auto& event = timeline.events[i];
        if (event.type != PlaybackEventType::ProgramChange || event.part >= hostedParts)
            continue;
        if (timeline.programMarks.size() <= event.part)
            timeline.programMarks.resize (event.part + 1);
        timeline.programMarks[event.part].push_back (ProgramMark { i, event.data1 });
    }
    timeline.programsIndexed = true;
}

// Finds the program set strictly before eventIndex, or -1 if there is none. With marks at events 0
// and 10, index 10 still gives the first program, 11 gives the second and 0 gives -1.
int PlaybackTimeline::programBefore (std::uint64_t part, std::uint64_t eventIndex) const noexcept
{
    if (part >= programMarks.size())
        return -1;
    const auto& marks = programMarks[part];
    const auto it = std::lower_bound (marks.begin(), marks.end(), eventIndex,
                                      [] (const ProgramMark& mark, std::uint64_t index) { return mark.eventIndex < index; });
    return it == marks.begin() ? -1 : std::prev (it)->program;
}

std::uint64_t PlaybackTimeline::measureAt (double seconds) const noexcept
{
    // Written as a negated comparison so that NaN also ends up at measure 0.
    if (measures.empty() || ! (seconds > 0.0))
        return 0;
    // Finds the first measure that ends after the given time, so a time on a barline belongs to
    // the measure it opens. With spans 0 to 2 and 2 to 4 s, 2.0 gives the second measure; 9.0
    // gives the last.
    auto it = std::upper_bound (measures.begin(), measures.end(), seconds,
                                [] (double t, const MeasureSpan& span) { return t < span.endSeconds; });
    return it == measures.end() ? measures.back().index : it->index;
}

// An index past the last measure gives the end of that measure, so the start of measure n + 1 can
// serve as the end of measure n throughout.
double PlaybackTimeline::measureStartSeconds (std::uint64_t index) const noexcept
{
    if (measures.empty())
        return 0.0;
    if (index < measures.size())
        return measures[index].startSeconds;
    return measures.back().endSeconds;
}

} // namespace vl::audio
