/*
 * Works out how wide a measure must be and where each onset sits in it, so that all staves line up
 * on the same columns. A first pass over the staves gathers every element's onset and duration
 * into a table with one entry per distinct onset. A second pass raises those entries to the widest
 * accidentals, grace notes and syllables found at that onset. One walk in ascending order then
 * turns the entries into x positions and widths, which xForOnset later reads. The table must be
 * complete before the second pass, because needs are recorded only for onsets it already holds.
 */
#include "vl/engraving/MeasureMetrics.h"

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vl::engraving
{
using vl::core::Rational;

namespace
{
// What all voices and staves together need at one onset. Each room is a maximum over them, not a
// sum, because staves share the column. Accidental and grace room are added before the column,
// while lyric room competes with the width after it.
struct OnsetNeeds
{
    Rational shortest;
    double accidentalRoom = 0.0;
    double graceRoom = 0.0;
    double lyricRoom = 0.0; // the widest syllable, so that the next onset's syllables start clear of it
};

// Grace notes are drawn at two thirds of the size, right to left from their main chord.
constexpr double graceScale = 2.0 / 3.0;
constexpr double graceLead = 0.45;
constexpr double graceGap = 0.35;

// Width grows more slowly than duration. At a spacing factor of 1 a quarter gets 3.6, a whole note
// (quarters = 4) about 8.5, and a sixteenth would get about 1.5 but is raised to 1.8.
double onsetWidth (const Rational& shortest, double spacingFactor)
{
    // The lower bound keeps the base positive: a negative one with a fractional exponent would
    // give NaN.
    const double quarters = std::max (4.0 * shortest.toDouble(), 0.0625);
    return std::max (3.6 * spacingFactor * std::pow (quarters, 0.62), 1.8);
}

/** An element's onset and duration, in visiting order. */
struct OnsetVisit
{
    Rational onset;
    Rational duration;
};

/** The onsets of one measure in ascending order, each with the shortest duration that starts there. */
class OnsetTable
{
public:
    /** Visits of one onset keep their order, which decides what a duration of 0 records. */
    explicit OnsetTable (std::vector<OnsetVisit>& visits)
    {
        // A measure has few onsets, mostly visited in order: insertion from the back is quickest. A file can
        // hold any number, though, and then a stable sort keeps the cost at n log n.
        constexpr std::size_t fewVisits = 256;
        if (visits.size() <= fewVisits)
        {
            for (const auto& visit : visits)
                record (visit, findFromBack (visit.onset));
            return;
        }
        // This reorders the caller's vector. Afterwards equal onsets are adjacent, so comparing
        // with the last entry is enough to find an existing one, and stability keeps the first
        // visit of each onset the same as on the short path.
        std::stable_sort (visits.begin(), visits.end(), [] (const OnsetVisit& a, const OnsetVisit& b) { return a.onset < b.onset; });
        for (const auto& visit : visits)
            record (visit, ! entries.empty() && entries.back().first == visit.onset ? &entries.back().second : nullptr);
    }

    bool empty() const { return entries.empty(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }

    /** Every visited onset has an entry; others give nullptr. */
    OnsetNeeds* find (const Rational& onset)
    {
        // Relies on the ascending order that record keeps. The pointer stays valid because entries
        // are added only during construction.
        const auto at = std::lower_bound (entries.begin(), entries.end(), onset,
                                          [] (const std::pair<Rational, OnsetNeeds>& e, const Rational& o) { return e.first < o; });
        return at != entries.end() && at->first == onset ? &at->second : nullptr;
    }

private:
    OnsetNeeds* findFromBack (const Rational& onset)
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->first == onset) // normalised: equal values have equal fields
                return &it->second;
        return nullptr;
    }

    // A null entry means the onset is new. A duration of 0 counts as a quarter when it comes first
    // and is ignored later: 0 then 1/2 leaves 1/4, but 1/2 then 0 leaves 1/2.
    void record (const OnsetVisit& visit, OnsetNeeds* entry)
    {
        const auto& d = visit.duration;
        if (entry == nullptr)
        {
            auto at = entries.end();
            while (at != entries.begin() && visit.onset < (at - 1)->first)
                --at;
            entries.insert (at, { visit.onset, OnsetNeeds { d.num != 0 ? d : Rational (1, 4), 0.0, 0.0, 0.0 } });
        }
        else if (d.num != 0 && d < entry->shortest)
            entry->shortest = d;
    }

    std::vector<std::pair<Rational, OnsetNeeds>> entries;
};

// Raises the room in front of each onset for one staff. The note index runs on through all voices
// of the measure, so the voices must be visited in their stored order.
void recordAccidentals (const vl::core::Measure& measure, const MeasureNaturals& naturals, OnsetTable& needs)
{
    std::size_t firstNote = 0;
    for (const auto& voice : measure.voices)
    {
        std::map<Rational, double> graceRooms; // this voice's grace notes per onset
        for (const auto& element : voice.elements)
        {
            const auto* chord = std::get_if<vl::core::Chord> (&element.data);
            if (chord == nullptr)
                continue;
            const auto k = signedNoteCount (*chord, naturals, firstNote);
            // Advanced before any of the branches below can skip the chord, since grace notes and
            // chords without signs count in the index too.
            firstNote += chord->notes.size();
            if (chord->duration.num == 0 && ! chord->notes.empty())
            {
                auto& room = graceRooms[element.onset];
                // Grace chords at one onset stand side by side, so their rooms add up, with the
                // lead charged once. Without accidentals the first takes 0.45 + 0.79 + 0.35 = 1.59
                // and a second adds 1.14, about 2.72 in all.
                room += (room == 0.0 ? graceLead : 0.0) + 1.18 * graceScale + graceGap
                        + double (std::min<std::size_t> (k, 3)) * 1.1 * graceScale;
                continue;
            }
            if (k == 0)
                continue;
            // More than three signs take no further room, so the most is 3.3.
            if (auto* need = needs.find (element.onset))
                need->accidentalRoom = std::max (need->accidentalRoom, double (std::min<std::size_t> (k, 3)) * 1.1);
        }
        // Merged only once the voice is complete: a voice's grace notes add up, but different
        // voices overlap in the same space.
        for (const auto& [onset, room] : graceRooms)
            if (auto* need = needs.find (onset))
                need->graceRoom = std::max (need->graceRoom, room);
    }
}

// Verses lie below one another, so the widest syllable counts, not their sum. Grace chords and
// chords without notes reserve nothing.
void recordLyrics (const vl::core::Measure& measure, OnsetTable& needs)
{
    // Measured a little larger than they are drawn, and a gap after them.
    constexpr double measuredSize = 1.9;
    constexpr double gap = 0.6;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<vl::core::Chord> (&element.data);
                chord != nullptr && chord->duration.num != 0 && ! chord->notes.empty())
                for (const auto& lyric : chord->lyrics)
                    if (auto* need = needs.find (element.onset))
                        need->lyricRoom = std::max (need->lyricRoom, textWidth (lyric.text, measuredSize) + gap);
}
} // namespace

