/*
 * Translates clefs, dynamics, durations, accidentals and articulations into SMuFL code points, and
 * gives the staff positions of clefs and key signatures. The functions keep no state between
 * calls; those that take a duration compare it with shared constants, from the longest value down.
 */
#include "vl/engraving/GlyphTables.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

namespace vl::engraving
{
using vl::core::ArticulationType;
using vl::core::ClefType;
using vl::core::DynamicLevel;
using vl::core::Rational;

std::uint32_t clefGlyph (ClefType type)
{
    switch (type)
    {
        case ClefType::Bass: return 0xE062;
        case ClefType::Alto:
        case ClefType::Tenor: return 0xE05C;
        case ClefType::Percussion: return 0xE069;
        case ClefType::Treble:
        default: return 0xE050;
    }
}

// Distance from the top staff line down to the glyph's origin, in staff spaces: the bass clef sits
// on the second line from the top, 1.0, and the treble clef on the fourth, 3.0.
double clefStaffOffset (ClefType type)
{
    switch (type)
    {
        case ClefType::Bass: return 1.0;
        case ClefType::Alto: return 2.0;
        case ClefType::Tenor: return 1.0;
        case ClefType::Percussion: return 2.0;
        case ClefType::Treble:
        default: return 3.0;
    }
}

std::uint32_t dynamicGlyph (DynamicLevel level)
{
    switch (level)
    {
        case DynamicLevel::ppp: return 0xE52A;
        case DynamicLevel::pp: return 0xE52B;
        case DynamicLevel::p: return 0xE520;
        case DynamicLevel::mp: return 0xE52C;
        case DynamicLevel::f: return 0xE522;
        case DynamicLevel::ff: return 0xE52F;
        case DynamicLevel::fff: return 0xE530;
        case DynamicLevel::sfz: return 0xE539; // dynamicSforzato; E536 would print "sf"
        case DynamicLevel::fp: return 0xE534;
        case DynamicLevel::mf:
        default: return 0xE52D;
    }
}

// Steps count half spaces up from the middle line, in the order the signs are written. Three flats
// in the treble clef give 0, 3, -1. Counts beyond seven are cut to seven, the length of a row, and
// clefs without rows of their own use the treble ones.
std::vector<int> keySignatureSteps (int fifths, ClefType clef)
{
    using Row = std::array<int, 7>;
    struct ClefRows
    {
        Row sharps;
        Row flats;
    };
    static constexpr ClefRows treble { { 4, 1, 5, 2, -1, 3, 0 }, { 0, 3, -1, 2, -2, 1, -3 } };
    static constexpr ClefRows bass { { 2, -1, 3, 0, -3, 1, -2 }, { -2, 1, -3, 0, -4, -1, -5 } };
    static constexpr ClefRows alto { { 3, 0, 4, 1, -2, 2, -1 }, { -1, 2, -2, 1, -3, 0, -4 } };
    static constexpr ClefRows tenor { { -2, 2, -1, 3, 0, 4, 1 }, { 1, 4, 0, 3, -1, 2, -2 } };

    if (fifths == 0)
        return {};
    const auto& rows = clef == ClefType::Bass ? bass : clef == ClefType::Alto ? alto : clef == ClefType::Tenor ? tenor : treble;
    const auto& row = fifths > 0 ? rows.sharps : rows.flats;
    const auto count = static_cast<std::size_t> (std::min (std::abs (fifths), 7));
    return std::vector<int> (row.begin(), row.begin() + static_cast<std::ptrdiff_t> (count));
}

namespace
{
// Built once: every chord and rest of a layout is measured against them.
const Rational whole (1);
const Rational half (1, 2);
const Rational quarter (1, 4);
const Rational eighth (1, 8);
const Rational sixteenth (1, 16);
const Rational thirtySecond (1, 32);
} // namespace

// Picks the longest plain value that fits, so dots need not be removed first: 3/8 is at least 1/4
// and gets the quarter's glyph. Values under a sixteenth share the last one.
std::uint32_t restGlyph (const Rational& d)
{
    if (d >= whole)
        return 0xE4E3;
    if (d >= half)
        return 0xE4E4;
    if (d >= quarter)
        return 0xE4E5;
    if (d >= eighth)
        return 0xE4E6;
    if (d >= sixteenth)
        return 0xE4E7;
    return 0xE4E8;
}

std::uint32_t noteheadGlyph (const Rational& d)
{
    if (d >= whole)
        return 0xE0A2;
    if (d >= half)
        return 0xE0A3;
    return 0xE0A4;
}

// Alterations beyond two either way get the double sign.
std::uint32_t accidentalGlyph (int alteration)
{
    if (alteration <= -2)
        return smufl::doubleFlat;
    if (alteration == -1)
        return smufl::flat;
    if (alteration == 0)
        return smufl::natural;
    if (alteration == 1)
        return smufl::sharp;
    return smufl::doubleSharp;
}

std::uint32_t articulationGlyph (ArticulationType type, bool stemUp)
{
    // Above the notes when the stem is down, below when it is up.
    const auto pick = [stemUp] (std::uint32_t above, std::uint32_t below) { return stemUp ? below : above; };
    switch (type)
    {
        case ArticulationType::Staccato: return pick (0xE4A2, 0xE4A3);
        case ArticulationType::Staccatissimo: return pick (0xE4A6, 0xE4A7);
        case ArticulationType::Accent: return pick (0xE4A0, 0xE4A1);
        case ArticulationType::Tenuto: return pick (0xE4A4, 0xE4A5);
        case ArticulationType::Marcato: return pick (0xE4AC, 0xE4AD);
        case ArticulationType::Fermata: return pick (0xE4C0, 0xE4C1);
        default: return 0xE4A2;
    }
}

// The comparisons are strict, so exactly 1/16 takes the second pair and 1/32 the third. The value
// has to come without dots: 3/32, a dotted sixteenth, would land in the first pair.
std::uint32_t flagGlyph (const Rational& d, bool stemUp)
{
    if (d > sixteenth)
        return stemUp ? 0xE240 : 0xE241;
    if (d > thirtySecond)
        return stemUp ? 0xE242 : 0xE243;
    return stemUp ? 0xE244 : 0xE245;
}

// Finds the written note value behind a dotted duration. With one dot the factor is 2/3, so 3/8
// gives 1/4; with two it is 4/7, so 7/16 gives 1/4. If the product overflows, the duration comes
// back unchanged.
Rational undottedValue (const Rational& duration, int dots)
{
    if (dots <= 0)
        return duration;
    // n dots add 1/2 + 1/4 + ... of the value: duration = value * (2^(n+1) - 1) / 2^n. More than a few
    // dots is never written; a file's count beyond that only adds ever smaller parts.
    const int n = std::min (dots, 8);
    try
    {
        return duration * Rational (std::int64_t (1) << n, (std::int64_t (1) << (n + 1)) - 1);
    }
    catch (const std::overflow_error&)
    {
        return duration;
    }
}

} // namespace vl::engraving
