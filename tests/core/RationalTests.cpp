/*
 * Checks exact fractions on 64-bit integers, from construction and arithmetic to parsing, and the
 * musical helpers built on them for dots, ticks and divisions. Results are compared with Rational
 * values that are themselves normalised, so 6/-8 and -3/4 must end up identical. Many cases sit at
 * the ends of the 64-bit range, where a careless intermediate step would wrap. Bad input gives
 * std::invalid_argument and arithmetic overflow gives std::overflow_error, each with a fixed
 * message.
 */
#include "vl/core/Rational.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using vl::test::expectThrowWithText;
using vl::core::Rational;

namespace
{
// The two limits are not symmetric: negating int64Min does not fit in 64 bits, which several
// overflow cases rely on.
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
} // namespace

TEST (Rational, ConstructorNormalisesSignAndReduces)
{
    EXPECT_EQ (Rational (6, -8), Rational (-3, 4));
    EXPECT_EQ (Rational (6, -8).den, 4);
    // Zero has one form, 0/1, whatever denominator it was given.
    EXPECT_EQ (Rational (0, -5).num, 0);
    EXPECT_EQ (Rational (0, -5).den, 1);
    // Neither part may be negated before it is known to fit: -int64Min overflows, but dividing by
    // the common factor 2 first leaves 2^62 over 1.
    EXPECT_EQ (Rational (int64Min, -2), Rational (std::int64_t (1) << 62, 1));
    expectThrowWithText<std::invalid_argument> ([] { Rational (1, 0); }, "Rational denominator cannot be zero.");
}

TEST (Rational, ArithmeticGivesExactNormalisedResults)
{
    // 5/30 + 3/30 = 8/30, which reduces to 4/15.
    EXPECT_EQ (Rational (1, 6) + Rational (1, 10), Rational (4, 15));
    EXPECT_EQ ((Rational (1, 4) - Rational (1, 4)).toString(), "0/1");
    EXPECT_EQ (Rational (-2, 3) * Rational (9, 4), Rational (-3, 2));
    EXPECT_EQ (Rational (1, 2) / Rational (-1, 4), Rational (-2, 1));
    Rational r (1, 4);
    // The compound operators work in place: 1/4 + 1/8 = 3/8, and 3/8 - 1/2 = -1/8.
    r += Rational (1, 8);
    r -= Rational (1, 2);
    EXPECT_EQ (r, Rational (-1, 8));
    expectThrowWithText<std::invalid_argument> ([] { (void) (Rational (1, 2) / Rational (0, 1)); },
                                                "Division by zero Rational.");
}

TEST (Rational, OverflowThrowsOneFixedErrorInsteadOfWrapping)
{
    // Each expression is wrapped in a function so that it is evaluated inside expectThrowWithText
    // and not while the list is built. The two fractions with neighbouring denominators, int64Max
    // and int64Max - 1, share no factor, so their common denominator is the full product. A
    // denominator of int64Min fails because making it positive would need 2^63.
    const std::vector<std::function<void()>> overflowing {
        [] { (void) (Rational (int64Max, 1) + Rational (1, 1)); },
        [] { (void) (Rational (int64Min, 1) - Rational (1, 1)); },
        [] { (void) (Rational (int64Max, 1) * Rational (2, 1)); },
        [] { (void) (Rational (1, int64Max) * Rational (1, 2)); },
        [] { (void) (Rational (1, int64Max) + Rational (1, int64Max - 1)); },
        [] { (void) (Rational (1, 1) / Rational (int64Min, 1)); }, // reciprocal needs -INT64_MIN
        [] { (void) Rational (1, int64Min); },
        [] { (void) -Rational (int64Min, 1); },
    };
    for (std::size_t i = 0; i < overflowing.size(); ++i)
    {
        // The functions carry no text of their own, so the index tells which case failed.
        SCOPED_TRACE (i);
        expectThrowWithText<std::overflow_error> (overflowing[i], "Rational arithmetic overflow.");
    }
    // Cross-reduction keeps products of large but compatible values in range.
    EXPECT_EQ (Rational (int64Max, 3) * Rational (3, int64Max), Rational (1, 1));
}

TEST (Rational, ComparisonIsExactNearTheLimits)
{
    EXPECT_LT (Rational (-1, 2), Rational (0, 1));
    EXPECT_LT (Rational (0, 1), Rational (1, 1000));
    const std::int64_t big = std::int64_t (1) << 62;
    // Cross-multiplying gives 2^124 - 1 against 2^124. The products need more than 64 bits and
    // differ by one, so wrapped integers or doubles could not order them.
    EXPECT_LT (Rational (big - 1, big), Rational (big, big + 1));
    // The negated pair must order the other way round.
    EXPECT_GT (Rational (-(big - 1), big), Rational (-big, big + 1));
    EXPECT_EQ (Rational (big, big + 1) <=> Rational (big, big + 1), std::strong_ordering::equal);
    // A comparison by subtraction would overflow here.
    EXPECT_LT (Rational (int64Min, 1), Rational (int64Max, 1));
}

TEST (Rational, ToStringAlwaysWritesBothParts)
{
    EXPECT_EQ (Rational (2).toString(), "2/1");
    EXPECT_EQ (Rational().toString(), "0/1");
    EXPECT_EQ (Rational (-3, 8).toString(), "-3/8");
}

