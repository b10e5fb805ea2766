/*
 * Computes where notes and their attachments sit on a staff, without drawing anything. Pitches
 * become steps counted from the middle line, upwards positive, two steps to a line; the other
 * functions take such steps and return a stem direction or offsets. Offset lists for noteheads and
 * accidentals are in the order of the input, whatever order was used to work them out.
 */
#include "vl/engraving/NotePositions.h"

#include <algorithm>
#include <numeric>

namespace vl::engraving
{
using vl::core::ClefType;

namespace
{
int middleLineDiatonic (ClefType type)
{
    switch (type)
    {
        case ClefType::Bass: return 22;  // D3
        case ClefType::Alto: return 28;  // C4
        case ClefType::Tenor: return 26; // A3
        case ClefType::Treble:
        case ClefType::Percussion:
        default: return 34; // B4
    }
}

std::vector<std::size_t> orderByStep (const std::vector<int>& steps, bool ascending)
{
    std::vector<std::size_t> order (steps.size());
    std::iota (order.begin(), order.end(), std::size_t { 0 });
    std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) {
        return ascending ? steps[a] < steps[b] : steps[a] > steps[b];
    });
    return order;
}
} // namespace

int staffStepOfPitch (const vl::core::Pitch& pitch, const vl::core::Clef& clef)
{
    // C4 is 4 * 7 + 0 = 28, so in treble clef it lies at 28 - 34 = -6, the first ledger line
    // below.
    const int diatonic = int (pitch.octave) * 7 + int (pitch.step);
    return diatonic - int (clef.octaveChange) * 7 - middleLineDiatonic (clef.clefType);
}

bool chooseStemUp (const std::vector<int>& steps, int voiceIndex, bool severalVoices)
{
    // With several voices the even ones point up and the odd ones down, whatever their pitches.
    if (severalVoices)
        return voiceIndex % 2 == 0;
    if (steps.empty())
        return true;
    const auto [lowest, highest] = std::minmax_element (steps.begin(), steps.end());
    // Only the outer notes count: -3 and 1 average -1, so the stem goes up. An average of exactly
    // 0 goes down.
    return double (*lowest + *highest) / 2.0 < 0.0;
}

std::vector<double> displaceSecondNoteheads (const std::vector<int>& steps, bool stemUp, double noteheadWidth)
{
    std::vector<double> offsets (steps.size(), 0.0);
    if (steps.size() < 2)
        return offsets;

    // Goes from the stem's starting end: upwards for stem up, downwards for stem down. A displaced
    // note is never followed by another, so steps 0, 1, 2 with stem up shift only the 1.
    const auto order = orderByStep (steps, stemUp);
    bool previousDisplaced = false;
    for (std::size_t i = 1; i < order.size(); ++i)
    {
        const int gap = std::abs (steps[order[i]] - steps[order[i - 1]]);
        if (gap <= 1 && ! previousDisplaced)
        {
            offsets[order[i]] = stemUp ? noteheadWidth : -noteheadWidth;
            previousDisplaced = true;
        }
        else
        {
            previousDisplaced = false;
        }
    }
    return offsets;
}

std::vector<double> stackAccidentalColumns (const std::vector<AccidentalNote>& notes, double columnWidth)
{
    std::vector<double> offsets (notes.size(), 0.0);
    std::vector<std::size_t> signed_;
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (notes[i].hasSign())
            signed_.push_back (i);
    std::stable_sort (signed_.begin(), signed_.end(), [&] (std::size_t a, std::size_t b) { return notes[a].step > notes[b].step; });

    std::vector<std::vector<int>> columns;
    for (const auto i : signed_)
    {
        const int step = notes[i].step;
        auto fits = [step] (const std::vector<int>& column) {
            // Signs share a column when more than 4 steps apart. Steps 7, 5, 2 go to columns 1, 2,
            // 1, since 2 is 5 below 7.
            return std::all_of (column.begin(), column.end(), [step] (int placed) { return std::abs (placed - step) > 4; });
        };
        auto column = std::find_if (columns.begin(), columns.end(), fits);
        if (column == columns.end())
        {
            columns.emplace_back();
            column = columns.end() - 1;
        }
        column->push_back (step);
        offsets[i] = -columnWidth * double (column - columns.begin() + 1);
    }
    return offsets;
}

std::vector<double> ledgerLineSteps (int step)
{
    std::vector<double> offsets;
    // Offsets run downwards from the top line, which is step 4. Step 9 gives lines at 6 and 8,
    // thus -1 and -2; steps from -5 to 5 give none.
    if (step >= 6)
        for (int s = 6; s <= step; s += 2)
            offsets.push_back (2.0 - s * 0.5);
    else if (step <= -6)
        for (int s = -6; s >= step; s -= 2)
            offsets.push_back (2.0 - s * 0.5);
    return offsets;
}

} // namespace vl::engraving
