/*
 * Paints one laid-out page through an IRenderContext and finds the element under a point.
 * renderPage goes through the page's item lists in a fixed order and then adds the overlay, so
 * whatever is drawn later covers what came before. Ghost notes and markers name a measure by
 * index; the helpers look it up on the page and draw nothing when it is not there. hitTest reads
 * the same hit boxes that the selection fills. A page index past the end draws nothing and hits
 * nothing.
 */
#include "vl/engraving/ScoreLayout.h"

#include "vl/engraving/GlyphTables.h"
#include "vl/engraving/NotePositions.h"

#include <algorithm>

namespace vl::engraving
{
namespace
{
// Both pointers are set or both are null. They point into the page, so they hold only while its
// systems and measures stay unchanged.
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
    for (const auto id : selection)
        for (const auto& box : page.hitBoxes)
            if (box.id == id)
            {
                context.drawRect (box.bounds, 0.0, colours::selectionFill, true);
                context.drawRect (box.bounds, 0.14, colours::selectionOutline, false);
            }
}

void drawGhostNote (const LayoutPage& page, IRenderContext& context, const GhostNoteMarker& ghost)
{
    const auto place = findMeasure (page, ghost.measureIndex);
    if (place.measure == nullptr)
        return;
    const double w = place.measure->width;
    // The first quarter of the measure is left free and onsets spread over the next 0.7 of its
    // width. In a measure 20 wide, onset 1/2 lands 5 + 7 = 12 from its left edge.
    const double x = place.measure->x + w * 0.25 + w * 0.7 * ghost.onset.toDouble();
    const double staffTop = place.system->y + double (ghost.staffIndex) * 11.5;
    const vl::core::Clef clef { ghost.staffIndex == 1 ? vl::core::ClefType::Bass : vl::core::ClefType::Treble, 0 };
    // Step 0 is the middle line, 2.0 below the staff top, and each step up is half a space: step 4
    // gives the top line.
    const double y = staffTop + 2.0 - 0.5 * staffStepOfPitch (ghost.pitch, clef);

    context.drawGlyph (noteheadGlyph (ghost.duration), { x, y }, 4.0, ghost.colour);
    // A whole note or longer has no stem; shorter ghosts get an upward one.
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
    // The box grows with the label but never gets narrower than 3.2: size 5 gives 6.5, size 1
    // gives 3.2.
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

    // Drawn first, so the translucent or solid fill stays behind the notes.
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

    for (const auto& ghost : overlay.ghostNotes)
        drawGhostNote (page, context, ghost);
    for (const auto& marker : overlay.markers)
        drawMarker (page, context, marker);
}

std::optional<vl::core::ElementId> ScoreLayout::hitTest (std::size_t pageIndex, const Point& point) const
{
    if (pageIndex >= pages.size())
        return std::nullopt;
    const auto& boxes = pages[pageIndex].hitBoxes;
    // Backwards, so where boxes overlap the one added last wins.
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        if (it->bounds.contains (point))
            return it->id;
    return std::nullopt;
}

} // namespace vl::engraving
