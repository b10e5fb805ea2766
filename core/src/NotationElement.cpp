/*
 * Builds one-note chords and answers questions about an element by looking at which variant
 * alternative it holds.
 */
#include "vl/core/NotationElement.h"

#include <array>
#include <stdexcept>

namespace vl::core
{

Chord::Chord (Pitch pitch, Rational d, std::uint8_t velocity)
    : notes { Note { 0, pitch, false, false, velocity } }, duration (d)
{
}

Rational TimeSignature::measureLength() const
{
    if (numerator == 0 || denominator == 0)
        throw std::invalid_argument ("TimeSignature numerator and denominator must be positive.");
    // Rational reduces the fraction, so 6/8 comes back as 3/4 and equals the length of a 3/4
    // measure.
    return Rational (numerator, denominator);
}

std::string_view NotationElement::typeName() const
{
    // Indexed by the variant's position, so the names must follow the order of ElementData.
    static constexpr std::array<std::string_view, std::variant_size_v<ElementData>> names {
        "Chord", "Rest", "Clef", "KeySignature", "TimeSignature",
        "Barline", "Dynamic", "Hairpin", "TempoMarking", "ChordSymbol"
    };
    // A valueless variant reports variant_npos as its index, which would read far outside the
    // table.
    if (data.valueless_by_exception())
        throw std::bad_variant_access();
    return names[data.index()];
}

Rational elementDuration (const NotationElement& element)
{
    if (const auto* chord = std::get_if<Chord> (&element.data))
        return chord->duration;
    if (const auto* rest = std::get_if<Rest> (&element.data))
        return rest->duration;
    if (const auto* hairpin = std::get_if<Hairpin> (&element.data))
        return hairpin->spanDuration;
    return {};
}

} // namespace vl::core
