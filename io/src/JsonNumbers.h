#pragma once
// The score JSON readers' one rule for a float in an integer field, shared so that both agree.

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vl::core
{

/** Cut to an integer only when the result fits the field (a cast of anything else is undefined). */
template <typename T>
T integerFromFloat (double value)
{
    const double cut = std::trunc (value);
    const double lowest = static_cast<double> (std::numeric_limits<T>::min());
    const double limit = std::ldexp (1.0, std::numeric_limits<T>::digits); // one above the largest
    if (! std::isfinite (value) || cut < lowest || cut >= limit)
        throw std::invalid_argument ("JSON number does not fit its integer field.");
    return static_cast<T> (cut);
}

} // namespace vl::core
