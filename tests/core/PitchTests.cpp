/*
 * Checks how a pitch held as step, alteration and octave maps to MIDI numbers and text, and back
 * again. Expected pitches are built with the local helper and compared as pitches rather than by
 * sound, so C#4 and Db4 count as different although both are MIDI note 61. Failure cases give
 * expectThrowWithText both the exception type and the message, which makes the wording part of the
 * contract.
 */
#include "vl/core/Pitch.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using vl::test::expectThrowWithText;
using vl::core::Pitch;

namespace
{
// Lets tests write plain ints. The casts are needed because brace initialisation refuses to narrow
// an int to std::int8_t.
Pitch pitch (int step, int alter, int octave)
{
    return Pitch { static_cast<std::int8_t> (step), static_cast<std::int8_t> (alter), static_cast<std::int8_t> (octave) };
}
} // namespace

TEST (Pitch, MidiNumbersFollowStepAlterAndOctave)
{
    EXPECT_EQ (Pitch {}.toMidi(), 60);
    EXPECT_EQ (pitch (5, 0, 4).toMidi(), 69);
    // B#3 sounds as middle C: 12 * (3 + 1) + 11 + 1 = 60. The alteration crosses the octave line
    // while the octave number stays 3.
    EXPECT_EQ (pitch (6, 1, 3).toMidi(), 60);
    EXPECT_EQ (pitch (0, -1, 4).toMidi(), 59);
    EXPECT_EQ (pitch (0, 0, -1).toMidi(), 0);
}

TEST (Pitch, StepOutsideTheScaleCountsAsC)
{
    EXPECT_EQ (pitch (7, 0, 4).toMidi(), 60);
    // Only the step falls back to C; the alteration still counts, giving 60 + 1.
    EXPECT_EQ (pitch (-3, 1, 4).toMidi(), 61);
    EXPECT_EQ (pitch (100, 0, 4).toString(), "C4");
}

TEST (Pitch, SpellingFromMidi)
{
    EXPECT_EQ (Pitch::fromMidi (60, false), pitch (0, 0, 4));
    EXPECT_EQ (Pitch::fromMidi (61, false), pitch (0, 1, 4));
    // The flag picks flats over sharps for the black keys.
    EXPECT_EQ (Pitch::fromMidi (61, true), pitch (1, -1, 4));
    EXPECT_EQ (Pitch::fromMidi (0, false), pitch (0, 0, -1));
    EXPECT_EQ (Pitch::fromMidi (127, false), pitch (4, 0, 9));
    for (int bad : { -1, 128 })
        expectThrowWithText<std::out_of_range> ([bad] { Pitch::fromMidi (bad, false); }, "MIDI note must be in [0, 127].");
}

TEST (Pitch, TranspositionRespellsFromTheMidiNote)
{
    EXPECT_EQ (pitch (0, 0, 4).transposed (1, false), pitch (0, 1, 4));
    EXPECT_EQ (pitch (0, 0, 4).transposed (1, true), pitch (1, -1, 4));
    // Even a shift of zero respells: Fb4 is note 64, which comes back as E4.
    EXPECT_EQ (pitch (3, -1, 4).transposed (0, false), pitch (2, 0, 4));
    EXPECT_EQ (pitch (2, 1, 4).transposed (0, false), pitch (3, 0, 4));
    EXPECT_EQ (pitch (5, 1, 3).transposed (0, true), pitch (6, -1, 3));
    // G9 is note 127, so one semitone up leaves the MIDI range.
    expectThrowWithText<std::out_of_range> ([] { pitch (4, 0, 9).transposed (1, false); },
                                            "MIDI note must be in [0, 127].");
}

TEST (Pitch, TextFormRoundTrips)
{
    for (const char* text : { "C4", "F#3", "Bb-1", "D##5", "Cbb0", "G9" })
        EXPECT_EQ (Pitch::parse (text).toString(), text);
    EXPECT_EQ (Pitch::parse ("c4"), pitch (0, 0, 4));
    // The first letter is the step and the second a flat, so this is B flat.
    EXPECT_EQ (Pitch::parse ("bb3"), pitch (6, -1, 3));
    // Accidentals add up: +1 - 1 + 1 leaves one sharp.
    EXPECT_EQ (Pitch::parse ("C#b#4"), pitch (0, 1, 4));
    EXPECT_EQ (Pitch::stepName (0), "C");
    EXPECT_EQ (Pitch::stepName (6), "B");
    EXPECT_EQ (Pitch::stepName (9), "C");
}

TEST (Pitch, ParseRejectsMalformedTextWithFixedMessages)
{
    struct Case { const char* text; const char* message; };
    // Octaves run from -1 to 9. A number too large for an int must give the same message as any
    // other bad octave.
    for (const auto& c : { Case { "C", "Pitch string too short." },
                           Case { "H4", "Invalid pitch step character." },
                           Case { "C##", "Missing octave in Pitch string." },
                           Case { "C10", "Invalid octave in Pitch string." },
                           Case { "C-2", "Invalid octave in Pitch string." },
                           Case { "C+4", "Invalid octave in Pitch string." },
                           Case { "C4x", "Invalid octave in Pitch string." },
                           Case { "C-", "Invalid octave in Pitch string." },
                           Case { "C99999999999", "Invalid octave in Pitch string." } })
    {
        SCOPED_TRACE (c.text);
        expectThrowWithText<std::invalid_argument> ([&] { Pitch::parse (c.text); }, c.message);
    }
}
