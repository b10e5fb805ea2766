/*
 * Pins down the ABC text that writeAbc makes of a score and the score that parseAbc makes of such
 * text. The writer tests compare exact strings, often with the header cut off by bodyOf; the round
 * trips send a score or text through both functions and compare onsets, lengths and pitches; the
 * reader tests cover defaults, staff and bar splitting, and the exception for each kind of bad
 * input. Lengths are counted in eighths throughout, so a quarter note is written as 2.
 */
#include "CsrTestScores.h"
#include "support/ExpectThrow.h"

#include "vl/ai/AbcText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace vl::ai;
using namespace vl::core;
using vl::test::expectThrowWithText;
using vl::test::makeSingleStaffScore;
using vl::test::chord;
using vl::test::note;
using vl::test::rest;
using vl::test::TestMeasure;

// With the last member true the two indices do not limit the output; with false they are the first
// and last measure, both included.
const CsrMeasureRange wholeScore { 0, 0, true };
const std::string defaultHeader = "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n";

// Returns what follows the K: line, the last of the header: "X:1\nK:C\nz8 |\n" gives "z8 |\n".
// Searching for the line break before K: keeps a "K:" inside a title from matching. The text must
// have such a line; otherwise npos + 1 wraps to 0 and merely the first line is cut off.
std::string bodyOf (const std::string& abc)
{
    return abc.substr (abc.find ("\nK:") + 1).substr (abc.substr (abc.find ("\nK:") + 1).find ('\n') + 1);
}

TEST (AbcWriter, DefaultScoreIsTheSixHeaderLines)
{
    EXPECT_EQ (writeAbc (Score {}, wholeScore), defaultHeader);
}

TEST (AbcWriter, WritesFourQuartersAndAnEmptyMeasure)
{
    // Quarters are 2 eighths each, C5 turns into a lower-case c, and the empty 4/4 measure is
    // filled with a rest of 8 eighths.
    const auto score = makeSingleStaffScore ({ { note ("C4"), note ("E4"), note ("G4"), note ("C5") }, {} });
    EXPECT_EQ (writeAbc (score, wholeScore), defaultHeader + "C2 E2 G2 c2 | z8 |\n");
}

