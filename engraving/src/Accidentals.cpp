#include "vl/engraving/Accidentals.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vl::engraving
{
using vl::core::Chord;

int keyAlteration (int fifths, int step)
{
    static constexpr std::array<int, 7> sharpOrder { 3, 0, 4, 1, 5, 2, 6 }; // F C G D A E B
    static constexpr std::array<int, 7> flatOrder { 6, 2, 5, 1, 4, 0, 3 };  // B E A D G C F
    if (fifths == 0)
        return 0;
    const auto& order = fifths > 0 ? sharpOrder : flatOrder;
    const auto count = static_cast<std::ptrdiff_t> (std::min (std::abs (fifths), 7));
    if (std::find (order.begin(), order.begin() + count, step) == order.begin() + count)
        return 0;
    return fifths > 0 ? 1 : -1;
}

namespace
{
struct ChordVisit
{
    vl::core::Rational onset;
    std::size_t firstNote = 0;
    const Chord* chord = nullptr;
};

struct PositionAlteration
{
    int octave = 0;
    int step = 0;
    int alteration = 0;
};
} // namespace

MeasureNaturals::MeasureNaturals (const vl::core::Measure& measure, int keyFifths)
{
    std::vector<ChordVisit> visits;
    std::size_t noteCount = 0;
    bool anyAltered = false;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<Chord> (&element.data))
            {
                visits.push_back ({ element.onset, noteCount, chord });
                noteCount += chord->notes.size();
                for (const auto& note : chord->notes)
                    anyAltered = anyAltered || note.pitch.alter != 0;
            }

    // Without a key and without accidentals nothing can need a natural.
    if (keyFifths == 0 && ! anyAltered)
        return;

    // Accidentals act in time order across the staff's voices; equal onsets keep voice order.
    if (measure.voices.size() > 1)
        std::stable_sort (visits.begin(), visits.end(), [] (const ChordVisit& a, const ChordVisit& b) { return a.onset < b.onset; });

    flags.assign (noteCount, 0);
    std::vector<PositionAlteration> state;
    for (const auto& visit : visits)
        for (std::size_t l = 0; l < visit.chord->notes.size(); ++l)
        {
            const auto& pitch = visit.chord->notes[l].pitch;
            const int octave = pitch.octave;
            const int step = pitch.step;
            auto it = std::find_if (state.begin(), state.end(),
                                    [&] (const PositionAlteration& p) { return p.octave == octave && p.step == step; });
            const int expected = it != state.end() ? it->alteration : keyAlteration (keyFifths, step);
            if (pitch.alter == 0 && expected != 0)
                flags[visit.firstNote + l] = 1;
            if (it != state.end())
                it->alteration = pitch.alter;
            else
                state.push_back ({ octave, step, pitch.alter });
        }
}

std::size_t signedNoteCount (const Chord& chord, const MeasureNaturals& naturals, std::size_t firstNoteIndex)
{
    std::size_t count = 0;
    for (std::size_t l = 0; l < chord.notes.size(); ++l)
        if (chord.notes[l].pitch.alter != 0 || naturals.at (firstNoteIndex + l))
            ++count;
    return count;
}

} // namespace vl::engraving
