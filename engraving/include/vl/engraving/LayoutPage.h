#pragma once
// One laid-out page: its systems and its item lists, each in drawing order.

#include "vl/engraving/LayoutItems.h"

#include <cstdint>
#include <vector>

namespace vl::engraving
{

/** The lists keep the order in which the layout added their items; drawing and hit testing rely on it. */
struct LayoutPage
{
    std::uint64_t index = 0;
    double width = 105.0;
    double height = 148.5;
    std::vector<LayoutSystem> systems;
    std::vector<LineItem> lines;
    std::vector<PolygonItem> polygons;
    std::vector<CurveItem> curves;
    std::vector<GlyphItem> glyphs;
    std::vector<TextItem> texts;
    std::vector<HitBox> hitBoxes;

    /** A time-signature number (0...255) as digit glyphs centred on centreX, baseline at y. */
    void addTimeSignatureNumber (int number, double centreX, double y);

    bool operator== (const LayoutPage&) const = default;
};

LayoutPage makeLayoutPage (std::uint64_t index, double width, double height);

} // namespace vl::engraving