TEST (AbcWriter, HeaderFieldsFollowTheScore)
{
    struct Case
    {
        std::string composer;
        double bpm;
        KeySignature key;
        TimeSignature time;
        std::string expected;
    };
    // The tempo is rounded to a whole number: 99.5 gives 100, 98.4 gives 98, -0.4 gives 0 without
    // a minus sign, and 1e20 is spelled out although it exceeds 64 bits. Keys beyond seven
    // accidentals stop at seven, so 9 sharps become C# and 9 flats in minor become Abm. The mode
    // is case-sensitive: "Minor" is treated as major, hence A for three sharps.
    const Case cases[] = {
        { "Anon", 120.0, {}, {}, "X:1\nT:Untitled\nC:Anon\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n" },
        { "", 99.5, {}, { 3, 4 }, "X:1\nT:Untitled\nM:3/4\nL:1/8\nQ:1/4=100\nK:C\n" },
        { "", 98.4, { -3, "minor" }, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=98\nK:Cm\n" },
        { "", 120.0, { 9, "major" }, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=120\nK:C#\n" },
        { "", 120.0, { -9, "minor" }, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=120\nK:Abm\n" },
        { "", 120.0, { 3, "Minor" }, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=120\nK:A\n" },
        { "", -0.4, {}, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=0\nK:C\n" },
        { "", 1e20, {}, {}, "X:1\nT:Untitled\nM:4/4\nL:1/8\nQ:1/4=100000000000000000000\nK:C\n" },
    };
    for (const auto& c : cases)
    {
        auto score = makeSingleStaffScore ({}, c.time, c.key);
        score.parts[0].staves[0].measures.push_back (Measure {});
        score.parts[0].staves[0].measures[0].timeSignature = c.time;
        score.parts[0].staves[0].measures[0].keySignature = c.key;
        score.metadata.composer = c.composer;
        score.metadata.tempoMap.front().bpm = c.bpm;
        const auto abc = writeAbc (score, wholeScore);
        // Compares just the header; the body that follows is left to other tests.
        EXPECT_EQ (abc.substr (0, c.expected.size()), c.expected);
    }
}

TEST (AbcWriter, LineBreaksInTitleOrComposerCannotAddHeaderFields)
{
    Score score;
    score.metadata.title = "X\nK:D";
    score.metadata.composer = "A\r\nQ:1/4=30";
    // Each line-break character becomes one space, so "\r\n" leaves two.
    EXPECT_EQ (writeAbc (score, wholeScore), "X:1\nT:X K:D\nC:A  Q:1/4=30\nM:4/4\nL:1/8\nQ:1/4=120\nK:C\n");

    // With the composer empty no C: line is written, so a composer read back could only have come
    // out of the title. Likewise "CDEF" on a line of its own would be read as notes, which the
    // empty voices rule out.
    score.metadata.title = "X\nC:Mallory\r\nCDEF";
    score.metadata.composer.clear();
    const auto back = parseAbc (writeAbc (score, wholeScore));
    EXPECT_EQ (back.metadata.title, "X C:Mallory  CDEF");
    EXPECT_EQ (back.metadata.composer, "");
    EXPECT_TRUE (back.parts[0].staves[0].measures[0].voices.empty());
}

TEST (AbcWriter, NonFiniteTempoIsWrittenAsTheDefault)
{
    for (const double bpm : { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        Score score;
        score.metadata.tempoMap.front().bpm = bpm;
        EXPECT_EQ (writeAbc (score, wholeScore), defaultHeader);
    }
    Score noTempo;
    // With no tempo event at all there is no front() to read, and the default of 120 is used.
    noTempo.metadata.tempoMap.clear();
    EXPECT_EQ (writeAbc (noTempo, wholeScore), defaultHeader);
}

TEST (AbcWriter, StavesMeasuresAndLines)
{
    // Two staves of one part get voice lines with their clefs; an alto staff is written as treble.
    auto twoStaves = vl::test::makeTestScore ({ { { TestMeasure { note ("C4") } }, { TestMeasure {} } } }, {}, {}, { ClefType::Treble, ClefType::Bass });
    // V: lines appear once the score has more than one staff, whether in one part or in several; a
    // single staff is written without them.
    EXPECT_EQ (bodyOf (writeAbc (twoStaves, wholeScore)), "V:P1S1 clef=treble\nC2 |\nV:P1S2 clef=bass\nz8 |\n");
    auto alto = vl::test::makeTestScore ({ { { TestMeasure {} } }, { { TestMeasure {} } } }, {}, {}, { ClefType::Alto, ClefType::Tenor });
    EXPECT_EQ (bodyOf (writeAbc (alto, wholeScore)), "V:P1S1 clef=treble\nz8 |\nV:P2S1 clef=treble\nz8 |\n");

    // A staff without measures, an empty 3/4 measure, eight measures on two lines.
    auto noMeasures = vl::test::makeTestScore ({ { {}, { TestMeasure {} } } });
    // A staff without measures still gets one measure of rest.
    EXPECT_EQ (bodyOf (writeAbc (noMeasures, wholeScore)), "V:P1S1 clef=treble\nz8 |\nV:P1S2 clef=treble\nz8 |\n");
    EXPECT_EQ (bodyOf (writeAbc (makeSingleStaffScore ({ TestMeasure {} }, { 3, 4 }), wholeScore)), "z6 |\n");
    EXPECT_EQ (bodyOf (writeAbc (makeSingleStaffScore (std::vector<TestMeasure> (8)), wholeScore)),
               "z8 | z8 | z8 | z8 |\nz8 | z8 | z8 | z8 |\n");
    // Measures 2 to 6 are five, so four fill the first line and one is left for the second.
    EXPECT_EQ (bodyOf (writeAbc (makeSingleStaffScore (std::vector<TestMeasure> (8)), { 2, 6, false })),
               "z8 | z8 | z8 | z8 |\nz8 |\n");

    // Elements outside voice 0 are not written.
    auto otherVoice = makeSingleStaffScore ({ TestMeasure {} });
    // Voice 0 stays empty, so the measure is written as a full rest in spite of this note.
    otherVoice.parts[0].staves[0].measures[0].voice (1).addElement (
        NotationElement { 90, Rational (0), Chord { Pitch::parse ("C4"), Rational (1, 4), 80 } });
    EXPECT_EQ (bodyOf (writeAbc (otherVoice, wholeScore)), "z8 |\n");

    // A staff shorter than the range's first index still ends its line.
    auto shortStaff = vl::test::makeTestScore ({ { std::vector<TestMeasure> (4), { TestMeasure {} } } });
    EXPECT_EQ (bodyOf (writeAbc (shortStaff, { 2, 3, false })), "V:P1S1 clef=treble\nz8 | z8 |\nV:P1S2 clef=treble\n\n");
}

TEST (AbcWriter, ZeroHeaderTimeFailsOnlyWhenAnEmptyMeasureNeedsItsLength)
{
    // The measure's length is worked out just to write the rest of an empty measure. The single
    // measure here has a note, so 0/4 does no harm; below, the second measure is empty and its
    // length is needed.
    EXPECT_NO_THROW (writeAbc (makeSingleStaffScore ({ { note ("C4") } }, { 0, 4 }), wholeScore));
    expectThrowWithText<std::invalid_argument> (
        [] { writeAbc (makeSingleStaffScore ({ { note ("C4") }, {} }, { 3, 0 }), wholeScore); },
        "TimeSignature numerator and denominator must be positive.");
}

TEST (AbcWriter, ElementsAndTheirLengths)
{
    auto score = makeSingleStaffScore ({ { chord ({ "C4", "E4", "G4" }), rest ({ 1, 2 }), note ("C5", { 1, 16 }) } });
    auto& voice = score.parts[0].staves[0].measures[0].voice (0);
    // The dot does not lengthen the text: duration alone counts, so 1/4 is written as D2.
    Chord dotted (Pitch::parse ("D4"), Rational (1, 4), 80);
    dotted.dots = 1;
    voice.addElement (NotationElement { 91, Rational (13, 16), dotted });
    // A chord without notes comes out as a rest of its length, z2, and the clef after it as
    // nothing. The D from 13/16 lasts beyond 15/16, yet both are written in full, because the text
    // follows the list of elements and not their onsets.
    voice.addElement (NotationElement { 92, Rational (15, 16), Chord {} });
    voice.addElement (NotationElement { 93, Rational (15, 16), Clef {} });
    EXPECT_EQ (bodyOf (writeAbc (score, wholeScore)), "[CEG]2 z4 c/2 D2 z2 |\n");
}

TEST (AbcRoundTrip, AChordWithoutNotesKeepsItsTimeAsARest)
{
    // Read as a chord without notes; written as nothing it would move C and D a half note earlier.
    const auto read = parseAbc ("X:1\nM:4/4\nK:C\n[]4 C2 D2 |\n");
    const auto& elements = read.parts.at (0).staves.at (0).measures.at (0).voices.at (0).elements;
    ASSERT_EQ (elements.size(), 3u);
    EXPECT_TRUE (std::get<Chord> (elements[0].data).notes.empty());
    EXPECT_EQ (bodyOf (writeAbc (read, wholeScore)), "z4 C2 D2 |\n");

    const auto back = parseAbc (writeAbc (read, wholeScore));
    const auto& again = back.parts.at (0).staves.at (0).measures.at (0).voices.at (0).elements;
    ASSERT_EQ (again.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (again[i].onset, elements[i].onset) << i;
        EXPECT_EQ (elementDuration (again[i]), elementDuration (elements[i])) << i;
    }
    EXPECT_EQ (again[1].onset, Rational (1, 2));
}

TEST (AbcWriter, DurationAndPitchTexts)
{
    // The text is the length divided by 1/8: 1/12 gives 2/3 and 3/32 gives 3/4. A numerator of 1
    // is left out, so 1/16 is "/2" and a single eighth is empty text, while a length of zero must
    // be written as "0".
    const std::pair<Rational, std::string> durations[] = { { { 1, 8 }, "" },   { { 1, 4 }, "2" },   { { 1, 2 }, "4" },
                                                           { { 1, 1 }, "8" },  { { 0, 1 }, "0" },   { { 1, 16 }, "/2" },
                                                           { { 1, 32 }, "/4" }, { { 3, 32 }, "3/4" }, { { 1, 12 }, "2/3" },
                                                           { { 3, 8 }, "3" } };
    for (const auto& [d, text] : durations)
        EXPECT_EQ (abcDurationText (d), text) << d.toString();

    // C4 is "C" and C5 is "c"; each apostrophe goes an octave up and each comma an octave down, so
    // C-1 takes five commas. For the respelled pitches the sign of the alteration picks the
    // accidental: B4 lowered by 3 and F4 raised by 3 are both MIDI 68, written "_A" and "^G".
    // Where the number falls on a natural none is needed: B4 raised by 5 is 76, an "e".
    const std::pair<Pitch, std::string> pitches[] = {
        { Pitch::parse ("C4"), "C" },       { Pitch::parse ("B3"), "B," },    { Pitch::parse ("C5"), "c" },
        { Pitch::parse ("D6"), "d'" },      { Pitch::parse ("F#4"), "^F" },   { Pitch::parse ("Bb2"), "_B,," },
        { Pitch::parse ("G##4"), "^^G" },   { Pitch::parse ("Ebb5"), "__e" }, { Pitch::parse ("C-1"), "C,,,,," },
        // Beyond a double accidental the note is respelled from its MIDI number.
        { Pitch { 0, 3, 4 }, "^D" },        { Pitch { 6, -3, 4 }, "_A" },     { Pitch { 6, 5, 4 }, "e" },
        { Pitch { 0, -13, 4 }, "B,," },     { Pitch { 0, 12, 4 }, "c" },      { Pitch { 3, 3, 4 }, "^G" },
    };
    for (const auto& [pitch, text] : pitches)
        EXPECT_EQ (abcPitchText (pitch), text) << pitch.toString();
}

// An unmarked ABC note takes the key's accidental and any accidental earlier in the bar, so naturals are marked.
TEST (AbcWriter, MarksNaturalsThatTheKeyOrTheBarWouldAlter)
{
    struct Case
    {
        KeySignature key;
        std::vector<vl::test::TestMeasure> measures;
        std::string body;
    };
    // Three sharps cover F, C and G, so a plain C or G needs "=" and E does not. Sharps and flats
    // are written even where the key already has them. An accidental is remembered by letter, not
    // by octave: after C#4 both C4 and C5 get "=", and the next bar starts afresh with a bare C.
    // Twelve sharps act like seven, so both C and B need marking.
    const Case cases[] = {
        { { 3, "minor" }, { { chord ({ "C4", "E4", "G4" }) } }, "[=CE=G]2 |\n" },
        { { 3, "minor" }, { { chord ({ "C#4", "E4", "G#4" }) } }, "[^CE^G]2 |\n" },
        { { 0, "major" }, { { note ("C#4"), note ("C4"), note ("C5"), note ("D4") }, { note ("C4") } }, "^C2 =C2 =c2 D2 | C2 |\n" },
        { { -2, "major" }, { { note ("B3"), note ("Bb3"), note ("E4"), note ("F4") } }, "=B,2 _B,2 =E2 F2 |\n" },
        { { 1, "major" }, { { note ("F##4"), note ("F4"), note ("F#4"), note ("G4") } }, "^^F2 =F2 ^F2 G2 |\n" },
        { { 12, "major" }, { { note ("C4"), note ("B4") } }, "=C2 =B2 |\n" },
    };
    for (const auto& c : cases)
    {
        const auto score = makeSingleStaffScore (c.measures, {}, c.key);
        const auto abc = writeAbc (score, wholeScore);
        EXPECT_EQ (bodyOf (abc), c.body);
        // Our reader takes "=" as no change, so the notes come back as they were.
        const auto back = parseAbc (abc);
        for (std::size_t m = 0; m < c.measures.size(); ++m)
            for (std::size_t e = 0; e < c.measures[m].size(); ++e)
            {
                // at() turns a missing measure, voice or element into a failure instead of a read
                // past the end.
                const auto& chord = std::get<Chord> (back.parts[0].staves[0].measures.at (m).voices.at (0).elements.at (e).data);
                for (std::size_t n = 0; n < c.measures[m][e].pitches.size(); ++n)
                    EXPECT_EQ (chord.notes.at (n).pitch, Pitch::parse (c.measures[m][e].pitches[n]));
            }
    }
}

TEST (AbcRoundTrip, KeepsVoiceZeroNotesLengthsAndClefs)
{
    // The measures of the first staff each add up to a whole note, the second with three notes of
    // 1/12, and the second staff has one measure fewer, which must not be padded on the way back.
    auto score = vl::test::makeTestScore (
        { { { { chord ({ "C4", "Eb4" }, { 3, 8 }), rest ({ 1, 8 }), note ("F#5", { 1, 16 }), note ("Bb2", { 7, 16 }) },
              { note ("A3", { 1, 12 }), note ("B3", { 1, 12 }), note ("C#4", { 1, 12 }), rest ({ 3, 4 }) } },
            { { note ("D2", { 1, 1 }) } } } },
        TimeSignature { 4, 4 }, KeySignature { 2, "major" }, { ClefType::Treble, ClefType::Bass });
    score.metadata.title = "Round";
    // A whole number, because the writer rounds the tempo.
    score.metadata.tempoMap.front().bpm = 66.0;
    const auto back = parseAbc (writeAbc (score, wholeScore));
    EXPECT_EQ (back.metadata.title, "Round");
    EXPECT_EQ (back.metadata.tempoMap.at (0).bpm, 66.0);
    ASSERT_EQ (back.parts.size(), 1u);
    ASSERT_EQ (back.parts[0].staves.size(), 2u);
    EXPECT_EQ (back.parts[0].staves[1].initialClef.clefType, ClefType::Bass);
    for (std::size_t s = 0; s < 2; ++s)
    {
        const auto& a = score.parts[0].staves[s].measures;
        const auto& b = back.parts[0].staves[s].measures;
        ASSERT_EQ (a.size(), b.size());
        EXPECT_EQ (b[0].timeSignature, (TimeSignature { 4, 4 }));
        EXPECT_EQ (b[0].keySignature, (KeySignature { 2, "major" }));
        for (std::size_t m = 0; m < a.size(); ++m)
        {
            const auto& ea = a[m].voices.at (0).elements;
            const auto& eb = b[m].voices.at (0).elements;
            ASSERT_EQ (ea.size(), eb.size());
            for (std::size_t e = 0; e < ea.size(); ++e)
            {
                EXPECT_EQ (ea[e].onset, eb[e].onset);
                EXPECT_EQ (elementDuration (ea[e]), elementDuration (eb[e]));
                // The same variant index means that a rest comes back as a rest and a chord as a
                // chord.
                EXPECT_EQ (ea[e].data.index(), eb[e].data.index());
                if (const auto* chord = std::get_if<Chord> (&ea[e].data))
                {
                    const auto& other = std::get<Chord> (eb[e].data);
                    ASSERT_EQ (other.notes.size(), chord->notes.size());
                    for (std::size_t n = 0; n < chord->notes.size(); ++n)
                        EXPECT_EQ (other.notes[n].pitch, chord->notes[n].pitch);
                }
            }
        }
    }
}

TEST (AbcReader, ReadsHeaderAndBodyIntoOnePart)
{
    const auto score = parseAbc ("X:1\nT:Song\nM:3/4\nK:G\nD2 G2 B2 | d6 |");
    EXPECT_EQ (score.metadata.title, "Song");
    ASSERT_EQ (score.parts.size(), 1u);
    EXPECT_EQ (score.parts[0].partId, "P1");
    EXPECT_EQ (score.parts[0].instrument.name, "Song");
    EXPECT_EQ (score.parts[0].instrument.abbreviation, "Pno.");
    const auto& staff = score.parts[0].staves.at (0);
    EXPECT_EQ (staff.initialClef.clefType, ClefType::Treble);
    ASSERT_EQ (staff.measures.size(), 2u);
    EXPECT_EQ (staff.measures[0].timeSignature, (TimeSignature { 3, 4 }));
    EXPECT_EQ (staff.measures[0].keySignature, (KeySignature { 1, "major" }));
    const auto& first = staff.measures[0].voices.at (0).elements;
    ASSERT_EQ (first.size(), 3u);
    EXPECT_EQ (first[1].onset, Rational (1, 4));
    EXPECT_EQ (first[2].onset, Rational (1, 2));
    // Only the first measure carries the signatures; later ones leave them unset.
    EXPECT_FALSE (staff.measures[1].timeSignature.has_value());
    EXPECT_FALSE (staff.measures[1].keySignature.has_value());
    EXPECT_EQ (staff.measures[1].measureNumber, 2);
    const auto& d = staff.measures[1].voices.at (0).elements.at (0);
    EXPECT_EQ (std::get<Chord> (d.data).notes.at (0).pitch, Pitch::parse ("D5"));
    // The text holds no velocity, so the reader supplies this one.
    EXPECT_EQ (std::get<Chord> (d.data).notes.at (0).velocity, 82);
    EXPECT_EQ (elementDuration (d), Rational (3, 4));

    const auto bare = parseAbc ("C D");
    EXPECT_EQ (bare.metadata.title, "ABC Imported");
    EXPECT_EQ (bare.metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent { Rational (0), 120.0, Rational (1, 4) } }));
    EXPECT_EQ (bare.parts[0].staves[0].measures[0].timeSignature, (TimeSignature { 4, 4 }));
    EXPECT_EQ (bare.parts[0].staves[0].measures[0].keySignature, (KeySignature { 0, "major" }));
    // Each of the two notes takes one id for its element and one for the note itself, 1 to 4,
    // which leaves 5 as the next.
    EXPECT_EQ (bare.nextElementId, 5u);

    // M:C means 4/4. L:1/4 has no effect: C2 still lasts 2/8 = 1/4, where a quarter unit would
    // have made it a half note. A Q: line after the music still sets the tempo.
    const auto fields = parseAbc ("M:C\nL:1/4\nC:Bach\nC2\nQ:1/4=90\n");
    EXPECT_EQ (fields.parts[0].staves[0].measures[0].timeSignature, (TimeSignature { 4, 4 }));
    EXPECT_EQ (elementDuration (fields.parts[0].staves[0].measures[0].voices.at (0).elements.at (0)), Rational (1, 4));
    EXPECT_EQ (fields.metadata.composer, "Bach");
    EXPECT_EQ (fields.metadata.tempoMap.at (0).bpm, 90.0);
    EXPECT_EQ (parseAbc ("M: 6/8 x\n").parts[0].staves[0].measures[0].timeSignature, (TimeSignature { 6, 8 }));
}

TEST (AbcReader, VoiceLinesChooseTheStaff)
{
    struct Case
    {
        std::string text;
        std::vector<ClefType> clefs;
        std::vector<std::size_t> measures;
    };
    // Before there is any music or staff, a V: line just sets up the staff to come, so V:A leaves
    // nothing behind in the second case. Afterwards each V: line starts a new staff, even when its
    // name was used before, and a voice without notes keeps its place with one empty measure.
    // Empty text still yields one treble staff with one measure.
    const Case cases[] = {
        { "V:P1S1 clef=treble\nC2 |\nV:P1S2 clef=bass\nC,2 |\n", { ClefType::Treble, ClefType::Bass }, { 1, 1 } },
        { "V:A\nV:B clef=bass\nC2\n", { ClefType::Bass }, { 1 } },
        { "C\nV:A\nD\nV:A\nE\n", { ClefType::Treble, ClefType::Treble, ClefType::Treble }, { 1, 1, 1 } },
        { "C\nV:A\nV:B\nD\n", { ClefType::Treble, ClefType::Treble, ClefType::Treble }, { 1, 1, 1 } },
        { "", { ClefType::Treble }, { 1 } },
    };
    for (const auto& c : cases)
    {
        const auto score = parseAbc (c.text);
        const auto& staves = score.parts.at (0).staves;
        ASSERT_EQ (staves.size(), c.clefs.size()) << c.text;
        for (std::size_t s = 0; s < staves.size(); ++s)
        {
            EXPECT_EQ (staves[s].staffIndex, static_cast<std::int32_t> (s));
            EXPECT_EQ (staves[s].initialClef.clefType, c.clefs[s]) << c.text;
            EXPECT_EQ (staves[s].measures.size(), c.measures[s]) << c.text;
        }
    }
    EXPECT_TRUE (parseAbc ("C\nV:A\nV:B\nD\n").parts[0].staves[1].measures[0].voices.empty());
}

TEST (AbcReader, BarTokensEndOneMeasureEach)
{
    // "||" and "|]" are one bar token each, while bars parted by a blank are two and leave an
    // empty measure between them. A bar at the end opens no further measure, and notes without a
    // bar still form one.
    const std::pair<std::string, std::vector<std::size_t>> cases[] = {
        { "C |] D || E |", { 1, 1, 1 } }, { "C | | D", { 1, 0, 1 } }, { "C |", { 1 } }, { "|", { 0 } }, { "C D", { 2 } },
    };
    for (const auto& [text, counts] : cases)
    {
        const auto score = parseAbc (text);
        const auto& measures = score.parts[0].staves[0].measures;
        ASSERT_EQ (measures.size(), counts.size()) << text;
        for (std::size_t m = 0; m < counts.size(); ++m)
        {
            EXPECT_EQ (measures[m].measureNumber, static_cast<std::int32_t> (m + 1));
            // A measure without elements has no voice at all, so voices[0] must not be touched
            // there.
            EXPECT_EQ (measures[m].voices.empty() ? 0u : measures[m].voices[0].elements.size(), counts[m]) << text;
        }
    }
}

TEST (AbcReader, DurationsPitchesAndKeys)
{
    // A bare "/" halves the unit, and a divisor of 0 is taken as 1, so "/0" is a plain eighth; "0"
    // really gives no time.
    const std::pair<std::string, Rational> durations[] = {
        { "", { 1, 8 } },   { "2", { 1, 4 } },   { "/", { 1, 16 } }, { "/2", { 1, 16 } }, { "3/2", { 3, 16 } },
        { "/4", { 1, 32 } }, { "0", { 0, 1 } },  { "/0", { 1, 8 } }, { "/1", { 1, 8 } }, { "2/3", { 1, 12 } },
    };
    for (const auto& [text, d] : durations)
    {
        std::string_view rest = text;
        EXPECT_EQ (abcParseDuration (rest), d) << text;
        EXPECT_TRUE (rest.empty()) << text;
    }
    std::string_view twoSlashes = "//";
    // The parser moves the view past what it has read. It takes just one slash, so the second is
    // left for the caller instead of halving again.
    EXPECT_EQ (abcParseDuration (twoSlashes), Rational (1, 16));
    EXPECT_EQ (twoSlashes, "/");

    // "=" changes nothing, even next to a sharp, and octave marks add up, so "C,'" is back at C4.
    const std::pair<std::string, Pitch> pitches[] = {
        { "^^F", Pitch::parse ("F##4") }, { "_B,", Pitch::parse ("Bb3") }, { "^=C", Pitch::parse ("C#4") },
        { "c''", Pitch::parse ("C7") },   { "=e", Pitch::parse ("E5") },   { "C,'", Pitch::parse ("C4") },
    };
    for (const auto& [text, pitch] : pitches)
    {
        std::string_view rest = text;
        EXPECT_EQ (abcParsePitch (rest), pitch) << text;
        EXPECT_TRUE (rest.empty()) << text;
    }

    // One trailing "m" after a tonic means minor; "Amin" is therefore an unknown tonic in major
    // and "m" alone is no minor key. An unknown tonic counts as no accidentals but keeps its mode,
    // as in "Xm" and the lower-case "gm". Blanks at the end are dropped, those in front are not,
    // so " G" is unknown as well.
    const std::pair<std::string, KeySignature> keys[] = {
        { "Amin", { 0, "major" } }, { "Dm", { -1, "minor" } }, { " G", { 0, "major" } },   { "G \r", { 1, "major" } },
        { "Cb", { -7, "major" } },  { "A#m", { 7, "minor" } }, { "Xm", { 0, "minor" } },   { "m", { 0, "major" } },
        { "gm", { 0, "minor" } },   { "", { 0, "major" } },
    };
    for (const auto& [text, key] : keys)
        EXPECT_EQ (abcParseKey (text), key) << text;
}

TEST (AbcReader, FailsOnTextOutsideTheSubset)
{
    const std::pair<std::string, std::string> invalidArguments[] = {
        { "C x", "Invalid pitch step character." },   { "% comment here", "Invalid pitch step character." },
        { "[CEH]", "Invalid pitch step character." }, { "M:a/4\n", "invalid stoi argument" },
        { "M:4/\n", "invalid stoi argument" },        { "Q:1/4=fast\n", "invalid stod argument" },
        { "M:+-3/4\n", "invalid stoi argument" },
    };
    for (const auto& [text, message] : invalidArguments)
        expectThrowWithText<std::invalid_argument> ([&] { parseAbc (text); }, message);
    // A pitch letter is due at the point of failure: lengths inside brackets are not accepted, nor
    // is a blank after an accidental or an accidental at the end of the text.
    for (const auto* text : { "[C2E2]", "^ C", "_", "[C 3]" })
        expectThrowWithText<std::runtime_error> ([&] { parseAbc (text); }, "Expected ABC pitch letter");
    // A metre without a length is refused as every other reader refuses it; the last M: counts.
    for (const auto* text : { "M:0/4\nC2 |\n", "M:4/0\n", "M:256/4\n", "M:3/4\nC D E |\nM:0/8\n" })
        expectThrowWithText<std::invalid_argument> ([&] { parseAbc (text); },
                                                    "TimeSignature numerator and denominator must be positive.");
    // The metre is checked once the last M: is known, so a zero one that is replaced does no harm.
    EXPECT_NO_THROW (parseAbc ("M:0/4\nM:3/4\nC D E |\n"));
    expectThrowWithText<std::out_of_range> ([] { parseAbc ("M:99999999999/4\n"); }, "stoi argument out of range");
    expectThrowWithText<std::out_of_range> ([] { parseAbc ("Q:1/4=1e999\n"); }, "stod argument out of range");
}

TEST (AbcReader, IgnoresATempoThatIsNotFiniteAndPositive)
{
    // "nan" and "inf" are valid numbers to std::stod, so they do not throw as "fast" does; they
    // have to be rejected by value, which leaves the earlier 90 in place.
    for (const auto* tempo : { "nan", "inf", "-inf", "0", "-60", "infinity" })
        EXPECT_EQ (parseAbc (std::string ("Q:1/4=90\nQ:1/4=") + tempo + "\n").metadata.tempoMap.at (0).bpm, 90.0) << tempo;
    // Blanks before the number and text after it are tolerated.
    EXPECT_EQ (parseAbc ("Q:1/4= +72.5 bpm\n").metadata.tempoMap.at (0).bpm, 72.5);
}

// Long runs are checked before they are narrowed to the pitch's bytes.
TEST (AbcReader, AccidentalOrOctaveRunsBeyondAByteFail)
{
    // Accidentals and octave must each fit -128 to 127. 128 sharps and 129 flats are one too many;
    // "c" starts at octave 5, so 123 apostrophes reach 128, and "C" starts at 4, so 133 commas
    // reach -129.
    expectThrowWithText<std::out_of_range> ([] { parseAbc (std::string (128, '^') + "C"); }, "ABC accidentals out of range.");
    expectThrowWithText<std::out_of_range> ([] { parseAbc (std::string (129, '_') + "C"); }, "ABC accidentals out of range.");
    expectThrowWithText<std::out_of_range> ([] { parseAbc ("c" + std::string (123, '\'')); }, "ABC octave out of range.");
    expectThrowWithText<std::out_of_range> ([] { parseAbc ("C" + std::string (133, ',')); }, "ABC octave out of range.");

    // The highest values that still fit: 127 sharps, and 5 + 122 = octave 127.
    const auto edgeScore = parseAbc (std::string (127, '^') + "c" + std::string (122, '\''));
    const auto& edge = std::get<Chord> (edgeScore.parts[0].staves[0].measures[0].voices[0].elements[0].data);
    EXPECT_EQ (edge.notes.at (0).pitch, (Pitch { 0, 127, 127 }));
}

// Lengths over co-prime divisors make the position's denominator grow until 64 bits no longer hold it.
TEST (AbcReader, LengthsThatOverflowTheTimeFailClearly)
{
    // Each onset is the sum of the lengths before it, so its denominator collects the divisors.
    // The primes from 3 to 53 alone multiply to about 1.6e19, above the 9.2e18 a signed 64-bit
    // integer holds, so the sum fails before the end of the list.
    std::string body;
    for (const int divisor : { 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73 })
        body += "C/" + std::to_string (divisor) + " ";
    expectThrowWithText<std::overflow_error> ([&] { parseAbc (body); }, "Rational arithmetic overflow.");
    // This divisor is the largest signed 64-bit value; it can be read, but multiplying it by the 8
    // of the eighth unit overflows.
    expectThrowWithText<std::overflow_error> ([] { parseAbc ("C/9223372036854775807"); }, "Rational arithmetic overflow.");
    // Here the digits themselves do not fit, so reading the number fails before any arithmetic,
    // with a message of its own.
    expectThrowWithText<std::out_of_range> ([] { parseAbc ("C99999999999999999999"); }, "ABC note length out of range.");
}

} // namespace
