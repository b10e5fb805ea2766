// What a page must say about the score beyond single notes: dotted and tuplet values, wide chords under
// one beam, tuplet numbers, ties over bar lines and system breaks, grace notes, articulation sides,
// which voices count, and dynamics under lyrics.
#include "vl/engraving/GlyphTables.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using vl::core::Chord;
using vl::core::ClefType;
using vl::core::NotationElement;
using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
// stemLines and linesAbove compare against this with ==, so it must equal the thickness the layout
// writes bit for bit; a rounded value would find no stems at all.
constexpr double stemWidth = 0.12; // stemThickness of the built-in metrics

// Recognises a stem by its exact width and by being vertical. The result keeps the page's drawing
// order, which the tests rely on when they pair stem i with chord i.
std::vector<LineItem> stemLines (const LayoutPage& page)
{
    std::vector<LineItem> found;
    for (const auto& l : page.lines)
        if (l.width == stemWidth && l.from.x == l.to.x)
            found.push_back (l);
    return found;
}

// Returns a reference into the element itself, so the element must outlive it. An element that
// holds no chord makes std::get throw std::bad_variant_access, which fails the test.
Chord& chordIn (NotationElement& element)
{
    return std::get<Chord> (element.data);
}

// The duration already includes the dots; the dot count only says how to read it. A dotted eighth
// is passed as 3/16 with one dot (1/8 + 1/16), not as 1/8.
NotationElement dotted (vl::core::ElementId id, Rational onset, Rational duration, std::uint8_t dots, const char* pitch)
{
    auto element = chordOf (id, onset, duration, { pitch });
    chordIn (element).dots = dots;
    return element;
}

// The comparisons are strict, so boxes that only share an edge do not overlap: with a from x 0 to
// 2 and b starting at 2, the test 2 < 2 fails.
bool overlaps (const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Returns the first box with this id as a reference into the page, so the page must stay alive
// while it is used. A missing id throws, because there is no box to refer to.
const HitBox& boxOf (const LayoutPage& page, vl::core::ElementId id)
{
    for (const auto& box : page.hitBoxes)
        if (box.id == id)
            return box;
    throw std::runtime_error ("no hit box");
}

// The range holds the ten SMuFL tuplet digits, so a digit's value is its code point minus 0xE880.
std::vector<GlyphItem> tupletNumbers (const LayoutPage& page)
{
    std::vector<GlyphItem> found;
    for (const auto& g : page.glyphs)
        if (g.codePoint >= 0xE880 && g.codePoint <= 0xE889)
            found.push_back (g);
    return found;
}

/** Lines wholly above the staff that are not stems: tuplet brackets. */
std::vector<LineItem> linesAbove (const LayoutPage& page, double staffTopY)
{
    // Both ends must lie more than 0.3 above the staff's top line. y grows downwards, so "above"
    // means a smaller y, and the margin keeps the top staff line itself out.
    std::vector<LineItem> found;
    for (const auto& l : page.lines)
        if (l.width != stemWidth && l.from.y < staffTopY - 0.3 && l.to.y < staffTopY - 0.3)
            found.push_back (l);
    return found;
}
} // namespace

