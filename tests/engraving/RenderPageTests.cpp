/*
 * Checks what a laid-out page sends to a render context and which element a point hits. renderPage
 * replays the page's item lists into a RecordingRenderContext, and the tests compare the recorded
 * calls by order, position, size and colour. An overlay adds the selection before the items, and
 * the playhead, ghost notes and markers after them. Some tests use a small layout built by hand
 * with round numbers, others lay out a score. Ghost placements are computed from a finished layout
 * and must be in the overlay before it is rendered.
 */
#include "vl/engraving/ScoreLayout.h"

#include "EngravingFixtures.h"
#include "RecordingRenderContext.h"

#include <gtest/gtest.h>

using vl::core::Rational;
using namespace vl::engraving;
using namespace vl::test;
using Kind = RenderCall::Kind;

namespace
{
/** One system at y 20 with measure 3 at x 20, 16 wide, and one item of each kind. */
ScoreLayout handMadeLayout()
{
    auto page = makeLayoutPage (0, 105, 148.5);
    // Measure 2 starts at x 4 and measure 3 at x 20, both 16 wide; the ghost note and marker
    // positions expected below are worked out from these numbers.
    page.systems.push_back ({ 0, 10, 20, 90, 4, { { 2, 4, 16 }, { 3, 20, 16 } } });
    page.lines = { { { 0, 0 }, { 1, 1 }, 0.1, colours::ink }, { { 2, 2 }, { 3, 3 }, 0.2, colours::secondary } };
    page.polygons = { { { { 0, 0 }, { 1, 0 }, { 1, 1 } }, colours::ink } };
    page.curves = { { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 0 }, 0.22, colours::ink } };
    page.glyphs = { { 0xE0A4, { 5, 5 }, 4.0, colours::ink }, { 0xE050, { 6, 6 }, 4.0, colours::ink } };
    page.texts = { { "Title", { 40, 12 }, 3.6, colours::ink } };
    // Box 8 spans x 21 to 23 and y 21 to 24 and so overlaps the first box of 7, which spans 20 to
    // 22 and 20 to 23. The second box of 7 stands apart at x 30, as one element may own several
    // boxes.
    page.hitBoxes = { { 7, 0, 0, 3, { 20, 20, 2, 3 } }, { 8, 0, 0, 3, { 21, 21, 2, 3 } }, { 7, 0, 0, 3, { 30, 20, 2, 3 } } };
    ScoreLayout layout;
    layout.pages.push_back (page);
    // The second page has no items, systems or hit boxes, so whatever is drawn on it would have to
    // come from the overlay.
    layout.pages.push_back (makeLayoutPage (1, 105, 148.5));
    return layout;
}

// Reduces the calls to their kinds, so one assertion can compare the whole drawing order before
// calls are read by index.
std::vector<Kind> kindsOf (const std::vector<RenderCall>& calls)
{
    std::vector<Kind> kinds;
    for (const auto& c : calls)
        kinds.push_back (c.kind);
    return kinds;
}
} // namespace

TEST (RenderPage, PageIndexPastTheEndDrawsAndFindsNothing)
{
    const auto layout = handMadeLayout();
    RecordingRenderContext context;
    RenderOverlay overlay;
    overlay.selection = { 7 };
    // The layout has pages 0 and 1. The playhead names page 2, so even an overlay that asks for
    // the missing page must draw nothing on it.
    overlay.playhead = { 2, 10, 0, 10, colours::ink, true };
    layout.renderPage (2, context, overlay);
    layout.renderPage (99, context, overlay);
    EXPECT_TRUE (context.calls.empty());
    EXPECT_FALSE (layout.hitTest (2, { 21, 21 }).has_value());
}

