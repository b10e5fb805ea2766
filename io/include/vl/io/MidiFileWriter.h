#pragma once
// Standard MIDI File export: a format 1 file with a conductor track (title, tempo map, time and
// key signatures) and one track per part (name, program, tempo markings, notes with ties merged).

#include "vl/core/Score.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vl::core
{

/** One event of a track before encoding; bytes are everything after the delta time. */
struct MidiEvent
{
    std::uint64_t tick = 0;  // absolute, from the start
    std::int32_t order = 0;  // rank among events of the same tick, lower first
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent&) const = default;
};

/** Builds the whole file in memory first, then writes it atomically; nothing is touched on failure. */
void writeMidiFile (const Score& score, const std::filesystem::path& path, std::uint16_t ppq);

std::vector<std::uint8_t> buildMidiFile (const Score& score, std::uint16_t ppq);

/** Sorts the events in place (stably, by tick then order) and encodes them with End of Track. */
std::vector<std::uint8_t> buildMidiTrackChunk (std::vector<MidiEvent>& events);

/** Smallest p in 0...7 with 2^p >= denominator, else 7. */
std::uint8_t midiDenominatorPower (std::uint8_t denominator);

void appendU16BE (std::vector<std::uint8_t>& bytes, std::uint32_t value);
void appendU32BE (std::vector<std::uint8_t>& bytes, std::uint32_t value);

} // namespace vl::core
