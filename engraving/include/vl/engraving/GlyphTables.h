#pragma once
// SMuFL code points of the symbols the engraver draws, chosen by clef, duration, level and type.

#include "vl/core/Enumerations.h"
#include "vl/core/Rational.h"

#include <cstdint>
#include <vector>

namespace vl::engraving
{

namespace smufl
{
inline constexpr std::uint32_t brace = 0xE000;
inline constexpr std::uint32_t flat = 0xE260;
inline constexpr std::uint32_t natural = 0xE261;
inline constexpr std::uint32_t sharp = 0xE262;
inline constexpr std::uint32_t doubleSharp = 0xE263;
inline constexpr std::uint32_t doubleFlat = 0xE264;
inline constexpr std::uint32_t augmentationDot = 0xE1E7;
inline constexpr std::uint32_t timeSignatureZero = 0xE080;
inline constexpr std::uint32_t wholeRest = 0xE4E3;
inline constexpr std::uint32_t tupletZero = 0xE880;
} // namespace smufl

std::uint32_t clefGlyph (vl::core::ClefType type);
/** Baseline of the clef glyph below the staff's top line, in staff spaces. */
double clefStaffOffset (vl::core::ClefType type);
std::uint32_t dynamicGlyph (vl::core::DynamicLevel level);
/** Staff steps (0 = middle line, +1 one step up) of the key signature's accidentals, in drawing order. */
std::vector<int> keySignatureSteps (int fifths, vl::core::ClefType clef);

std::uint32_t restGlyph (const vl::core::Rational& duration);
std::uint32_t noteheadGlyph (const vl::core::Rational& duration);
/** Natural for 0; the layout decides when a natural is shown. */
std::uint32_t accidentalGlyph (int alteration);
std::uint32_t articulationGlyph (vl::core::ArticulationType type, bool stemUp);
/** Only for values of an eighth or shorter. */
std::uint32_t flagGlyph (const vl::core::Rational& value, bool stemUp);

/** The written value of a duration shown with `dots` augmentation dots: flags and beams count from it. */
vl::core::Rational undottedValue (const vl::core::Rational& duration, int dots);

} // namespace vl::engraving
