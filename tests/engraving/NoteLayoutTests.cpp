/*
 * Checks where the engraving code puts noteheads, stems, flags, beams, accidentals, dots, lyrics
 * and curves. Some tests call the geometry functions directly with hand-made numbers; others build
 * a small score with the fixtures, lay it out and pick glyphs, lines, polygons, curves or hit
 * boxes off the first page. In both, y grows downwards while staff steps count upwards from the
 * middle line, two steps to a staff space. Page tests measure from the top of the first system and
 * from notehead or hit box positions, so they don't depend on page margins. Many index heads,
 * stems and hit boxes by position, so they also rely on the order in which the layout emits them.
 */
#include "vl/engraving/Accidentals.h"
#include "vl/engraving/BeamLayout.h"
#include "vl/engraving/Curves.h"
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/NotePositions.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using vl::core::ClefType;
using vl::core::Pitch;
using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
constexpr double nw = 1.18; // noteheadBlack advance of the built-in metrics

double staffTop (const LayoutPage& page)
{
    return page.systems.at (0).y;
}

// The middle line lies 2 spaces below the top line, and one step is half a space. Step -6 gives Y
// + 2 + 3 = Y + 5, the first ledger line below the staff; step 6 gives Y - 1, the first above.
double noteY (double Y, int step)
{
    return Y + 2.0 - step * 0.5;
}

// Lines on the page carry no kind, so they are told apart by exact width and by being horizontal.
// The comparison has no tolerance: the layout must use the default thickness unscaled.
std::vector<LineItem> ledgerLines (const LayoutPage& page)
{
    std::vector<LineItem> found;
    for (const auto& l : page.lines)
        if (l.width == EngravingDefaults {}.legerLineThickness && l.from.y == l.to.y)
            found.push_back (l);
    return found;
}

// Only the width is compared, not the direction, so the counts in the tests hold only while no
// other kind of line is drawn with the stem thickness.
std::vector<LineItem> stems (const LayoutPage& page)
{
    std::vector<LineItem> found;
    for (const auto& l : page.lines)
        if (l.width == EngravingDefaults {}.stemThickness)
            found.push_back (l);
    return found;
}

void expectNearAll (const std::vector<double>& actual, const std::vector<double>& expected)
{
    // The fatal check leaves this helper before the loop could index past the shorter vector; the
    // calling test carries on after it.
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-12) << "at " << i;
}

// Absolute, because a stem runs from the note to its tip and the sign of the difference depends on
// its direction.
double length (const LineItem& l)
{
    return std::abs (l.to.y - l.from.y);
}
} // namespace

