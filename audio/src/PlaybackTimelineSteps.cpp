/*
 * Turns written measures into timed playback events: note on and off, metronome clicks and program
 * changes. Positions are kept as exact Rationals and converted to seconds through the tempo
 * segments only when an event is built. appendMeasure must see a staff's measures in score order
 * with the same StaffWalk, since that walk carries ties still open across barlines;
 * appendOpenChainEnds then closes what is left. A second route flattens a measure into integers
 * and reads its tempo and dynamic marks back out, so writer and reader must agree on the layout.
 * Events are appended in the order they are found, and sortEventsForPlayback puts them in time
 * order at the end.
 */
#include "PlaybackTimelineSteps.h"

#include <algorithm>
#include <bit>
#include <variant>

namespace vl::audio::timelinesteps
{

using vl::core::Rational;
using vl::core::Score;
using vl::core::TimeSignature;

namespace
{

// Floor for the time between a note's on and its off, so that a zero-length or very short chord
// still sounds.
constexpr double kMinimumSoundingSeconds = 0.015;
constexpr double kNoteOffMarginSeconds = 0.001;
constexpr std::uint8_t kAccentClickVelocity = 110;
constexpr std::uint8_t kClickVelocity = 78;
constexpr std::uint8_t kClickChannel = 9;

// The entries of a measure's played content (appendPlayedContent).
enum PlayedTag : std::int64_t { voiceTag = -1, dynamicTag = -2, chordTag = -3, tempoTag = -4 };

double noteOffSeconds (const Rational& end, double noteOnSeconds, const std::vector<TempoSegment>& tempo)
{
    return std::max (secondsAtPosition (end, tempo) - kNoteOffMarginSeconds, noteOnSeconds + kMinimumSoundingSeconds);
}

// Ordered by onset; at one onset a dynamic comes first so that it applies to the chord beside it.
// Stable, so everything else keeps its stored order.
void sortForPlayback (ElementOrder& elements)
{
    auto rank = [] (const vl::core::NotationElement* e) {
        return std::holds_alternative<vl::core::Dynamic> (e->data) ? 0 : 1;
    };
    // Exact Rational comparison matters here: appendMeasure looks for grace notes among neighbours
    // whose onsets are equal.
    std::stable_sort (elements.begin(), elements.end(), [&] (const auto* a, const auto* b) {
        if (a->onset != b->onset)
            return a->onset < b->onset;
        return rank (a) < rank (b);
    });
}

/** Where a chord sounds, which a grace note before it moves from where it is written. */
struct Sounding
{
    Rational onset;
    Rational end;
};

void appendChord (const PartContext& context, const vl::core::Chord& chord, const Sounding& sounding,
                  std::uint8_t velocity, const MeasureSpan& span, std::uint8_t voiceIndex,
                  const std::vector<TempoSegment>& tempo, StaffWalk& walk, std::vector<PlaybackEvent>& events)
{
    const Rational onset = sounding.onset;
    const Rational end = sounding.end;
    const double onsetSeconds = secondsAtPosition (onset, tempo);
    const std::uint64_t t = span.index;

    for (const auto& note : chord.notes)
    {
        // Out-of-range keys are pinned, not dropped: pitch 120 transposed by 12 becomes 127.
        const auto key = static_cast<std::uint8_t> (std::clamp (note.pitch.toMidi() + context.transposition, 0, 127));
        // The voice is part of the key, so two voices holding the same pitch keep separate chains.
        const auto tieKey = std::make_pair (voiceIndex, key);
        auto open = walk.ties.find (tieKey);

        // A continued note is not struck again; it only extends the chain. Two tied quarters from
        // 0 to 1/2 give one on at 0 and one off just before 1/2. A tiedStop with no open chain
        // falls through and is struck as a new note.
        if (note.tiedStop && open != walk.ties.end())
        {
            OpenChain& chain = open->second;
            chain.end = std::max (chain.end, end);
            // The closing off is filed under the measure of the last tied note, not the one where
            // the chain began.
            chain.measure = t;
            if (! note.tiedStart)
            {
                events.push_back (PlaybackEvent { noteOffSeconds (chain.end, chain.noteOnSeconds, tempo), chain.end, t,
                                                  context.part, context.channel, key, 0, PlaybackEventType::NoteOff });
                walk.ties.erase (open);
            }
            continue;
        }

        // Only a note without tiedStop gets here, as the branch above has taken the others. The
        // old entry need not be erased, because the assignment to walk.ties below replaces it.
        if (note.tiedStart && open != walk.ties.end())
        {
            // A new chain over an open one: end the old note here, or it would never stop.
            events.push_back (PlaybackEvent { std::max (onsetSeconds, open->second.noteOnSeconds + kMinimumSoundingSeconds),
                                              onset, t, context.part, context.channel, key, 0,
                                              PlaybackEventType::NoteOff });
        }

        // At least 1, because MIDI reads a note-on with velocity 0 as a note-off.
        const auto noteVelocity = std::max<std::uint8_t> (vl::core::noteVelocity (velocity, note.velocity), 1);
        events.push_back (PlaybackEvent { onsetSeconds, onset, t, context.part, context.channel, key, noteVelocity,
                                          PlaybackEventType::NoteOn });
        // No off is written yet for a tied start. It comes from a later tiedStop, from a new chain
        // on the same key, or from appendOpenChainEnds.
        if (note.tiedStart)
            walk.ties[tieKey] = OpenChain { onsetSeconds, t, onset, end };
        else
            events.push_back (PlaybackEvent { noteOffSeconds (end, onsetSeconds, tempo), end, t, context.part,
                                              context.channel, key, 0, PlaybackEventType::NoteOff });
    }
}

} // namespace

PartContext contextOf (const vl::core::Part& part, std::uint64_t index)
{
    // The mask keeps the channel within 0 to 15; 16 would wrap to 0.
    return PartContext { index, static_cast<std::uint8_t> (part.instrument.midiChannel & 0x0F),
                         part.instrument.transposeSemitones };
}

std::vector<MeasureSpan> measureSpans (const std::vector<TimeSignature>& signatures, const std::vector<TempoSegment>& tempo)
{
    std::vector<MeasureSpan> spans;
    spans.reserve (signatures.size());
    Rational start;
    for (std::size_t i = 0; i < signatures.size(); ++i)
    {
        // The sum stays exact, so each measure starts precisely where the one before it ends and
        // no rounding builds up over a long score.
        const Rational end = start + signatures[i].measureLength();
        spans.push_back (MeasureSpan { i, secondsAtPosition (start, tempo), secondsAtPosition (end, tempo), start, end });
        start = end;
    }
    return spans;
}

void appendClicks (const MeasureSpan& span, const TimeSignature& signature, const std::vector<TempoSegment>& tempo,
                   std::vector<PlaybackEvent>& events)
{
    // A denominator below 2 gives whole-note beats, which also keeps zero out of the Rational. A
    // 6/8 measure gets six clicks, 1/8 apart.
    const Rational beat = signature.denominator < 2 ? Rational { 1 } : Rational { 1, signature.denominator };
    for (int k = 0; k < signature.numerator; ++k)
    {
        const Rational position = span.start + beat * Rational { k };
        // The end is exclusive: a beat falling on it belongs to the next measure.
        if (! (position < span.end))
            break;
        const bool accent = k == 0;
        // The key field carries no pitch here: it is 1 on the first beat and 0 on the others.
        events.push_back (PlaybackEvent { secondsAtPosition (position, tempo), position, span.index, 0, kClickChannel,
                                          static_cast<std::uint8_t> (accent ? 1 : 0),
                                          accent ? kAccentClickVelocity : kClickVelocity,
                                          PlaybackEventType::MetronomeClick });
    }
}

// Placed at time zero in measure 0, with the program number travelling in the event's key field.
PlaybackEvent programChange (const vl::core::Part& part, const PartContext& context)
{
    return PlaybackEvent { 0.0, Rational {}, 0, context.part, context.channel, part.instrument.midiProgram, 0,
                           PlaybackEventType::ProgramChange };
}

// Handles each voice on its own: sorts its elements, then sounds its chords, fitting grace notes
// into the main note that follows. The caller lends `ordered` as scratch space; it is refilled per
// voice and afterwards still points into the measure, so it must not be read once the measure
// changes.
void appendMeasure (const PartContext& context, const vl::core::Measure& measure, const MeasureSpan& span,
                    const std::vector<TempoSegment>& tempo, const vl::core::PartDynamics& dynamics, StaffWalk& walk,
                    std::vector<PlaybackEvent>& events, ElementOrder& ordered)
{
    const auto chordOf = [] (const vl::core::NotationElement* e) { return std::get_if<vl::core::Chord> (&e->data); };
    for (const auto& voice : measure.voices)
    {
        ordered.clear();
        for (const auto& element : voice.elements)
            ordered.push_back (&element);
        sortForPlayback (ordered);

        for (std::size_t i = 0; i < ordered.size(); ++i)
        {
            const auto* chord = chordOf (ordered[i]);
            if (chord == nullptr)
                continue;
            const Rational onset = span.start + ordered[i]->onset;
            // Taken at the written onset, so grace notes and their main note share one velocity
            // even though they sound at different moments.
            const auto velocity = dynamics.velocityAt (onset);

            // Grace notes right before their main note at the same onset share the front of it.
            std::size_t main = i;
            // A chord of zero duration counts as a grace note. The scan stops at the first element
            // that is no chord, has a length or lies at another onset.
            while (main < ordered.size() && chordOf (ordered[main]) != nullptr
                   && chordOf (ordered[main])->duration.num == 0 && ordered[main]->onset == ordered[i]->onset)
                ++main;
            // Without a main note at the same onset, the graces fall through to the plain call
            // below, one by one, with start and end equal.
            if (main > i && main < ordered.size() && chordOf (ordered[main]) != nullptr
                && ordered[main]->onset == ordered[i]->onset && chordOf (ordered[main])->duration.num > 0)
            {
                const auto* mainChord = chordOf (ordered[main]);
                const Rational graces { std::int64_t (main - i) };
                // Each grace lasts 1/32 at most, and together they take no more than half the main
                // note. One grace before a 1/4 gets 1/32, as 1/8 is larger; four before a 1/16 get
                // 1/128 each, 1/32 in all.
                const Rational each = std::min (Rational { 1, 32 }, mainChord->duration / (Rational { 2 } * graces));
                for (std::size_t g = i; g < main; ++g)
                {
                    const Rational start = onset + each * Rational { std::int64_t (g - i) };
                    appendChord (context, *chordOf (ordered[g]), { start, start + each }, velocity, span, voice.voiceIndex,
                                 tempo, walk, events);
                }
                // The main note starts late but keeps its written end, so the graces never push
                // later notes back. In the 1/16 example it sounds from 1/32 to 1/16.
                appendChord (context, *mainChord, { onset + each * graces, onset + mainChord->duration }, velocity, span,
                             voice.voiceIndex, tempo, walk, events);
                // Resumes after the main note, which has already been sounded.
                i = main;
                continue;
            }
            appendChord (context, *chord, { onset, onset + chord->duration }, velocity, span, voice.voiceIndex, tempo, walk,
                         events);
        }
    }
}

// Lists the dynamics that can affect this measure's chords: the velocity in force at its start,
// then each later mark up to the last chord onset. With the last chord at 1/2, a mark at 1/2 is
// kept and one at 3/4 is not. The marks must be sorted by onset for the binary search. A part
// without marks gives an empty list.
void dynamicsHeard (const vl::core::PartDynamics& dynamics, const vl::core::Measure& measure, const MeasureSpan& span,
                    std::vector<vl::core::DynamicMark>& out)
{
    out.clear();
    if (dynamics.marks.empty())
        return;
    // Stays at zero in a measure without chords, so only the starting velocity is listed.
    Rational last;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (std::holds_alternative<vl::core::Chord> (element.data))
                last = std::max (last, element.onset);
    out.push_back ({ span.start, dynamics.velocityAt (span.start) });
    // upper_bound passes over marks lying exactly on the measure start, leaving the first entry to
    // speak for that position.
    const auto from = std::upper_bound (dynamics.marks.begin(), dynamics.marks.end(), span.start,
                                        [] (const Rational& o, const vl::core::DynamicMark& m) { return o < m.onset; });
    for (auto it = from; it != dynamics.marks.end() && it->onset <= span.start + last; ++it)
        out.push_back (*it);
}

// Appends without clearing `out`, in stored order. Other kinds of element leave no trace, and
// onsets stay relative to the measure, so equal measures flatten alike wherever they stand.
// Changing an entry's length means changing the steps in gatherPlaybackMarks too.
void appendPlayedContent (const vl::core::Measure& measure, std::vector<std::int64_t>& out)
{
    // Each entry opens with its tag, and its length follows from what comes before, so that
    // different contents never flatten alike.
    for (const auto& voice : measure.voices)
    {
        out.push_back (voiceTag);
        out.push_back (voice.voiceIndex);
        for (const auto& element : voice.elements)
        {
            if (const auto* dynamic = std::get_if<vl::core::Dynamic> (&element.data))
            {
                out.insert (out.end(), { dynamicTag, element.onset.num, element.onset.den, std::int64_t (dynamic->level) });
            }
            else if (const auto* marking = std::get_if<vl::core::TempoMarking> (&element.data))
            {
                // The tempo is stored bit for bit, so the reader gets back exactly the same
                // double.
                out.insert (out.end(), { tempoTag, element.onset.num, element.onset.den, std::bit_cast<std::int64_t> (marking->bpm),
                                         marking->beatUnit.num, marking->beatUnit.den });
            }
            else if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
            {
                // A chord lasts its duration (elementDuration); a pitch stands for its key.
                out.insert (out.end(), { chordTag, element.onset.num, element.onset.den, chord->duration.num,
                                         chord->duration.den, std::int64_t (chord->notes.size()) });
                for (const auto& note : chord->notes)
                {
                    // Going through an unsigned byte stops a negative value from spreading its
                    // sign over the higher fields: an alter of -1 is packed as 255.
                    const auto byte = [] (auto value) { return std::int64_t (std::uint8_t (value)); };
                    out.push_back (byte (note.pitch.step) << 32 | byte (note.pitch.alter) << 24 | byte (note.pitch.octave) << 16
                                   | byte (note.velocity) << 8 | (note.tiedStart ? 2 : 0) | (note.tiedStop ? 1 : 0));
                }
            }
        }
    }
}

// Reads back what appendPlayedContent wrote and turns onsets into score positions by adding
// measureStart. Results are appended voice by voice in stored order, not sorted by onset. The data
// must hold whole entries, since fields are read at fixed offsets from the tag.
void gatherPlaybackMarks (const std::vector<std::int64_t>& played, const Rational& measureStart,
                          std::vector<vl::core::TempoEvent>& tempo, std::vector<vl::core::DynamicMark>& dynamics)
{
    for (std::size_t i = 0; i < played.size();)
    {
        switch (played[i])
        {
            case voiceTag: i += 2; break;
            case dynamicTag:
                dynamics.push_back ({ measureStart + Rational { played[i + 1], played[i + 2] },
                                      vl::core::dynamicVelocity (static_cast<vl::core::DynamicLevel> (played[i + 3])) });
                i += 4;
                break;
            // The note count decides the step: a chord of three notes takes nine integers. The
            // packed notes must be jumped over, not examined as tags.
            case chordTag: i += 6 + std::size_t (played[i + 5]); break;
            case tempoTag:
                tempo.push_back ({ measureStart + Rational { played[i + 1], played[i + 2] }, std::bit_cast<double> (played[i + 3]),
                                   Rational { played[i + 4], played[i + 5] } });
                i += 6;
                break;
            default: ++i; break;
        }
    }
}

// Ends chains whose closing note never came, at the furthest end they reached. Meant for after the
// last measure of the walk. The chains are not removed, so a second call would write the same offs
// again.
void appendOpenChainEnds (const PartContext& context, const StaffWalk& walk, const std::vector<TempoSegment>& tempo,
                          std::vector<PlaybackEvent>& events)
{
    for (const auto& [key, chain] : walk.ties)
        events.push_back (PlaybackEvent { noteOffSeconds (chain.end, chain.noteOnSeconds, tempo), chain.end,
                                          chain.measure, context.part, context.channel, key.second, 0,
                                          PlaybackEventType::NoteOff });
}

// The order of a stable sort by playbackEventLess, with each event's rounded instant worked out
// once instead of at every comparison.
void sortEventsForPlayback (std::vector<PlaybackEvent>& events)
{
    struct SortKey
    {
        double instant;
        std::uint8_t type;
        std::size_t index;
    };
    std::vector<SortKey> keys;
    keys.reserve (events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        keys.push_back ({ playbackInstantKey (events[i].seconds), static_cast<std::uint8_t> (events[i].type), i });
    std::sort (keys.begin(), keys.end(), [] (const SortKey& a, const SortKey& b) {
        if (a.instant != b.instant)
            return a.instant < b.instant;
        // At one instant the numeric order of PlaybackEventType decides, so reordering that enum
        // changes what is played first.
        if (a.type != b.type)
            return a.type < b.type;
        // The original index makes every key distinct, which gives std::sort the result of a
        // stable sort.
        return a.index < b.index;
    });
    std::vector<PlaybackEvent> sorted;
    sorted.reserve (events.size());
    for (const auto& key : keys)
        sorted.push_back (events[key.index]);
    events = std::move (sorted);
}

} // namespace vl::audio::timelinesteps
