#pragma once
// Points and rectangles of the layout, in staff spaces: origin at the page's top-left, y grows downwards.

namespace vl::engraving
{

/** A position in staff spaces. */
struct Point
{
    double x = 0.0;
    double y = 0.0;

    bool operator== (const Point&) const = default;
};

/** An axis-aligned rectangle: top-left corner and size, in staff spaces. */
struct Rect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    /** Edges count as inside. */
    bool contains (const Point& p) const
    {
        return x <= p.x && p.x <= x + width && y <= p.y && p.y <= y + height;
    }

    bool operator== (const Rect&) const = default;
};

} // namespace vl::engraving
