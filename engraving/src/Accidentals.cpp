/*
 * Works out which notes of a staff's measure need a natural sign, and counts the notes of a chord
 * that carry any sign. The constructor numbers the measure's notes voice by voice, then walks the
 * chords in time order and compares each note with the alteration last in force at its octave and
 * step, or with the key when there is none yet. Callers of signedNoteCount must number notes the
 * same way, since the flags are kept by that number.
 */
#include "vl/engraving/Accidentals.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vl::engraving
{
using vl::core::Chord;

// Steps count from C as 0, and fifths beyond 7 either way act as 7. With fifths 2 the search
// covers F and C, so step 0 gives 1 and step 4 gives 0; with fifths -1 only step 6 gives -1.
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
    // Counted over the whole measure in voice order, so it still leads to the right flags after
    // the visits are sorted by onset.
    std::size_t firstNote = 0;
    const Chord* chord = nullptr;
};

struct PositionAlteration
{
    int octave = 0;
    int step = 0;
    int alteration = 0;
};

/** The alterations in force so far; a measure touches few positions, so most never leave the array. */
class AlterationState
{
public:
    // The pointer may be used until the next add, which can reallocate the overflow vector.
    PositionAlteration* find (int octave, int step)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (few[i].octave == octave && few[i].step == step)
                return &few[i];
        for (auto& p : more)
            if (p.octave == octave && p.step == step)
                return &p;
        return nullptr;
    }

    void add (const PositionAlteration& p)
    {
        if (count < few.size())
            few[count++] = p;
        else
            more.push_back (p);
    }

private:
    std::array<PositionAlteration, 24> few {};
    std::size_t count = 0;
    std::vector<PositionAlteration> more;
};

bool anyAltered (const vl::core::Measure& measure)
{
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<Chord> (&element.data))
                for (const auto& note : chord->notes)
                    if (note.pitch.alter != 0)
                        return true;
    return false;
}
} // namespace

MeasureNaturals::MeasureNaturals (const vl::core::Measure& measure, int keyFifths)
{
    // Without a key and without accidentals nothing can need a natural.
    if (keyFifths == 0 && ! anyAltered (measure))
        return;

    AlterationState state;
    // Each note updates the state at once, even one without an alteration. In a key of one sharp,
    // F4 as natural, natural, sharp, natural gets a flag on the first and the last: the second
    // finds 0 in force, and the sharp sets 1 again.
    const auto visit = [&] (std::size_t firstNote, const Chord& chord) {
        for (std::size_t l = 0; l < chord.notes.size(); ++l)
        {
            const auto& pitch = chord.notes[l].pitch;
            auto* known = state.find (pitch.octave, pitch.step);
            const int expected = known != nullptr ? known->alteration : keyAlteration (keyFifths, pitch.step);
            if (pitch.alter == 0 && expected != 0)
            {
                // Flags past the last natural stay implicit: at() reads them as none.
                if (flags.size() <= firstNote + l)
                    flags.resize (firstNote + l + 1, 0);
                flags[firstNote + l] = 1;
            }
            if (known != nullptr)
                known->alteration = pitch.alter;
            else
                state.add ({ pitch.octave, pitch.step, pitch.alter });
        }
    };

    // One voice is already in time order.
    if (measure.voices.size() <= 1)
    {
        std::size_t noteCount = 0;
        for (const auto& voice : measure.voices)
            for (const auto& element : voice.elements)
                if (const auto* chord = std::get_if<Chord> (&element.data))
                {
                    visit (noteCount, *chord);
                    noteCount += chord->notes.size();
                }
        return;
    }

    std::vector<ChordVisit> visits;
    std::size_t noteCount = 0;
    for (const auto& voice : measure.voices)
        for (const auto& element : voice.elements)
            if (const auto* chord = std::get_if<Chord> (&element.data))
            {
                // If the first voice holds three single notes, the second voice's first chord gets
                // number 3 even when it sounds at onset 0.
                visits.push_back ({ element.onset, noteCount, chord });
                noteCount += chord->notes.size();
            }
    // Accidentals act in time order across the staff's voices; equal onsets keep voice order.
    std::stable_sort (visits.begin(), visits.end(), [] (const ChordVisit& a, const ChordVisit& b) { return a.onset < b.onset; });
    for (const auto& v : visits)
        visit (v.firstNote, *v.chord);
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
