#pragma once
// Texts as the PDF sets them, in Helvetica with WinAnsiEncoding: the bytes of a text and its width, which
// the layout spaces lyrics and labels by (the SVG's and the screen's sans-serif faces are no wider).

#include <string>
#include <string_view>

namespace vl::engraving
{

/** One WinAnsi byte per character of UTF-8 text: "?" for a character the encoding lacks or a malformed
    byte, a space for a control character. */
std::string toWinAnsi (std::string_view utf8);

/** Advance width of UTF-8 text set in Helvetica with its em `size` staff spaces, characters as toWinAnsi
    maps them. */
double textWidth (std::string_view utf8, double size);

} // namespace vl::engraving
