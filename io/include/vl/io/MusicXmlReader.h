#pragma once
// MusicXML partwise import, plain or from the .mxl container: a tolerant reader of the subset
// the writer emits, with defaults for whatever is missing.

#include "vl/core/Score.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::core
{

/** One entry of the part list, collected before the parts are read. */
struct MusicXmlPartInfo
{
    std::string id;
    Instrument instrument;
};

/** No .mxl entry is inflated beyond this: a small archive could otherwise unpack gigabytes. */
inline constexpr std::size_t maxMusicXmlEntryBytes = std::size_t { 512 } << 20;

/** A part may not have more staves than this: one staff number in a file must not be able to
    create millions of staves. */
inline constexpr int maxMusicXmlStavesPerPart = 16;

/** Measures a part may have, and measures of all staves of all parts together: a file of
    empty measures is small, the score it would make is not. Beyond either the reader refuses
    the file ("MusicXML file is too long to import."), as the MIDI reader does. */
inline constexpr std::int64_t maxMusicXmlMeasuresPerPart = 20000;
inline constexpr std::int64_t maxMusicXmlMeasuresInAll = 500000;

/** The document's bytes in any encoding the XML library detects (UTF-8, UTF-16, UTF-32, Latin-1);
    text that is still not UTF-8 is repaired with U+FFFD. Throws std exceptions with fixed messages. */
Score readMusicXml (std::string_view text);

/** ".mxl" (any letter case) is read as the ZIP container, anything else as a plain document. */
Score readMusicXmlFile (const std::filesystem::path& path);

BarlineType parseMusicXmlBarline (std::string_view barStyle, pugi::xml_node barline);
Clef parseMusicXmlClef (pugi::xml_node clef);
std::optional<DynamicLevel> parseMusicXmlDynamic (std::string_view name);

} // namespace vl::core
