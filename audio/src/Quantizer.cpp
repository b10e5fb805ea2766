/*
 * Turns recorded key presses with times in seconds into chords on a staff's rhythmic grid,
 * returned as one compound command of insertions that is built here but not executed. The staff's
 * measures are first laid out as exact spans, then a rounder made from the tempo, grid and staff
 * length converts each note to an onset and a duration. Notes are inserted one by one or grouped
 * by onset first; both ways end in the same step, which finds the measure, cuts the chord at the
 * barline and drops what lies outside the staff. The score itself is only read.
 */
#include "vl/audio/Quantizer.h"

#include "vl/audio/MidiChord.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vl::audio
{

namespace
{

using vl::core::Rational;

// Shortest time a note counts as held. It also stands in for an end before the onset or a NaN
// length, because the comparison in place() is false for those.
constexpr double minimumPerformedSeconds = 0.01;
const Rational smallestGrid { 1, 64 };

// Lays the measures end to end from 0 as half-open spans in whole notes. A signature holds until a
// later measure sets another, so 4/4 followed by 3/4 gives [0, 1) and [1, 7/4).
std::vector<MeasureBounds> measureSpansOf (const vl::core::Staff& staff)
{
    std::vector<MeasureBounds> spans;
    spans.reserve (staff.measures.size());
    vl::core::TimeSignature signature; // 4/4 before the first measure that sets one
    Rational start;
    for (const auto& measure : staff.measures)
    {
        if (measure.timeSignature)
            signature = *measure.timeSignature;
        const Rational end = start + signature.measureLength();
        spans.emplace_back (start, end);
        start = end;
    }
    return spans;
}

struct QuantizedNote
{
    MidiKeyVelocity note;
    Rational onset;
    Rational duration;
};

// Rounds and places on the same grid, so that a grid of 0 or below the smallest one never yields
// zero-length chords or positions scaled by the wrong grid.
class GridRounder
{
public:
    GridRounder (const QuantizeOptions& options, const Rational& staffLength)
        : grid (options.grid < smallestGrid ? smallestGrid : options.grid)
    {
        const double tempo = std::isfinite (options.tempoBpm) ? std::clamp (options.tempoBpm, 20.0, 400.0) : 120.0;
        wholeNotesPerSecond = tempo / 60.0 * 0.25;
        gridWholeNotes = grid.toDouble();
        // Steps are bounded just past the staff's end, where everything is dropped or cut anyway,
        // so that very late or very long notes cannot overflow the exact arithmetic.
        maximumSteps = std::llround (staffLength.toDouble() / grid.toDouble()) + 1;
    }

    // Nearest grid step for a time, from 0 to maximumSteps. At 120 bpm a second is half a whole
    // note, so on a 1/16 grid 0.3 s is 0.15 / 0.0625 = 2.4 and becomes step 2.
    std::int64_t steps (double seconds) const
    {
        // Multiplied, then divided: a fused steps-per-second factor rounds some halves the other way.
        const double value = seconds * wholeNotesPerSecond / gridWholeNotes;
        // Written as a negated comparison so that NaN gives 0 as well, since it must not reach
        // llround.
        if (! (value > 0.0))
            return 0;
        return value >= static_cast<double> (maximumSteps) ? maximumSteps : std::llround (value);
    }

    // Onset and length are rounded separately, so the end is not itself snapped from endSeconds. A
    // length that rounds to 0 is raised to one step, so every placed note has a positive duration.
    QuantizedNote place (const RecordedNote& recorded) const
    {
        const auto onSteps = steps (std::max (recorded.onSeconds, 0.0));
        const double performed = recorded.endSeconds - recorded.onSeconds;
        const auto lengthSteps = steps (performed > minimumPerformedSeconds ? performed : minimumPerformedSeconds);
        return { { recorded.key, recorded.velocity }, grid * Rational (onSteps),
                 grid * Rational (std::max<std::int64_t> (lengthSteps, 1)) };
    }

private:
    Rational grid;
    double wholeNotesPerSecond = 0.0;
    double gridWholeNotes = 1.0;
    std::int64_t maximumSteps = 0;
};

// Adds one insertion for the chord, or nothing if no measure holds the onset. Nothing is tied
// over: a half note starting a quarter before the barline becomes a quarter. The onset lies
// strictly before the span's end, so the remaining length is never 0.
void addChord (vl::core::CompoundCommand& command, const std::vector<MeasureBounds>& spans,
               const vl::core::ElementLocation& staffVoice, const Rational& onset, const Rational& duration,
               const std::vector<MidiKeyVelocity>& notes, const std::function<bool (std::size_t)>& flatsInMeasure)
{
    const auto placement = findMeasureForOnset (spans, onset);
    if (! placement.found)
        return;
    const bool preferFlats = flatsInMeasure (placement.measureIndex);
    const Rational untilBarline = spans[placement.measureIndex].second - onset;
    auto target = staffVoice;
    target.measureIndex = placement.measureIndex;
    vl::core::NotationElement element { 0, placement.offset,
                                        makeChordFromNotes (notes, std::min (duration, untilBarline), preferFlats) };
    command.add (std::make_unique<vl::core::InsertElementCommand> (target, std::move (element)));
}

} // namespace

// The end of a span is excluded, so an onset exactly on a barline belongs to the measure that
// starts there. An onset before the first span or from the last end onwards gives a default
// placement, which addChord tests through found.
MeasurePlacement findMeasureForOnset (const std::vector<MeasureBounds>& spans, const vl::core::Rational& onset)
{
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i].first <= onset && onset < spans[i].second)
            return { true, i, onset - spans[i].first };
    return {};
}

