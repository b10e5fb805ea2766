#pragma once
// Decimal text of doubles in fixed notation, as printf's %.Nf writes it, for file writers that emit many numbers.

#include <string>

namespace vl::engraving
{

/** Appends value with exactly `decimals` digits after the point (0 ... 17), rounded as printf rounds. */
void appendFixed (std::string& out, double value, int decimals);

} // namespace vl::engraving
