#pragma once
// What the canvas draws over a page on each paint: selection, playhead, ghost notes and annotation markers.

#include "vl/engraving/PackedColour.h"

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vl::engraving
{

struct PlayheadMarker
{
    std::uint64_t pageIndex = 0;
    double x = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    PackedColour colour = 0;
    bool visible = false;
};

/** A chord proposed by the assistant, drawn in its own colour. */
struct GhostNoteMarker
{
    std::uint64_t partIndex = 0;
    std::uint64_t staffIndex = 0;
    std::uint64_t measureIndex = 0;
    vl::core::Rational onset; // whole notes from the start of the measure
    vl::core::Pitch pitch;
    vl::core::Rational duration;
    PackedColour colour = 0;
};

/** Where the layout puts a ghost note, as it would put the note once accepted (placeGhostNotes). */
struct GhostNotePlacement
{
    bool shown = false;    // the layout holds its staff and measure
    double x = 0.0;        // from its measure's left edge: the x of its onset
    double staffTop = 0.0; // its staff's top line below its system's top
    int staffStep = 0;     // of its pitch in its staff's clef, 0 on the middle line
};

/** A labelled box above a system (analytics and assistant notes). */
struct AnnotationMarker
{
    std::uint64_t partIndex = 0;
    std::uint64_t staffIndex = 0;
    std::uint64_t measureIndex = 0;
    vl::core::Rational position; // whole notes from the start of the measure
    std::string label;
    PackedColour fill = colours::annotationFill;
    PackedColour textColour = colours::ink;
};

/** A default-constructed overlay draws nothing. */
struct RenderOverlay
{
    std::vector<vl::core::ElementId> selection;
    PlayheadMarker playhead;
    std::vector<GhostNoteMarker> ghostNotes;
    // Index for index with ghostNotes; a ghost note without one is drawn where its measure's width suggests.
    std::vector<GhostNotePlacement> ghostPlacements;
    std::vector<AnnotationMarker> markers;
};

} // namespace vl::engraving
