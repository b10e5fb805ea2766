/*
 * Turns a drawing pass into a plain list of entries in the order the calls were made. Nothing is
 * drawn or checked here: each override appends one RenderCall, so a test hands the context to code
 * that draws through IRenderContext and then reads calls. The list keeps growing until its owner
 * clears it, so two passes on one context run together.
 */
#pragma once
// A render context that records every call, so a drawn page can be checked as data.

#include "vl/engraving/IRenderContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vl::test
{

// The overrides below fill this aggregate by position, so a field added or moved here has to be
// matched there. Fields a kind doesn't use stay empty or zero.
struct RenderCall
{
    enum class Kind { Glyph, Line, Rect, Polygon, Bezier, Text, PushClip, PopClip };

    Kind kind = Kind::Glyph;
    std::uint32_t codePoint = 0;
    std::vector<vl::engraving::Point> points; // glyph/text position, line ends, polygon, Bézier p0 c1 c2 p3
    vl::engraving::Rect rect;
    double size = 0.0; // glyph or text size, line/stroke width
    vl::engraving::PackedColour colour = 0;
    bool filled = false;
    std::string text;
};

class RecordingRenderContext final : public vl::engraving::IRenderContext
{
public:
    using Point = vl::engraving::Point;
    using Colour = vl::engraving::PackedColour;

    std::vector<RenderCall> calls;

    void drawGlyph (std::uint32_t codePoint, const Point& position, double size, Colour colour) override
    {
        calls.push_back ({ RenderCall::Kind::Glyph, codePoint, { position }, {}, size, colour, false, {} });
    }
    void drawLine (const Point& from, const Point& to, double width, Colour colour) override
    {
        calls.push_back ({ RenderCall::Kind::Line, 0, { from, to }, {}, width, colour, false, {} });
    }
    void drawRect (const vl::engraving::Rect& rect, double strokeWidth, Colour colour, bool filled) override
    {
        calls.push_back ({ RenderCall::Kind::Rect, 0, {}, rect, strokeWidth, colour, filled, {} });
    }
    void fillPolygon (const std::vector<Point>& points, Colour colour) override
    {
        // A polygon has no stroke width and is marked filled, since this call can only fill.
        calls.push_back ({ RenderCall::Kind::Polygon, 0, points, {}, 0.0, colour, true, {} });
    }
    void strokeBezier (const Point& p0, const Point& c1, const Point& c2, const Point& p3, double width, Colour colour) override
    {
        calls.push_back ({ RenderCall::Kind::Bezier, 0, { p0, c1, c2, p3 }, {}, width, colour, false, {} });
    }
    void drawText (std::string_view text, const Point& position, double size, Colour colour) override
    {
        // Copied into a string, because the viewed text may be gone before the test reads the
        // entry.
        calls.push_back ({ RenderCall::Kind::Text, 0, { position }, {}, size, colour, false, std::string (text) });
    }
    // Pushes and pops are recorded even when they don't balance.
    void pushClip (const vl::engraving::Rect& rect) override { calls.push_back ({ RenderCall::Kind::PushClip, 0, {}, rect, 0.0, 0, false, {} }); }
    void popClip() override { calls.push_back ({ RenderCall::Kind::PopClip, 0, {}, {}, 0.0, 0, false, {} }); }
};

} // namespace vl::test