// Flags and beams depend on the written value, so the layout has to take the dots out of a
// duration before it looks the value up. Each case is laid out once as a single note, which shows
// the flag, and once as a pair, which shows the beams.
TEST (NotationDetail, FlagsAndBeamsFollowTheValueWithoutItsDots)
{
    struct Case
    {
        Rational duration;
        std::uint8_t dots;
        std::uint32_t flag;      // of the value alone; 0: none
        std::size_t beamsOfPair; // two of them in one beat
    };
    // One dot divides by 3/2 and two dots by 7/4: 3/16 and 7/32 both come back to 1/8, and 3/32 to
    // 1/16. 3/8 comes back to 1/4, which has neither flag nor beam. The last two are triplet
    // values without dots: 1/12 is 2/3 of an eighth, 1/24 is 2/3 of a sixteenth.
    const Case cases[] = {
        { Rational (3, 16), 1, 0xE240, 1 }, { Rational (3, 32), 1, 0xE242, 2 }, { Rational (7, 32), 2, 0xE240, 1 },
        { Rational (3, 8), 1, 0, 0 },       { Rational (1, 12), 0, 0xE240, 1 }, { Rational (1, 24), 0, 0xE242, 2 },
    };
    // Up and down flags of the eighth, sixteenth and thirty-second. Collecting all six means that
    // a flag of the wrong value or direction shows up in the comparison instead of passing unseen.
    const std::uint32_t flags[] = { 0xE240, 0xE241, 0xE242, 0xE243, 0xE244, 0xE245 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.duration.toString());
        auto alone = oneStaffScore (1);
        addTo (alone, 0, dotted (1, Rational (0), c.duration, c.dots, "G4"));
        const auto one = layOut (alone);
        std::vector<std::uint32_t> drawn;
        for (const auto& g : one.pages[0].glyphs)
            if (std::find (std::begin (flags), std::end (flags), g.codePoint) != std::end (flags))
                drawn.push_back (g.codePoint);
        EXPECT_EQ (drawn, c.flag == 0 ? std::vector<std::uint32_t> {} : std::vector<std::uint32_t> { c.flag });
        EXPECT_EQ (glyphsOf (one.pages[0], smufl::augmentationDot).size(), c.dots);

        auto pair = oneStaffScore (1);
        addTo (pair, 0, dotted (1, Rational (0), c.duration, c.dots, "G4"));
        // The second note starts where the first ends. For the longest beamed case that is 7/32,
        // still before 1/4, so both onsets lie in the first beat and may share a beam.
        addTo (pair, 0, dotted (2, c.duration, c.duration, c.dots, "G4"));
        EXPECT_EQ (layOut (pair).pages[0].polygons.size(), c.beamsOfPair);
    }
}