TEST (Rational, ParseAcceptsBlanksAndNormalises)
{
    struct Case { const char* text; Rational expected; };
    // Blanks may surround the whole text and the slash, and a minus sign may stand in either part.
    // The last case has a magnitude one above int64Max, so reading the digits as a positive 64-bit
    // value and negating afterwards would fail.
    for (const auto& c : { Case { " \t3/8\r\n", Rational (3, 8) }, Case { "3 / 8", Rational (3, 8) },
                           Case { "-6/4", Rational (-3, 2) }, Case { "3/-4", Rational (-3, 4) },
                           Case { "7", Rational (7) }, Case { "-9223372036854775808", Rational (int64Min) } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (Rational::parse (c.text), c.expected);
    }
}

TEST (Rational, ParseRejectsMalformedTextWithFixedMessages)
{
    struct Case { const char* text; const char* message; };
    // A missing number and an unreadable one have separate messages. A numeral too large for 64
    // bits counts as an unreadable token, not as arithmetic overflow, and a zero denominator gives
    // the same message as the constructor.
    for (const auto& c : { Case { "", "Empty integer in Rational::parse." },
                           Case { "   ", "Empty integer in Rational::parse." },
                           Case { "/4", "Empty integer in Rational::parse." },
                           Case { "+3/4", "Invalid integer token in Rational::parse." },
                           Case { "1/2/3", "Invalid integer token in Rational::parse." },
                           Case { "1.5", "Invalid integer token in Rational::parse." },
                           Case { "3x", "Invalid integer token in Rational::parse." },
                           Case { "-", "Invalid integer token in Rational::parse." },
                           Case { "12345678901234567890", "Invalid integer token in Rational::parse." },
                           Case { "3/0", "Rational denominator cannot be zero." } })
    {
        SCOPED_TRACE (c.text);
        expectThrowWithText<std::invalid_argument> ([&] { Rational::parse (c.text); }, c.message);
    }
}

TEST (Rational, DottedDurations)
{
    EXPECT_EQ (vl::core::dottedDuration (Rational (1, 4), 0), Rational (1, 4));
    // Each dot adds half of what was added before: 1/4 + 1/8 = 3/8, and with two dots 1/2 + 1/4 +
    // 1/8 = 7/8.
    EXPECT_EQ (vl::core::dottedDuration (Rational (1, 4), 1), Rational (3, 8));
    EXPECT_EQ (vl::core::dottedDuration (Rational (1, 2), 2), Rational (7, 8));
    // 29 dots is the last accepted count and 30 the first refused.
    EXPECT_NO_THROW (vl::core::dottedDuration (Rational (1, 4), 29));
    expectThrowWithText<std::invalid_argument> ([] { vl::core::dottedDuration (Rational (1, 4), 30); },
                                                "Too many augmentation dots.");
}

TEST (Rational, TicksRoundHalvesAwayFromZero)
{
    using vl::core::durationToTicks;
    EXPECT_EQ (durationToTicks (Rational (1, 4), 480), 480);
    // A whole note is four quarters, so 1/3 * 4 * 480 = 640 ticks.
    EXPECT_EQ (durationToTicks (Rational (1, 3), 480), 640);
    // 1/8 at one tick per quarter is exactly half a tick, which rounds to 1, and its negative to
    // -1. 1/12 is a third of a tick and rounds to 0.
    EXPECT_EQ (durationToTicks (Rational (1, 8), 1), 1);
    EXPECT_EQ (durationToTicks (Rational (-1, 8), 1), -1);
    EXPECT_EQ (durationToTicks (Rational (1, 12), 1), 0);
    // The reverse divides by four quarters: 720 / (4 * 480) = 3/8.
    EXPECT_EQ (vl::core::durationFromTicks (720, 480), Rational (3, 8));
    expectThrowWithText<std::invalid_argument> ([] { durationToTicks (Rational (1, 4), 0); },
                                                "ticksPerQuarter must be positive.");
    expectThrowWithText<std::invalid_argument> ([] { vl::core::durationFromTicks (1, -1); },
                                                "ticksPerQuarter must be positive.");
}

TEST (Rational, DivisionsCoverEveryDuration)
{
    using vl::core::divisionsFor;
    // The result is the smallest number of divisions per quarter that makes each duration whole.
    // 1/12 is a third of a quarter, so 3 is needed; adding 1/8, half a quarter, raises it to 6.
    EXPECT_EQ (divisionsFor (std::vector { Rational (1, 4), Rational (1, 12) }), 3);
    EXPECT_EQ (divisionsFor (std::vector { Rational (1, 4), Rational (1, 8), Rational (1, 12) }), 6);
    EXPECT_EQ (divisionsFor (std::vector { Rational (1, 1), Rational (1, 2) }), 1);
    // With no durations the result is still 1, so it can be used as a divisor.
    EXPECT_EQ (divisionsFor (std::vector<Rational> {}), 1);
    EXPECT_EQ (divisionsFor (std::vector { Rational (0, 1) }), 1);
}

TEST (Rational, DivisionsReportOverflowInsteadOfAWrappedValue)
{
    // Two large coprime denominators: their lcm does not fit in 64 bits.
    const std::vector durations { Rational (1, 4'000'000'007LL), Rational (1, 4'000'000'009LL),
                                  Rational (1, 3'999'999'979LL) };
    // The first two denominators alone have an lcm near 1.6e19, above int64Max at about 9.2e18 but
    // below the unsigned limit. The third carries it past that limit too.
    expectThrowWithText<std::overflow_error> ([&] { vl::core::divisionsFor (durations); },
                                              "Rational arithmetic overflow.");
}
