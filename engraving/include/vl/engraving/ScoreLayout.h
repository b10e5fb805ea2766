#pragma once
// A laid-out score: its pages, how to draw one of them and which element lies under a point.

#include "vl/engraving/IRenderContext.h"
#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/LayoutPage.h"
#include "vl/engraving/RenderOverlay.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace vl::engraving
{

/** Rebuilt from scratch after every change; a finished layout has at least one page. */
struct ScoreLayout
{
    ViewMode viewMode = ViewMode::Page;
    std::vector<LayoutPage> pages;

    /** Selection under the notation, then lines, polygons, curves, glyphs, texts, then the rest of the overlay.
        A page index past the end draws nothing. */
    void renderPage (std::size_t pageIndex, IRenderContext& context, const RenderOverlay& overlay) const;

    /** point is relative to the page's top-left corner; boxes added later win where they overlap. */
    std::optional<vl::core::ElementId> hitTest (std::size_t pageIndex, const Point& point) const;
};

/** One placement per ghost note, for a layout of laidOut with options: the x the layout gives its onset
    in its measure and its staff's place and clef. The ghost notes name laidOut's parts. */
std::vector<GhostNotePlacement> placeGhostNotes (const vl::core::Score& laidOut, const ScoreLayout& layout,
                                                 const LayoutOptions& options, const std::vector<GhostNoteMarker>& ghosts);

} // namespace vl::engraving
