#pragma once
// The ABC text form of a score: a small subset of ABC notation with the eighth as unit length.

#include "vl/ai/CsrFormat.h"
#include "vl/core/Pitch.h"
#include "vl/core/Rational.h"
#include "vl/core/Score.h"

#include <string>
#include <string_view>

namespace vl::ai
{

/** Voice 0 of every staff; throws std::invalid_argument when an empty measure needs a zero-field header time. */
std::string writeAbc (const vl::core::Score& score, const CsrMeasureRange& range);

/** A new one-part score, one staff per voice record; throws on text outside the subset. */
vl::core::Score parseAbc (std::string_view text);

/** The length suffix in eighths: "" for an eighth, "2" for a quarter, "/2" for a sixteenth, "3/4". */
std::string abcDurationText (const vl::core::Rational& duration);

/** Accidental, letter and octave marks; C4 is "C", C5 is "c". Alterations beyond a double are respelled. */
std::string abcPitchText (const vl::core::Pitch& pitch);

/** Reads a length suffix from the front of rest and advances past it. */
vl::core::Rational abcParseDuration (std::string_view& rest);

/** Reads accidentals, a letter and octave marks from the front of rest and advances past them. */
vl::core::Pitch abcParsePitch (std::string_view& rest);

/** Exact key names such as "F#m" or "Bb"; anything else gives fifths 0. */
vl::core::KeySignature abcParseKey (const std::string& value);

/** Appends the current measure to the staff and starts the next one, without signatures, at position 0. */
void abcFinishMeasure (vl::core::Staff& staff, vl::core::Measure& current, vl::core::Rational& position);

} // namespace vl::ai