TEST (RenderPage, EmptyOverlayDrawsTheItemListsInOrderAndNothingMore)
{
    auto score = oneStaffScore (3);
    fillWithQuarters (score);
    // Two slurred eighths give the page a curve for the slur and a polygon for the beam, kinds
    // that plain quarters would not bring.
    auto slurred = chordOf (100, Rational (0), Rational (1, 8), { "G4" });
    std::get<vl::core::Chord> (slurred.data).slurStart = true;
    addTo (score, 1, slurred, 1);
    auto end = chordOf (101, Rational (1, 8), Rational (1, 8), { "A4" });
    std::get<vl::core::Chord> (end.data).slurStop = true;
    addTo (score, 1, end, 1);
    score.metadata.title = "Title";
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];

    RecordingRenderContext context;
    layout.renderPage (0, context, RenderOverlay {});

    // The expected calls are built from the page's own lists, so the test fixes their order and
    // contents without depending on how the layout places things. For lines and curves the size
    // field carries the stroke width.
    std::vector<RenderCall> expected;
    for (const auto& l : page.lines)
        expected.push_back ({ Kind::Line, 0, { l.from, l.to }, {}, l.width, l.colour, false, {} });
    for (const auto& p : page.polygons)
        expected.push_back ({ Kind::Polygon, 0, p.points, {}, 0.0, p.colour, true, {} });
    for (const auto& c : page.curves)
        expected.push_back ({ Kind::Bezier, 0, { c.p0, c.c1, c.c2, c.p3 }, {}, c.width, c.colour, false, {} });
    for (const auto& g : page.glyphs)
        expected.push_back ({ Kind::Glyph, g.codePoint, { g.position }, {}, g.size, g.colour, false, {} });
    for (const auto& t : page.texts)
        expected.push_back ({ Kind::Text, 0, { t.position }, {}, t.size, t.colour, false, t.text });

    // Asserted before the loop, since a shorter list of calls would be read past its end.
    ASSERT_EQ (context.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (context.calls[i].kind, expected[i].kind);
        EXPECT_EQ (context.calls[i].codePoint, expected[i].codePoint);
        EXPECT_EQ (context.calls[i].points, expected[i].points);
        EXPECT_EQ (context.calls[i].size, expected[i].size);
        EXPECT_EQ (context.calls[i].colour, expected[i].colour);
        EXPECT_EQ (context.calls[i].text, expected[i].text);
    }
    // Makes sure the comparison above had polygons and curves to compare; with empty lists it
    // would pass without testing them.
    EXPECT_FALSE (page.polygons.empty());
    EXPECT_FALSE (page.curves.empty());
}

