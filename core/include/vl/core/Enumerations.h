#pragma once
// The score model's enumerations and their fixed English names.

#include <cstdint>
#include <string_view>

namespace vl::core
{

enum class ArticulationType : std::uint8_t { Staccato, Staccatissimo, Accent, Tenuto, Marcato, Fermata };
enum class BarlineType : std::uint8_t { Normal, Double, Final, RepeatStart, RepeatEnd, RepeatBoth };
enum class ClefType : std::uint8_t { Treble, Bass, Alto, Tenor, Percussion };
enum class DynamicLevel : std::uint8_t { ppp, pp, p, mp, mf, f, ff, fff, sfz, fp };
enum class HairpinType : std::uint8_t { Crescendo, Diminuendo };

// A value outside the list (possible in data read from files) gets the list's fallback name.
std::string_view articulationTypeName (ArticulationType value);
std::string_view barlineTypeName (BarlineType value);
std::string_view clefTypeName (ClefType value);
std::string_view dynamicLevelName (DynamicLevel value);
std::string_view hairpinTypeName (HairpinType value);

} // namespace vl::core
