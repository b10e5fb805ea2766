#pragma once
// A spelled pitch (letter, alteration, octave) and its MIDI conversions. C4 is MIDI 60.

#include <cstdint>
#include <string>
#include <string_view>

namespace vl::core
{

/** Keeps its spelling: C#4 and Db4 are different values with the same MIDI note. Pure value, any thread. */
struct Pitch
{
    std::int8_t step = 0;   // C = 0 ... B = 6
    std::int8_t alter = 0;  // semitones: +1 sharp, -1 flat
    std::int8_t octave = 4; // C4 is middle C

    bool operator== (const Pitch&) const = default;

    /** No range test: the result may lie outside 0...127. A step outside 0...6 counts as C. */
    int toMidi() const;

    static Pitch fromMidi (int note, bool preferFlats);
    Pitch transposed (int semitones, bool preferFlats) const;

    std::string toString() const;
    static Pitch parse (std::string_view text);
    static std::int8_t stepFromChar (char c);
    static std::string_view stepName (int step);
};

} // namespace vl::core