TEST (RenderPage, OverlayDrawsSelectionUnderAndPlayheadGhostsMarkersOver)
{
    const auto layout = handMadeLayout();
    RenderOverlay overlay;
    overlay.selection = { 7, 99 }; // 7 has two boxes on the page, 99 none
    overlay.playhead = { 0, 50, 18, 26, 0xff0000ffu, true };
    // ghostPlacements stays empty in this overlay, so renderPage has to work out the ghost
    // positions from the layout itself.
    overlay.ghostNotes = {
        { 0, 0, 3, Rational (1, 4), vl::core::Pitch::parse ("B4"), Rational (1, 4), 0x80ff0000u },
        { 0, 1, 3, Rational (0), vl::core::Pitch::parse ("D3"), Rational (1), 0x80ff0000u },
        { 0, 0, 42, Rational (0), vl::core::Pitch::parse ("B4"), Rational (1, 4), 0x80ff0000u }, // measure not on the page
    };
    // The second marker names part 5 and staff 5, which do not keep it from being drawn; the
    // measure decides, and 42 is not on the page.
    overlay.markers = { { 0, 0, 3, Rational (1, 2), "0123456789", colours::annotationFill, colours::ink },
                        { 5, 5, 2, Rational (0), "", colours::annotationFill, colours::ink },
                        { 0, 0, 42, Rational (0), "gone", colours::annotationFill, colours::ink } };

    RecordingRenderContext context;
    layout.renderPage (0, context, overlay);
    const auto& calls = context.calls;

    const std::vector<Kind> expectedKinds { Kind::Rect, Kind::Rect, Kind::Rect, Kind::Rect, // selection: two boxes of id 7
                                            Kind::Line, Kind::Line, Kind::Polygon, Kind::Bezier, Kind::Glyph, Kind::Glyph, Kind::Text,
                                            Kind::Line,                                      // playhead
                                            Kind::Glyph, Kind::Line,                         // ghost quarter with its stem
                                            Kind::Glyph,                                     // ghost whole note: no stem
                                            Kind::Rect, Kind::Text, Kind::Rect, Kind::Text }; // two markers
    // The checks below read calls by fixed index: 0 to 3 are the selection, 4 to 10 the page's
    // items, 11 the playhead, 12 to 14 the ghosts and 15 to 18 the markers. Any change in order
    // must stop the test here.
    ASSERT_EQ (kindsOf (calls), expectedKinds);

    // Each box of a selected element gives two calls, a fill and then an outline, so the second
    // box begins at index 2.
    EXPECT_EQ (calls[0].rect, (Rect { 20, 20, 2, 3 }));
    EXPECT_TRUE (calls[0].filled);
    EXPECT_EQ (calls[0].colour, colours::selectionFill);
    EXPECT_EQ (calls[0].size, 0.0);
    EXPECT_FALSE (calls[1].filled);
    EXPECT_EQ (calls[1].colour, colours::selectionOutline);
    EXPECT_DOUBLE_EQ (calls[1].size, 0.14);
    EXPECT_EQ (calls[2].rect, (Rect { 30, 20, 2, 3 }));

    // The playhead is a vertical line at its own x from its top to its bottom, taken as given and
    // not fitted to the staff.
    EXPECT_EQ (calls[11].points, (std::vector<Point> { { 50, 18 }, { 50, 26 } }));
    EXPECT_DOUBLE_EQ (calls[11].size, 0.22);
    EXPECT_EQ (calls[11].colour, 0xff0000ffu);

    // Ghost quarter at onset 1/4 in the measure at x 20, width 16: x 26.8; B4 on the middle line.
    EXPECT_EQ (calls[12].codePoint, 0xE0A4u);
    EXPECT_NEAR (calls[12].points[0].x, 26.8, 1e-12);
    EXPECT_DOUBLE_EQ (calls[12].points[0].y, 22.0);
    EXPECT_EQ (calls[12].colour, 0x80ff0000u);
    // The stem stands 1.18 right of the notehead's origin and reaches 3.3 up from it, from y 22 to
    // 18.7.
    EXPECT_NEAR (calls[13].points[0].x, 26.8 + 1.18, 1e-12);
    EXPECT_DOUBLE_EQ (calls[13].points[1].y, 22.0 - 3.3);
    EXPECT_DOUBLE_EQ (calls[13].size, 0.12);
    // Staff 1 reads in bass clef 11.5 lower: D3 is its middle line.
    EXPECT_EQ (calls[14].codePoint, 0xE0A2u);
    // System top 20, plus 11.5 to the second staff, plus 2 to its middle line gives 33.5.
    EXPECT_DOUBLE_EQ (calls[14].points[0].y, 20 + 11.5 + 2);

    // Onset 1/2 in measure 3 gives 20 + 0.6 + 0.5 x 16 x 0.7 = 26.2.
    EXPECT_NEAR (calls[15].rect.x, 20 + 0.6 + 0.5 * 16 * 0.7, 1e-12);
    // The label's top is at 20 - 3.2 = 16.8 and its height 2.2, so it ends at 19, one space above
    // the staff. Its text sits on a baseline 1.65 below the top, at 18.45.
    EXPECT_DOUBLE_EQ (calls[15].rect.y, 20 - 3.2);
    EXPECT_DOUBLE_EQ (calls[15].rect.width, 12.0);
    EXPECT_DOUBLE_EQ (calls[15].rect.height, 2.2);
    EXPECT_EQ (calls[15].colour, colours::annotationFill);
    EXPECT_EQ (calls[16].text, "0123456789");
    EXPECT_NEAR (calls[16].points[0].x, calls[15].rect.x + 0.5, 1e-12);
    EXPECT_DOUBLE_EQ (calls[16].points[0].y, 20 - 3.2 + 1.65);
    EXPECT_DOUBLE_EQ (calls[16].size, 1.6);
    EXPECT_DOUBLE_EQ (calls[17].rect.width, 3.2);
    // Onset 0 in measure 2, which starts at x 4, leaves only the fixed offset of 0.6.
    EXPECT_DOUBLE_EQ (calls[17].rect.x, 4 + 0.6);

    RecordingRenderContext other;
    // Page 1 has no hit boxes either, so the selected ids find nothing to mark there.
    layout.renderPage (1, other, overlay); // the playhead belongs to page 0; page 1 has no systems
    EXPECT_TRUE (other.calls.empty());
}

