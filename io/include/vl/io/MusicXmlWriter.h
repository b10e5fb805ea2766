#pragma once
// MusicXML 4.0 partwise export: the document text in memory, and files as plain text or in
// the compressed .mxl container.

#include "vl/core/Score.h"

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vl::core
{

/** The tempos a document carries, for the reader and the writer alike: MusicXML holds a tempo
    as a positive decimal, and validators take about 24 digits, which every value here fits in. */
inline bool isMusicXmlTempo (double bpm) { return bpm >= 1e-3 && bpm <= 1e6; }

/** The whole document. Throws std::runtime_error only when a measure's durations need more
    divisions than 64 bits hold. Any thread, as long as the score does not change meanwhile. */
std::string writeMusicXml (const Score& score);

/** ".mxl" (any letter case) gives the ZIP container, anything else plain text. The file is
    replaced only once the whole content is ready; throws std::runtime_error on failure. */
void writeMusicXmlFile (const Score& score, const std::filesystem::path& path);

/** MusicXML type name and dots for a duration; durations without a plain or dotted base are a
    plain "quarter". */
std::pair<const char*, std::uint8_t> noteTypeForDuration (Rational duration, std::optional<Tuplet> tuplet);

/** Appends one clef element to an attributes element; the number only when there are several staves. */
void appendMusicXmlClef (pugi::xml_node attributes, const Clef& clef, int staffNumber, bool severalStaves);

/** Only A...Z change, whatever the locale: bytes of UTF-8 sequences stay as they are. */
std::string toLowerAscii (std::string text);

} // namespace vl::core
