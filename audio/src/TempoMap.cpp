/*
 * Converts tempo markings into a list of segments, each with its start in the score, the seconds
 * elapsed there and its rate, and uses that list to turn score positions into seconds. A positive
 * override replaces all markings by a single tempo.
 */
#include "vl/audio/TempoMap.h"

#include "vl/core/PlaybackMarks.h"

#include <algorithm>
#include <cmath>

namespace vl::audio
{

using vl::core::Rational;
using vl::core::TempoEvent;

// A tempo of 120 quarters a minute gives 1 / (2 * 0.25) = 2 s. The limits on tempo and unit keep
// the divisor above 0.
double secondsPerWholeNote (double bpm, const Rational& beatUnit)
{
    // File data may hold anything: NaN would survive the clamp and poison every time after it.
    const double safeBpm = std::isfinite (bpm) ? std::clamp (bpm, 20.0, 400.0) : 120.0;
    const double unit = beatUnit > Rational {} ? beatUnit.toDouble() : 0.25;
    return 1.0 / (safeBpm / 60.0 * std::max (unit, 1.0 / 64.0));
}

std::vector<TempoSegment> buildTempoMap (const vl::core::Score& score, double tempoOverrideBpm)
{
    if (tempoOverrideBpm > 0.0)
        return buildTempoMap (std::vector<TempoEvent> {}, tempoOverrideBpm);
    const auto signatures = vl::core::measureTimeSignatures (score, score.measureCount());
    return buildTempoMap (vl::core::collectPlaybackMarks (score, signatures).tempo, 0.0);
}

// The result is never empty, starts at 0 and has strictly rising starts, which the binary search
// in secondsAtPosition relies on.
std::vector<TempoSegment> buildTempoMap (std::vector<TempoEvent> events, double tempoOverrideBpm)
{
    if (tempoOverrideBpm > 0.0)
        events = { TempoEvent { Rational {}, tempoOverrideBpm, Rational { 1, 4 } } };
    if (events.empty())
        events.push_back (TempoEvent {});

    // An event before the start would shift the whole score.
    for (auto& event : events)
        if (event.globalOnset < Rational {})
            event.globalOnset = Rational {};

    // Stable, so of events at one onset the last stored one wins, every time.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TempoEvent& a, const TempoEvent& b) { return a.globalOnset < b.globalOnset; });
    // The earliest tempo also holds backwards to the start, so no position comes before the first
    // segment.
    if (events.front().globalOnset > Rational {})
    {
        TempoEvent first = events.front();
        first.globalOnset = Rational {};
        events.insert (events.begin(), first);
    }

    std::vector<TempoSegment> map;
    map.reserve (events.size());
    double seconds = 0.0;
    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const double spwn = secondsPerWholeNote (events[i].bpm, events[i].beatUnit);
        if (i > 0)
        {
            const double d = (events[i].globalOnset - events[i - 1].globalOnset).toDouble();
            if (d <= 0.0)
            {
                // No time passes between events at one onset, so only the rate changes; a second
                // segment there would break the rising order.
                map.back().secondsPerWholeNote = spwn;
                continue;
            }
            // The stretch just passed ran at the previous rate. With 120 bpm at 0 and 60 bpm at 1,
            // the second segment starts at 2 s and takes 4 s per whole note.
            seconds += d * map.back().secondsPerWholeNote;
        }
        map.push_back (TempoSegment { events[i].globalOnset, seconds, spwn });
    }
    return map;
}

double secondsAtPosition (const Rational& position, const std::vector<TempoSegment>& map)
{
    if (map.empty())
        return position.toDouble() * 2.0;

    // Finds the first segment starting after the position; the one before it applies, so a
    // position on a tempo change uses the new tempo. In the map above, 3/2 gives 2 + 0.5 * 4 = 4
    // s.
    auto after = std::upper_bound (map.begin(), map.end(), position,
                                   [] (const Rational& p, const TempoSegment& s) { return p < s.start; });
    const TempoSegment& segment = after == map.begin() ? map.front() : *(after - 1);
    const double seconds = segment.startSeconds + (position - segment.start).toDouble() * segment.secondsPerWholeNote;
    return seconds < 0.0 ? 0.0 : seconds;
}

} // namespace vl::audio
