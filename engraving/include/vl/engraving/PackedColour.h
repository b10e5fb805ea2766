#pragma once
// A colour in one 32-bit word (0xAABBGGRR) and the colours the engraver draws with.

#include <cstdint>

namespace vl::engraving
{

/** Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31 (255 = opaque). */
using PackedColour = std::uint32_t;

constexpr PackedColour packColour (std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
{
    return PackedColour (red) | (PackedColour (green) << 8) | (PackedColour (blue) << 16) | (PackedColour (alpha) << 24);
}

constexpr std::uint8_t colourRed (PackedColour c) { return std::uint8_t (c & 0xffu); }
constexpr std::uint8_t colourGreen (PackedColour c) { return std::uint8_t ((c >> 8) & 0xffu); }
constexpr std::uint8_t colourBlue (PackedColour c) { return std::uint8_t ((c >> 16) & 0xffu); }
constexpr std::uint8_t colourAlpha (PackedColour c) { return std::uint8_t ((c >> 24) & 0xffu); }

namespace colours
{
inline constexpr PackedColour ink = 0xff1a1614u;              // all notation
inline constexpr PackedColour secondary = 0xff60524bu;        // composer, part labels, measure numbers
inline constexpr PackedColour selectionFill = 0x37e19942u;
inline constexpr PackedColour selectionOutline = 0xc8e19942u;
inline constexpr PackedColour annotationFill = 0xdc00b3ffu;
} // namespace colours

} // namespace vl::engraving