// With chords of an octave or more, the notehead nearest the beam decides how far away the beam
// must be, while the stem has to start at the farthest one. G4 and G5 are 7 steps or 3.5 spaces
// apart, so a stem of only 3.2 from the far head would stop 0.3 short of the near one.
TEST (NotationDetail, ABeamLiesBeyondEveryNoteheadOfItsChordsAndMeetsEachStem)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<const char*>> chords; // two beamed eighths
    };
    const Case cases[] = {
        { "octaves", { { "G4", "G5" }, { "A4", "A5" } } },
        { "two octaves", { { "C4", "C6" }, { "D4", "D6" } } },
        { "octaves low", { { "E3", "E4" }, { "F3", "F4" } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        for (std::size_t i = 0; i < c.chords.size(); ++i)
        {
            // The chord is created without pitches because chordOf takes a literal list, while the
            // case holds its pitches in a vector; they are appended one at a time below.
            auto element = chordOf (i + 1, Rational (std::int64_t (i), 8), Rational (1, 8), {});
            for (const auto* p : c.chords[i])
                chordIn (element).notes.push_back ({ 0, vl::core::Pitch::parse (p) });
            addTo (score, 0, element);
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        ASSERT_EQ (page.polygons.size(), 1u);
        // Corners 0 and 1 are the left and right ends of the beam's outer edge, so beam[i] is
        // where stem i must end.
        const auto& beam = page.polygons[0].points;
        const auto stems = stemLines (page);
        ASSERT_EQ (stems.size(), 2u);
        // A stem runs from its notehead to its tip, so a smaller y at the tip means up. The first
        // stem speaks for both, since a beamed group has one direction.
        const bool up = stems[0].to.y < stems[0].from.y;
        const auto heads = glyphsOf (page, noteheadBlack);
        for (std::size_t i = 0; i < 2; ++i)
        {
            SCOPED_TRACE (i);
            const auto& stem = stems[i];
            EXPECT_NEAR (stem.from.x, beam[i].x, 1e-9); // the stem meets the beam's outer edge
            EXPECT_NEAR (stem.to.y, beam[i].y, 1e-9);
            // Each chord has two notes, so heads 0 and 1 belong to the first chord and heads 2 and
            // 3 to the second.
            for (std::size_t h = 2 * i; h < 2 * i + 2; ++h)
            {
                const double gap = up ? heads[h].position.y - stem.to.y : stem.to.y - heads[h].position.y;
                EXPECT_GE (gap, 3.2 - 1e-9) << "notehead " << h << " is not clear of the beam";
            }
            // The stem starts at the notehead farthest from the beam.
            const double far = up ? std::max (heads[2 * i].position.y, heads[2 * i + 1].position.y)
                                  : std::min (heads[2 * i].position.y, heads[2 * i + 1].position.y);
            EXPECT_NEAR (stem.from.y, far, 1e-9);
        }
    }
}

// A number appears only when consecutive tuplet notes add up to a complete group. Three twelfths
// fill 1/4 and three sixths fill 1/2; two twelfths followed by a plain quarter never complete, so
// they get no number.
TEST (NotationDetail, CompleteTupletGroupsShowTheirNumber)
{
    struct Case
    {
        const char* name;
        std::vector<Rational> durations; // from onset 0, on G4 (stems up)
        std::size_t numbers;
        // True if a bracket is expected anywhere on the page. A beam already holds its group
        // together, so only the unbeamed quarters need one; in the case with two groups it belongs
        // to the second.
        bool bracket;
    };
    const Case cases[] = {
        { "beamed triplet eighths", { Rational (1, 12), Rational (1, 12), Rational (1, 12) }, 1, false },
        { "triplet quarters", { Rational (1, 6), Rational (1, 6), Rational (1, 6) }, 1, true },
        { "a group that never completes", { Rational (1, 12), Rational (1, 12), Rational (1, 4) }, 0, false },
        { "two triplet groups", { Rational (1, 12), Rational (1, 12), Rational (1, 12), Rational (1, 6), Rational (1, 6), Rational (1, 6) }, 2, true },
        { "plain eighths", { Rational (1, 8), Rational (1, 8) }, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (1);
        Rational onset (0);
        vl::core::ElementId id = 1;
        for (const auto& d : c.durations)
        {
            addTo (score, 0, chordOf (id++, onset, d, { "G4" }));
            // Each note starts where the last one ended. Rational keeps this exact, so three
            // twelfths reach 1/4 without rounding.
            onset = onset + d;
        }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = page.systems[0].y;
        const auto numbers = tupletNumbers (page);
        ASSERT_EQ (numbers.size(), c.numbers);
        EXPECT_EQ (! linesAbove (page, Y).empty(), c.bracket);
        if (numbers.empty())
            continue;
        // The SMuFL digit 3: every case that gets this far starts with a triplet.
        EXPECT_EQ (numbers[0].codePoint, 0xE883u);
        const auto heads = glyphsOf (page, noteheadBlack);
        // Centred over the first group, above its stems (the stem side).
        const double centre = (heads[0].position.x + heads[2].position.x + 1.18) * 0.5;
        // The 0.45 moves from the digit's left edge to about its middle. The wide tolerance
        // accepts a centre taken from either the heads or the stems.
        EXPECT_NEAR (numbers[0].position.x + 0.45, centre, 0.5);
        double highest = 1e9;
        const auto stems = stemLines (page);
        // The first three stems belong to the first group. at() throws if fewer were drawn, and
        // the smallest y of both ends is the highest point, whichever way a stem runs.
        for (std::size_t i = 0; i < 3; ++i)
            highest = std::min (highest, std::min (stems.at (i).from.y, stems.at (i).to.y));
        EXPECT_LT (numbers[0].position.y, highest);
    }
}

// Three parts: a tie over a bar line is one curve, a tie whose next chord does not match is not
// drawn, and a tie over a system break becomes two separate curves.
TEST (NotationDetail, ATieCrossesTheBarLineAndASystemBreakInTwoHalves)
{
    // Across a bar line inside one system.
    {
        auto score = oneStaffScore (2);
        // Onsets count from the start of the measure, so a quarter at 3/4 is the last one of a 4/4
        // bar.
        auto last = chordOf (1, Rational (3, 4), Rational (1, 4), { "G4" });
        chordIn (last).notes[0].tiedStart = true;
        auto first = chordOf (2, Rational (0), Rational (1, 4), { "G4" });
        chordIn (first).notes[0].tiedStop = true;
        addTo (score, 0, last);
        addTo (score, 1, first);
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        ASSERT_EQ (page.curves.size(), 1u);
        const auto& tie = page.curves[0];
        const double barline = page.systems[0].measures[1].x;
        // A hit box begins 0.35 left of its notehead. Adding that back gives the head's left edge,
        // 1.18 more its right edge, and the tie keeps a gap of 0.1 from it.
        EXPECT_NEAR (tie.p0.x, boxOf (page, 1).bounds.x + 0.35 + 1.18 + 0.1, 1e-9);
        EXPECT_NEAR (tie.p3.x, boxOf (page, 2).bounds.x + 0.35 - 0.1, 1e-9);
        EXPECT_LT (tie.p0.x, barline);
        EXPECT_GT (tie.p3.x, barline);
    }
    // A tie reaches only the voice's next chord, and only its note of the same pitch: a rest or another pitch ends it.
    {
        struct Case
        {
            const char* name;
            bool restFirst;
            const char* nextPitch;
            std::size_t curves;
        };
        // Every case also has a G4 at 1/2. A search that went past the next chord would find it
        // and draw a curve, so the zeros show that the search stops.
        const Case cases[] = { { "same pitch next", false, "G4", 1 }, { "a rest between", true, "G4", 0 }, { "another pitch", false, "A4", 0 } };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto score = oneStaffScore (2);
            auto last = chordOf (1, Rational (3, 4), Rational (1, 4), { "G4" });
            chordIn (last).notes[0].tiedStart = true;
            addTo (score, 0, last);
            // Without the rest the second measure has nothing before 1/4, and the chord there
            // still counts as the voice's next one.
            if (c.restFirst)
                addTo (score, 1, restOf (2, Rational (0), Rational (1, 4)));
            addTo (score, 1, chordOf (3, Rational (1, 4), Rational (1, 4), { c.nextPitch }));
            addTo (score, 1, chordOf (4, Rational (1, 2), Rational (1, 4), { "G4" }));
            EXPECT_EQ (layOut (score).pages[0].curves.size(), c.curves);
        }
    }
    // Across a system break: the last note of the first system to the first note of the second.
    {
        // The score is laid out once only to learn which measure ends the first system. The ties
        // are then added to a copy, which relies on them not moving the break.
        auto probe = oneStaffScore (12);
        fillWithQuarters (probe);
        const auto plan = layOut (probe);
        ASSERT_GE (plan.pages[0].systems.size(), 2u);
        const auto& firstSystem = plan.pages[0].systems[0];
        const auto& secondSystem = plan.pages[0].systems[1];
        const auto breakAt = firstSystem.measures.back().measureIndex;

        auto score = probe;
        for (auto& e : score.measureAt (0, 0, breakAt).voice (0).elements)
            if (e.onset == Rational (3, 4))
                chordIn (e).notes[0].tiedStart = true;
        // The id of the receiving note is kept so that its hit box can be found after the second
        // layout.
        vl::core::ElementId stopId = 0;
        for (auto& e : score.measureAt (0, 0, breakAt + 1).voice (0).elements)
            if (e.onset == Rational (0))
            {
                chordIn (e).notes[0].tiedStop = true;
                stopId = e.id;
            }
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        ASSERT_EQ (page.curves.size(), 2u);
        // The second half is drawn with its system, the first one once the tie is known to end.
        const bool firstIsOut = page.curves[0].p0.y < page.curves[1].p0.y;
        const auto& out = page.curves[firstIsOut ? 0 : 1];
        const auto& in = page.curves[firstIsOut ? 1 : 0];
        // The outgoing half ends at the system's right edge, at the height where it began, because
        // there is no second notehead to aim at.
        EXPECT_NEAR (out.p3.x, firstSystem.x + firstSystem.width, 1e-9);
        EXPECT_NEAR (out.p3.y, out.p0.y, 1e-9);
        const double noteX = boxOf (page, stopId).bounds.x + 0.35;
        EXPECT_NEAR (in.p3.x, noteX - 0.1, 1e-9);
        EXPECT_LT (in.p0.x, in.p3.x);
        // The incoming half starts inside the second system, not at its edge, and ends 0.1 before
        // the notehead like an ordinary tie.
        EXPECT_GT (in.p0.x, secondSystem.x);
        EXPECT_NEAR (in.p0.y, in.p3.y, 1e-9);
        EXPECT_GT (in.p0.y, secondSystem.y); // on the second system's staff
        EXPECT_LT (out.p0.y, secondSystem.y);
    }
}

// A chord of duration zero is a grace note. It shares its onset with the main note, so the layout
// has to make room for it in front instead of drawing both at one x.
TEST (NotationDetail, AGraceNoteSitsSmallBeforeItsMainNote)
{
    auto score = oneStaffScore (1);
    addTo (score, 0, chordOf (1, Rational (0), Rational (0), { "D5" })); // grace: no time
    addTo (score, 0, chordOf (2, Rational (0), Rational (1, 4), { "G4" }));
    addTo (score, 0, chordOf (3, Rational (1, 4), Rational (1, 4), { "G4" }));
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];

    const auto heads = glyphsOf (page, noteheadBlack);
    ASSERT_EQ (heads.size(), 3u);
    const auto& grace = heads[0];
    const auto& main = heads[1];
    // Two thirds of the normal size 4.0 is about 2.67; the tolerance leaves room for a slightly
    // different scale.
    EXPECT_NEAR (grace.size, 4.0 * 2.0 / 3.0, 0.2);
    EXPECT_DOUBLE_EQ (main.size, 4.0);
    // The notehead's width shrinks with its size: at 2.67 it is about 0.79 instead of 1.18, and
    // that right edge must still be left of the main note.
    EXPECT_LT (grace.position.x + 1.18 * grace.size / 4.0, main.position.x);
    EXPECT_FALSE (overlaps (boxOf (page, 1).bounds, boxOf (page, 2).bounds));
    EXPECT_LT (boxOf (page, 1).bounds.x, boxOf (page, 2).bounds.x);

    // Its stem is up and carries one small flag; the main notes keep their plain quarter stems.
    const auto stems = stemLines (page);
    // The main notes' stems stand at or right of their own heads, so a stem left of the first main
    // head can only be the grace note's.
    std::vector<LineItem> graceStems;
    for (const auto& s : stems)
        if (s.from.x < main.position.x)
            graceStems.push_back (s);
    ASSERT_EQ (graceStems.size(), 1u);
    EXPECT_LT (graceStems[0].to.y, graceStems[0].from.y);
    const auto flags = glyphsOf (page, 0xE240);
    ASSERT_EQ (flags.size(), 1u);
    EXPECT_LT (flags[0].size, 4.0);
    EXPECT_TRUE (glyphsOf (page, 0xE241).empty());

    // The grace note takes no time: the quarter after the main note is where it would be without it.
    auto plain = oneStaffScore (1);
    addTo (plain, 0, chordOf (2, Rational (0), Rational (1, 4), { "G4" }));
    addTo (plain, 0, chordOf (3, Rational (1, 4), Rational (1, 4), { "G4" }));
    const auto plainHeads = glyphsOf (layOut (plain).pages[0], noteheadBlack);
    // Compares the distance between the two main notes, not their positions, because the grace
    // note may push both to the right.
    EXPECT_NEAR (heads[2].position.x - heads[1].position.x, plainHeads[1].position.x - plainHeads[0].position.x, 0.8);
}

// The side of an articulation can only be chosen after beaming has fixed the stem. D4 is step -5
// and C5 step 1, so the middle of the group is -2 and both stems go up, although C5 by itself
// would stem down.
TEST (NotationDetail, ArticulationsSitOppositeTheFinalStem)
{
    // Alone C5 would stem down and take its accent above; beamed with D4 the group stems up.
    auto score = oneStaffScore (1);
    addTo (score, 0, chordOf (1, Rational (0), Rational (1, 8), { "D4" }));
    auto accented = chordOf (2, Rational (1, 8), Rational (1, 8), { "C5" });
    chordIn (accented).articulations = { vl::core::ArticulationType::Accent };
    addTo (score, 0, accented);
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const auto stems = stemLines (page);
    ASSERT_EQ (stems.size(), 2u);
    ASSERT_LT (stems[1].to.y, stems[1].from.y); // up
    // 0xE4A0 is the accent drawn above a note and 0xE4A1 the one drawn below; picking the wrong
    // side would also pick the wrong glyph.
    EXPECT_TRUE (glyphsOf (page, 0xE4A0).empty());
    const auto below = glyphsOf (page, 0xE4A1);
    ASSERT_EQ (below.size(), 1u);
    const auto heads = glyphsOf (page, noteheadBlack);
    EXPECT_NEAR (below[0].position.y, heads[1].position.y + 1.1, 1e-9);
}

TEST (NotationDetail, OnlyVoicesThatHoldNotesCount)
{
    // A staff whose notes are all in its second voice: stems go by pitch.
    auto score = oneStaffScore (1);
    addTo (score, 0, chordOf (1, Rational (0), Rational (1, 4), { "A4" }), 1);  // by pitch up
    addTo (score, 0, chordOf (2, Rational (1, 4), Rational (1, 4), { "D5" }), 1); // by pitch down
    // Makes sure that voice 0 exists but is empty; without it the test would only look at a staff
    // with a single voice.
    ASSERT_EQ (score.measureAt (0, 0, 0).voices.size(), 2u);
    const auto layout = layOut (score);
    const auto stems = stemLines (layout.pages[0]);
    ASSERT_EQ (stems.size(), 2u);
    // This is the telling check: if the empty voice counted, voice 1 would be the lower of two and
    // A4 would stem down.
    EXPECT_LT (stems[0].to.y, stems[0].from.y);
    EXPECT_GT (stems[1].to.y, stems[1].from.y);
}

// A dynamic normally sits 6.2 below the staff's top, almost level with the first lyric line at
// 6.4, so it has to move down once there are lyrics, and further for each verse.
TEST (NotationDetail, DynamicsGoBelowTheLowestLyricLine)
{
    for (const int verses : { 1, 2 })
    {
        SCOPED_TRACE (verses);
        auto score = oneStaffScore (1);
        auto sung = chordOf (1, Rational (0), Rational (1, 2), { "G4" });
        for (int v = 1; v <= verses; ++v)
            chordIn (sung).lyrics.push_back ({ static_cast<std::uint8_t> (v), "sing", false });
        // The dynamic comes before the chord at the same onset, so its place cannot depend on the
        // lyrics having been met first.
        addTo (score, 0, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::p } });
        addTo (score, 0, sung);
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const auto& dynamic = boxOf (page, 2).bounds;
        const auto glyph = glyphsOf (page, 0xE520).at (0);
        EXPECT_GE (dynamic.y + dynamic.height, glyph.position.y); // the box keeps the glyph
        for (const auto& t : page.texts)
        {
            if (t.text != "sing")
                continue;
            // The lyric's line: from its cap height to its descenders.
            const Rect lyric { t.position.x, t.position.y - t.size * 0.8, double (t.text.size()) * t.size * 0.6, t.size * 1.05 };
            // The lyric's box is an estimate of 0.6 of the text size per letter: at size 1.75,
            // "sing" is 4 * 1.75 * 0.6 = 4.2 wide.
            EXPECT_FALSE (overlaps (lyric, dynamic)) << "lyric at " << t.position.y << ", dynamic box from " << dynamic.y;
            EXPECT_GT (glyph.position.y, t.position.y);
        }
    }
    // Without lyrics the dynamic keeps its place.
    auto plain = oneStaffScore (1);
    addTo (plain, 0, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::p } });
    const auto layout = layOut (plain);
    EXPECT_DOUBLE_EQ (glyphsOf (layout.pages[0], 0xE520).at (0).position.y, layout.pages[0].systems[0].y + 6.2);
}

