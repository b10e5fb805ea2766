#pragma once
// Exact time value in whole notes (a quarter is 1/4), plus the duration conversions
// between whole notes, MusicXML divisions, dots and MIDI ticks.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl::core
{

/** A normalised fraction: den > 0, reduced, zero is 0/1. Pure value, any thread.
    Arithmetic that would leave the 64-bit range throws std::overflow_error
    "Rational arithmetic overflow." instead of wrapping. */
struct Rational
{
    std::int64_t num = 0;
    std::int64_t den = 1;

    constexpr Rational() = default;
    Rational (std::int64_t numerator, std::int64_t denominator = 1);

    Rational operator+ (const Rational& other) const;
    Rational operator- (const Rational& other) const;
    Rational operator* (const Rational& other) const;
    Rational operator/ (const Rational& other) const;
    Rational operator-() const;
    Rational& operator+= (const Rational& other);
    Rational& operator-= (const Rational& other);

    bool operator== (const Rational&) const = default;
    std::strong_ordering operator<=> (const Rational& other) const;

    double toDouble() const;
    std::string toString() const;

    static Rational parse (std::string_view text);
    static std::int64_t parseInteger (std::string_view token);
};

/** Divisions per quarter note that express every duration as a whole number. */
std::int64_t divisionsFor (std::span<const Rational> durations);

/** base × (2^(dots+1) − 1) / 2^dots; 30 or more dots throw. */
Rational dottedDuration (const Rational& base, std::uint8_t dots);

Rational durationFromTicks (std::int64_t ticks, std::int64_t ticksPerQuarter);

/** Rounded to the nearest tick, halves away from zero. */
std::int64_t durationToTicks (const Rational& duration, std::int64_t ticksPerQuarter);

} // namespace vl::core
