#pragma once
// 64-bit integer arithmetic that throws instead of wrapping, for values that file data can reach.

#include <cstdint>
#include <stdexcept>

namespace vl::core::checked
{

[[noreturn]] inline void overflow() { throw std::overflow_error ("Rational arithmetic overflow."); }

inline std::int64_t add (std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    if (__builtin_add_overflow (a, b, &r))
        overflow();
    return r;
}

inline std::int64_t mul (std::int64_t a, std::int64_t b)
{
    std::int64_t r = 0;
    if (__builtin_mul_overflow (a, b, &r))
        overflow();
    return r;
}

inline std::int64_t neg (std::int64_t a)
{
    if (a == INT64_MIN)
        overflow();
    return -a;
}

} // namespace vl::core::checked
