#include "vl/engraving/FixedPoint.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace vl::engraving
{

void appendFixed (std::string& out, double value, int decimals)
{
    // std::to_chars is exact and locale-free like the streams it replaces, without their per-number cost.
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
    {
        out.append (buffer, result.ptr);
        return;
    }
    // Magnitudes of more than about 40 digits do not fit the buffer; they take the slow road.
    const int needed = std::snprintf (nullptr, 0, "%.*f", decimals, value);
    if (needed <= 0)
        return;
    std::string wide (static_cast<std::size_t> (needed) + 1, '\0');
    std::snprintf (wide.data(), wide.size(), "%.*f", decimals, value);
    wide.resize (static_cast<std::size_t> (needed));
    out += wide;
}

} // namespace vl::engraving
