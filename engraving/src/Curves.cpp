/*
 * Builds slurs and ties as single cubic curves: each function derives an arch height from the
 * horizontal span, and makeCurve moves the two control points up or down by it.
 */
#include "vl/engraving/Curves.h"

#include <algorithm>
#include <cmath>

namespace vl::engraving
{
namespace
{
CurveItem makeCurve (const Point& start, const Point& end, bool above, double width, PackedColour colour, double height,
                     double firstControl, double secondControl)
{
    const double dx = end.x - start.x;
    // Page y grows downwards, so an arc above subtracts the height.
    const double sign = above ? -1.0 : 1.0;
    return CurveItem { start,
                       { start.x + firstControl * dx, start.y + sign * height },
                       { start.x + secondControl * dx, end.y + sign * height },
                       end,
                       width,
                       colour };
}
} // namespace

CurveItem makeSlurCurve (const Point& start, const Point& end, bool above, double width, PackedColour colour)
{
    // The height follows the span within limits: a span of 5 gives 1.2, one of 20 gives 4.8 and is
    // cut to 2.6.
    const double h = std::clamp (std::max (std::abs (end.x - start.x), 1.0) * 0.24, 0.85, 2.6);
    return makeCurve (start, end, above, width, colour, h, 0.25, 0.75);
}

CurveItem makeTieCurve (const Point& start, const Point& end, bool above, double width, PackedColour colour)
{
    const double h = std::clamp (std::max (std::abs (end.x - start.x), 0.8) * 0.22, 0.55, 1.4);
    return makeCurve (start, end, above, width, colour, h, 0.28, 0.72);
}

} // namespace vl::engraving
