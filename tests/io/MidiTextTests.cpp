/*
 * Checks how raw MIDI text becomes UTF-8 and how UTF-8 is shortened to a byte limit, using tables
 * of raw bytes and hand-worked results.
 */
#include "vl/io/MidiText.h"

#include <gtest/gtest.h>

using namespace vl::core;

TEST (MidiText, ValidUtf8IsKeptAndOtherBytesAreReadAsWindows1252)
{
    struct Case
    {
        std::string raw;
        std::string utf8;
    };
    const Case cases[] = {
        { "Piano", "Piano" },
        { "Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xB9" },
        { "Caf\xE9", "Caf\xC3\xA9" },                                   // Latin-1 é
        { "\x80 \x93x\x94 \x81", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xEF\xBF\xBD" }, // €, quotes, unassigned
        { "\x83\x73\x83\x41\x83\x6D", "\xC6\x92s\xC6\x92\x41\xC6\x92m" }, // Shift-JIS bytes: readable, never invalid
        { "\xC0\xAF", "\xC3\x80\xC2\xAF" },                             // overlong form is not UTF-8
        { "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC" },             // a surrogate is not UTF-8
        { "\xE6\x97", "\xC3\xA6\xE2\x80\x94" },                         // cut short
    };
    for (const auto& c : cases)
    {
        // The result is checked twice: against the exact bytes expected, and with isValidUtf8, so
        // a mistake in the table cannot let broken UTF-8 through.
        const auto out = midiTextToUtf8 (c.raw);
        EXPECT_EQ (out, c.utf8) << c.raw;
        EXPECT_TRUE (isValidUtf8 (out));
    }
    EXPECT_FALSE (isValidUtf8 ("\xF4\x90\x80\x80")); // above U+10FFFF
}

TEST (MidiText, CutNeverSplitsACharacter)
{
    const std::string text = "ab\xC3\xA9\xE6\x97\xA5\xF0\x9F\x8E\xB9"; // a b é 日 🎹: 2 + 2 + 3 + 4 bytes
    // Each pair is a byte limit and the length expected back. The piano takes bytes 7 to 10, so
    // limit 10 falls inside it and the cut moves back to 7.
    const std::pair<std::size_t, std::size_t> cuts[] = { { 20, 11 }, { 11, 11 }, { 10, 7 }, { 8, 7 }, { 7, 7 },
                                                         { 6, 4 },   { 5, 4 },   { 3, 2 },  { 0, 0 } };
    for (const auto& [limit, length] : cuts)
        EXPECT_EQ (cutUtf8 (text, limit), text.substr (0, length)) << limit;
    EXPECT_EQ (cutUtf8 (std::string (5, '\x80'), 2).size(), 2u) << "not UTF-8: a plain cut";
}
