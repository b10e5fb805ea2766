/*
 * Turns enumeration values into fixed names by using the value as an index into a table. Each
 * function owns its table and passes it to one shared lookup, with a default name for values
 * beyond the end. Each table must therefore list its names in the numeric order of the
 * enumerators.
 */
#include "vl/core/Enumerations.h"

#include <array>

namespace vl::core
{
namespace
{
template <typename Enum, std::size_t N>
std::string_view nameOf (Enum value, const std::array<std::string_view, N>& names, std::string_view fallback)
{
    // A negative value would convert to a huge index, so the single upper bound test catches it
    // too.
    const auto index = static_cast<std::size_t> (value);
    return index < N ? names[index] : fallback;
}
} // namespace

std::string_view articulationTypeName (ArticulationType value)
{
    static constexpr std::array<std::string_view, 6> names { "Staccato", "Staccatissimo", "Accent",
                                                             "Tenuto", "Marcato", "Fermata" };
    return nameOf (value, names, "Staccato");
}

std::string_view barlineTypeName (BarlineType value)
{
    static constexpr std::array<std::string_view, 6> names { "Normal", "Double", "Final",
                                                             "RepeatStart", "RepeatEnd", "RepeatBoth" };
    return nameOf (value, names, "Normal");
}

std::string_view clefTypeName (ClefType value)
{
    static constexpr std::array<std::string_view, 5> names { "Treble", "Bass", "Alto", "Tenor", "Percussion" };
    return nameOf (value, names, "Treble");
}

std::string_view dynamicLevelName (DynamicLevel value)
{
    // Value 4 gives "mf" and value 9 gives "fp"; 10 or more falls back to "mf".
    static constexpr std::array<std::string_view, 10> names { "ppp", "pp", "p", "mp", "mf",
                                                              "f", "ff", "fff", "sfz", "fp" };
    return nameOf (value, names, "mf");
}

std::string_view hairpinTypeName (HairpinType value)
{
    static constexpr std::array<std::string_view, 2> names { "Crescendo", "Diminuendo" };
    return nameOf (value, names, "Crescendo");
}

} // namespace vl::core
