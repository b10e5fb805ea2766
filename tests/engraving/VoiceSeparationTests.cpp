// Voices that share a staff: their rests, their noteheads a second apart and their fermatas stay clear of
// each other, checked on the glyphs' boxes from the font's own metadata.
#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

using vl::core::ArticulationType;
using vl::core::Chord;
using vl::core::NotationElement;
using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
// The distance a lower voice is expected to move when it has to make room: one notehead's advance,
// which puts its heads beside the upper voice's.
constexpr double nw = 1.18;         // noteheadBlack advance of the built-in metrics
// Stems are picked out of the page's lines by comparing widths with ==, so this has to be the very
// value the layout uses.
constexpr double stemWidth = 0.12;  // stemThickness of the built-in metrics
// Slack taken off in overlaps(), in staff spaces.
constexpr double touching = 0.02;   // boxes that share an edge are clear

// The metadata is read on the first call and kept for the whole run, so the reference stays valid
// in every test. VL_SOURCE_DIR has to point to the source tree, since the path is built from it.
const SmuflFontMetadata& bravura()
{
    static const auto font = SmuflFontMetadata::loadFromFile (std::filesystem::path (VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.json");
    return font;
}

// Leads from the code points on a page to the names under which the font's metadata keeps its
// boxes. boxOf() throws for a code point that has no entry here, so a new test that measures
// another glyph has to add it first.
const std::map<std::uint32_t, std::string> glyphNames {
    { 0xE4E3, "restWhole" },     { 0xE4E4, "restHalf" },      { 0xE4E5, "restQuarter" },   { 0xE4E6, "rest8th" },
    { 0xE4E7, "rest16th" },      { 0xE4E8, "rest32nd" },      { 0xE0A2, "noteheadWhole" }, { 0xE0A3, "noteheadHalf" },
    { 0xE0A4, "noteheadBlack" }, { 0xE4C0, "fermataAbove" },  { 0xE4C1, "fermataBelow" },  { 0xE1E7, "augmentationDot" },
    { 0xE4A0, "articAccentAbove" }, { 0xE4A1, "articAccentBelow" },
};

// SMuFL numbers the rests from the whole to the 32nd in one run, so a range is enough. Longer and
// shorter rests fall outside it and would be missing from drawnRests().
bool isRest (const GlyphItem& g)
{
    return g.codePoint >= 0xE4E3 && g.codePoint <= 0xE4E8;
}

// Covers the whole, half and black heads, the three that these tests draw.
bool isNotehead (const GlyphItem& g)
{
    return g.codePoint >= 0xE0A2 && g.codePoint <= 0xE0A4;
}

/** The glyph's ink box on the page (y down). */
Rect boxOf (const GlyphItem& g)
{
    const auto& box = bravura().glyphBBoxes.at (glyphNames.at (g.codePoint));
    // SMuFL metadata is in staff spaces and the em is four spaces high, so size / 4 is one space
    // on the page: a glyph of size 4 gives k = 1.
    const double k = g.size / 4.0;
    // The font's y grows upwards and the page's downwards, so the box's top comes from its
    // north-east corner. With position.y = 10, k = 1 and a north-east y of 0.5, the top lies at
    // 9.5.
    return Rect { g.position.x + box.bBoxSW.x * k, g.position.y - box.bBoxNE.y * k, (box.bBoxNE.x - box.bBoxSW.x) * k,
                  (box.bBoxNE.y - box.bBoxSW.y) * k };
}

// Boxes overlap only if they share more than the slack in both directions. If a spans x from 0 to
// 1, a b that starts at 0.99 is clear of it, while one that starts at 0.9 overlaps when the
// heights do too.
bool overlaps (const Rect& a, const Rect& b)
{
    return a.x < b.x + b.width - touching && b.x < a.x + a.width - touching && a.y < b.y + b.height - touching
           && b.y < a.y + a.height - touching;
}

std::string describe (const Rect& r)
{
    return "(" + std::to_string (r.x) + ", " + std::to_string (r.y) + ", " + std::to_string (r.width) + " x " + std::to_string (r.height) + ")";
}

/** An element and the voice it goes to. */
struct Voiced
{
    // Counted from 0. The tests expect even voices on the upper side of the staff and odd ones on
    // the lower side.
    std::uint8_t voice = 0;
    NotationElement element;
};

Voiced rest (std::uint8_t voice, vl::core::ElementId id, Rational onset, Rational duration, bool wholeMeasure = false)
{
    return { voice, restOf (id, onset, duration, wholeMeasure) };
}

// Builds the chord from its pitches first, then sets what chordOf() takes no argument for: the
// dots and the articulations.
Voiced notes (std::uint8_t voice, vl::core::ElementId id, Rational onset, Rational duration, std::initializer_list<const char*> pitches,
               std::uint8_t dots = 0, std::vector<ArticulationType> marks = {})
{
    auto element = chordOf (id, onset, duration, pitches);
    // The dots do not lengthen the chord. The duration passed in must already include them, as 3/8
    // does for a quarter with one dot.
    std::get<Chord> (element.data).dots = dots;
    std::get<Chord> (element.data).articulations = std::move (marks);
    return { voice, std::move (element) };
}

// Elements go into staff 0 in the order of the list, each into its own voice. The tests match
// drawn glyphs to elements by that order, so a case should list a voice's elements by onset.
vl::core::Score measureOf (const std::vector<Voiced>& elements)
{
    auto score = oneStaffScore (1);
    for (const auto& e : elements)
        addTo (score, 0, e.element, e.voice);
    return score;
}

// Returns a reference into the page, so the layout has to outlive it. An id without a box throws,
// which fails the test at once instead of comparing against an empty rectangle.
const HitBox& hitBoxOf (const LayoutPage& page, vl::core::ElementId id)
{
    for (const auto& box : page.hitBoxes)
        if (box.id == id)
            return box;
    throw std::runtime_error ("no hit box for " + std::to_string (id));
}

/** Each rest's glyph with its element's voice and hit box; rests are drawn in element order. */
struct DrawnRest
{
    std::uint8_t voice = 0;
    GlyphItem glyph;
    Rect hitBox;
};

// Matches glyphs to elements by order alone: the rest glyphs as the page lists them, against the
// rest elements sorted by voice. Only the hit boxes are looked up by element id.
std::vector<DrawnRest> drawnRests (const LayoutPage& page, const std::vector<Voiced>& elements)
{
    std::vector<GlyphItem> glyphs;
    for (const auto& g : page.glyphs)
        if (isRest (g))
            glyphs.push_back (g);
    std::vector<DrawnRest> rests;
    // The glyph stays empty here and is filled in after the sort, when the two lists run in the
    // same order.
    for (const auto& e : elements)
        if (std::holds_alternative<vl::core::Rest> (e.element.data))
            rests.push_back ({ e.voice, {}, hitBoxOf (page, e.element.id).bounds });
    // An ASSERT would need a function that returns nothing, so a differing count is only recorded
    // here, and the loop below stops at the shorter list.
    EXPECT_EQ (glyphs.size(), rests.size());
    // Voices are laid out in index order, each in element order.
    std::stable_sort (rests.begin(), rests.end(), [] (const auto& a, const auto& b) { return a.voice < b.voice; });
    for (std::size_t i = 0; i < std::min (glyphs.size(), rests.size()); ++i)
        rests[i].glyph = glyphs[i];
    return rests;
}

// Compares each pair of rests once, and each rest with every notehead on the page, including those
// of its own voice.
void expectClear (const LayoutPage& page, const std::vector<DrawnRest>& rests)
{
    for (std::size_t i = 0; i < rests.size(); ++i)
    {
        const auto a = boxOf (rests[i].glyph);
        for (std::size_t j = i + 1; j < rests.size(); ++j)
            EXPECT_FALSE (overlaps (a, boxOf (rests[j].glyph))) << "rests " << i << " and " << j << ": " << describe (a) << " and "
                                                                << describe (boxOf (rests[j].glyph));
        for (const auto& g : page.glyphs)
            if (isNotehead (g))
            {
                EXPECT_FALSE (overlaps (a, boxOf (g))) << "rest " << i << " " << describe (a) << " on the notehead " << describe (boxOf (g));
                // The hit box may be larger than the ink, so it is tested as well: a click on a
                // notehead must not land in a rest's box.
                EXPECT_FALSE (overlaps (rests[i].hitBox, boxOf (g)))
                    << "rest " << i << "'s box " << describe (rests[i].hitBox) << " on the notehead " << describe (boxOf (g));
            }
    }
}

struct RestCase
{
    const char* name;
    std::vector<Voiced> elements;
};
} // namespace

// Lays out each case as one measure and checks two things: nothing collides, and each rest sits at
// a whole-space step on its voice's side of the staff. The second keeps a layout from passing by
// moving rests to arbitrary heights.
TEST (VoiceSeparation, RestsOfVoicesSharingAStaffClearEachOtherAndTheOtherVoicesNotes)
{
    // The cases pair rests with rests, rests with notes that reach into their usual place from
    // either side, whole-measure rests with notes, and three voices, two of which go above the
    // staff.
    const std::vector<RestCase> cases {
        { "an eighth over a sixteenth", { rest (0, 1, Rational (0), Rational (1, 8)), rest (1, 2, Rational (0), Rational (1, 16)),
                                          notes (0, 3, Rational (1, 8), Rational (1, 8), { "D5" }),
                                          notes (1, 4, Rational (1, 16), Rational (1, 16), { "G4" }) } },
        { "two quarters", { rest (0, 1, Rational (0), Rational (1, 4)), rest (1, 2, Rational (0), Rational (1, 4)),
                            notes (0, 3, Rational (1, 4), Rational (1, 4), { "E5" }) } },
        { "two thirty-seconds", { rest (0, 1, Rational (0), Rational (1, 32)), rest (1, 2, Rational (0), Rational (1, 32)) } },
        { "two halves", { rest (0, 1, Rational (0), Rational (1, 2)), rest (1, 2, Rational (0), Rational (1, 2)) } },
        { "a quarter over a middle-line note", { rest (0, 1, Rational (0), Rational (1, 4)), notes (1, 2, Rational (0), Rational (1, 4), { "B4" }) } },
        { "an eighth over a high note of the lower voice",
          { rest (0, 1, Rational (0), Rational (1, 8)), notes (1, 2, Rational (0), Rational (1, 8), { "D5" }) } },
        { "a quarter over a chord up to the top line",
          { rest (0, 1, Rational (0), Rational (1, 4)), notes (1, 2, Rational (0), Rational (1, 4), { "A4", "C5", "F5" }) } },
        { "a quarter under a low note", { notes (0, 1, Rational (0), Rational (1, 4), { "G4" }), rest (1, 2, Rational (0), Rational (1, 4)) } },
        { "a sixteenth under a ledger-line C", { notes (0, 1, Rational (0), Rational (1, 4), { "C4" }), rest (1, 2, Rational (0), Rational (1, 16)) } },
        { "a whole-measure rest under notes", { notes (0, 1, Rational (0), Rational (1, 2), { "F4" }), notes (0, 2, Rational (1, 2), Rational (1, 2), { "E4" }),
                                                rest (1, 3, Rational (0), Rational (1), true) } },
        { "a whole-measure rest over notes", { rest (0, 1, Rational (0), Rational (1), true), notes (1, 2, Rational (0), Rational (1), { "E5" }) } },
        { "three voices resting at once", { rest (0, 1, Rational (0), Rational (1, 4)), rest (1, 2, Rational (0), Rational (1, 4)),
                                            rest (2, 3, Rational (0), Rational (1, 8)), notes (2, 4, Rational (1, 8), Rational (1, 8), { "A5" }) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layOut (measureOf (c.elements));
        const auto& page = layout.pages[0];
        // The y of the staff's top line. Measured from it, the middle line is at 2 and the bottom
        // line at 4.
        const double Y = page.systems.at (0).y;
        const auto rests = drawnRests (page, c.elements);
        expectClear (page, rests);
        for (const auto& r : rests)
        {
            // By whole spaces, at least two from the middle line on the voice's stem side.
            const double y = r.glyph.position.y - Y;
            // A rest moved by a fraction of a space would lie askew to the staff lines, so its
            // offset has to be an integer within rounding error.
            EXPECT_NEAR (y, std::round (y), 1e-9);
            // Voices 0 and 2 go up: two spaces above the middle line at 2 is 0, the top line, or
            // higher. Voice 1 goes down to 4 or lower. Voices 0 and 2 share a side, and
            // expectClear() is what keeps them apart.
            if (r.voice % 2 == 0)
            {
                EXPECT_LE (y, 0.0 + 1e-9) << "voice " << int (r.voice);
            }
            else
            {
                EXPECT_GE (y, 4.0 - 1e-9) << "voice " << int (r.voice);
            }
            // The box still holds the glyph to click.
            const auto ink = boxOf (r.glyph);
            // Checked in height only: a rest that moves up or down has to take its box along.
            EXPECT_LE (r.hitBox.y, ink.y);
            EXPECT_GE (r.hitBox.y + r.hitBox.height, ink.y + ink.height);
        }
    }
}

// The counterpart of the test above: rests that have nothing to avoid must not move. That covers a
// single voice, a second voice that holds no notes or rests, and whole-measure rests that
// coincide.
TEST (VoiceSeparation, RestsOfOneVoiceAndWholeMeasureRestsAloneKeepTheirPlace)
{
    struct Case
    {
        const char* name;
        std::vector<Voiced> elements;
        // Holds one entry for each rest and none for notes or dynamics, so "one voice" has three
        // values for its four elements.
        std::vector<double> restYs; // below the staff's top line, in drawing order; NaN: moved down
    };
    // Marks a rest whose exact place is left open. NaN is unequal even to itself, so it has to be
    // found with isnan() and not by comparison.
    const double down = std::nan ("");
    const std::vector<Case> cases {
        { "one voice", { rest (0, 1, Rational (0), Rational (1, 8)), rest (0, 2, Rational (1, 8), Rational (1, 16)), rest (0, 3, Rational (1, 4), Rational (1, 4)),
                         notes (0, 4, Rational (1, 2), Rational (1, 2), { "B4" }) }, { 2.0, 2.0, 2.0 } },
        { "a second voice with only a dynamic",
          { rest (0, 1, Rational (0), Rational (1, 2)), { 1, NotationElement { 2, Rational (0), vl::core::Dynamic { vl::core::DynamicLevel::p } } } },
          { 2.0 } },
        { "a whole-measure rest in each voice", { rest (0, 1, Rational (0), Rational (1), true), rest (1, 2, Rational (0), Rational (1), true) }, { 1.0, 1.0 } },
        { "a whole-measure rest over a voice of rests",
          { rest (0, 1, Rational (0), Rational (1), true), rest (1, 2, Rational (0), Rational (1, 4)), rest (1, 3, Rational (1, 4), Rational (3, 4)) },
          { 1.0, down, down } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layOut (measureOf (c.elements));
        const auto& page = layout.pages[0];
        const double Y = page.systems.at (0).y;
        const auto rests = drawnRests (page, c.elements);
        // Ends the test on a differing count, because the loop indexes both lists with the same i.
        ASSERT_EQ (rests.size(), c.restYs.size());
        for (std::size_t i = 0; i < rests.size(); ++i)
        {
            if (std::isnan (c.restYs[i]))
            {
                // "Moved down" means at the bottom line or lower, the same bound that the lower
                // voice has to meet in the test above.
                EXPECT_GE (rests[i].glyph.position.y - Y, 4.0 - 1e-9) << "rest " << i;
                continue;
            }
            EXPECT_DOUBLE_EQ (rests[i].glyph.position.y, Y + c.restYs[i]) << "rest " << i;
            // Where one voice draws it, the box it always had.
            EXPECT_DOUBLE_EQ (rests[i].hitBox.y, Y + 0.5);
            EXPECT_DOUBLE_EQ (rests[i].hitBox.height, 3.0);
        }
        // Rests expected at the same height may lie on each other, as the two whole-measure rests
        // at 1.0 do, so they are not tested for overlap. For 1.0 followed by NaN the comparison is
        // true and the check runs.
        if (c.restYs.size() > 1 && c.restYs[0] != c.restYs[1])
            expectClear (page, rests);
    }
}

// Lays out the lower voice twice, once with the upper voice and once with a rest in its place, and
// compares the positions. The expected shift is thus measured against the layout itself and not
// against fixed coordinates.
TEST (VoiceSeparation, TheLowerVoiceMovesRightOfAnUpperVoiceASecondAway)
{
    struct Case
    {
        const char* name;
        Voiced upper;
        Voiced lower;
        // True for a second at the same onset and for a unison whose heads differ. A unison of
        // equal value shares one head, and a third or a second at another onset leaves room
        // without a shift.
        bool moves;
    };
    const std::vector<Case> cases {
        { "a second", notes (0, 1, Rational (0), Rational (1, 4), { "C5" }), notes (1, 2, Rational (0), Rational (1, 4), { "B4" }), true },
        { "a second with dots", notes (0, 1, Rational (0), Rational (3, 8), { "D5" }, 1), notes (1, 2, Rational (0), Rational (3, 8), { "C5" }, 1), true },
        { "a second in chords", notes (0, 1, Rational (0), Rational (1, 2), { "G4", "E5" }), notes (1, 2, Rational (0), Rational (1, 2), { "D5", "B4" }), true },
        { "a dotted upper voice a second above", notes (0, 1, Rational (0), Rational (3, 8), { "C5" }, 1),
          notes (1, 2, Rational (0), Rational (1, 4), { "B4" }), true },
        { "a second with a flat", notes (0, 1, Rational (0), Rational (1, 4), { "C5" }), notes (1, 2, Rational (0), Rational (1, 4), { "Bb4" }), true },
        { "a unison of different heads", notes (0, 1, Rational (0), Rational (1, 2), { "A4" }), notes (1, 2, Rational (0), Rational (1, 4), { "A4" }), true },
        { "a unison of equal value", notes (0, 1, Rational (0), Rational (1, 4), { "A4" }), notes (1, 2, Rational (0), Rational (1, 4), { "A4" }), false },
        { "a third", notes (0, 1, Rational (0), Rational (1, 4), { "E5" }), notes (1, 2, Rational (0), Rational (1, 4), { "C5" }), false },
        { "a second at different onsets", notes (0, 1, Rational (0), Rational (1, 4), { "C5" }), notes (1, 2, Rational (1, 4), Rational (1, 4), { "B4" }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto score = measureOf ({ c.upper, c.lower });
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];

        // The same lower voice alone in its measure: where its heads, dots and signs are without the upper voice.
        auto alone = oneStaffScore (1);
        // The element keeps its id, 2, so hitBoxOf() finds the same chord on both pages.
        addTo (alone, 0, c.lower.element, 1);
        // A rest in the upper voice's place keeps the spacing and the stems by voice.
        addTo (alone, 0, restOf (10, c.upper.element.onset, std::get<Chord> (c.upper.element.data).duration), 0);
        const auto aloneLayout = layOut (alone);
        const auto& alonePage = aloneLayout.pages[0];

        const double shift = c.moves ? nw : 0.0;
        const auto lowerBox = hitBoxOf (page, 2).bounds;
        EXPECT_NEAR (lowerBox.x, hitBoxOf (alonePage, 2).bounds.x + shift, 1e-9);

        // Its heads and dots move with it; its signs stay.
        const auto& lowerChord = std::get<Chord> (c.lower.element.data);
        std::vector<GlyphItem> heads, dots, signs, aloneHeads, aloneDots, aloneSigns;
        // Sorts a page's glyphs into heads, dots and accidentals and keeps the drawing order
        // within each list. The comparisons below depend on that order.
        const auto collect = [&] (const LayoutPage& from, std::vector<GlyphItem>& h, std::vector<GlyphItem>& d, std::vector<GlyphItem>& s) {
            for (const auto& g : from.glyphs)
            {
                if (isNotehead (g))
                    h.push_back (g);
                else if (g.codePoint == 0xE1E7)
                    d.push_back (g);
                else if (g.codePoint >= 0xE260 && g.codePoint <= 0xE264)
                    s.push_back (g);
            }
        };
        collect (page, heads, dots, signs);
        collect (alonePage, aloneHeads, aloneDots, aloneSigns);
        // Voice 0 is drawn first, so its heads fill the front of the list and the lower voice's
        // follow. For the chords of two notes each, heads[2] and heads[3] belong to the lower
        // voice.
        const std::size_t upperHeads = std::get<Chord> (c.upper.element.data).notes.size();
        ASSERT_EQ (heads.size(), upperHeads + lowerChord.notes.size());
        ASSERT_EQ (aloneHeads.size(), lowerChord.notes.size());
        for (std::size_t l = 0; l < aloneHeads.size(); ++l)
            EXPECT_NEAR (heads[upperHeads + l].position.x, aloneHeads[l].position.x + shift, 1e-9) << "head " << l;
        // Guards the subtraction below, which is unsigned and would wrap round if the page held
        // fewer dots than the lower voice alone.
        ASSERT_GE (dots.size(), aloneDots.size());
        // Whatever dots the page has beyond those of the lower voice alone are the upper voice's,
        // and they come first in the list.
        const auto upperDots = dots.size() - aloneDots.size();
        for (std::size_t l = 0; l < aloneDots.size(); ++l)
            EXPECT_NEAR (dots[upperDots + l].position.x, aloneDots[l].position.x + shift, 1e-9) << "dot " << l;
        // None of the upper voices in the table has an accidental, so both pages must show the
        // same number of signs.
        ASSERT_EQ (signs.size(), aloneSigns.size());
        for (std::size_t l = 0; l < signs.size(); ++l)
            EXPECT_NEAR (signs[l].position.x, aloneSigns[l].position.x, 1e-9);

        // And its stem: the down stem at the moved heads' left edge.
        if (lowerChord.duration < Rational (1))
        {
            // Looks for a vertical line of stem width that runs downwards from its start, with its
            // x 0.35 to the right of the chord's hit box.
            bool found = false;
            for (const auto& l : page.lines)
                found = found || (l.width == stemWidth && l.from.x == l.to.x && l.to.y > l.from.y && std::abs (l.from.x - (lowerBox.x + 0.35)) < 1e-9);
            EXPECT_TRUE (found) << "no down stem at x " << lowerBox.x + 0.35;
        }

        // No dot lies on a head.
        for (const auto& dot : dots)
            for (const auto& head : heads)
            {
                EXPECT_FALSE (overlaps (boxOf (dot), boxOf (head))) << "dot " << describe (boxOf (dot)) << " on " << describe (boxOf (head));
            }

        // No two heads of the voices overlap, except a unison that shares its head.
        for (std::size_t a = 0; a < upperHeads; ++a)
            for (std::size_t b = upperHeads; b < heads.size(); ++b)
            {
                // The same place and the same glyph make two heads print as one. Exact comparison
                // is enough, since a shared head gets no offset at all.
                const bool shared = heads[a].position.x == heads[b].position.x && heads[a].position.y == heads[b].position.y
                                    && heads[a].codePoint == heads[b].codePoint;
                if (! shared)
                {
                    EXPECT_FALSE (overlaps (boxOf (heads[a]), boxOf (heads[b])))
                        << describe (boxOf (heads[a])) << " and " << describe (boxOf (heads[b]));
                }
                else
                {
                    // A head can be shared only where the lower voice stayed in place.
                    EXPECT_FALSE (c.moves);
                }
            }
    }
}

// Each fermata is traced back to its chord, then checked for its side of the staff, its distance
// from the staff and its clearance from the marks around it.
TEST (VoiceSeparation, AFermataGoesOverTheStaffAndUnderItOnlyForTheLowerOfSharedVoices)
{
    struct Case
    {
        const char* name;
        std::vector<Voiced> elements;
        std::vector<bool> above; // per fermata, in drawing order
    };
    const auto fermata = std::vector<ArticulationType> { ArticulationType::Fermata };
    // The stem's direction must not decide the side, so stems up and down both expect the fermata
    // above. Nor does voice index 1 alone put it below: that takes a second voice on the staff.
    const std::vector<Case> cases {
        { "a stem up", { notes (0, 1, Rational (0), Rational (1, 4), { "G4" }, 0, fermata) }, { true } },
        { "a stem down", { notes (0, 1, Rational (0), Rational (1, 4), { "D5" }, 0, fermata) }, { true } },
        { "a note above the staff", { notes (0, 1, Rational (0), Rational (1, 2), { "C6" }, 0, fermata) }, { true } },
        { "a whole note", { notes (0, 1, Rational (0), Rational (1), { "F4" }, 0, fermata) }, { true } },
        { "beamed eighths", { notes (0, 1, Rational (0), Rational (1, 8), { "E4" }), notes (0, 2, Rational (1, 8), Rational (1, 8), { "F4" }, 0, fermata) },
          { true } },
        { "with an accent", { notes (0, 1, Rational (0), Rational (1, 4), { "A5" }, 0, { ArticulationType::Fermata, ArticulationType::Accent }) }, { true } },
        { "the lone voice of index 1", { notes (1, 1, Rational (0), Rational (1, 4), { "C5" }, 0, fermata) }, { true } },
        { "two voices", { notes (0, 1, Rational (0), Rational (1, 2), { "E5" }, 0, fermata), notes (1, 2, Rational (0), Rational (1, 2), { "C5" }, 0, fermata) },
          { true, false } },
        { "two voices, the lower high", { notes (0, 1, Rational (0), Rational (1, 4), { "A5" }, 0, fermata),
                                          notes (1, 2, Rational (0), Rational (1, 4), { "F5" }, 0, fermata) },
          { true, false } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = layOut (measureOf (c.elements));
        const auto& page = layout.pages[0];
        const double Y = page.systems.at (0).y;
        std::vector<GlyphItem> fermatas;
        for (const auto& g : page.glyphs)
            if (g.codePoint == 0xE4C0 || g.codePoint == 0xE4C1)
                fermatas.push_back (g);
        ASSERT_EQ (fermatas.size(), c.above.size());
        // A copy that keeps only the chords with marks, in voice order, so that marked[i] is the
        // owner of fermatas[i]. For the beamed eighths the first chord drops out and marked[0] is
        // the element with id 2.
        auto marked = c.elements;
        // std::get throws for anything but a chord, so a case with a rest in this table would need
        // a check here first.
        std::erase_if (marked, [] (const Voiced& v) { return std::get<Chord> (v.element.data).articulations.empty(); });
        std::stable_sort (marked.begin(), marked.end(), [] (const auto& a, const auto& b) { return a.voice < b.voice; });
        ASSERT_EQ (marked.size(), fermatas.size());
        for (std::size_t i = 0; i < fermatas.size(); ++i)
        {
            const auto box = boxOf (fermatas[i]);
            // Centred over its notehead.
            const auto head = hitBoxOf (page, marked[i].element.id).bounds;
            EXPECT_NEAR (box.x + box.width * 0.5, head.x + head.width * 0.5, 0.05) << "fermata " << i;
            EXPECT_EQ (fermatas[i].codePoint, c.above[i] ? 0xE4C0u : 0xE4C1u) << "fermata " << i;
            if (c.above[i])
            {
                // The lowest ink has to end at least 0.3 of a space above the top line. Below the
                // staff the same margin applies from the bottom line, at 4.
                EXPECT_LE (box.y + box.height, Y - 0.3) << "fermata " << i << " " << describe (box);
            }
            else
            {
                EXPECT_GE (box.y, Y + 4.3) << "fermata " << i << " " << describe (box);
            }
            // Clear of every notehead, stem, beam and other mark.
            for (const auto& g : page.glyphs)
            {
                // The first condition keeps a fermata from being compared with itself. The second
                // leaves out glyphs that have no entry in glyphNames, for which boxOf() would
                // throw.
                if (g.codePoint != fermatas[i].codePoint && glyphNames.contains (g.codePoint))
                {
                    EXPECT_FALSE (overlaps (box, boxOf (g))) << describe (box) << " on glyph " << std::hex << g.codePoint;
                }
            }
            for (const auto& l : page.lines)
            {
                if (l.width == stemWidth)
                {
                    // A vertical stem gives a box of width 0. overlaps() still reports it when its
                    // x lies more than the slack inside the fermata's box.
                    EXPECT_FALSE (overlaps (box, Rect { std::min (l.from.x, l.to.x), std::min (l.from.y, l.to.y), std::abs (l.to.x - l.from.x),
                                                        std::abs (l.to.y - l.from.y) }))
                        << describe (box) << " on a stem at x " << l.from.x;
                }
            }
            // The comparisons are strict, so a point on the very edge of the fermata's box counts
            // as clear.
            for (const auto& p : page.polygons)
                for (const auto& point : p.points)
                    EXPECT_FALSE (point.x > box.x && point.x < box.x + box.width && point.y > box.y && point.y < box.y + box.height);
        }
    }
}