TEST (NotePositions, StaffStepFollowsTheClefsMiddleLine)
{
    struct Case
    {
        const char* pitch;
        vl::core::Clef clef;
        int step;
    };
    // Cb4 shares step -6 with C4, since the step comes from letter and octave and not from the
    // alteration. The clef with octave change -1 moves the middle line from B4 down to B3.
    // Percussion places notes as treble does.
    const Case cases[] = {
        { "B4", { ClefType::Treble, 0 }, 0 },   { "C4", { ClefType::Treble, 0 }, -6 },
        { "Cb4", { ClefType::Treble, 0 }, -6 }, { "D3", { ClefType::Bass, 0 }, 0 },
        { "C4", { ClefType::Alto, 0 }, 0 },     { "A3", { ClefType::Tenor, 0 }, 0 },
        { "B4", { ClefType::Percussion, 0 }, 0 }, { "B3", { ClefType::Treble, -1 }, 0 },
        { "A5", { ClefType::Treble, 0 }, 6 },   { "E2", { ClefType::Bass, 0 }, -6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (staffStepOfPitch (Pitch::parse (c.pitch), c.clef), c.step) << c.pitch;
}

TEST (NotePositions, StemDirectionSecondsAndLedgerLines)
{
    // With the last argument true the voice decides alone: voice 0 goes up even for high notes and
    // voice 1 down even for low ones. With false the pitches decide: a middle below 0 stems up,
    // while 0 or above stems down, so { -3, 4 } with its middle at 0.5 goes down. A chord without
    // notes falls back to up.
    EXPECT_TRUE (chooseStemUp ({ 5, 6 }, 0, true));
    EXPECT_FALSE (chooseStemUp ({ -5, -6 }, 1, true));
    EXPECT_TRUE (chooseStemUp ({}, 0, false));
    EXPECT_TRUE (chooseStemUp ({ -1, 0 }, 0, false));  // middle at -0.5
    EXPECT_FALSE (chooseStemUp ({ 0 }, 0, false));
    EXPECT_FALSE (chooseStemUp ({ -3, 4 }, 0, false));

    // C5-D5: the upper note moves right with the stem up, the lower left with the stem down.
    EXPECT_EQ (displaceSecondNoteheads ({ 1, 2 }, true, nw), (std::vector<double> { 0, nw }));
    EXPECT_EQ (displaceSecondNoteheads ({ 1, 2 }, false, nw), (std::vector<double> { -nw, 0 }));
    // In a cluster the displaced heads alternate: the 2 moves away from the 1, which leaves the 3
    // free to return to the normal side because its neighbour is already displaced.
    EXPECT_EQ (displaceSecondNoteheads ({ 1, 2, 3 }, true, nw), (std::vector<double> { 0, nw, 0 }));
    EXPECT_EQ (displaceSecondNoteheads ({ 0, 4 }, true, nw), (std::vector<double> { 0, 0 }));

    // The results are distances in spaces from the top staff line, not steps, and run outwards
    // from the staff. Step -9 lies at 2 + 4.5 = 6.5, so it needs the lines at 5 and 6 but none
    // through the note itself.
    EXPECT_EQ (ledgerLineSteps (-6), (std::vector<double> { 5.0 }));
    EXPECT_EQ (ledgerLineSteps (-9), (std::vector<double> { 5.0, 6.0 }));
    EXPECT_EQ (ledgerLineSteps (7), (std::vector<double> { -1.0 }));
    // Steps 5 and -5 sit in the spaces that touch the outer staff lines, so the first ledger line
    // is needed only from 6 and -6 on.
    EXPECT_TRUE (ledgerLineSteps (5).empty() && ledgerLineSteps (-5).empty());
}

TEST (NotePositions, AccidentalsStackIntoColumnsFromTheTopNote)
{
    // Thirds apart: three columns; a sixth apart: one.
    expectNearAll (stackAccidentalColumns ({ { 0, 1 }, { 2, 1 }, { 4, -1 } }), { -3.3, -2.2, -1.1 });
    // Each column is 1.1 wide and counted leftwards from the heads. Steps 0 and 5 are far enough
    // apart for their signs to share the first one. Results keep the order of the input, not the
    // order of stacking.
    expectNearAll (stackAccidentalColumns ({ { 0, 1 }, { 5, 1 } }), { -1.1, -1.1 });
    // A natural takes a column like any other sign.
    const auto offsets = stackAccidentalColumns ({ { 0, 1 }, { 2, 0 }, { 4, 0, true } });
    // The middle note has neither an alteration nor a natural, so it takes no column and its
    // offset stays 0. The bottom sign therefore lands in the second column, at -2.2, instead of
    // the third at -3.3.
    EXPECT_DOUBLE_EQ (offsets[0], -2.2);
    EXPECT_DOUBLE_EQ (offsets[1], 0.0);
    EXPECT_DOUBLE_EQ (offsets[2], -1.1);
}

TEST (ChordLayout, ScaleInTrebleAndBassSitsOnItsStaffStepsWithLedgerLines)
{
    struct Case
    {
        ClefType clef;
        const char* pitch;
        int step;
        std::vector<double> ledgerOffsets;
    };
    // The rows at steps 6 and -6 are the first to need a ledger line. C6 at step 8 has its centre
    // at Y - 2, so it gets a line at Y - 1 and another through the head at Y - 2.
    const Case cases[] = {
        { ClefType::Treble, "C4", -6, { 5.0 } }, { ClefType::Treble, "D4", -5, {} }, { ClefType::Treble, "G4", -2, {} },
        { ClefType::Treble, "B4", 0, {} },       { ClefType::Treble, "A5", 6, { -1.0 } },
        { ClefType::Treble, "C6", 8, { -1.0, -2.0 } },
        { ClefType::Bass, "E2", -6, { 5.0 } },   { ClefType::Bass, "D3", 0, {} }, { ClefType::Bass, "C4", 6, { -1.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pitch);
        auto score = oneStaffScore (1, c.clef);
        addTo (score, 0, chordOf (1, Rational (0), Rational (1, 4), { c.pitch }));
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = staffTop (page);
        const auto heads = glyphsOf (page, noteheadBlack);
        ASSERT_EQ (heads.size(), 1u);
        EXPECT_DOUBLE_EQ (heads[0].position.y, noteY (Y, c.step));
        const auto ledgers = ledgerLines (page);
        ASSERT_EQ (ledgers.size(), c.ledgerOffsets.size());
        for (std::size_t i = 0; i < ledgers.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (ledgers[i].from.y, Y + c.ledgerOffsets[i]);
            // A ledger line sticks out 0.4 on both sides of the head, which makes it 1.18 + 0.8 =
            // 1.98 long.
            EXPECT_DOUBLE_EQ (ledgers[i].from.x, heads[0].position.x - 0.4);
            EXPECT_DOUBLE_EQ (ledgers[i].to.x, heads[0].position.x + nw + 0.4);
        }
    }
}

TEST (ChordLayout, AccidentalGlyphsAndNaturalsWhereKeyOrMeasureWouldAlterTheNote)
{
    struct Case
    {
        const char* name;
        int fifths;
        std::vector<std::vector<const char*>> chords; // one quarter each, from beat 1
        std::vector<std::uint32_t> signs;             // every accidental glyph, in drawing order
    };
    // Sharps and flats are drawn even when the key already supplies them, as with F#4 in G major.
    // A natural is drawn only where the key or an earlier note in the measure would alter the
    // pitch, and just once: of two F4 after an F#4, the second has no sign. The octave counts too,
    // so F5 stays plain after F#4.
    const Case cases[] = {
        { "F natural in G major", 1, { { "F4" } }, { smufl::natural } },
        { "F sharp in G major keeps its sharp", 1, { { "F#4" } }, { smufl::sharp } },
        { "plain notes in C major", 0, { { "F4" }, { "B4" } }, {} },
        { "sharp then natural then plain", 0, { { "F#4" }, { "F4" }, { "F4" } }, { smufl::sharp, smufl::natural } },
        { "another octave is not altered", 0, { { "F#4" }, { "F5" } }, { smufl::sharp } },
        { "B and E natural in B flat major", -2, { { "B4" }, { "E5" }, { "A4" } }, { smufl::natural, smufl::natural } },
        { "every alteration", 0, { { "Bbb4" }, { "Bb4" }, { "B#4" }, { "B##4" } },
          { smufl::doubleFlat, smufl::flat, smufl::sharp, smufl::doubleSharp } },
        { "natural inside a chord", 1, { { "D4", "F4", "A4" } }, { smufl::natural } },
    };
    const std::vector<std::uint32_t> signGlyphs { smufl::doubleFlat, smufl::flat, smufl::natural, smufl::sharp, smufl::doubleSharp };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (2, ClefType::Treble, c.fifths);
        for (std::size_t i = 0; i < c.chords.size(); ++i)
        {
            // The chord is built without notes and filled afterwards, because the number of
            // pitches varies by row. Quarter i starts at i/4, so the row with four chords reaches
            // onset 3/4.
            auto element = chordOf (i + 1, Rational (std::int64_t (i), 4), Rational (1, 4), {});
            for (const auto* p : c.chords[i])
                std::get<vl::core::Chord> (element.data).notes.push_back ({ 0, Pitch::parse (p) });
            addTo (score, 1, element);
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        std::vector<std::uint32_t> drawn;
        // A key signature is drawn with the same sharp and flat glyphs. The chords stand in the
        // second measure so that everything left of its start can be dropped by position.
        for (const auto& g : page.glyphs)
            if (std::find (signGlyphs.begin(), signGlyphs.end(), g.codePoint) != signGlyphs.end()
                && g.position.x > page.systems[0].measures[1].x)
                drawn.push_back (g.codePoint);
        EXPECT_EQ (drawn, c.signs);
    }
}

TEST (ChordLayout, NaturalsFollowTheKeyInEffectAndAccidentalsAcrossVoices)
{
    // One sharp, so the key alters F alone. The natural on the later C5 can therefore come only
    // from the C#5 before it.
    auto score = oneStaffScore (3, ClefType::Treble, 1);
    addTo (score, 1, chordOf (1, Rational (0), Rational (1, 4), { "F4" }));   // key from measure 1: natural
    addTo (score, 2, chordOf (2, Rational (0), Rational (1, 2), { "C#5" }), 0);
    addTo (score, 2, chordOf (3, Rational (1, 4), Rational (1, 4), { "C5" }), 1); // voice 1, after the C sharp
    addTo (score, 2, chordOf (4, Rational (0), Rational (1, 4), { "G4" }), 1);

    // The second argument is the key in effect, which the measure is not asked for here. Measure
    // indices start at 0, so this is the measure that holds the F4.
    const MeasureNaturals first (score.measureAt (0, 0, 1), 1);
    EXPECT_TRUE (first.at (0));
    // Notes are numbered through voice 0 first and then voice 1, where G4 precedes C5 because it
    // starts earlier, although it was added later. Whether C5 needs a natural is decided by time
    // across both voices: the C#5 sounds at 0 and the C5 at 1/4.
    const MeasureNaturals third (score.measureAt (0, 0, 2), 1);
    EXPECT_FALSE (third.at (0)); // C#5
    EXPECT_FALSE (third.at (1)); // G4 (voice 1 stores it first)
    EXPECT_TRUE (third.at (2));  // C5 after the C#5 of voice 0

    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const auto naturals = glyphsOf (page, smufl::natural);
    ASSERT_EQ (naturals.size(), 2u);
    // The C#5 is a half note and has another head glyph, so the first black head is the F4 that
    // the first natural belongs to.
    const auto heads = glyphsOf (page, noteheadBlack);
    // The natural stands one column left of its note, on the note's line.
    EXPECT_DOUBLE_EQ (naturals[0].position.x, heads[0].position.x - 1.1);
    EXPECT_DOUBLE_EQ (naturals[0].position.y, heads[0].position.y);
    // The second argument is the letter, counted from C = 0: F is 3 and B is 6. One sharp raises
    // F, one flat lowers B, seven sharps reach B, and three flats leave F alone.
    EXPECT_EQ (keyAlteration (1, 3), 1);
    EXPECT_EQ (keyAlteration (-1, 6), -1);
    EXPECT_EQ (keyAlteration (7, 6), 1);
    EXPECT_EQ (keyAlteration (-3, 3), 0);
}

TEST (ChordLayout, DotsArticulationsLyricsAndHitBox)
{
    auto score = oneStaffScore (1);
    auto element = chordOf (7, Rational (0), Rational (3, 8), { "G4", "B4" }); // stem up, steps -2 and 0
    auto& chord = std::get<vl::core::Chord> (element.data);
    // The dot count is taken from this field and not worked out from the duration: 3/8 would be a
    // quarter with a single dot, yet two dots per note are expected below.
    chord.dots = 2;
    chord.articulations = { vl::core::ArticulationType::Staccato, vl::core::ArticulationType::Accent };
    chord.lyrics = { { 1, "la", false }, { 2, "lo", false } };
    addTo (score, 0, element);
    auto down = chordOf (8, Rational (1, 2), Rational (1, 4), { "D5" });
    std::get<vl::core::Chord> (down.data).articulations = { vl::core::ArticulationType::Fermata };
    addTo (score, 0, down);

    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const double Y = staffTop (page);
    const auto heads = glyphsOf (page, noteheadBlack);
    ASSERT_EQ (heads.size(), 3u);
    const double ex = heads[0].position.x;

    const auto dots = glyphsOf (page, smufl::augmentationDot);
    // Two notes with two dots each. Both dots of the lower note come first, so index 2 is the
    // first dot of the B4.
    ASSERT_EQ (dots.size(), 4u);
    EXPECT_DOUBLE_EQ (dots[0].position.x, ex + nw + 0.45);
    EXPECT_DOUBLE_EQ (dots[1].position.x, ex + nw + 0.95);
    EXPECT_DOUBLE_EQ (dots[0].position.y, noteY (Y, -2) - 0.5); // a note on a line: dot in the space above
    EXPECT_DOUBLE_EQ (dots[2].position.y, noteY (Y, 0) - 0.5);

    // The stem goes up, so the articulations go on the head side, below the lowest note. They
    // follow the order of the vector: staccato at 1.1, then the accent 0.9 further out.
    const double bottom = noteY (Y, -2);
    EXPECT_EQ (glyphsOf (page, 0xE4A3).at (0).position, (Point { ex + nw * 0.3, bottom + 1.1 }));
    EXPECT_EQ (glyphsOf (page, 0xE4A1).at (0).position, (Point { ex + nw * 0.3, bottom + 2.0 }));
    // A fermata goes over the staff, centred over its head (Bravura's fermata is 2.42 wide).
    const auto fermata = glyphsOf (page, 0xE4C0).at (0).position;
    EXPECT_NEAR (fermata.x, heads[2].position.x + (nw - 2.42) * 0.5, 1e-12);
    EXPECT_NEAR (fermata.y, Y - 0.6, 1e-12);

    // The page can hold other texts, so the syllables are found by their content.
    std::vector<TextItem> lyrics;
    for (const auto& t : page.texts)
        if (t.text == "la" || t.text == "lo")
            lyrics.push_back (t);
    ASSERT_EQ (lyrics.size(), 2u);
    // Under the accent, whose glyph reaches 0.976 below its baseline: a gap of 0.5 above the lyric's cap height.
    const double line = bottom + 2.0 + 0.976 + 0.5 + 0.8 * 1.75;
    // From the lowest note this is 2.0 + 0.976 + 0.5 + 1.4 = 4.876 down. Each further verse is 2.0
    // lower, and both start at the chord's x.
    EXPECT_EQ (lyrics[0].position, (Point { ex, line }));
    EXPECT_EQ (lyrics[1].position, (Point { ex, line + 2.0 }));
    EXPECT_DOUBLE_EQ (lyrics[0].size, 1.75);

    // The box covers the heads from the top note to the bottom one, 1.0 apart here, with 1.2 added
    // above and below and 0.35 at each side. Stem, dots and lyrics don't enlarge it. Other tests
    // rely on the 0.35 to get the chord's x back from the box.
    const auto& box = page.hitBoxes.at (0);
    EXPECT_EQ (box.id, 7u);
    EXPECT_NEAR (box.bounds.x, ex - 0.35, 1e-12);
    EXPECT_NEAR (box.bounds.y, noteY (Y, 0) - 1.2, 1e-12);
    EXPECT_NEAR (box.bounds.width, nw + 0.7, 1e-12);
    EXPECT_NEAR (box.bounds.height, 1.0 + 2.4, 1e-12);
}

TEST (ChordLayout, UnbeamedStemsAndFlagsByDuration)
{
    struct Case
    {
        Rational duration;
        const char* pitch;
        bool stem;
        std::uint32_t flag; // 0: none
    };
    // G4 at step -2 stems up and D5 at step 2 stems down, so the pitch selects between the two
    // forms of a flag.
    const Case cases[] = {
        { Rational (1), "G4", false, 0 },      { Rational (1, 2), "G4", true, 0 }, { Rational (1, 4), "G4", true, 0 },
        { Rational (1, 8), "G4", true, 0xE240 }, { Rational (1, 8), "D5", true, 0xE241 },
        { Rational (1, 16), "G4", true, 0xE242 }, { Rational (1, 32), "D5", true, 0xE245 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.duration.toString() + " " + c.pitch);
        auto score = oneStaffScore (1);
        addTo (score, 0, chordOf (1, Rational (0), c.duration, { c.pitch }));
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = staffTop (page);
        const auto s = stems (page);
        ASSERT_EQ (s.size(), c.stem ? 1u : 0u);
        if (! c.stem)
            continue;
        // The chord's x comes from the hit box because half notes don't use the black notehead, so
        // looking for that glyph would fail for them.
        const auto& head = page.hitBoxes[0].bounds;
        const double ex = head.x + 0.35;
        const bool up = std::string (c.pitch) == "G4";
        const double ny = noteY (Y, up ? -2 : 2);
        // An upward stem stands at the right edge of the head and a downward one at the left edge.
        EXPECT_DOUBLE_EQ (s[0].from.x, ex + (up ? 1.18 : 0.0));
        EXPECT_DOUBLE_EQ (s[0].from.y, ny);
        // The stem starts at the centre of the head and is 3.5 long: for G4 it runs from Y + 3 up
        // to Y - 0.5, for D5 from Y + 1 down to Y + 4.5.
        EXPECT_DOUBLE_EQ (s[0].to.y, up ? ny - 3.5 : ny + 3.5);
        if (c.flag != 0)
            EXPECT_EQ (glyphsOf (page, c.flag).at (0).position, s[0].to);
        else
            EXPECT_TRUE (glyphsOf (page, 0xE240).empty() && glyphsOf (page, 0xE241).empty());
    }
}

TEST (BeamLayout, EighthsInOneBeatAreBeamedAndABeatOrQuarterBreaksTheGroup)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<Rational, Rational>> notes; // onset, duration on G4
        std::size_t beams;
        std::size_t flags;
    };
    // A group needs at least two neighbouring short notes within one quarter beat. In the third
    // row the quarter can't carry a beam, and the eighths around it also lie in different beats,
    // so both keep their flags.
    const Case cases[] = {
        { "two eighths in one beat", { { Rational (0), Rational (1, 8) }, { Rational (1, 8), Rational (1, 8) } }, 1, 0 },
        { "eighths on beats 1 and 2", { { Rational (0), Rational (1, 8) }, { Rational (1, 4), Rational (1, 8) } }, 0, 2 },
        { "quarter between eighths",
          { { Rational (0), Rational (1, 8) }, { Rational (1, 8), Rational (1, 4) }, { Rational (3, 8), Rational (1, 8) } }, 0, 2 },
        { "a rest ends the group", { { Rational (0), Rational (1, 8) } }, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        vl::core::ElementId id = 1;
        for (const auto& [onset, duration] : c.notes)
            addTo (score, 0, chordOf (id++, onset, duration, { "G4" }));
        // The single-note row stands for the rest case. A sixteenth rest at 1/8 and a sixteenth
        // note at 3/16 complete the first beat, so the rest and not the beat is what separates the
        // notes.
        if (c.notes.size() == 1)
        {
            addTo (score, 0, restOf (id++, Rational (1, 8), Rational (1, 16)));
            addTo (score, 0, chordOf (id++, Rational (3, 16), Rational (1, 16), { "G4" }));
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        EXPECT_EQ (page.polygons.size(), c.beams);
        // All notes are G4 with stems up, so only upward flags are counted. The rest case adds one
        // for the sixteenth put in above.
        EXPECT_EQ (glyphsOf (page, 0xE240).size() + glyphsOf (page, 0xE242).size(), c.flags + (c.notes.size() == 1 ? 1 : 0));
    }
}

TEST (BeamLayout, LevelBeamSitsTheMinimumStemAboveTheNotes)
{
    auto score = oneStaffScore (1);
    addTo (score, 0, chordOf (1, Rational (0), Rational (1, 8), { "G4" }));
    addTo (score, 0, chordOf (2, Rational (1, 8), Rational (1, 8), { "G4" }));
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const double ny = noteY (staffTop (page), -2);
    const auto heads = glyphsOf (page, noteheadBlack);
    const double x0 = heads[0].position.x + 1.18;
    const double x1 = heads[1].position.x + 1.18;

    ASSERT_EQ (page.polygons.size(), 1u);
    // The corners run clockwise from the top left. With stems up, the upper edge is at the stem
    // tips, 3.2 above the notes, and the thickness of 0.5 extends towards the heads. Beamed stems
    // may thus be shorter than the 3.5 of a single note.
    const std::vector<Point> expected { { x0, ny - 3.2 }, { x1, ny - 3.2 }, { x1, ny - 2.7 }, { x0, ny - 2.7 } };
    ASSERT_EQ (page.polygons[0].points.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (page.polygons[0].points[i].x, expected[i].x, 1e-12);
        EXPECT_NEAR (page.polygons[0].points[i].y, expected[i].y, 1e-12);
    }
    const auto s = stems (page);
    ASSERT_EQ (s.size(), 2u);
    for (const auto& stem : s)
        EXPECT_NEAR (length (stem), 3.2, 1e-12);
    EXPECT_TRUE (glyphsOf (page, 0xE240).empty());
}

TEST (BeamLayout, SteepIntervalIsLimitedToAQuarterSlopeAndNoStemIsShort)
{
    // The entries hold index, onset, duration, stem x, note y and staff step. The notes rise 3.5
    // over a distance of 3, a slope of about -1.17, far beyond the limit.
    std::vector<BeamEntry> entries { { 0, Rational (0), Rational (1, 8), 10.0, 25.0, -6 }, { 1, Rational (1, 8), Rational (1, 8), 13.0, 21.5, 1 } };
    const auto beam = layoutBeamGroup (entries, true, 0.5, 0.25, 3.2);
    ASSERT_EQ (beam.stems.size(), 2u);
    const double slope = (beam.stems[1].yTo - beam.stems[0].yTo) / 3.0;
    EXPECT_NEAR (slope, -0.25, 1e-12);
    for (const auto& s : beam.stems)
        EXPECT_GE (s.yFrom - s.yTo, 3.2 - 1e-12);
    // At slope -0.25 the beam rises 0.75 between the stems. The second stem sets its height: its
    // tip is at 21.5 - 3.2 = 18.3, which puts the first at 19.05 and makes that stem 5.95 long.
    EXPECT_NEAR (beam.stems[1].yFrom - beam.stems[1].yTo, 3.2, 1e-12); // the shorter stem is exactly the minimum

    const auto down = layoutBeamGroup (entries, false, 0.5, 0.25, 3.2);
    for (const auto& s : down.stems)
        EXPECT_GE (s.yTo - s.yFrom, 3.2 - 1e-12);
    // One entry can't form a beam, whatever its duration.
    EXPECT_TRUE (layoutBeamGroup ({ entries[0] }, true, 0.5, 0.25, 3.2).beams.empty());
}

TEST (BeamLayout, SixteenthsGetSecondaryBeamsAndALoneSixteenthABeamlet)
{
    // Only x and duration vary; equal onsets and note heights keep the beam level, so differences
    // in y come from the beam levels alone.
    const auto e = [] (std::uint64_t i, double x, Rational d) { return BeamEntry { i, Rational (0), d, x, 20.0, -2 }; };
    const auto sixteenths = layoutBeamGroup ({ e (0, 10, Rational (1, 16)), e (1, 12, Rational (1, 16)) }, true, 0.5, 0.25, 3.2);
    ASSERT_EQ (sixteenths.beams.size(), 2u);
    const auto& secondary = sixteenths.beams[1].points;
    // The primary beam comes first in the list. Secondary ones are stacked from it towards the
    // heads, which is downwards for upward stems, and are thinner: 0.425 against 0.5.
    EXPECT_NEAR (secondary[0].y - sixteenths.beams[0].points[0].y, 0.75, 1e-12);
    EXPECT_NEAR (secondary[3].y - secondary[0].y, 0.425, 1e-12);

    const auto dotted = layoutBeamGroup ({ e (0, 10, Rational (1, 8)), e (1, 14, Rational (1, 16)) }, true, 0.5, 0.25, 3.2);
    ASSERT_EQ (dotted.beams.size(), 2u);
    const auto& beamlet = dotted.beams[1].points;
    // A beamlet is 0.45 of the distance to its neighbour but at most 1.1 long. Here 0.45 * 4 = 1.8
    // is cut to 1.1, while in the next case 0.45 * 2 = 0.9 stays.
    EXPECT_NEAR (beamlet[0].x, 14 - 1.1, 1e-12); // points left from the last entry
    EXPECT_NEAR (beamlet[1].x, 14, 1e-12);

    const auto first = layoutBeamGroup ({ e (0, 10, Rational (1, 16)), e (1, 12, Rational (1, 8)) }, false, 0.5, 0.25, 3.2);
    const auto& right = first.beams[1].points;
    EXPECT_NEAR (right[0].x, 10, 1e-12); // points right from the first entry, 0.45 of the span
    EXPECT_NEAR (right[1].x, 10.9, 1e-12);
    // With stems down the heads are above the beam, so the inner levels go upwards and the offset
    // turns negative.
    EXPECT_NEAR (right[0].y - first.beams[0].points[0].y, -0.75, 1e-12);

    const auto thirtySeconds = layoutBeamGroup ({ e (0, 10, Rational (1, 32)), e (1, 12, Rational (1, 32)) }, true, 0.5, 0.25, 3.2);
    EXPECT_EQ (thirtySeconds.beams.size(), 3u);
}

TEST (BeamLayout, StemsOfABeamedGroupFollowTheGroupsDirectionAndMeetTheBeam)
{
    // Alone, D4 would stem up and A5 down; the group stems down.
    auto score = oneStaffScore (1);
    addTo (score, 0, chordOf (1, Rational (0), Rational (1, 8), { "D4" }));
    addTo (score, 0, chordOf (2, Rational (1, 8), Rational (1, 8), { "A5" }));
    // The steps are -5 and 6, whose middle of 0.5 lies above the middle line, so the shared
    // direction is down.
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const double Y = staffTop (page);
    const auto heads = glyphsOf (page, noteheadBlack);
    ASSERT_EQ (page.polygons.size(), 1u);
    const auto& beam = page.polygons[0].points;
    const auto s = stems (page);
    ASSERT_EQ (s.size(), 2u);

    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_DOUBLE_EQ (s[i].from.x, heads[i].position.x); // down stems on the left of the head
        // Corners 0 and 1 are the two ends of the edge at the stem tips, so corner i belongs to
        // stem i. The remaining corners lie on the side towards the heads.
        EXPECT_DOUBLE_EQ (s[i].from.x, beam[i].x);
        EXPECT_DOUBLE_EQ (s[i].to.y, beam[i].y);
        EXPECT_DOUBLE_EQ (s[i].from.y, heads[i].position.y);
        EXPECT_GE (s[i].to.y - s[i].from.y, 3.2 - 1e-12);
    }
    EXPECT_DOUBLE_EQ (heads[0].position.y, noteY (Y, -5));
}

TEST (BeamLayout, TwoVoicesStemUpAndDownWhateverThePitch)
{
    auto score = oneStaffScore (1);
    // Each pitch would take the opposite direction on its own: A5 at step 6 down and C4 at step -6
    // up. A second voice in the measure overrides that.
    addTo (score, 0, chordOf (1, Rational (0), Rational (1, 4), { "A5" }), 0);
    addTo (score, 0, chordOf (2, Rational (0), Rational (1, 8), { "C4" }), 1);
    addTo (score, 0, chordOf (3, Rational (1, 8), Rational (1, 8), { "C4" }), 1);
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const auto s = stems (page);
    // The stem of voice 0 is emitted before those of voice 1, which the indices below depend on.
    ASSERT_EQ (s.size(), 3u);
    EXPECT_LT (s[0].to.y, s[0].from.y); // voice 0 up
    EXPECT_GT (s[1].to.y, s[1].from.y); // voice 1 down
    EXPECT_GT (s[2].to.y, s[2].from.y);
}

TEST (Curves, SlurAndTieHeightsAreClamped)
{
    struct Case
    {
        double dx;
        double slurHeight;
        double tieHeight;
    };
    // The rows at 0.5 and 20 reach the least and greatest heights, with 5 in between. The row at
    // -5 expects the same heights as 5, so the height depends on the size of the distance and not
    // its sign.
    const Case cases[] = { { 0.5, 0.85, 0.55 }, { 5, 1.2, 1.1 }, { 20, 2.6, 1.4 }, { -5, 1.2, 1.1 } };
    for (const auto& c : cases)
    {
        const Point a { 10, 20 };
        const Point b { 10 + c.dx, 22 };
        const auto slur = makeSlurCurve (a, b, true, 0.22, colours::ink);
        // Each control point is offset from the y of its own end, 20 or 22, so the curve tilts
        // with its ends. Upwards means a smaller y.
        EXPECT_NEAR (slur.c1.y, 20 - c.slurHeight, 1e-12) << c.dx;
        EXPECT_NEAR (slur.c2.y, 22 - c.slurHeight, 1e-12);
        // The signed distance is used here: for -5 the first control point is at 10 - 1.25 = 8.75,
        // between the ends even when they run right to left.
        EXPECT_NEAR (slur.c1.x, 10 + 0.25 * c.dx, 1e-12);
        EXPECT_NEAR (slur.c2.x, 10 + 0.75 * c.dx, 1e-12);
        const auto tie = makeTieCurve (a, b, false, 0.22, colours::ink);
        EXPECT_NEAR (tie.c1.y, 20 + c.tieHeight, 1e-12) << c.dx;
        EXPECT_NEAR (tie.c1.x, 10 + 0.28 * c.dx, 1e-12);
        EXPECT_NEAR (tie.c2.x, 10 + 0.72 * c.dx, 1e-12);
        EXPECT_EQ (tie.p0, a);
        EXPECT_EQ (tie.p3, b);
    }
}

TEST (ChordLayout, SlursStayInsideTheMeasureAndTiesReachTheVoicesNextChord)
{
    auto score = oneStaffScore (2);
    auto c0 = chordOf (1, Rational (0), Rational (1, 4), { "C5", "G4" }); // steps 1 and -2: stem up
    auto& first = std::get<vl::core::Chord> (c0.data);
    first.notes[0].tiedStart = true;
    // This slur is never drawn, because the second chord opens another before anything closes it.
    // That leaves three curves: two ties and one slur.
    first.slurStart = true;
    auto c1 = chordOf (2, Rational (1, 4), Rational (1, 4), { "C5", "G4" });
    auto& second = std::get<vl::core::Chord> (c1.data);
    second.notes[0].tiedStop = true;
    second.slurStart = second.slurStop = true; // starts a new slur, does not close the open one
    auto c2 = chordOf (3, Rational (1, 2), Rational (1, 4), { "G4" });
    std::get<vl::core::Chord> (c2.data).slurStop = true;
    std::get<vl::core::Chord> (c2.data).notes[0].tiedStart = true; // into the next measure
    addTo (score, 0, c0);
    addTo (score, 0, c1);
    addTo (score, 0, c2);
    auto next = chordOf (4, Rational (0), Rational (1, 4), { "G4" });
    std::get<vl::core::Chord> (next.data).notes[0].tiedStop = true;
    addTo (score, 1, next);

    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    // The heads follow the chords and, within each, the order of the notes: 0 and 2 are the C5s, 1
    // and 3 the G4s below them, 4 the last note of the measure and 5 the first of the next.
    const auto heads = glyphsOf (page, noteheadBlack);
    ASSERT_EQ (page.curves.size(), 3u);
    const auto& tie = page.curves[0];
    const auto& slur = page.curves[1];
    const auto& overTheBar = page.curves[2];
    // Stem up: the tie lies below the C5 heads and bends down.
    const double cy = heads[0].position.y;
    // A tie leaves a gap of 0.1 to both heads: it starts at the right edge of the first and ends
    // before the left edge of the second, 0.55 below their centres.
    EXPECT_NEAR (tie.p0.x, page.hitBoxes[0].bounds.x + 0.35 + nw + 0.1, 1e-12);
    EXPECT_NEAR (tie.p0.y, cy + 0.55, 1e-12);
    EXPECT_NEAR (tie.p3.x, page.hitBoxes[1].bounds.x + 0.35 - 0.1, 1e-12);
    EXPECT_GT (tie.c1.y, tie.p0.y);
    EXPECT_DOUBLE_EQ (tie.width, 0.22);
    // The slur runs from the second chord to the third, below the notes.
    EXPECT_NEAR (slur.p0.x, page.hitBoxes[1].bounds.x + 0.35 + 0.5, 1e-12);
    // Slur ends are 0.5 right of the chord's x and 0.7 from the outermost note on the head side,
    // here the G4 in both chords.
    EXPECT_NEAR (slur.p3.x, page.hitBoxes[2].bounds.x + 0.35 + 0.5, 1e-12);
    EXPECT_NEAR (slur.p0.y, heads[3].position.y + 0.7, 1e-12);
    EXPECT_NEAR (slur.p3.y, heads[4].position.y + 0.7, 1e-12);
    EXPECT_GT (slur.c1.y, slur.p0.y);
    // The tie from the measure's last note ends at the first note of the next measure.
    EXPECT_NEAR (overTheBar.p0.x, page.hitBoxes[2].bounds.x + 0.35 + nw + 0.1, 1e-12);
    EXPECT_NEAR (overTheBar.p3.x, page.hitBoxes[3].bounds.x + 0.35 - 0.1, 1e-12);
    EXPECT_NEAR (overTheBar.p3.y, heads[5].position.y + 0.55, 1e-12);
}