TEST (HitTest, LaterBoxesWinAndEdgesCount)
{
    const auto layout = handMadeLayout();
    struct Case
    {
        Point point;
        std::optional<vl::core::ElementId> id;
    };
    // Edges belong to the box, so (32, 23) still hits the box from x 30 to 32 while 32.01 misses
    // it. Where boxes overlap the last one in the list wins: (22, 23) lies on a corner of box 7
    // but inside box 8, and gives 8.
    const Case cases[] = {
        { { 20.5, 20.5 }, 7 },
        { { 21.5, 21.5 }, 8 },  // both boxes: the later one
        { { 22, 23 }, 8 },      // the corner of box 7, inside box 8
        { { 32, 23 }, 7 },      // bottom-right corner
        { { 20, 20 }, 7 },      // top-left corner
        { { 32.01, 23 }, std::nullopt },
        { { 0, 0 }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (layout.hitTest (0, c.point), c.id) << c.point.x << ", " << c.point.y;
}

TEST (HitTest, FindsNotesAndRestsOfAGrandStaffAndNothingBetweenStaves)
{
    auto score = vl::core::createScoreFromSpec (vl::ui::NewScoreSpec { "", "", 0, 2, {}, {}, 120.0 });
    // Ids 11 and 12 go on the upper staff and 13 on the lower one. The three kinds of glyph
    // differ, so each element can be found again by its glyph or its box.
    addTo (score, 0, chordOf (11, Rational (0), Rational (1, 4), { "E5" }), 0, 0, 0);
    addTo (score, 0, restOf (12, Rational (1, 4), Rational (1, 4)), 0, 0, 0);
    addTo (score, 0, chordOf (13, Rational (0), Rational (1, 2), { "C3" }), 0, 0, 1);
    const auto layout = layOut (score);
    const auto& page = layout.pages[0];
    const double Y = page.systems[0].y;
    const auto heads = glyphsOf (page, noteheadBlack);
    const auto halves = glyphsOf (page, 0xE0A3);
    // Exactly one head of each kind must exist, or the first in the list might belong to another
    // note.
    ASSERT_EQ (heads.size(), 1u);
    ASSERT_EQ (halves.size(), 1u);

    // The glyph's position is its left edge, so the probe moves half a space to the right to land
    // within the head.
    EXPECT_EQ (layout.hitTest (0, { heads[0].position.x + 0.5, heads[0].position.y }), 11u);
    EXPECT_EQ (layout.hitTest (0, { halves[0].position.x + 0.5, halves[0].position.y }), 13u);
    const auto& rest = page.hitBoxes[1].bounds;
    EXPECT_EQ (layout.hitTest (0, { rest.x + 0.9, Y + 2 }), 12u);
    // The boxes follow the order in which the elements were added, upper staff first, so index 1
    // is the rest and index 2 the note on the lower staff.
    EXPECT_EQ (page.hitBoxes[2].staffIndex, 1u);

    // The gap between the staves (4 to 11.5 below the top) holds no element.
    for (double x = page.systems[0].x; x < page.systems[0].x + page.systems[0].width; x += 0.5)
        EXPECT_FALSE (layout.hitTest (0, { x, Y + 7.5 }).has_value()) << x;
}

// The channel values of a colour differ from one another, so two channels swapped in packing or
// unpacking would fail.
TEST (PackedColour, DecomposesIntoItsFourChannels)
{
    EXPECT_EQ (colourRed (colours::ink), 20);
    EXPECT_EQ (colourGreen (colours::ink), 22);
    EXPECT_EQ (colourBlue (colours::ink), 26);
    EXPECT_EQ (colourAlpha (colours::ink), 255);
    EXPECT_EQ (packColour (0x42, 0x99, 0xe1, 0x37), colours::selectionFill);
    EXPECT_EQ (packColour (0x4b, 0x52, 0x60), colours::secondary);
    EXPECT_EQ (colourAlpha (colours::selectionOutline), 0xc8);
    EXPECT_EQ (colourRed (colours::annotationFill), 0xff);
}

TEST (RenderPage, GhostNotesStandWhereTheLayoutPutsTheSameNotesOnceAccepted)
{
    // Four parts in treble, treble, alto and bass clef over two systems; G major and 3/4 in bar 1.
    auto score = oneStaffParts (24, 4);
    const vl::core::ClefType clefs[] = { vl::core::ClefType::Treble, vl::core::ClefType::Treble, vl::core::ClefType::Alto,
                                         vl::core::ClefType::Bass };
    // Clefs differ between the parts because the same pitch lies at another height in each: a
    // ghost placed by the wrong clef would miss its y.
    for (std::size_t p = 0; p < 4; ++p)
        score.parts[p].staves[0].initialClef = { clefs[p], 0 };
    for (auto& part : score.parts)
    {
        // Key and time signature take up room at the start of bar 1, so its first onset lies
        // further right than in a plain bar.
        part.staves[0].measures[0].keySignature = vl::core::KeySignature { 1, "major" };
        part.staves[0].measures[0].timeSignature = vl::core::TimeSignature { 3, 4 };
    }
    vl::core::ElementId id = 1;
    // Three quarters fill each 3/4 bar, so the onsets 0, 1/4 and 1/2 exist before any ghost is
    // added. The ids run from 1 to 72.
    for (std::size_t m = 0; m < 24; ++m)
        for (int beat = 0; beat < 3; ++beat)
            addTo (score, m, chordOf (id++, Rational (beat, 4), Rational (1, 4), { "B4" }));
    // Keeps the next free id above 999, which the accepted notes below use.
    score.nextElementId = 1000;

    const struct
    {
        std::uint64_t part;
        std::uint64_t measure;
        Rational onset;
        const char* pitch;
    } ghosts[] = { { 3, 0, Rational (0), "D3" },      // the first onset of the score, right of key and time
                   { 3, 1, Rational (1, 4), "A2" },   // below the bass staff
                   { 2, 5, Rational (1, 2), "C4" },   // alto clef: the middle line
                   { 1, 0, Rational (1, 4), "G5" } }; // ledger lines above
    RenderOverlay overlay;
    for (const auto& g : ghosts)
        overlay.ghostNotes.push_back ({ g.part, 0, g.measure, g.onset, vl::core::Pitch::parse (g.pitch), Rational (1, 4), 0x80ff0000u });

    const LayoutOptions options;
    const auto layout = layOut (score, options);
    ASSERT_GE (layout.pages.at (0).systems.size(), 2u) << "a measure that opens the second system is wanted";
    // A bar that opens a system has the clef and key signature in front of its notes, so a ghost
    // in it must start to the right of them.
    const auto opening = layout.pages[0].systems[1].measures.front().measureIndex;
    overlay.ghostNotes.push_back ({ 2, 0, opening, Rational (1, 4), vl::core::Pitch::parse ("E4"), Rational (1, 4), 0x80ff0000u });
    // The placements need the layout they will be drawn on and the options it was made with. They
    // come back one for each ghost, in the same order, which the size check below and the use by
    // index rely on.
    overlay.ghostPlacements = placeGhostNotes (score, layout, options, overlay.ghostNotes);
    ASSERT_EQ (overlay.ghostPlacements.size(), overlay.ghostNotes.size());

    RecordingRenderContext context;
    layout.renderPage (0, context, overlay);
    std::vector<Point> drawn;
    // The colour is used by no other item, so it picks out the ghosts; taking glyphs alone leaves
    // out their stems and ledger lines.
    for (const auto& call : context.calls)
        if (call.kind == Kind::Glyph && call.colour == 0x80ff0000u)
            drawn.push_back (call.points.at (0));
    // Holds only if each ghost draws exactly one glyph. The chosen pitches need no accidental in G
    // major, which would otherwise add another.
    ASSERT_EQ (drawn.size(), overlay.ghostNotes.size());

    // The same notes entered for real, each in its own copy of the score.
    for (std::size_t i = 0; i < overlay.ghostNotes.size(); ++i)
    {
        // Each ghost gets a fresh copy, so the notes accepted earlier cannot move the one under
        // test.
        const auto& ghost = overlay.ghostNotes[i];
        SCOPED_TRACE ("ghost " + std::to_string (i));
        auto accepted = score;
        addTo (accepted, ghost.measureIndex, chordOf (999, ghost.onset, Rational (1, 4), { ghost.pitch.toString().c_str() }), 0,
               ghost.partIndex);
        const auto real = layOut (accepted, options);
        const auto& boxes = real.pages.at (0).hitBoxes;
        const auto box = std::find_if (boxes.begin(), boxes.end(), [] (const HitBox& b) { return b.id == 999; });
        ASSERT_NE (box, boxes.end());
        // A note's hit box starts 0.35 left of and 1.2 above the notehead's origin; adding these
        // back gives the origin to compare. The tolerance can be tiny because every onset used
        // already holds a quarter in the first part, so the accepted note adds no new column to
        // the spacing.
        EXPECT_NEAR (drawn[i].x, box->bounds.x + 0.35, 1e-9);
        EXPECT_NEAR (drawn[i].y, box->bounds.y + 1.2, 1e-9);
    }

    // Ghost notes in an empty bar are spaced as the notes would be once there, not on one x.
    {
        const auto empty = oneStaffParts (4, 2);
        RenderOverlay apart;
        // Two half notes fill the bar, and no other part has a note in it that could set the
        // spacing.
        apart.ghostNotes = { { 1, 0, 1, Rational (0), vl::core::Pitch::parse ("G4"), Rational (1, 2), 0x80ff0000u },
                             { 1, 0, 1, Rational (1, 2), vl::core::Pitch::parse ("A4"), Rational (1, 2), 0x80ff0000u } };
        const auto plain = layOut (empty, options);
        apart.ghostPlacements = placeGhostNotes (empty, plain, options, apart.ghostNotes);
        // Both notes go into the same copy, unlike above, since each takes part in spacing the
        // other.
        auto accepted = empty;
        addTo (accepted, 1, chordOf (998, Rational (0), Rational (1, 2), { "G4" }), 0, 1);
        addTo (accepted, 1, chordOf (999, Rational (1, 2), Rational (1, 2), { "A4" }), 0, 1);
        const auto real = layOut (accepted, options);
        RecordingRenderContext ghostsDrawn;
        plain.renderPage (0, ghostsDrawn, apart);
        std::vector<double> xs;
        for (const auto& call : ghostsDrawn.calls)
            if (call.kind == Kind::Glyph && call.colour == 0x80ff0000u)
                xs.push_back (call.points.at (0).x);
        ASSERT_EQ (xs.size(), 2u);
        for (std::size_t k = 0; k < 2; ++k)
        {
            const auto& boxes = real.pages.at (0).hitBoxes;
            // Ids 998 and 999 follow the order of the ghosts, so ghost k is compared with the note
            // 998 + k.
            const auto box = std::find_if (boxes.begin(), boxes.end(), [k] (const HitBox& b) { return b.id == 998 + k; });
            ASSERT_NE (box, boxes.end());
            // Within a twentieth of a space: the notes, once there, widen their bar a little.
            EXPECT_NEAR (xs[k], box->bounds.x + 0.35, 0.05) << "ghost " << k << " of the empty bar";
        }
    }

    // A ghost note of a staff or measure the layout does not hold is not drawn.
    overlay.ghostNotes = { { 7, 0, 0, Rational (0), vl::core::Pitch::parse ("C4"), Rational (1, 4), 0x80ff0000u },
                           { 0, 0, 400, Rational (0), vl::core::Pitch::parse ("C4"), Rational (1, 4), 0x80ff0000u } };
    // The score has four parts and 24 bars, so part 7 and bar 400 do not exist. Each ghost still
    // gets an entry, marked as not shown, so the placements stay in step with the notes.
    overlay.ghostPlacements = placeGhostNotes (score, layout, options, overlay.ghostNotes);
    EXPECT_FALSE (overlay.ghostPlacements[0].shown);
    EXPECT_FALSE (overlay.ghostPlacements[1].shown);
    RecordingRenderContext none;
    layout.renderPage (0, none, overlay);
    // Calls of every kind are checked here, so a stray stem or ledger line of a hidden ghost would
    // fail too.
    for (const auto& call : none.calls)
        EXPECT_NE (call.colour, 0x80ff0000u);
}
