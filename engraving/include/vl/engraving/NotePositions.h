#pragma once
// Where the notes of a chord go on a staff: staff steps, stem direction, seconds, accidental columns and ledger lines.

#include "vl/core/NotationElement.h"

#include <vector>

namespace vl::engraving
{

/** 0 is the middle staff line, each step up +1; the alteration does not move the note. */
int staffStepOfPitch (const vl::core::Pitch& pitch, const vl::core::Clef& clef);

/** Several voices: even voices up, odd down; else up when the chord's middle lies below the middle line. */
bool chooseStemUp (const std::vector<int>& steps, int voiceIndex, bool severalVoices);

/** One x offset per note: the upper (stem up) or lower (stem down) note of a second moves beside the stem. */
std::vector<double> displaceSecondNoteheads (const std::vector<int>& steps, bool stemUp, double noteheadWidth);

/** One note as the accidental columns see it: it has a sign when altered or when a natural is shown. */
struct AccidentalNote
{
    int step = 0;
    int alteration = 0;
    bool natural = false;

    bool hasSign() const { return alteration != 0 || natural; }
};

/** One x offset per note (0 for notes without a sign), negative: columns to the left of the chord. */
std::vector<double> stackAccidentalColumns (const std::vector<AccidentalNote>& notes, double columnWidth = 1.1);

/** y offsets below the staff's top line of the ledger lines a note at this step needs. */
std::vector<double> ledgerLineSteps (int step);

} // namespace vl::engraving
