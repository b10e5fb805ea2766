#pragma once
// The drawable items of a laid-out page, its systems and the clickable boxes of its elements.

#include "vl/engraving/Geometry.h"
#include "vl/engraving/PackedColour.h"

#include "vl/core/NotationElement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vl::engraving
{

/** One measure of a system: its index in the score and its place on the page. */
struct SystemMeasure
{
    std::uint64_t measureIndex = 0;
    double x = 0.0;
    double width = 0.0;

    bool operator== (const SystemMeasure&) const = default;
};

/** One line of staves across the page; y is the top line of its first staff. */
struct LayoutSystem
{
    std::uint64_t index = 0; // over the whole score
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0; // top of the first staff to the bottom of the last
    std::vector<SystemMeasure> measures;

    bool operator== (const LayoutSystem&) const = default;
};

/** A straight stroked line. */
struct LineItem
{
    Point from;
    Point to;
    double width = 0.0;
    PackedColour colour = colours::ink;

    bool operator== (const LineItem&) const = default;
};

/** A filled closed polygon (beams). */
struct PolygonItem
{
    std::vector<Point> points;
    PackedColour colour = colours::ink;

    bool operator== (const PolygonItem&) const = default;
};

/** One stroked cubic Bézier (slurs and ties). */
struct CurveItem
{
    Point p0;
    Point c1;
    Point c2;
    Point p3;
    double width = 0.0;
    PackedColour colour = colours::ink;

    bool operator== (const CurveItem&) const = default;
};

/** One SMuFL glyph; position is its origin (left edge on the baseline), size 4 is the normal staff size. */
struct GlyphItem
{
    std::uint32_t codePoint = 0;
    Point position;
    double size = 4.0;
    PackedColour colour = colours::ink;

    bool operator== (const GlyphItem&) const = default;
};

/** UTF-8 text in a sans-serif face; position is the start of the baseline. */
struct TextItem
{
    std::string text;
    Point position;
    double size = 0.0;
    PackedColour colour = colours::ink;

    bool operator== (const TextItem&) const = default;
};

/** The clickable rectangle of one element. */
struct HitBox
{
    vl::core::ElementId id = 0;
    std::uint64_t partIndex = 0;
    std::uint64_t staffIndex = 0;
    std::uint64_t measureIndex = 0;
    Rect bounds;

    bool operator== (const HitBox&) const = default;
};

} // namespace vl::engraving