// Also places onsets that have no entry, by interpolating between neighbours: with 0 at x = 5 and
// 1/4 at x = 9, an onset of 1/8 lands at 7. Past the last entry the result is the middle of that
// entry's width.
double MeasureMetrics::xForOnset (const Rational& onset) const
{
    if (onsets.empty())
        return headerWidth + 1.0;

    const auto next = std::lower_bound (onsets.begin(), onsets.end(), onset,
                                        [] (const OnsetPosition& p, const Rational& o) { return p.onset < o; });
    if (next == onsets.end())
        return onsets.back().x + onsets.back().width * 0.5;
    // An onset before the first entry takes the first position. This test must come before the
    // step back below, which needs a predecessor.
    if (next->onset == onset || next == onsets.begin())
        return next->x;

    const auto& previous = *(next - 1);
    // In doubles: onsets from files may be too fine for exact differences.
    const double span = next->onset.toDouble() - previous.onset.toDouble();
    // Two distinct onsets can round to the same double; the span is then 0 and the previous
    // position is used instead of dividing by it.
    const double fraction = span > 0.0 ? std::clamp ((onset.toDouble() - previous.onset.toDouble()) / span, 0.0, 1.0) : 0.0;
    return previous.x + (next->x - previous.x) * fraction;
}

std::int8_t keyInEffect (const vl::core::Staff& staff, std::size_t measureIndex)
{
    if (staff.measures.empty())
        return 0;
    // Searches backwards for the latest signature at or before the measure. An index past the end
    // starts at the last measure: index 5 of 3 measures visits 2, 1, 0.
    for (auto m = std::min (measureIndex, staff.measures.size() - 1) + 1; m-- > 0;)
        if (staff.measures[m].keySignature)
            return staff.measures[m].keySignature->fifths;
    return 0;
}

MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t j, double spacingFactor, double minMeasureWidth)
{
    // With both lists empty, each staff's naturals and key are worked out from the score itself,
    // which may walk back through earlier measures.
    return computeMeasureMetrics (score, j, spacingFactor, minMeasureWidth, MeasureContext { j == 0, {}, {} });
}

MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t j, double spacingFactor, double minMeasureWidth,
                                      const MeasureContext& context)
{
    MeasureMetrics metrics;
    metrics.measureIndex = j;

    double keyRoom = 0.0;
    double timeRoom = 0.0;
    std::vector<OnsetVisit> visits;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            if (j >= staff.measures.size())
                continue;
            const auto& measure = staff.measures[j];
            // Three sharps or flats take 3 * 0.9 + 0.8 = 3.5, seven or more 7.1. A signature of 0
            // fifths takes no room.
            if (measure.keySignature && measure.keySignature->fifths != 0)
                keyRoom = std::max (keyRoom, std::min (std::abs (int (measure.keySignature->fifths)), 7) * 0.9 + 0.8);
            if (measure.timeSignature)
                timeRoom = 2.4;
            for (const auto& voice : measure.voices)
                for (const auto& element : voice.elements)
                    visits.push_back ({ element.onset, vl::core::elementDuration (element) });
        }

    OnsetTable needs (visits);
    std::size_t staffNumber = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            // Counted before a short staff is skipped, so that the number keeps matching the
            // context's per-staff lists.
            const auto thisStaff = staffNumber++;
            if (j >= staff.measures.size())
                continue;
            const auto& measure = staff.measures[j];
            if (thisStaff < context.naturals.size())
                recordAccidentals (measure, context.naturals[thisStaff], needs);
            else
            {
                const int key = thisStaff < context.keyFifths.size() ? context.keyFifths[thisStaff] : keyInEffect (staff, j);
                recordAccidentals (measure, MeasureNaturals (measure, key), needs);
            }
            recordLyrics (measure, needs);
        }

    metrics.headerWidth = (context.opensSystem ? 3.4 : 0.0) + 0.6 + keyRoom + timeRoom;

    if (! needs.empty())
    {
        double x = metrics.headerWidth + 1.4;
        metrics.onsets.reserve (needs.size());
        for (const auto& [onset, need] : needs)
        {
            // Moves the column itself, so x is where the main notes start and the signs fit to its
            // left. From x = 2, two quarters at factor 1, the second with one accidental, stand at
            // 2 and 2 + 3.6 + 1.1 = 6.7.
            x += need.accidentalRoom + need.graceRoom;
            const double width = std::max (onsetWidth (need.shortest, spacingFactor), need.lyricRoom);
            metrics.onsets.push_back ({ onset, x, width });
            x += width;
        }
        // The minimum only adds space at the end; the onsets keep their positions.
        metrics.totalWidth = std::max (x + 1.0, minMeasureWidth);
        metrics.contentWidth = metrics.totalWidth - metrics.headerWidth;
    }
    else
    {
        // An empty measure keeps at least 6 of content even when that exceeds the minimum: a
        // header of 9.9 with a minimum of 12 gives a total of 15.9.
        metrics.contentWidth = std::max (minMeasureWidth - metrics.headerWidth, 6.0);
        metrics.totalWidth = std::max (metrics.contentWidth + metrics.headerWidth, minMeasureWidth);
    }
    return metrics;
}

} // namespace vl::engraving
