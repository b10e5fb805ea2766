#pragma once
// The drawing target of a laid-out page (PDF, SVG, screen); every value is in staff spaces.

#include "vl/engraving/Geometry.h"
#include "vl/engraving/PackedColour.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::engraving
{

/** Each implementation scales staff spaces to its own unit; alpha is honoured where the target can. */
class IRenderContext
{
public:
    virtual ~IRenderContext() = default;

    /** size is the font size in staff spaces (4 = normal); position is the glyph's origin. */
    virtual void drawGlyph (std::uint32_t codePoint, const Point& position, double size, PackedColour colour) = 0;
    virtual void drawLine (const Point& from, const Point& to, double width, PackedColour colour) = 0;
    /** filled: fill without outline, strokeWidth ignored; else stroke the outline. */
    virtual void drawRect (const Rect& rect, double strokeWidth, PackedColour colour, bool filled) = 0;
    /** Fewer than 3 points draw nothing. */
    virtual void fillPolygon (const std::vector<Point>& points, PackedColour colour) = 0;
    virtual void strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width,
                               PackedColour colour) = 0;
    /** UTF-8 text in a sans-serif face, baseline starting at position. */
    virtual void drawText (std::string_view text, const Point& position, double size, PackedColour colour) = 0;
    /** Nested with earlier clips until the matching popClip. */
    virtual void pushClip (const Rect& rect) = 0;
    /** With no clip open it does nothing. */
    virtual void popClip() = 0;
};

} // namespace vl::engraving
