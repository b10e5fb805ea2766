/*
 * Turns UTF-8 text into single WinAnsi bytes and measures it with Helvetica's advance widths. Both
 * entry points walk the text through the same decoding and mapping, so a measured width belongs to
 * exactly the bytes that the conversion writes. Malformed input and characters that WinAnsi lacks
 * become a question mark, and control codes become spaces; neither is dropped or reported.
 */
#include "vl/engraving/TextMetrics.h"

#include <array>
#include <cstdint>
#include <utility>

namespace vl::engraving
{

namespace
{
// Helvetica's advance widths in thousandths of the em for the WinAnsi bytes 0x20 to 0xFF (0: no character).
constexpr std::array<std::uint16_t, 224> helveticaWidths {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 0x20
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0x30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // 0x40
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 0x50
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 0x60
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,    // 0x70
    556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,     // 0x80
    0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,    // 0x90
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // 0xA0
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // 0xB0
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278, // 0xC0
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // 0xD0
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // 0xE0
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // 0xF0
};

// The characters WinAnsi puts where Latin-1 has its second row of control codes, by byte from 0x80.
constexpr std::array<char32_t, 32> winAnsiHighRow {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Above 0x10FFFF, so it cannot collide with a decoded character.
constexpr char32_t malformed = 0xFFFFFFFF;

/** The code point at text[i] and the bytes it takes; a malformed byte is `malformed` taking one byte. */
std::pair<char32_t, std::size_t> decode (std::string_view text, std::size_t i)
{
    const auto byte = [&] (std::size_t k) { return static_cast<unsigned char> (text[k]); };
    const unsigned char lead = byte (i);
    if (lead < 0x80)
        return { lead, 1 };
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to malformed,
    // as do stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        value = lead & 0x1F;
        lowest = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        value = lead & 0x0F;
        lowest = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    }
    else
        return { malformed, 1 };
    // A sequence cut off by the end of the text costs one byte only; the bytes after it are then
    // decoded on their own.
    if (i + length > text.size())
        return { malformed, 1 };
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte (i + k) & 0xC0) != 0x80)
            return { malformed, 1 };
        // Six bits per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        value = (value << 6) | (byte (i + k) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80), surrogates, and values past Unicode's end (F4 90 80 80).
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return { malformed, 1 };
    return { value, length };
}

// The result is 0x20 or above as an unsigned byte, which textWidth relies on when it subtracts
// 0x20 to index the widths.
char winAnsiByte (char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return ' ';
    if (c < 0x7F || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char> (c);
    // The table's zeros cannot match, since c = 0 has already become a space. An em dash, 0x2014,
    // is found at k = 23 and gives 0x97.
    for (std::size_t k = 0; k < winAnsiHighRow.size(); ++k)
        if (winAnsiHighRow[k] == c)
            return static_cast<char> (0x80 + k);
    return '?';
}

template <typename Fn>
void forEachByte (std::string_view utf8, Fn&& fn)
{
    for (std::size_t i = 0; i < utf8.size();)
    {
        const auto [c, length] = decode (utf8, i);
        fn (c == malformed ? '?' : winAnsiByte (c));
        i += length;
    }
}
} // namespace

std::string toWinAnsi (std::string_view utf8)
{
    std::string out;
    // Enough for the whole result: each output byte uses up at least one input byte.
    out.reserve (utf8.size());
    forEachByte (utf8, [&] (char b) { out += b; });
    return out;
}

double textWidth (std::string_view utf8, double size)
{
    long units = 0;
    // Summed as integers and scaled once at the end: "Ab" is 667 + 556 = 1223 units, or 12.23 at
    // size 10. There is no kerning.
    forEachByte (utf8, [&] (char b) { units += helveticaWidths[static_cast<unsigned char> (b) - 0x20]; });
    return double (units) * size / 1000.0;
}

} // namespace vl::engraving
