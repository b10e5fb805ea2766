/*
 * Builds small scores in memory, runs them through the layout and compares the resulting pages,
 * systems, measures and drawn items with fixed coordinates. The numbers share one frame: the
 * default page is 105 wide and 148.5 high with margins of 7.5 at the sides and 10 at top and
 * bottom, a staff is 4 high, and y grows downwards. Positions that depend on spacing are measured
 * from a system, measure or hit box of the same layout, so those checks tie items to each other
 * rather than to the page. The tests keep no state between them; they have only the helpers and
 * the indent constant in common.
 */
#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/LayoutScore.h"

#include "EngravingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using vl::core::BarlineType;
using vl::core::ClefType;
using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;

namespace
{
// The default instrument's "Pno." at size 1.9 in Helvetica (2.057 em) and the gap after it, which the
// first system of a one-part score leaves room for.
constexpr double pnoIndent = 2.057 * 1.9 + 0.6;

// One single-staff treble part per entry, named for its abbreviation.
vl::core::Score partsScore (int parts, int measures)
{
    // The cleared title keeps the header from being drawn, so the first system starts at the top
    // margin, y = 10. SystemTallerThanThePageKeepsEveryStaffOnItsPage depends on that when it adds
    // up the page height.
    vl::core::Score score;
    score.metadata.title.clear();
    for (int p = 0; p < parts; ++p)
        score.parts.push_back (vl::core::makePart ("P" + std::to_string (p + 1), vl::core::Instrument {}, { vl::core::Clef {} }, measures,
                                                   {}, {}));
    return score;
}

// Picks out vertical lines that run exactly from `top` to `bottom`, leaving out the one at
// `leftEdge`, which is the line that opens the system. The comparisons are exact, so callers must
// pass sums formed from the system's own y and height; a barline that covers just one staff of a
// taller system does not match.
std::vector<LineItem> barlinesOf (const LayoutPage& page, double top, double bottom, double leftEdge)
{
    std::vector<LineItem> found;
    for (const auto& l : page.lines)
        if (l.from.x == l.to.x && l.from.y == top && l.to.y == bottom && l.from.x != leftEdge)
            found.push_back (l);
    return found;
}

// The pointers lead into `layout`, so it has to outlive the result. Callers therefore hold the
// layout in a named variable; passing the temporary returned by layOut would leave the pointers
// dangling.
const std::vector<const LayoutSystem*> allSystems (const ScoreLayout& layout)
{
    std::vector<const LayoutSystem*> systems;
    for (const auto& page : layout.pages)
        for (const auto& system : page.systems)
            systems.push_back (&system);
    return systems;
}

// Looks at the end points of lines, glyph positions and polygon corners. Texts, hit boxes and the
// boxes of systems are not examined, so a NaN there would go unnoticed by this helper.
bool allFinite (const LayoutPage& page)
{
    const auto ok = [] (const Point& p) { return std::isfinite (p.x) && std::isfinite (p.y); };
    for (const auto& l : page.lines)
        if (! ok (l.from) || ! ok (l.to))
            return false;
    for (const auto& g : page.glyphs)
        if (! ok (g.position))
            return false;
    for (const auto& p : page.polygons)
        for (const auto& pt : p.points)
            if (! ok (pt))
                return false;
    return true;
}
} // namespace

// Galley mode must survive in the result even though there is no music to size the page by: the
// page then falls back to the ordinary 105 by 148.5. Comparing with a freshly made page checks its
// index and size in one step.
TEST (LayoutScore, ScoreWithoutPartsIsOneEmptyPage)
{
    vl::core::Score score;
    LayoutOptions options;
    options.viewMode = ViewMode::Galley;
    const auto layout = layOut (score, options);
    EXPECT_EQ (layout.viewMode, ViewMode::Galley);
    ASSERT_EQ (layout.pages.size(), 1u);
    EXPECT_EQ (layout.pages[0], makeLayoutPage (0, 105.0, 148.5));
}

