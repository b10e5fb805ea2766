#pragma once
// Slur and tie curves between two points.

#include "vl/engraving/LayoutItems.h"

namespace vl::engraving
{

CurveItem makeSlurCurve (const Point& start, const Point& end, bool above, double width, PackedColour colour);
CurveItem makeTieCurve (const Point& start, const Point& end, bool above, double width, PackedColour colour);

} // namespace vl::engraving
