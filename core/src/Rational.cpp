/*
 * Exact fraction arithmetic on 64-bit integers, with ordering, text parsing and conversion of
 * durations to and from ticks. The two-argument constructor splits its input into a sign and two
 * magnitudes, and fromMagnitudes turns these into lowest terms with a positive denominator. The
 * operators rely on that form in their operands and build their results through the constructor,
 * which restores it. The duration functions at the end treat a value as a fraction of a whole
 * note, so a quarter is 1/4.
 */
#include "vl/core/Rational.h"

#include "vl/core/CheckedMath.h"

#include <charconv>
#include <numeric>
#include <stdexcept>

namespace vl::core
{
namespace
{
__extension__ typedef unsigned __int128 UInt128;

// Absolute value as unsigned. The subtraction runs in unsigned arithmetic, so INT64_MIN gives
// 2^63, where a plain signed negation would overflow.
std::uint64_t magnitude (std::int64_t v)
{
    return v < 0 ? std::uint64_t (0) - static_cast<std::uint64_t> (v) : static_cast<std::uint64_t> (v);
}

// Builds a normalised value from a sign and two magnitudes; reducing before applying the
// sign keeps values like (INT64_MIN, -2) representable.
Rational fromMagnitudes (bool negative, std::uint64_t n, std::uint64_t d)
{
    // The caller has ruled out d == 0, so g is at least 1 and both divisions are defined. For
    // (INT64_MIN, -2) the magnitudes 2^63 and 2 become 2^62 and 1, which fit.
    const auto g = std::gcd (n, d);
    n /= g;
    d /= g;

    if (d > static_cast<std::uint64_t> (INT64_MAX))
        checked::overflow();

    Rational r;
    if (negative)
    {
        // The negative side reaches one further than the positive: a magnitude of 2^63 is allowed
        // here and becomes INT64_MIN.
        if (n > static_cast<std::uint64_t> (INT64_MAX) + 1u)
            checked::overflow();
        r.num = static_cast<std::int64_t> (std::uint64_t (0) - n);
    }
    else
    {
        if (n > static_cast<std::uint64_t> (INT64_MAX))
            checked::overflow();
        r.num = static_cast<std::int64_t> (n);
    }
    r.den = static_cast<std::int64_t> (d);
    return r;
}

std::string_view trimBlanks (std::string_view s)
{
    constexpr std::string_view blanks = " \t\n\r";
    const auto first = s.find_first_not_of (blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of (blanks);
    return s.substr (first, last - first + 1);
}
} // namespace

Rational::Rational (std::int64_t numerator, std::int64_t denominator)
{
    if (denominator == 0)
        throw std::invalid_argument ("Rational denominator cannot be zero.");

    // Zero keeps the single form 0/1 whatever the denominator was, so equal values have equal
    // fields.
    if (numerator == 0)
        return; // 0/1

    const bool negative = (numerator < 0) != (denominator < 0);
    *this = fromMagnitudes (negative, magnitude (numerator), magnitude (denominator));
}

Rational Rational::operator* (const Rational& b) const
{
    // Reducing crosswise before multiplying keeps the intermediate products small. For 2/3 * 3/4,
    // g1 = gcd(2, 4) = 2 and g2 = gcd(3, 3) = 3, so the products are 1 * 1 and 1 * 2, giving 1/2.
    const auto g1 = std::gcd (magnitude (num), magnitude (b.den));
    const auto g2 = std::gcd (magnitude (b.num), magnitude (den));
    const auto n = checked::mul (num / static_cast<std::int64_t> (g1), b.num / static_cast<std::int64_t> (g2));
    const auto d = checked::mul (den / static_cast<std::int64_t> (g2), b.den / static_cast<std::int64_t> (g1));
    return Rational (n, d);
}

Rational Rational::operator+ (const Rational& b) const
{
    // Scales both sides to the least common denominator rather than the full product, which delays
    // overflow. For 1/6 + 1/4, g is 2, n is 1 * 2 + 1 * 3 = 5 and d is 4 * 3 = 12.
    const auto g = std::gcd (den, b.den);
    const auto n = checked::add (checked::mul (num, b.den / g), checked::mul (b.num, den / g));
    const auto d = checked::mul (b.den, den / g);
    return Rational (n, d);
}

Rational Rational::operator-() const
{
    return Rational (checked::neg (num), den);
}

Rational Rational::operator- (const Rational& b) const
{
    return *this + (-b);
}

Rational Rational::operator/ (const Rational& b) const
{
    if (b.num == 0)
        throw std::invalid_argument ("Division by zero Rational.");
    // Multiplies by the reciprocal. With a negative divisor the swapped denominator is negative,
    // and the constructor moves the sign up: dividing by -2/3 multiplies by -3/2.
    return *this * Rational (b.den, b.num);
}

Rational& Rational::operator+= (const Rational& other)
{
    *this = *this + other;
    return *this;
}

Rational& Rational::operator-= (const Rational& other)
{
    *this = *this - other;
    return *this;
}

std::strong_ordering Rational::operator<=> (const Rational& b) const
{
    const bool aNeg = num < 0;
    const bool bNeg = b.num < 0;
    // Different signs settle the order at once; zero counts as non-negative. From here on both
    // values have the same sign, so comparing magnitudes is enough.
    if (aNeg != bNeg)
        return aNeg ? std::strong_ordering::less : std::strong_ordering::greater;
    if (num == 0 && b.num == 0)
        return std::strong_ordering::equal;

    // Cross products of two 63-bit-sized values need up to 127 bits, so the comparison is exact
    // and cannot overflow. It holds because both denominators are positive.
    const auto lhs = static_cast<UInt128> (magnitude (num)) * static_cast<std::uint64_t> (b.den);
    const auto rhs = static_cast<UInt128> (magnitude (b.num)) * static_cast<std::uint64_t> (den);
    const auto order = lhs <=> rhs;
    // Among negatives the larger magnitude is the smaller value. For -1/2 and -1/3 the products
    // are 3 and 2, so order is greater and is reversed to less.
    if (aNeg)
        return 0 <=> order;
    return order;
}

double Rational::toDouble() const
{
    return static_cast<double> (num) / static_cast<double> (den);
}

std::string Rational::toString() const
{
    return std::to_string (num) + "/" + std::to_string (den);
}

// Accepts an optional minus sign and decimal digits, with blanks around them. A leading plus, an
// empty token and a lone minus are all rejected with std::invalid_argument.
std::int64_t Rational::parseInteger (std::string_view token)
{
    const auto t = trimBlanks (token);
    if (t.empty())
        throw std::invalid_argument ("Empty integer in Rational::parse.");

    const auto digits = t.front() == '-' ? t.substr (1) : t;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        throw std::invalid_argument ("Invalid integer token in Rational::parse.");

    std::int64_t value = 0;
    const auto* end = t.data() + t.size();
    const auto result = std::from_chars (t.data(), end, value);
    // The pointer check refuses trailing characters, as in "12a". A number too large for 64 bits
    // arrives here through ec and raises the same exception as malformed text.
    if (result.ec != std::errc() || result.ptr != end)
        throw std::invalid_argument ("Invalid integer token in Rational::parse.");
    return value;
}

// Reads "n/d" or a plain integer, which gets denominator 1. Splitting happens at the first slash,
// so "1/2/3" fails when "2/3" is parsed as an integer, and "3/0" fails in the constructor.
Rational Rational::parse (std::string_view text)
{
    const auto t = trimBlanks (text);
    const auto slash = t.find ('/');
    if (slash == std::string_view::npos)
        return Rational (parseInteger (t), 1);
    const auto n = parseInteger (t.substr (0, slash));
    const auto d = parseInteger (t.substr (slash + 1));
    return Rational (n, d);
}

std::int64_t divisionsFor (std::span<const Rational> durations)
{
    std::int64_t l = 1;
    for (const auto& d : durations)
    {
        if (d.num == 0)
            continue;
        // Counts the duration in quarters; its reduced denominator is the number of divisions a
        // quarter needs. l collects their least common multiple: 1/8 and 1/12 give 1/2 and 1/3, so
        // l goes from 1 to 2 to 6. An empty list leaves 1.
        const auto quarters = d * Rational (4);
        const auto g = std::gcd (l, quarters.den);
        l = checked::mul (l / g, quarters.den);
    }
    return l <= 0 ? 1 : l;
}

Rational dottedDuration (const Rational& base, std::uint8_t dots)
{
    if (dots == 0)
        return base;
    if (dots >= 30)
        throw std::invalid_argument ("Too many augmentation dots.");
    // n dots lengthen the base by (2^(n+1) - 1) / 2^n. Two dots on 1/4 give pow = 4 and a factor
    // of 7/4, so 7/16.
    const std::int64_t pow = std::int64_t (1) << dots;
    return base * Rational (pow * 2 - 1, pow);
}

Rational durationFromTicks (std::int64_t ticks, std::int64_t ticksPerQuarter)
{
    if (ticksPerQuarter <= 0)
        throw std::invalid_argument ("ticksPerQuarter must be positive.");
    // A whole note has four quarters: 240 ticks at 480 per quarter are 240/1920 = 1/8.
    return Rational (ticks, checked::mul (4, ticksPerQuarter));
}

std::int64_t durationToTicks (const Rational& duration, std::int64_t ticksPerQuarter)
{
    if (ticksPerQuarter <= 0)
        throw std::invalid_argument ("ticksPerQuarter must be positive.");
    const auto p = duration * Rational (checked::mul (4, ticksPerQuarter));
    // Adding half the denominator before the truncating division rounds to the nearest tick, with
    // ties away from zero. At 1 tick per quarter, 1/8 is 1/2 tick and becomes (1 + 1) / 2 = 1; the
    // negative branch mirrors this, so -1/8 becomes -1.
    const auto half = p.den / 2;
    if (p.num >= 0)
        return checked::add (p.num, half) / p.den;
    return -(checked::add (half, checked::neg (p.num)) / p.den);
}

} // namespace vl::core
