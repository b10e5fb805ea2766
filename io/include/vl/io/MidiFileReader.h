#pragma once
// Standard MIDI File import (format 0 or 1, ticks-per-quarter division) into a new score: one part
// per track with notes, notes that start and end together as one chord, exact onsets and durations.

#include "vl/core/Score.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vl::core
{

/** A note whose note-off has been read. */
struct MidiImportNote
{
    std::int64_t startTick = 0;
    std::int64_t endTick = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;

    bool operator== (const MidiImportNote&) const = default;
};

/** One track as it is read, before it becomes a part. */
struct MidiImportTrack
{
    std::string name; // UTF-8
    std::uint8_t program = 0;
    std::uint8_t channel = 0;
    std::vector<MidiImportNote> notes; // in the order they were completed

    bool operator== (const MidiImportTrack&) const = default;
};

Score readMidiFile (const std::filesystem::path& path);

Score parseMidiFile (std::span<const std::uint8_t> bytes);

// Big-endian reads that advance position; they never read past the end of bytes.
std::uint16_t readMidiU16 (std::span<const std::uint8_t> bytes, std::size_t& position);
std::uint32_t readMidiU32 (std::span<const std::uint8_t> bytes, std::size_t& position);
/** At most four bytes. */
std::uint32_t readMidiVlq (std::span<const std::uint8_t> bytes, std::size_t& position);

} // namespace vl::core
