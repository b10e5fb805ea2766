/*
 * Converts spelled pitches to and from MIDI numbers and text. Transposition goes through the MIDI
 * number, so the original spelling is lost and the result is spelled afresh from the sharp or flat
 * table. Parsing accepts what toString writes for octaves -1 to 9.
 */
#include "vl/core/Pitch.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace vl::core
{
namespace
{
// Semitones above C for each step, C to B.
constexpr std::array<int, 7> stepSemitones { 0, 2, 4, 5, 7, 9, 11 };

struct Spelling
{
    std::int8_t step;
    std::int8_t alter;
};

// Both tables are indexed by semitone above C. They hold no B sharp or C flat, so a spelling never
// crosses into a neighbouring octave and fromMidi can take the octave straight from the note
// number.
constexpr std::array<Spelling, 12> sharpSpellings { { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 3, 0 },
                                                      { 3, 1 }, { 4, 0 }, { 4, 1 }, { 5, 0 }, { 5, 1 }, { 6, 0 } } };
constexpr std::array<Spelling, 12> flatSpellings { { { 0, 0 }, { 1, -1 }, { 1, 0 }, { 2, -1 }, { 2, 0 }, { 3, 0 },
                                                     { 4, -1 }, { 4, 0 }, { 5, -1 }, { 5, 0 }, { 6, -1 }, { 6, 0 } } };
} // namespace

int Pitch::toMidi() const
{
    const int semitone = (step >= 0 && step <= 6) ? stepSemitones[static_cast<std::size_t> (step)] : 0;
    // The octave changes at the letter C, whatever the alteration: B#3 is 11 + 1 + 48 = 60, and
    // Cb4 is 0 - 1 + 60 = 59.
    return semitone + alter + 12 * (octave + 1);
}

Pitch Pitch::fromMidi (int note, bool preferFlats)
{
    // As unsigned, a negative note becomes very large, so one comparison covers both ends.
    if (static_cast<unsigned> (note) > 127u)
        throw std::out_of_range ("MIDI note must be in [0, 127].");
    const auto& spelling = (preferFlats ? flatSpellings : sharpSpellings)[static_cast<std::size_t> (note % 12)];
    // Note 61 has remainder 1 and octave 61 / 12 - 1 = 4, giving C#4 or Db4.
    return Pitch { spelling.step, spelling.alter, static_cast<std::int8_t> (note / 12 - 1) };
}

Pitch Pitch::transposed (int semitones, bool preferFlats) const
{
    // Summed in a wider type so that an extreme semitone count cannot overflow before the range
    // test.
    const long long m = static_cast<long long> (toMidi()) + semitones;
    if (m < 0 || m > 127)
        throw std::out_of_range ("MIDI note must be in [0, 127].");
    return fromMidi (static_cast<int> (m), preferFlats);
}

std::string_view Pitch::stepName (int s)
{
    static constexpr std::array<std::string_view, 7> names { "C", "D", "E", "F", "G", "A", "B" };
    if (s < 1 || s > 6)
        return names[0];
    return names[static_cast<std::size_t> (s)];
}

std::int8_t Pitch::stepFromChar (char c)
{
    switch (c)
    {
        case 'C': case 'c': return 0;
        case 'D': case 'd': return 1;
        case 'E': case 'e': return 2;
        case 'F': case 'f': return 3;
        case 'G': case 'g': return 4;
        case 'A': case 'a': return 5;
        case 'B': case 'b': return 6;
        default: throw std::invalid_argument ("Invalid pitch step character.");
    }
}

std::string Pitch::toString() const
{
    std::string s (stepName (step));
    if (alter > 0)
        s.append (static_cast<std::size_t> (alter), '#');
    else if (alter < 0)
        s.append (static_cast<std::size_t> (-alter), 'b');
    s += std::to_string (octave);
    return s;
}

Pitch Pitch::parse (std::string_view text)
{
    if (text.size() < 2)
        throw std::invalid_argument ("Pitch string too short.");

    Pitch p;
    p.step = stepFromChar (text[0]);

    // The first character is already taken as the letter, so a 'b' from here on is a flat: "bb3"
    // is B flat 3, MIDI 58. Mixed signs cancel out.
    std::size_t i = 1;
    int alter = 0;
    for (; i < text.size() && (text[i] == '#' || text[i] == 'b'); ++i)
        alter += text[i] == '#' ? 1 : -1;
    p.alter = static_cast<std::int8_t> (alter);

    if (i == text.size())
        throw std::invalid_argument ("Missing octave in Pitch string.");

    const auto rest = text.substr (i);
    const auto digits = rest.front() == '-' ? rest.substr (1) : rest;
    int octave = 0;
    const auto* end = rest.data() + rest.size();
    const auto result = std::from_chars (rest.data(), end, octave);
    // The number must reach the end of the text, so "C4x" is refused, as are a lone minus and a
    // plus sign.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || result.ec != std::errc()
        || result.ptr != end || octave < -1 || octave > 9)
        throw std::invalid_argument ("Invalid octave in Pitch string.");

    p.octave = static_cast<std::int8_t> (octave);
    return p;
}

} // namespace vl::core
