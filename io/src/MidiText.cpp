/*
 * Checks, converts and shortens the text used in MIDI files. midiTextToUtf8 asks isValidUtf8
 * whether the bytes can be kept as they are and otherwise reads them as Windows-1252. cutUtf8
 * works on its own and also copes with text that is not UTF-8.
 */
#include "vl/io/MidiText.h"

#include <array>
#include <cstdint>

namespace vl::core
{
namespace
{
bool isContinuation (unsigned char c) { return (c & 0xC0) == 0x80; }

// Covers code points up to U+FFFF, which is enough for single bytes and the table below.
void appendUtf8 (std::string& out, std::uint32_t cp)
{
    if (cp < 0x80)
        out += static_cast<char> (cp);
    else if (cp < 0x800)
    {
        out += static_cast<char> (0xC0 | (cp >> 6));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xE0 | (cp >> 12));
        out += static_cast<char> (0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (cp & 0x3F));
    }
}

// 0x80...0x9F of Windows-1252; its five unassigned bytes become U+FFFD.
constexpr std::array<std::uint16_t, 32> windows1252High {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178
};
} // namespace

bool isValidUtf8 (std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char> (text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, cp = c & 0x07;
        else
            return false;
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char> (text[i + k]);
            if (! isContinuation (next))
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the end of Unicode, which the bit
        // pattern alone would let through.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string midiTextToUtf8 (std::string_view raw)
{
    if (isValidUtf8 (raw))
        return std::string (raw);
    std::string out;
    out.reserve (raw.size() * 2);
    for (const char ch : raw)
    {
        const auto c = static_cast<unsigned char> (ch);
        // Outside the table a byte equals its code point: 0xE9 becomes C3 A9, while 0x80 is looked
        // up as U+20AC and becomes E2 82 AC.
        appendUtf8 (out, c >= 0x80 && c <= 0x9F ? windows1252High[c - 0x80] : c);
    }
    return out;
}

// The result is a view into the caller's text. Cutting the bytes 61 C3 A9 to two would split the
// last character; text[2] is a continuation byte, so the end moves back to 1 and only 61 remains.
std::string_view cutUtf8 (std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // Step back over at most three continuation bytes to the start of the character being split.
    std::size_t end = maxBytes;
    for (int k = 0; k < 3 && end > 0 && isContinuation (static_cast<unsigned char> (text[end])); ++k)
        --end;
    if (isContinuation (static_cast<unsigned char> (text[end])))
        end = maxBytes; // not UTF-8 here: a plain byte cut is all that can be done
    return text.substr (0, end);
}

} // namespace vl::core
