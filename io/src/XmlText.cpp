/*
 * Copies text while replacing whatever XML cannot hold. toXmlText walks the input from left to
 * right, asks validSequenceLength about each position, and either copies that whole sequence or
 * writes a replacement and moves on.
 */
#include "XmlText.h"

#include <cstdint>

namespace vl::io
{
namespace
{
constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isContinuation (unsigned char c) { return (c & 0xC0) == 0x80; }

bool isXmlChar (std::uint32_t cp)
{
    if (cp < 0x20)
        return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return false;
    return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

/** Length of the valid, allowed sequence starting at i, or 0. */
std::size_t validSequenceLength (std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char> (text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    // Lowest code point that needs this length; anything below it is an overlong form. The bytes
    // E0 80 AF decode to 0x2F, which is under 0x800, so they are rejected.
    std::uint32_t smallest = 0;
    if (lead < 0x80)
        return isXmlChar (lead) ? 1 : 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, cp = lead & 0x1Fu, smallest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, cp = lead & 0x0Fu, smallest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, cp = lead & 0x07u, smallest = 0x10000;
    else
        return 0;

    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto c = static_cast<unsigned char> (text[i + k]);
        if (! isContinuation (c))
            return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    return cp >= smallest && isXmlChar (cp) ? length : 0;
}
} // namespace

std::string toXmlText (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto length = validSequenceLength (text, i);
        if (length == 0)
        {
            out += replacement;
            // Only one byte is skipped, so decoding resumes at the very next one. An encoded
            // surrogate such as ED A0 80 therefore yields three replacements.
            ++i;
            continue;
        }
        out.append (text.substr (i, length));
        i += length;
    }
    return out;
}

} // namespace vl::io
