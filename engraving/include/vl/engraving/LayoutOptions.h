#pragma once
// How a score is laid out: view mode, page size, margins and spacing, in staff spaces.

#include <cstdint>

namespace vl::engraving
{

/** Page: pages of fixed size; Galley: one continuous system on one page. */
enum class ViewMode : std::uint8_t { Page = 0, Galley = 1 };

/** The settings of one layout call; the defaults are the values the score document uses. */
struct LayoutOptions
{
    ViewMode viewMode = ViewMode::Page;
    double pageWidth = 105.0;
    double pageHeight = 148.5;
    double marginLeft = 7.5;
    double marginRight = 7.5;
    double marginTop = 10.0;
    double marginBottom = 10.0;
    double staffGap = 7.5;   // between two staves of one part
    double partGap = 10.0;   // between the last staff of a part and the first of the next
    double systemGap = 11.0; // between the bottom of a system and the top of the next
    double spacingFactor = 1.0;
    double minMeasureWidth = 14.0;
    bool showHeader = true; // title and composer on the first page

    bool operator== (const LayoutOptions&) const = default;
};

} // namespace vl::engraving
