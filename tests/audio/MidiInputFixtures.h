/*
 * Builds raw MIDI input events for the tests and reads a score's chords back as plain values. A
 * test feeds the events to the code under test, runs the resulting command on a score, then
 * compares what chordsIn returns with a list of EnteredChord. The defaulted equality compares
 * whole lists at once, and PrintTo makes a mismatch readable.
 */
#pragma once
// MIDI event sequences and the chords a command inserts, for the MIDI input tests.

#include "vl/audio/AudioEngine.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace vl::test
{

// The channel counts from 0 and is or-ed into the low four bits, so it must stay below 16; channel
// 9 gives 0x99. A velocity of 0 makes this a release by MIDI convention.
inline vl::audio::MidiInputEvent noteOn (std::uint8_t key, std::uint8_t velocity, double t, std::uint8_t channel = 0)
{
    return { static_cast<std::uint8_t> (0x90 | channel), key, velocity, t };
}

inline vl::audio::MidiInputEvent noteOff (std::uint8_t key, double t, std::uint8_t channel = 0)
{
    return { static_cast<std::uint8_t> (0x80 | channel), key, 64, t };
}

inline vl::audio::MidiInputEvent controller (std::uint8_t number, std::uint8_t value, double t)
{
    return { 0xB0, number, value, t };
}

/** One inserted chord as the tests compare it. */
struct EnteredChord
{
    // Counts from 0; the onset below is measured from the start of this measure.
    std::size_t measure = 0;
    vl::core::Rational onset;
    vl::core::Rational duration;
    // Runs parallel to velocities, in the chord's stored note order, so a comparison also checks
    // sorting.
    std::vector<int> keys;
    std::vector<int> velocities;

    bool operator== (const EnteredChord&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnteredChord.
inline void PrintTo (const EnteredChord& c, std::ostream* os)
{
    *os << "{m" << c.measure << " @" << c.onset.toString() << " for " << c.duration.toString() << " keys";
    for (auto k : c.keys)
        *os << ' ' << k;
    *os << " vel";
    for (auto v : c.velocities)
        *os << ' ' << v;
    *os << '}';
}

/** Every chord of one voice of a staff, measure by measure in voice order. */
inline std::vector<EnteredChord> chordsIn (const vl::core::Score& score, std::size_t part = 0, std::size_t staff = 0,
                                           std::uint8_t voice = 0)
{
    std::vector<EnteredChord> result;
    // The part and staff must exist, as neither index is checked. A measure without the voice is
    // skipped below.
    const auto& measures = score.parts[part].staves[staff].measures;
    for (std::size_t m = 0; m < measures.size(); ++m)
        if (const auto* v = measures[m].findVoice (voice))
            for (const auto& element : v->elements)
                if (const auto* chord = std::get_if<vl::core::Chord> (&element.data))
                {
                    EnteredChord entered { m, element.onset, chord->duration, {}, {} };
                    for (const auto& note : chord->notes)
                    {
                        entered.keys.push_back (note.pitch.toMidi());
                        entered.velocities.push_back (note.velocity);
                    }
                    result.push_back (entered);
                }
    return result;
}

} // namespace vl::test
