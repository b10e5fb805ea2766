#include "vl/core/PlaybackMarks.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <variant>

namespace vl::core
{

std::vector<TimeSignature> measureTimeSignatures (const Score& score, std::size_t measureCount)
{
    std::vector<TimeSignature> signatures;
    signatures.reserve (measureCount);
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

std::uint8_t PartDynamics::velocityAt (const Rational& onset) const
{
    const auto after = std::upper_bound (marks.begin(), marks.end(), onset,
                                         [] (const Rational& o, const DynamicMark& m) { return o < m.onset; });
    return after == marks.begin() ? defaultDynamicVelocity : std::prev (after)->velocity;
}

PlaybackMarks collectPlaybackMarks (const Score& score, const std::vector<TimeSignature>& signatures)
{
    std::vector<Rational> starts;
    starts.reserve (signatures.size());
    Rational start;
    for (const auto& signature : signatures)
    {
        starts.push_back (start);
        start += signature.measureLength();
    }

    PlaybackMarks marks;
    marks.tempo = score.metadata.tempoMap;
    marks.dynamics.resize (score.parts.size());
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        auto& dynamics = marks.dynamics[p].marks;
        for (const auto& staff : score.parts[p].staves)
            for (std::size_t m = 0; m < std::min (staff.measures.size(), starts.size()); ++m)
                for (const auto& voice : staff.measures[m].voices)
                    for (const auto& element : voice.elements)
                    {
                        if (const auto* dynamic = std::get_if<Dynamic> (&element.data))
                            dynamics.push_back ({ starts[m] + element.onset, dynamicVelocity (dynamic->level) });
                        else if (const auto* marking = std::get_if<TempoMarking> (&element.data))
                            marks.tempo.push_back ({ starts[m] + element.onset, marking->bpm, marking->beatUnit });
                    }
    }
    sortPlaybackMarks (marks);
    return marks;
}

void sortPlaybackMarks (PlaybackMarks& marks)
{
    for (auto& part : marks.dynamics)
        std::stable_sort (part.marks.begin(), part.marks.end(),
                          [] (const DynamicMark& a, const DynamicMark& b) { return a.onset < b.onset; });
    // Before the start counts as at the start, here as in the tempo map, so that the order at 0 is kept.
    for (auto& event : marks.tempo)
        event.globalOnset = std::max (event.globalOnset, Rational {});
    // Events before markings, so that at one onset the marking wins (the last at an onset counts).
    std::stable_sort (marks.tempo.begin(), marks.tempo.end(),
                      [] (const TempoEvent& a, const TempoEvent& b) { return a.globalOnset < b.globalOnset; });
}

namespace
{
/** Of the events at their earliest onset (before the start counts as at it), the last; none when empty. */
std::optional<TempoEvent> firstTempoEvent (const std::vector<TempoEvent>& events)
{
    std::optional<TempoEvent> first;
    for (const auto& event : events)
    {
        const auto onset = std::max (event.globalOnset, Rational {});
        if (! first || onset <= first->globalOnset)
            first = TempoEvent { onset, event.bpm, event.beatUnit };
    }
    return first;
}
} // namespace

std::optional<TempoEvent> findFirstPlaybackTempo (const Score& score)
{
    const auto signatures = measureTimeSignatures (score, score.measureCount());
    std::vector<Rational> starts;
    starts.reserve (signatures.size());
    try
    {
        Rational start;
        for (const auto& signature : signatures)
        {
            starts.push_back (start);
            start += signature.measureLength();
        }
    }
    catch (const std::invalid_argument&)
    {
        starts.clear(); // an untimed measure: no marking has an onset
    }

    // Called on every refresh: only measures that start no later than the earliest tempo found so far
    // can hold the first one, so a score is walked only as far as that. Of the markings at the earliest
    // onset the last in the order collectPlaybackMarks walks (part, staff, measure, voice) wins.
    auto first = firstTempoEvent (score.metadata.tempoMap);
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
            for (std::size_t m = 0; m < std::min (staff.measures.size(), starts.size()); ++m)
            {
                if (first && starts[m] > first->globalOnset)
                    break;
                for (const auto& voice : staff.measures[m].voices)
                    for (const auto& element : voice.elements)
                        if (const auto* marking = std::get_if<TempoMarking> (&element.data))
                        {
                            const auto onset = std::max (starts[m] + element.onset, Rational {});
                            if (! first || onset <= first->globalOnset)
                                first = TempoEvent { onset, marking->bpm, marking->beatUnit };
                        }
            }
    return first;
}

TempoEvent firstPlaybackTempo (const Score& score)
{
    return findFirstPlaybackTempo (score).value_or (TempoEvent {});
}

std::uint8_t dynamicVelocity (DynamicLevel level)
{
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
    return defaultDynamicVelocity;
}

std::uint8_t noteVelocity (std::uint8_t dynamic, std::uint8_t written)
{
    if (written == 80)
        return dynamic;
    return static_cast<std::uint8_t> (std::clamp ((int { dynamic } + int { written }) / 2, 1, 127));
}

} // namespace vl::core