TEST (NotationDetail, ExtremeDurationsWithDotsAndTupletRunsLayOutWithoutOverflow)
{
    // Values a file can hold: long runs of odd denominators near the integer limit, and dots beyond any written count.
    auto score = oneStaffScore (1);
    // Adding 1/INT64_MAX and 1/(INT64_MAX - 2) exactly would need a denominator near 2^126, far
    // beyond 64 bits, so summing such a run to look for a tuplet group must not be done with plain
    // integer arithmetic.
    const Rational durations[] = { Rational (1, INT64_MAX), Rational (1, INT64_MAX - 2), Rational (INT64_MAX - 1, INT64_MAX),
                                   Rational (3, 16), Rational (1, 3), Rational (1, INT64_MAX) };
    vl::core::ElementId id = 1;
    Rational onset (0);
    for (const auto& d : durations)
    {
        // 255 is the largest count the 8-bit field can hold; shifting an integer by that many bits
        // would be undefined.
        addTo (score, 0, dotted (id++, onset, d, 255, "G4"));
        // The onset comes from the id, not from adding durations, so the test does not overflow
        // itself. The notes start at 0, 2/64, 3/64 and so on up to 6/64.
        onset = Rational (std::int64_t (id), 64);
    }
    ScoreLayout layout;
    EXPECT_NO_THROW (layout = layOut (score));
    ASSERT_EQ (layout.pages.size(), 1u);
    // One box for each element shows that none was dropped; the loop below then catches NaN and
    // infinite positions, which would not throw.
    EXPECT_EQ (layout.pages[0].hitBoxes.size(), std::size (durations));
    for (const auto& g : layout.pages[0].glyphs)
        EXPECT_TRUE (std::isfinite (g.position.x) && std::isfinite (g.position.y));
}
