/*
 * Paints a laid-out page with its overlays, finds the element under a point, and works out where
 * ghost notes belong. renderPage draws the page's stored items in a fixed order, and hitTest reads
 * the same page's hit boxes. placeGhostNotes runs before drawing: its results, one per ghost in
 * the same order, are what renderPage reads as the overlay's ghostPlacements. They are offsets
 * from measure and system, and become page coordinates only in drawGhostNote.
 */
#include "vl/engraving/ScoreLayout.h"

#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/LayoutScore.h"
#include "vl/engraving/MeasureMetrics.h"
#include "vl/engraving/NotePositions.h"

#include <algorithm>
#include <map>

namespace vl::engraving
{
namespace
{
// Points into the page searched, so it holds only while that page's systems and measures stay put.
// Both pointers are set together or both are null.
struct MeasurePlace
{
    const LayoutSystem* system = nullptr;
    const SystemMeasure* measure = nullptr;
};

// The first system of the page (in order) holding the measure.
MeasurePlace findMeasure (const LayoutPage& page, std::uint64_t measureIndex)
{
    for (const auto& system : page.systems)
        for (const auto& measure : system.measures)
            if (measure.measureIndex == measureIndex)
                return { &system, &measure };
    return {};
}

void drawSelection (const LayoutPage& page, IRenderContext& context, const std::vector<vl::core::ElementId>& selection)
{
    // An element can own several hit boxes, so the search does not stop at the first match.
    for (const auto id : selection)
        for (const auto& box : page.hitBoxes)
            if (box.id == id)
            {
                context.drawRect (box.bounds, 0.0, colours::selectionFill, true);
                context.drawRect (box.bounds, 0.14, colours::selectionOutline, false);
            }
}

void drawGhostNote (const LayoutPage& page, IRenderContext& context, const GhostNoteMarker& ghost,
                    const GhostNotePlacement* placement)
{
    // A placement that is not shown hides the ghost, whereas no placement at all (null) leads to
    // the estimate further down.
    if (placement != nullptr && ! placement->shown)
        return;
    const auto place = findMeasure (page, ghost.measureIndex);
    if (place.measure == nullptr)
        return;
    double x = 0.0;
    double y = 0.0;
    if (placement != nullptr)
    {
        // A staff step is half a space, counted upwards from the middle line: step 0 lies 2.0
        // below the staff's top line, step 4 on it.
        x = place.measure->x + placement->x;
        y = place.system->y + placement->staffTop + 2.0 - 0.5 * placement->staffStep;
    }
    else
    {
        // Onset 0 lands a quarter into the measure and onset 1 at 95 percent of it. In a measure
        // 20 wide, onset 1/2 gives 5 + 7 = 12.
        const double w = place.measure->width;
        x = place.measure->x + w * 0.25 + w * 0.7 * ghost.onset.toDouble();
        // The estimate takes staves to lie 11.5 apart and picks the clef by the staff's index
        // alone.
        const double staffTop = place.system->y + double (ghost.staffIndex) * 11.5;
        const vl::core::Clef clef { ghost.staffIndex == 1 ? vl::core::ClefType::Bass : vl::core::ClefType::Treble, 0 };
        y = staffTop + 2.0 - 0.5 * staffStepOfPitch (ghost.pitch, clef);
    }

    context.drawGlyph (noteheadGlyph (ghost.duration), { x, y }, 4.0, ghost.colour);
    // Whole notes and longer have no stem. The others get an upward one at the notehead's right
    // edge.
    if (ghost.duration < vl::core::Rational (1))
        context.drawLine ({ x + 1.18, y }, { x + 1.18, y - 3.3 }, 0.12, ghost.colour);
}

void drawMarker (const LayoutPage& page, IRenderContext& context, const AnnotationMarker& marker)
{
    const auto place = findMeasure (page, marker.measureIndex);
    if (place.measure == nullptr)
        return;
    const double x = place.measure->x + 0.6 + marker.position.toDouble() * place.measure->width * 0.7;
    const double y = place.system->y - 3.2;
    const double width = std::max (double (marker.label.size()) * 1.1 + 1.0, 3.2);
    context.drawRect (Rect { x, y, width, 2.2 }, 0.0, marker.fill, true);
    context.drawText (marker.label, { x + 0.5, y + 1.65 }, 1.6, marker.textColour);
}
} // namespace

void ScoreLayout::renderPage (std::size_t pageIndex, IRenderContext& context, const RenderOverlay& overlay) const
{
    if (pageIndex >= pages.size())
        return;
    const auto& page = pages[pageIndex];

    // Paint order is stacking order: the selection lies beneath the notation, while playhead,
    // ghost notes and markers lie above it.
    drawSelection (page, context, overlay.selection);
    for (const auto& line : page.lines)
        context.drawLine (line.from, line.to, line.width, line.colour);
    for (const auto& polygon : page.polygons)
        context.fillPolygon (polygon.points, polygon.colour);
    for (const auto& curve : page.curves)
        context.strokeBezier (curve.p0, curve.c1, curve.c2, curve.p3, curve.width, curve.colour);
    for (const auto& glyph : page.glyphs)
        context.drawGlyph (glyph.codePoint, glyph.position, glyph.size, glyph.colour);
    for (const auto& text : page.texts)
        context.drawText (text.text, text.position, text.size, text.colour);

    const auto& playhead = overlay.playhead;
    if (playhead.visible && playhead.pageIndex == pageIndex)
        context.drawLine ({ playhead.x, playhead.top }, { playhead.x, playhead.bottom }, 0.22, playhead.colour);

    // Ghost notes and markers carry no page index: those whose measure is not on this page drop
    // out through findMeasure. A placement list shorter than the ghosts leaves the rest to be
    // estimated.
    for (std::size_t i = 0; i < overlay.ghostNotes.size(); ++i)
        drawGhostNote (page, context, overlay.ghostNotes[i],
                       i < overlay.ghostPlacements.size() ? &overlay.ghostPlacements[i] : nullptr);
    for (const auto& marker : overlay.markers)
        drawMarker (page, context, marker);
}

std::optional<vl::core::ElementId> ScoreLayout::hitTest (std::size_t pageIndex, const Point& point) const
{
    if (pageIndex >= pages.size())
        return std::nullopt;
    const auto& boxes = pages[pageIndex].hitBoxes;
    // Backwards, so that where boxes overlap the one added last wins.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        if (it->bounds.contains (point))
            return it->id;
    return std::nullopt;
}

std::vector<GhostNotePlacement> placeGhostNotes (const vl::core::Score& laidOut, const ScoreLayout& layout,
                                                 const LayoutOptions& options, const std::vector<GhostNoteMarker>& ghosts)
{
    std::vector<GhostNotePlacement> placements (ghosts.size());
    const auto slots = layoutStaffSlots (laidOut, options);
    // Each test guards the index used in the next, so their order matters.
    const auto shown = [&] (const GhostNoteMarker& g) {
        return g.partIndex < laidOut.parts.size() && g.staffIndex < laidOut.parts[g.partIndex].staves.size()
               && g.measureIndex < laidOut.parts[g.partIndex].staves[g.staffIndex].measures.size();
    };

    // Each measure spaced as the layout would space it with its ghost notes accepted: that measure of
    // every staff with the ghost chords added, in the keys in effect there, the clef's room where it
    // opens its system, stretched to the width the layout gave it.
    struct Spacing
    {
        const SystemMeasure* measure = nullptr;
        MeasureMetrics metrics;
    };
    std::map<std::uint64_t, Spacing> spacings;
    for (const auto& ghost : ghosts)
    {
        const auto j = ghost.measureIndex;
        if (! shown (ghost) || spacings.count (j) != 0)
            continue;
        const SystemMeasure* found = nullptr;
        bool opens = false;
        for (const auto& page : layout.pages)
            for (const auto& system : page.systems)
                for (const auto& measure : system.measures)
                    if (found == nullptr && measure.measureIndex == j)
                    {
                        found = &measure;
                        opens = &measure == &system.measures.front();
                    }
        if (found == nullptr)
            continue;

        // A score of this one measure. Every part and staff is copied, even a staff too short to
        // have the measure, so that part and staff indices still fit and keys has one entry per
        // staff in the same order.
        vl::core::Score alone;
        std::vector<std::int8_t> keys;
        for (const auto& part : laidOut.parts)
        {
            auto& copy = alone.parts.emplace_back();
            for (const auto& staff : part.staves)
            {
                auto& staffCopy = copy.staves.emplace_back();
                keys.push_back (keyInEffect (staff, j));
                if (j < staff.measures.size())
                    staffCopy.measures.push_back (staff.measures[j]);
            }
        }
        // All shown ghosts of the measure go in, not just the current one, as they share its
        // spacing. measures[0] exists because shown has checked that this staff has measure j.
        for (const auto& g : ghosts)
            if (g.measureIndex == j && shown (g))
                alone.parts[g.partIndex].staves[g.staffIndex].measures[0].voice (0).addElement (
                    { 0, g.onset, vl::core::Chord (g.pitch, g.duration, 80) });
        spacings.emplace (j, Spacing { found, computeMeasureMetrics (alone, 0, options.spacingFactor, options.minMeasureWidth,
                                                                     MeasureContext { opens, keys, {} }) });
    }

    for (std::size_t i = 0; i < ghosts.size(); ++i)
    {
        const auto& ghost = ghosts[i];
        const auto slot = std::find_if (slots.begin(), slots.end(), [&] (const StaffSlot& s) {
            return s.partIndex == ghost.partIndex && s.staffIndex == ghost.staffIndex;
        });
        const auto spacing = spacings.find (ghost.measureIndex);
        // A skipped ghost keeps its default entry, so the result stays parallel to ghosts. The
        // test comes before laidOut is indexed with the ghost's part and staff.
        if (! shown (ghost) || slot == slots.end() || spacing == spacings.end())
            continue;
        const auto& m = spacing->second.metrics;
        // As the layout places a note: the onset's x, stretched with the measure to the system's width.
        const double scale = m.contentWidth > 0.0 ? (spacing->second.measure->width - m.headerWidth) / m.contentWidth : 1.0;
        // With width 20, header 4 and content 8 the scale is 2: an onset at x 7 is 3 past the
        // header, so t is 6 and the note lands at 10. Without content the scale stays 1 instead of
        // dividing by zero.
        const double t = (m.xForOnset (ghost.onset) - m.headerWidth) * scale;
        auto& placement = placements[i];
        placement.shown = true;
        placement.x = m.headerWidth + std::max (t, 0.8);
        placement.staffTop = slot->yOffset;
        placement.staffStep = staffStepOfPitch (ghost.pitch, laidOut.parts[ghost.partIndex].staves[ghost.staffIndex].initialClef);
    }
    return placements;
}

} // namespace vl::engraving
