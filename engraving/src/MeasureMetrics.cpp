#include "vl/engraving/MeasureMetrics.h"

#include "vl/engraving/Accidentals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace vl::engraving
{
using vl::core::Rational;

namespace
{
struct OnsetNeeds
{
    Rational shortest;
    double accidentalRoom = 0.0;
    double graceRoom = 0.0;
};

// Grace notes are drawn at two thirds of the size, right to left from their main chord.
constexpr double graceScale = 2.0 / 3.0;
constexpr double graceLead = 0.45;
constexpr double graceGap = 0.35;

double onsetWidth (const Rational& shortest, double spacingFactor)
{
    const double quarters = std::max (4.0 * shortest.toDouble(), 0.0625);
    return std::max (3.6 * spacingFactor * std::pow (quarters, 0.62), 1.8);
}

/** The onsets of one measure in ascending order; a measure has few, mostly visited in order. */
class OnsetTable
{
public:
    bool empty() const { return entries.empty(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }

    OnsetNeeds* find (const Rational& onset)
    {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->first == onset) // normalised: equal values have equal fields
                return &it->second;
        return nullptr;
    }

    OnsetNeeds& insert (const Rational& onset, const OnsetNeeds& needs)
    {
        auto at = entries.end();
        while (at != entries.begin() && onset < (at - 1)->first)
            --at;
        return entries.insert (at, { onset, needs })->second;
    }

    OnsetNeeds& operator[] (const Rational& onset)
    {
        auto* found = find (onset);
        return found != nullptr ? *found : insert (onset, OnsetNeeds {});
    }

private:
    std::vector<std::pair<Rational, OnsetNeeds>> entries;
};

void recordDuration (OnsetTable& needs, const Rational& onset, const Rational& d)
{
    auto* entry = needs.find (onset);
    if (d.num != 0)
    {
        if (entry == nullptr)
            needs.insert (onset, OnsetNeeds { d, 0.0 });
        else if (d < entry->shortest)
            entry->shortest = d;
    }
    else if (entry == nullptr)
    {
        needs.insert (onset, OnsetNeeds { Rational (1, 4), 0.0 });
    }
}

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
            firstNote += chord->notes.size();
            if (chord->duration.num == 0 && ! chord->notes.empty())
            {
                auto& room = graceRooms[element.onset];
                room += (room == 0.0 ? graceLead : 0.0) + 1.18 * graceScale + graceGap
                        + double (std::min<std::size_t> (k, 3)) * 1.1 * graceScale;
                continue;
            }
            if (k == 0)
                continue;
            auto& room = needs[element.onset].accidentalRoom;
            room = std::max (room, double (std::min<std::size_t> (k, 3)) * 1.1);
        }
        for (const auto& [onset, room] : graceRooms)
        {
            auto& need = needs[onset].graceRoom;
            need = std::max (need, room);
        }
    }
}
} // namespace

double MeasureMetrics::xForOnset (const Rational& onset) const
{
    if (onsets.empty())
        return headerWidth + 1.0;

    const auto next = std::lower_bound (onsets.begin(), onsets.end(), onset,
                                        [] (const OnsetPosition& p, const Rational& o) { return p.onset < o; });
    if (next == onsets.end())
        return onsets.back().x + onsets.back().width * 0.5;
    if (next->onset == onset || next == onsets.begin())
        return next->x;

    const auto& previous = *(next - 1);
    // In doubles: onsets from files may be too fine for exact differences.
    const double span = next->onset.toDouble() - previous.onset.toDouble();
    const double fraction = span > 0.0 ? std::clamp ((onset.toDouble() - previous.onset.toDouble()) / span, 0.0, 1.0) : 0.0;
    return previous.x + (next->x - previous.x) * fraction;
}

std::int8_t keyInEffect (const vl::core::Staff& staff, std::size_t measureIndex)
{
    if (staff.measures.empty())
        return 0;
    for (auto m = std::min (measureIndex, staff.measures.size() - 1) + 1; m-- > 0;)
        if (staff.measures[m].keySignature)
            return staff.measures[m].keySignature->fifths;
    return 0;
}

MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t j, double spacingFactor, double minMeasureWidth)
{
    return computeMeasureMetrics (score, j, spacingFactor, minMeasureWidth, MeasureContext { j == 0, {}, {} });
}

MeasureMetrics computeMeasureMetrics (const vl::core::Score& score, std::size_t j, double spacingFactor, double minMeasureWidth,
                                      const MeasureContext& context)
{
    MeasureMetrics metrics;
    metrics.measureIndex = j;

    double keyRoom = 0.0;
    double timeRoom = 0.0;
    OnsetTable needs;
    std::size_t staffNumber = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
        {
            const auto thisStaff = staffNumber++;
            if (j >= staff.measures.size())
                continue;
            const auto& measure = staff.measures[j];
            if (measure.keySignature && measure.keySignature->fifths != 0)
                keyRoom = std::max (keyRoom, std::min (std::abs (int (measure.keySignature->fifths)), 7) * 0.9 + 0.8);
            if (measure.timeSignature)
                timeRoom = 2.4;

            for (const auto& voice : measure.voices)
                for (const auto& element : voice.elements)
                    recordDuration (needs, element.onset, vl::core::elementDuration (element));

            if (thisStaff < context.naturals.size())
                recordAccidentals (measure, context.naturals[thisStaff], needs);
            else
            {
                const int key = thisStaff < context.keyFifths.size() ? context.keyFifths[thisStaff] : keyInEffect (staff, j);
                recordAccidentals (measure, MeasureNaturals (measure, key), needs);
            }
        }

    metrics.headerWidth = (context.opensSystem ? 3.4 : 0.0) + 0.6 + keyRoom + timeRoom;

    if (! needs.empty())
    {
        double x = metrics.headerWidth + 1.4;
        metrics.onsets.reserve (needs.size());
        for (const auto& [onset, need] : needs)
        {
            x += need.accidentalRoom + need.graceRoom;
            const double width = onsetWidth (need.shortest, spacingFactor);
            metrics.onsets.push_back ({ onset, x, width });
            x += width;
        }
        metrics.totalWidth = std::max (x + 1.0, minMeasureWidth);
        metrics.contentWidth = metrics.totalWidth - metrics.headerWidth;
    }
    else
    {
        metrics.contentWidth = std::max (minMeasureWidth - metrics.headerWidth, 6.0);
        metrics.totalWidth = std::max (metrics.contentWidth + metrics.headerWidth, minMeasureWidth);
    }
    return metrics;
}

} // namespace vl::engraving
