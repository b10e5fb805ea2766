/*
 * Makes empty pages and writes time signature numbers as centred digit glyphs.
 */
#include "vl/engraving/LayoutPage.h"

#include "vl/engraving/GlyphTables.h"

#include <string>

namespace vl::engraving
{

void LayoutPage::addTimeSignatureNumber (int number, double centreX, double y)
{
    const auto digits = std::to_string (number);
    constexpr double digitWidth = 1.4;
    // Half the total width goes left of the centre: "12" starts 1.4 before it.
    auto x = centreX - static_cast<double> (digits.size()) * digitWidth * 0.5;
    for (const char c : digits)
    {
        // A minus sign is skipped and takes no room, though it counted towards the centring.
        if (c < '0' || c > '9')
            continue;
        glyphs.push_back (GlyphItem { smufl::timeSignatureZero + static_cast<std::uint32_t> (c - '0'), { x, y }, 4.0, colours::ink });
        x += digitWidth;
    }
}

LayoutPage makeLayoutPage (std::uint64_t index, double width, double height)
{
    LayoutPage page;
    page.index = index;
    page.width = width;
    page.height = height;
    return page;
}

} // namespace vl::engraving