std::unique_ptr<vl::core::CompoundCommand> makeQuantizeCommand (const vl::core::Score& score, std::uint64_t part,
                                                                std::uint64_t staff, std::uint8_t voice,
                                                                const std::vector<RecordedNote>& notes,
                                                                const QuantizeOptions& options)
{
    return makeQuantizeCommand (score, part, staff, voice, notes, options,
                                [flats = options.preferFlats] (std::size_t) { return flats; });
}

std::unique_ptr<vl::core::CompoundCommand> makeQuantizeCommand (const vl::core::Score& score, std::uint64_t part,
                                                                std::uint64_t staff, std::uint8_t voice,
                                                                const std::vector<RecordedNote>& notes,
                                                                const QuantizeOptions& options,
                                                                const std::function<bool (std::size_t)>& flatsInMeasure)
{
    auto command = std::make_unique<vl::core::CompoundCommand> ("Quantize Recorded MIDI Performance");
    // Nothing to record or no such staff yields an empty command rather than null. The test for
    // measures below also keeps spans.back() valid.
    if (notes.empty() || part >= score.parts.size() || staff >= score.parts[part].staves.size())
        return command;
    const auto& targetStaff = score.parts[part].staves[staff];
    if (targetStaff.measures.empty())
        return command;

    const auto spans = measureSpansOf (targetStaff);
    const GridRounder rounder (options, spans.back().second);
    const vl::core::ElementLocation staffVoice { static_cast<std::size_t> (part), static_cast<std::size_t> (staff), 0,
                                                 voice };

    if (! options.mergeChords)
    {
        for (const auto& recorded : notes)
        {
            const auto q = rounder.place (recorded);
            addChord (*command, spans, staffVoice, q.onset, q.duration, { q.note }, flatsInMeasure);
        }
        return command;
    }

    struct Group
    {
        Rational duration;
        std::vector<MidiKeyVelocity> notes;
    };
    // Keyed by the exact rounded onset, so notes that land on the same step become one chord, and
    // the map's order makes the insertions run from early to late.
    std::map<Rational, Group> groups;
    for (const auto& recorded : notes)
    {
        const auto q = rounder.place (recorded);
        auto [it, isNew] = groups.try_emplace (q.onset, Group { q.duration, {} });
        // A chord has one duration, so the shortest of its notes decides: 1/4 and 1/8 on the same
        // step give an 1/8 chord.
        if (! isNew)
            it->second.duration = std::min (it->second.duration, q.duration);
        it->second.notes.push_back (q.note);
    }
    for (auto& [onset, group] : groups)
    {
        // Low to high by key; stable, so repeated presses of one key keep the order they were
        // recorded in.
        std::stable_sort (group.notes.begin(), group.notes.end(),
                          [] (const MidiKeyVelocity& a, const MidiKeyVelocity& b) { return a.first < b.first; });
        addChord (*command, spans, staffVoice, onset, group.duration, group.notes, flatsInMeasure);
    }
    return command;
}

} // namespace vl::audio
