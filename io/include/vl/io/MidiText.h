#pragma once
// Text of MIDI meta events: names are raw bytes in the file, UTF-8 in the score.

#include <cstddef>
#include <string>
#include <string_view>

namespace vl::core
{

/** True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool isValidUtf8 (std::string_view text);

/** Valid UTF-8 is kept as it is; anything else is taken as Windows-1252 and converted. */
std::string midiTextToUtf8 (std::string_view raw);

/** The longest prefix of at most maxBytes bytes that does not split a UTF-8 character. */
std::string_view cutUtf8 (std::string_view text, std::size_t maxBytes);

} // namespace vl::core
