#pragma once
// The chord that MIDI input puts into the score: one note per played key, spelled and with its
// velocity. Message thread.

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vl::audio
{

/** (key, velocity) of one played note. */
using MidiKeyVelocity = std::pair<std::uint8_t, std::uint8_t>;

/** One untied note per pair in the given order, ids 0, velocities clamped to 1...127.
    Throws std::out_of_range for a key above 127. */
vl::core::Chord makeChordFromNotes (const std::vector<MidiKeyVelocity>& notes, const vl::core::Rational& duration,
                                    bool preferFlats);

} // namespace vl::audio
