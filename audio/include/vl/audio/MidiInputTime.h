#pragma once
// Puts a drained MIDI event's time stamp on the clock of the tick that drains it.
//
// Some platforms (Linux among them) stamp incoming MIDI with a 32-bit millisecond counter that
// wraps every 2^32 ms (about 49.7 days), while the tick reads a high-resolution counter that never
// wraps. Both run on the same monotonic clock, so a wrapped stamp is brought back next to "now";
// a stamp that is still far from "now" (another clock, or a drain stalled far too long) counts as now.

namespace vl::audio
{

/** How far from "now" a stamp may lie and still be believed. */
inline constexpr double midiStampToleranceSeconds = 60.0;

/** The event time to use: now for a missing (<= 0) or unbelievable stamp, else the (unwrapped) stamp. */
double resolveMidiTimestamp (double timestampSeconds, double nowSeconds) noexcept;

} // namespace vl::audio