TEST (LayoutScore, PartsWithoutMeasuresGiveOneFullWidthSystemOfStaffLines)
{
    const auto layout = layOut (oneStaffScore (0));
    ASSERT_EQ (layout.pages.size(), 1u);
    const auto& page = layout.pages[0];
    ASSERT_EQ (page.systems.size(), 1u);
    const auto& system = page.systems[0];
    // 7.5 + 4.5083 = 12.0083: the indent applies even when there are no measures. The width of 90
    // is the page less both side margins, 105 - 2 * 7.5, and here the indent is not taken off it.
    const double x = 7.5 + pnoIndent;
    EXPECT_DOUBLE_EQ (system.x, x);
    EXPECT_DOUBLE_EQ (system.width, 90.0);
    EXPECT_TRUE (system.measures.empty());
    ASSERT_EQ (page.lines.size(), 6u); // the left edge and five staff lines
    // The system's left edge is drawn before the staff lines and is thicker, 0.16 against 0.13.
    // The index arithmetic below relies on that order: staff line i is lines[1 + i], one unit
    // below the line before it.
    EXPECT_EQ (page.lines[0], (LineItem { { x, 10 }, { x, 14 }, 0.16, colours::ink }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (page.lines[1 + i], (LineItem { { x, 10.0 + i }, { x + 90, 10.0 + i }, 0.13, colours::ink }));
    // Clefs and signatures are drawn with a measure, so without measures there is no glyph at all,
    // while the part label still appears.
    EXPECT_TRUE (page.glyphs.empty());
    EXPECT_EQ (textsOf (page), (std::vector<std::string> { "Pno." }));
}

TEST (LayoutScore, FirstSystemIsIndentedByPartCountAndLaterSystemsStartAtTheMargin)
{
    struct Case
    {
        int parts;
        const char* abbreviation;
        double firstX;
    };
    // With one part the indent follows the label: 2.5 without one (7.5 + 2.5 = 10.0) and 4.5083
    // for "Pno.". Two parts and four parts both give 6.5, hence 14.0 twice, so the number of parts
    // beyond one makes no difference in these cases.
    for (const auto& c : { Case { 1, "", 10.0 }, Case { 1, "Pno.", 7.5 + pnoIndent }, Case { 2, "Pno.", 14.0 }, Case { 4, "Pno.", 14.0 } })
    {
        SCOPED_TRACE (c.parts);
        SCOPED_TRACE (c.abbreviation);
        auto score = partsScore (c.parts, 30);
        for (auto& part : score.parts)
            part.instrument.abbreviation = c.abbreviation;
        const auto layout = layOut (score);
        const auto systems = allSystems (layout);
        // More than two systems are needed so that the loop below sees several later ones; with a
        // single system it would pass without checking anything.
        ASSERT_GT (systems.size(), 2u);
        EXPECT_DOUBLE_EQ (systems[0]->x, c.firstX);
        for (std::size_t i = 1; i < systems.size(); ++i)
            EXPECT_DOUBLE_EQ (systems[i]->x, 7.5);
    }
}

TEST (LayoutScore, HeaderDrawsTitleAndComposerOnlyWithATitle)
{
    struct Case
    {
        std::string title;
        std::string composer;
        std::vector<TextItem> expected;
        double systemY;
    };
    // The title is centred on 52.5 by an estimated width of 0.4 of the size per character: ten
    // characters at 3.6 are 14.4 wide, so x = 52.5 - 7.2 = 45.3. The composer ends at the right
    // margin with 0.5 of the size per character: 97.5 - 6 * 1.05. A title moves the first system
    // from 10.0 to 18.5, with or without a composer, and a composer alone draws nothing and moves
    // nothing.
    const Case cases[] = {
        { "Ten Bytes!", "J. Doe",
          { { "Ten Bytes!", { 45.3, 12.8 }, 3.6, colours::ink }, { "J. Doe", { 105 - 7.5 - 6 * 1.05, 15.6 }, 2.1, colours::secondary } },
          18.5 },
        { "A", "", { { "A", { 52.5 - 0.72, 12.8 }, 3.6, colours::ink } }, 18.5 },
        { std::string (80, 'x'), "", {}, 18.5 },
        { "", "Nobody", {}, 10.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto score = oneStaffScore (1);
        score.metadata.title = c.title;
        score.metadata.composer = c.composer;
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        EXPECT_DOUBLE_EQ (page.systems[0].y, c.systemY);
        // Dropping one text from the end leaves just the header because the score has a single
        // measure, and the first measure carries no number that would add another text.
        std::vector<TextItem> header (page.texts.begin(), page.texts.end() - 1); // the part label comes last
        // Picks out the title of 80 letters, whose `expected` list is left empty. Centred, it
        // would start at 52.5 - 80 * 0.72 = -5.1, off the page, so its x is held at 7.5.
        if (c.title.size() > 40)
        {
            ASSERT_EQ (header.size(), 1u);
            EXPECT_DOUBLE_EQ (header[0].position.x, 7.5); // never left of the margin
            continue;
        }
        ASSERT_EQ (header.size(), c.expected.size());
        for (std::size_t i = 0; i < header.size(); ++i)
        {
            EXPECT_EQ (header[i].text, c.expected[i].text);
            EXPECT_NEAR (header[i].position.x, c.expected[i].position.x, 1e-9);
            EXPECT_DOUBLE_EQ (header[i].position.y, c.expected[i].position.y);
            EXPECT_DOUBLE_EQ (header[i].size, c.expected[i].size);
            EXPECT_EQ (header[i].colour, c.expected[i].colour);
        }
    }
    // With showHeader off a title takes no room either: the first system is back at 10.0 instead
    // of 18.5.
    auto hidden = oneStaffScore (1);
    hidden.metadata.title = "Hidden";
    LayoutOptions options;
    options.showHeader = false;
    EXPECT_DOUBLE_EQ (layOut (hidden, options).pages[0].systems[0].y, 10.0);
}

TEST (LayoutScore, MeasureNumbersOnEveryFifthMeasureAndEachSystemsFirst)
{
    const auto layout = layOut (oneStaffScore (40));
    std::vector<std::string> numbers;
    std::vector<std::string> expected;
    for (const auto& page : layout.pages)
        for (const auto& t : page.texts)
            if (t.colour == colours::secondary && t.size == 1.6)
                numbers.push_back (t.text);
    for (const auto* system : allSystems (layout))
        for (const auto& m : system->measures)
            if (m.measureIndex != 0 && (m.measureIndex == system->measures.front().measureIndex || (m.measureIndex + 1) % 5 == 0))
                expected.push_back (std::to_string (m.measureIndex + 1));
    EXPECT_EQ (numbers, expected);
    // Systems of six empty measures: the numbers begin 5, 7, 10, 13, 15.
    ASSERT_GE (numbers.size(), 5u);
    EXPECT_EQ (std::vector<std::string> (numbers.begin(), numbers.begin() + 5), (std::vector<std::string> { "5", "7", "10", "13", "15" }));

    // The number stands 0.3 to the right of its measure's left edge and 1.0 above the staff. Index
    // 4 is the measure numbered 5.
    const auto& first = layout.pages[0];
    const auto five = std::find_if (first.texts.begin(), first.texts.end(), [] (const TextItem& t) { return t.text == "5"; });
    ASSERT_NE (five, first.texts.end());
    EXPECT_DOUBLE_EQ (five->position.x, first.systems[0].measures[4].x + 0.3);
    EXPECT_DOUBLE_EQ (five->position.y, first.systems[0].y - 1.0);
}

TEST (LayoutScore, LongScoreBreaksIntoJustifiedSystemsAndPages)
{
    auto score = oneStaffScore (100);
    fillWithQuarters (score);
    const auto layout = layOut (score);
    ASSERT_GT (layout.pages.size(), 1u);

    // Both counters run on across pages, because system and measure indices count through the
    // whole score and do not restart on a new page. Together with the final check they show that
    // no measure is lost, repeated or out of order.
    std::uint64_t nextSystem = 0;
    std::uint64_t nextMeasure = 0;
    for (std::size_t p = 0; p < layout.pages.size(); ++p)
    {
        const auto& page = layout.pages[p];
        EXPECT_EQ (page.index, p);
        EXPECT_DOUBLE_EQ (page.height, 148.5);
        ASSERT_FALSE (page.systems.empty());
        if (p > 0)
        {
            EXPECT_DOUBLE_EQ (page.systems[0].y, 10.0);
        }
        for (std::size_t s = 0; s < page.systems.size(); ++s)
        {
            const auto& system = page.systems[s];
            EXPECT_EQ (system.index, nextSystem++);
            EXPECT_LE (system.y + system.height, 148.5 - 10.0);
            if (s > 0)
            {
                // One staff of 4 and a gap of 11 put the tops 15 apart: 10, 25, 40 and so on.
                EXPECT_DOUBLE_EQ (system.y, page.systems[s - 1].y + 4 + 11);
            }
            // Walks the measures left to right: each one must start exactly where the one before
            // ended, and the last must end at the system's right edge. Only that final sum gets a
            // tolerance, because rounding adds up over the widths.
            double x = system.x;
            for (const auto& m : system.measures)
            {
                EXPECT_EQ (m.measureIndex, nextMeasure++);
                EXPECT_DOUBLE_EQ (m.x, x);
                x += m.width;
            }
            EXPECT_NEAR (x, system.x + system.width, 1e-9);
            // The very last system of the score is exempt, since a short one keeps its natural
            // width; LastSystemKeepsItsNaturalWidthOnlyWhenUnderTwoThirds covers it.
            if (! (p + 1 == layout.pages.size() && s + 1 == page.systems.size()))
            {
                EXPECT_NEAR (system.x + system.width, 97.5, 1e-9); // justified to the right margin
            }
        }
        // A page holds as many systems as fit: one more would cross the bottom margin.
        if (p + 1 < layout.pages.size())
        {
            // The next system would begin 15 lower and be 4 high. With tops from 10 on, the ninth
            // is at 130 and ends at 134, while a tenth at 145 would end at 149, past 148.5 - 10 =
            // 138.5.
            EXPECT_GT (page.systems.back().y + 15 + 4, 138.5);
        }
    }
    EXPECT_EQ (nextMeasure, 100u);
}

TEST (LayoutScore, LastSystemKeepsItsNaturalWidthOnlyWhenUnderTwoThirds)
{
    struct Case
    {
        int measures;
        double lastWidth;
    };
    // An empty measure is naturally 14 wide. Seven measures leave one for the second system: 14 is
    // under two thirds of 90, which is 60, so it stays 14. Eleven leave five: 70 is over 60, so
    // they are stretched to 90.
    for (const auto& c : { Case { 7, 14.0 }, Case { 11, 90.0 } })
    {
        const auto layout = layOut (oneStaffScore (c.measures));
        const auto systems = allSystems (layout);
        ASSERT_EQ (systems.size(), 2u) << c.measures;
        // Six measures need 84, which fits the 85.49 that the indent leaves in the first system; a
        // seventh would need 98, more than even an unindented system offers.
        EXPECT_EQ (systems[0]->measures.size(), 6u);
        EXPECT_DOUBLE_EQ (systems[1]->width, c.lastWidth) << c.measures;
    }
}

TEST (LayoutScore, MeasureWiderThanThePageFillsASystemAlone)
{
    LayoutOptions options;
    // A minimum of 120 cannot be met on a line of 90. Each measure then gets a system of its own
    // and is narrowed to the room there is, which is 90 - 4.5083 in the indented first system. The
    // layout has to place at least one measure per system, or it would never get to the end of the
    // score.
    options.minMeasureWidth = 120.0;
    const auto layout = layOut (oneStaffScore (3), options);
    const auto systems = allSystems (layout);
    ASSERT_EQ (systems.size(), 3u);
    EXPECT_DOUBLE_EQ (systems[0]->measures.at (0).width, 90.0 - pnoIndent);
    EXPECT_DOUBLE_EQ (systems[1]->measures.at (0).width, 90.0);
    EXPECT_DOUBLE_EQ (systems[2]->measures.at (0).width, 90.0);
}

TEST (LayoutScore, EverySystemReservesRoomForItsClef)
{
    auto score = oneStaffScore (40);
    fillWithQuarters (score);
    const auto layout = layOut (score);
    const auto gClefWidth = SmuflFontMetadata::builtinBravura().glyphAdvanceWidth ("gClef", 0);
    std::size_t systems = 0;
    for (const auto& page : layout.pages)
        for (const auto& system : page.systems)
        {
            ++systems;
            SCOPED_TRACE (system.index);
            const double mx = system.measures.front().x;
            // The equality on x and y is exact, so the clef must stand 0.6 into the first measure
            // and on the fourth staff line from the top. Matching y also keeps the clefs of other
            // systems on the page out.
            const auto clef = std::find_if (page.glyphs.begin(), page.glyphs.end(),
                                            [&] (const GlyphItem& g) { return g.codePoint == 0xE050 && g.position.x == mx + 0.6 && g.position.y == system.y + 3.0; });
            ASSERT_NE (clef, page.glyphs.end());
            // Takes the first matching head in drawing order, on the middle line of this system
            // and inside its first measure. It must start more than 1.0 past the clef's right
            // edge. Room kept for the clef in the first system alone would let heads run into it
            // from the second system on.
            const auto firstHead = std::find_if (page.glyphs.begin(), page.glyphs.end(), [&] (const GlyphItem& g) {
                return g.codePoint == noteheadBlack && g.position.y == system.y + 2.0 && g.position.x > mx
                    && g.position.x < mx + system.measures.front().width;
            });
            ASSERT_NE (firstHead, page.glyphs.end());
            EXPECT_GT (firstHead->position.x, clef->position.x + gClefWidth + 1.0);
        }
    EXPECT_GT (systems, 3u);
}

TEST (LayoutScore, ClefKeyAndTimeSignaturesInTheHeader)
{
    struct Case
    {
        ClefType clef;
        int fifths;
        vl::core::TimeSignature time;
        std::vector<GlyphItem> expected; // relative to (measure x, staff top)
    };
    const auto g = [] (std::uint32_t cp, double x, double y) { return GlyphItem { cp, { x, y }, 4.0, colours::ink }; };
    // The glyphs are compared by index, so the order clef, key, time signature counts too.
    // Accidentals start at 4.0 and are 0.9 apart, and the time signature follows 0.9 after the
    // place of the last step: one sharp gives 4.0 + 0.9 + 0.9 = 5.8, three flats 7.6. Without a
    // key it stands at 4.3. The two digits of 12 lie 0.7 to either side of 7.6, centred over the
    // 8.
    const Case cases[] = {
        { ClefType::Treble, 1, { 3, 4 }, { g (0xE050, 0.6, 3), g (0xE262, 4.0, 0), g (0xE083, 5.8, 1), g (0xE084, 5.8, 3) } },
        { ClefType::Bass, -3, { 12, 8 },
          { g (0xE062, 0.6, 1), g (0xE260, 4.0, 3), g (0xE260, 4.9, 1.5), g (0xE260, 5.8, 3.5), g (0xE081, 6.9, 1), g (0xE082, 8.3, 1),
            g (0xE088, 7.6, 3) } },
        { ClefType::Alto, 2, { 2, 2 }, { g (0xE05C, 0.6, 2), g (0xE262, 4.0, 0.5), g (0xE262, 4.9, 2), g (0xE082, 6.7, 1), g (0xE082, 6.7, 3) } },
        { ClefType::Tenor, -1, { 4, 4 }, { g (0xE05C, 0.6, 1), g (0xE260, 4.0, 1.5), g (0xE084, 5.8, 1), g (0xE084, 5.8, 3) } },
        { ClefType::Percussion, 0, { 5, 4 }, { g (0xE069, 0.6, 2), g (0xE085, 4.3, 1), g (0xE084, 4.3, 3) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (vl::core::clefTypeName (c.clef));
        const auto layout = layOut (oneStaffScore (1, c.clef, c.fifths, c.time));
        const auto& page = layout.pages[0];
        const double mx = page.systems[0].measures[0].x;
        const double Y = page.systems[0].y;
        ASSERT_EQ (page.glyphs.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (page.glyphs[i].codePoint, c.expected[i].codePoint) << i;
            EXPECT_NEAR (page.glyphs[i].position.x, mx + c.expected[i].position.x, 1e-9) << i;
            EXPECT_NEAR (page.glyphs[i].position.y, Y + c.expected[i].position.y, 1e-9) << i;
            EXPECT_DOUBLE_EQ (page.glyphs[i].size, 4.0);
        }
    }
    // Nine sharps are cut to the seven that a key signature can have. An unknown clef value gets
    // the treble placement: B flat on the middle line, step 0, and E flat three steps above it.
    EXPECT_EQ (keySignatureSteps (9, ClefType::Treble).size(), 7u);
    EXPECT_EQ (keySignatureSteps (-2, static_cast<ClefType> (99)), (std::vector<int> { 0, 3 }));
}

TEST (LayoutScore, BarlinesByTypeAtTheMeasuresRightEdge)
{
    struct Case
    {
        BarlineType type;
        std::vector<std::pair<double, double>> lines; // x before the right edge, width
    };
    // In the pair of a final barline the thick line lies half its 0.5 width before the measure's
    // right edge, so it does not reach into what follows. A RepeatStart set as an end barline
    // draws a single plain line, and the two closing repeats have the same pair of lines as Final.
    const Case cases[] = {
        { BarlineType::Normal, { { 0, 0.16 } } },
        { BarlineType::RepeatStart, { { 0, 0.16 } } },
        { BarlineType::Double, { { -0.4, 0.16 }, { 0, 0.16 } } },
        { BarlineType::Final, { { -0.65, 0.16 }, { -0.25, 0.5 } } },
        { BarlineType::RepeatEnd, { { -0.65, 0.16 }, { -0.25, 0.5 } } },
        { BarlineType::RepeatBoth, { { -0.65, 0.16 }, { -0.25, 0.5 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (vl::core::barlineTypeName (c.type));
        auto score = oneStaffScore (1);
        score.measureAt (0, 0, 0).endBarline = c.type;
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const auto& system = page.systems[0];
        const double r = system.measures[0].x + system.measures[0].width;
        // The system's opening line has the same height as a barline, so it is left out by its x;
        // otherwise each case would find one line too many.
        const auto lines = barlinesOf (page, system.y, system.y + 4, system.x);
        ASSERT_EQ (lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_NEAR (lines[i].from.x, r + c.lines[i].first, 1e-9);
            EXPECT_DOUBLE_EQ (lines[i].width, c.lines[i].second);
        }
    }
}

TEST (LayoutScore, GrandStaffHasABraceOneBarlineAndItsLabelOnTheFirstSystem)
{
    auto score = vl::core::createScoreFromSpec (vl::ui::NewScoreSpec { "", "", 0, 20, {}, {}, 120.0 });
    score.metadata.title.clear();
    const auto layout = layOut (score);
    const auto systems = allSystems (layout);
    ASSERT_GT (systems.size(), 1u);
    const auto& page = layout.pages[0];
    const auto& system = page.systems[0];
    // Two staves of 4 with 7.5 between them: 4 + 7.5 + 4 = 15.5, which puts the lower staff's top
    // at 11.5.
    EXPECT_DOUBLE_EQ (system.height, 15.5);

    const auto braces = glyphsOf (page, 0xE000);
    ASSERT_EQ (braces.size(), page.systems.size());
    // The brace is anchored at the bottom of the system and its glyph size equals the system's
    // height, so it grows with the staves it spans.
    EXPECT_EQ (braces[0], (GlyphItem { 0xE000, { system.x - 1.35, system.y + 15.5 }, 15.5, colours::ink }));

    // Searching with the full 15.5 finds lines that run through both staves. One per measure means
    // that neither staff draws barlines of its own there.
    const auto bars = barlinesOf (page, system.y, system.y + 15.5, system.x);
    EXPECT_EQ (bars.size(), system.measures.size());
    const auto labels = std::count_if (page.texts.begin(), page.texts.end(), [] (const TextItem& t) { return t.text == "Pno."; });
    EXPECT_EQ (labels, 1);
    // The label is the first text on the page only because the title was cleared above; a header
    // would come before it.
    EXPECT_EQ (page.texts.front(), (TextItem { "Pno.", { 7.5, system.y + 2.5 }, 1.9, colours::secondary }));
    // Bass clef on the lower staff.
    EXPECT_EQ (glyphsOf (page, 0xE062).at (0).position, (Point { system.measures[0].x + 0.6, system.y + 11.5 + 1 }));
}

TEST (LayoutScore, RestGlyphsAndWholeMeasureRestsInAnyMeter)
{
    struct Case
    {
        const char* name;
        vl::core::TimeSignature time;
        Rational onset;
        Rational duration;
        bool wholeFlag;
        std::uint32_t glyph;
        double y; // below the staff top
    };
    // A rest is drawn as a whole rest when it is flagged or when it starts at 0 and lasts the full
    // measure, so 3/4 in both 3/4 and 6/8 qualifies without the flag. The half rest at 1/4 in 3/4
    // ends with the measure but does not fill it and stays a half rest. The whole rest hangs from
    // the line at y = 1, the others sit at the middle line, y = 2.
    const Case cases[] = {
        { "quarter", { 4, 4 }, Rational (0), Rational (1, 4), false, 0xE4E5, 2 },
        { "half", { 4, 4 }, Rational (0), Rational (1, 2), false, 0xE4E4, 2 },
        { "eighth", { 4, 4 }, Rational (1, 4), Rational (1, 8), false, 0xE4E6, 2 },
        { "sixteenth", { 4, 4 }, Rational (1, 4), Rational (1, 16), false, 0xE4E7, 2 },
        { "thirty-second", { 4, 4 }, Rational (1, 4), Rational (1, 32), false, 0xE4E8, 2 },
        { "whole measure in 4/4", { 4, 4 }, Rational (0), Rational (1), true, 0xE4E3, 1 },
        { "whole measure in 3/4", { 3, 4 }, Rational (0), Rational (3, 4), true, 0xE4E3, 1 },
        { "unflagged rest filling 3/4", { 3, 4 }, Rational (0), Rational (3, 4), false, 0xE4E3, 1 },
        { "unflagged rest filling 6/8", { 6, 8 }, Rational (0), Rational (3, 4), false, 0xE4E3, 1 },
        { "half rest late in 3/4", { 3, 4 }, Rational (1, 4), Rational (1, 2), false, 0xE4E4, 2 },
        { "half rest in 4/4 stays a half", { 4, 4 }, Rational (0), Rational (1, 2), false, 0xE4E4, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto score = oneStaffScore (2, ClefType::Treble, 0, c.time);
        addTo (score, 1, restOf (5, c.onset, c.duration, c.wholeFlag)); // the time signature carries into measure 2
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        ASSERT_EQ (page.hitBoxes.size(), 1u);
        const auto& box = page.hitBoxes[0];
        // The horizontal place is read back from the hit box, which begins 0.3 left of the glyph.
        // The test thus ties glyph and box to each other and leaves the spacing of the measure
        // free to change.
        const double ex = box.bounds.x + 0.3;
        const double Y = page.systems[0].y;
        EXPECT_EQ (page.glyphs.back(), (GlyphItem { c.glyph, { ex, Y + c.y }, 4.0, colours::ink }));
        EXPECT_EQ (box, (HitBox { 5, 0, 0, 1, Rect { ex - 0.3, Y + 0.5, 1.8, 3.0 } }));
    }
}

TEST (LayoutScore, DynamicsUseTheGlyphTheirNameSays)
{
    using vl::core::DynamicLevel;
    struct Case
    {
        DynamicLevel level;
        std::uint32_t glyph;
    };
    // The last entry is a value outside the enum, which falls back to the glyph of mf.
    const Case cases[] = {
        { DynamicLevel::ppp, 0xE52A }, { DynamicLevel::pp, 0xE52B }, { DynamicLevel::p, 0xE520 }, { DynamicLevel::mp, 0xE52C },
        { DynamicLevel::mf, 0xE52D },  { DynamicLevel::f, 0xE522 },  { DynamicLevel::ff, 0xE52F }, { DynamicLevel::fff, 0xE530 },
        { DynamicLevel::sfz, 0xE539 }, { DynamicLevel::fp, 0xE534 }, { static_cast<DynamicLevel> (77), 0xE52D },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (vl::core::dynamicLevelName (c.level));
        auto score = oneStaffScore (2);
        addTo (score, 1, vl::core::NotationElement { 3, Rational (0), vl::core::Dynamic { c.level } });
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        const double Y = page.systems[0].y;
        ASSERT_EQ (page.hitBoxes.size(), 1u);
        const double ex = page.hitBoxes[0].bounds.x + 0.2;
        // The glyph's y of 6.2 is 2.2 below the bottom staff line, and the hit box from 5.4 to 7.0
        // encloses it. In the second measure it comes after the opening clef and signatures, which
        // is why it is the last glyph.
        EXPECT_EQ (page.glyphs.back(), (GlyphItem { c.glyph, { ex, Y + 6.2 }, 4.0, colours::ink }));
        EXPECT_EQ (page.hitBoxes[0].bounds, (Rect { ex - 0.2, Y + 5.4, 2.2, 1.6 }));
    }
}

TEST (LayoutScore, TempoTextGuardsValuesNoIntegerCanHold)
{
    struct Case
    {
        std::string text;
        double bpm;
        const char* expected; // nullptr: nothing drawn
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Text takes precedence over the number. Otherwise the value is rounded to the nearest
    // integer, and -0.7 gives 0 without a sign. NaN, the infinities and 1e300 fit no integer type,
    // and converting them would be undefined behaviour in C++, so nothing is drawn; 1e15 still
    // fits and is written out in full.
    const Case cases[] = {
        { "Allegro", 120, "Allegro" },
        { "", 120, "= 120" },
        { "", 99.6, "= 100" },
        { "", 99.4, "= 99" },
        { "", -0.7, "= 0" },
        { "", 1e15, "= 1000000000000000" },
        { "", std::numeric_limits<double>::quiet_NaN(), nullptr },
        { "", inf, nullptr },
        { "", -inf, nullptr },
        { "", 1e300, nullptr },
        { "", -1e300, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        auto score = oneStaffScore (1);
        // Without the part label the tempo is the only text that can appear, so an empty list
        // means that it was not drawn.
        score.parts[0].instrument.abbreviation.clear();
        addTo (score, 0, vl::core::NotationElement { 3, Rational (0), vl::core::TempoMarking { c.bpm, Rational (1, 4), c.text } });
        const auto layout = layOut (score);
        const auto& page = layout.pages[0];
        EXPECT_TRUE (page.hitBoxes.empty());
        if (c.expected == nullptr)
        {
            EXPECT_TRUE (page.texts.empty());
            continue;
        }
        ASSERT_EQ (page.texts.size(), 1u);
        EXPECT_EQ (page.texts[0].text, c.expected);
        EXPECT_DOUBLE_EQ (page.texts[0].position.y, page.systems[0].y - 1.6);
        EXPECT_DOUBLE_EQ (page.texts[0].size, 1.8);
    }
}

TEST (LayoutScore, GalleyIsOneSystemOnOnePageAsWideAsTheMusic)
{
    auto score = oneStaffScore (30);
    fillWithQuarters (score);
    LayoutOptions options;
    options.viewMode = ViewMode::Galley;
    const auto layout = layOut (score, options);
    ASSERT_EQ (layout.pages.size(), 1u);
    const auto& page = layout.pages[0];
    ASSERT_EQ (page.systems.size(), 1u);
    const auto& system = page.systems[0];
    EXPECT_EQ (system.measures.size(), 30u);
    EXPECT_DOUBLE_EQ (system.x, 7.5 + pnoIndent);
    // The page grows to hold the music: left margin 7.5, indent 4.5083, the system itself and the
    // right margin 7.5. The height stays that of an ordinary page.
    EXPECT_DOUBLE_EQ (page.width, pnoIndent + 7.5 + system.width + 7.5);
    EXPECT_DOUBLE_EQ (page.height, 148.5);
    // A clef is drawn at the start of each system, so thirty measures in one system show it once.
    EXPECT_EQ (glyphsOf (page, 0xE050).size(), 1u);
}

TEST (LayoutScore, SystemTallerThanThePageKeepsEveryStaffOnItsPage)
{
    // Twelve staves and their gaps are 158 high: more than the page.
    for (const auto mode : { ViewMode::Page, ViewMode::Galley })
    {
        LayoutOptions options;
        options.viewMode = mode;
        const auto layout = layOut (partsScore (12, 20), options);
        std::size_t systems = 0;
        for (const auto& page : layout.pages)
        {
            ASSERT_EQ (page.systems.size(), 1u);
            ++systems;
            const auto& system = page.systems[0];
            // Twelve staves of 4 and eleven gaps of 10 make 48 + 110 = 158. With both margins that
            // needs 178, so the page is made taller than 148.5 instead of the system being split
            // or moved up.
            EXPECT_DOUBLE_EQ (system.height, 158.0);
            EXPECT_DOUBLE_EQ (system.y, 10.0);
            EXPECT_DOUBLE_EQ (page.height, 10.0 + 158.0 + 10.0);
            for (const auto& line : page.lines)
                EXPECT_LE (line.to.y, page.height - 10.0);
        }
        // Twenty measures at no more than six to a system need four systems in page mode, each on
        // a page of its own. Galley puts all of them in one.
        EXPECT_EQ (systems, mode == ViewMode::Page ? 4u : 1u);
    }
    // A system that fits leaves the page size alone.
    EXPECT_DOUBLE_EQ (layOut (partsScore (9, 20)).pages[0].height, 148.5);
}

TEST (LayoutScore, OnsetsNearTheIntegerLimitLayOutWithoutOverflow)
{
    auto score = oneStaffScore (1);
    // The lowest onset is INT64_MIN + 1 because INT64_MIN itself has no positive counterpart. The
    // last one is barely above 1, but its terms are both odd and differ by 2, so it cannot be
    // reduced, and adding even 1/8 by plain cross multiplication would overflow.
    const Rational onsets[] = { Rational (INT64_MAX), Rational (INT64_MAX - 1, 2), Rational (INT64_MIN + 1), Rational (INT64_MAX, INT64_MAX - 2) };
    vl::core::ElementId id = 1;
    for (const auto& onset : onsets)
    {
        addTo (score, 0, chordOf (id++, onset, Rational (1, 8), { "G4" }));
        addTo (score, 0, restOf (id++, onset, Rational (1, 16)));
    }
    ScoreLayout layout;
    EXPECT_NO_THROW (layout = layOut (score));
    EXPECT_TRUE (allFinite (layout.pages.at (0)));
    // Four onsets with a chord and a rest each give eight boxes, so no element may be dropped to
    // avoid the overflow.
    EXPECT_EQ (layout.pages[0].hitBoxes.size(), 8u);
}
