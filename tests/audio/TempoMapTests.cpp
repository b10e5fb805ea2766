/*
 * Checks the path from tempo marks to time: a tempo and its beat unit become seconds per whole
 * note, a score's tempo events become an ordered map, and the map turns a position in whole notes
 * into seconds. The expected values follow from 60 / bpm / unit, so 120 quarters a minute make a
 * whole note last 2 s and 60 make it 4 s. The second argument of buildTempoMap is an overriding
 * tempo, with 0 leaving the score's own events in force.
 */
#include "vl/audio/TempoMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using vl::audio::buildTempoMap;
using vl::audio::secondsAtPosition;
using vl::audio::secondsPerWholeNote;
using vl::core::Rational;
using vl::core::TempoEvent;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps the events in the order given, so tests can pass unsorted or repeated onsets.
vl::core::Score scoreWithTempi (std::vector<TempoEvent> tempi)
{
    vl::core::Score score;
    score.metadata.tempoMap = std::move (tempi);
    return score;
}

TEST (TempoMap, SecondsPerWholeNoteClampsTempoAndBeatUnitAndRejectsBadValues)
{
    struct Case
    {
        double bpm;
        Rational unit;
        double expected;
    };
    // The results reveal the limits: 10 bpm gives 12 s as 20 bpm would, 1000 gives 0.6 s as 400
    // would, and a unit of 1/256 gives 32 s as 1/64 would. A non-finite tempo counts as 120, a
    // zero or negative unit as a quarter.
    const Case cases[] = {
        { 120, { 1, 4 }, 2.0 },      { 60, { 1, 4 }, 4.0 },        { 90, { 3, 8 }, 60.0 / 90 / (3.0 / 8) },
        { 10, { 1, 4 }, 12.0 },      { 1000, { 1, 4 }, 0.6 },      { 120, { 1, 256 }, 32.0 },
        { kNaN, { 1, 4 }, 2.0 },     { kInf, { 1, 4 }, 2.0 },      { -kInf, { 1, 4 }, 2.0 },
        { 120, { 0, 1 }, 2.0 },      { 120, { -1, 4 }, 2.0 },      { kNaN, { -3, 2 }, 2.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (secondsPerWholeNote (c.bpm, c.unit), c.expected) << c.bpm << " " << c.unit.toString();
}

TEST (TempoMap, TempoChangeMovesLaterPositionsByTheEarlierTempo)
{
    const auto map = buildTempoMap (scoreWithTempi ({ { {}, 120 }, { { 1 }, 60 } }), 0);
    ASSERT_EQ (map.size(), 2u);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1, 2 }, map), 1.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1 }, map), 2.0);
    // One whole note at 120 takes 2 s, the second at 60 takes 4 s.
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, map), 6.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ -1, 4 }, map), 0.0);
    // An empty map still converts, at 2 s per whole note.
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 3, 2 }, {}), 3.0);
}

TEST (TempoMap, OverrideReplacesEveryTempoEvent)
{
    // The half-note unit of the first event is dropped along with its tempo: 60 quarters give 4 s
    // per whole note, hence 8 s at position 2.
    const auto map = buildTempoMap (scoreWithTempi ({ { {}, 200, { 1, 2 } }, { { 1 }, 30 } }), 60);
    ASSERT_EQ (map.size(), 1u);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, map), 8.0);
}

TEST (TempoMap, MissingOrLateFirstTempoStartsTheScoreAtThatTempo)
{
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1 }, buildTempoMap (scoreWithTempi ({}), 0)), 2.0);

    const auto late = buildTempoMap (scoreWithTempi ({ { { 2 }, 60 } }), 0);
    // A starting entry is added in front of the late event and carries the same tempo.
    ASSERT_EQ (late.size(), 2u);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1 }, late), 4.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 3 }, late), 12.0);
}

TEST (TempoMap, UnsortedEventsAreSortedAndTheLastOfOneOnsetWins)
{
    // Both 240 and 60 sit at position 1; 60 comes later in the list, so sorting must not swap
    // equal onsets.
    const auto map = buildTempoMap (scoreWithTempi ({ { { 1 }, 240 }, { {}, 120 }, { { 1 }, 60 } }), 0);
    ASSERT_EQ (map.size(), 2u);
    EXPECT_DOUBLE_EQ (map[1].secondsPerWholeNote, 4.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, map), 6.0);
}

TEST (TempoMap, NonFiniteTempoFromFileDataPlaysAtTheDefault)
{
    const auto map = buildTempoMap (scoreWithTempi ({ { {}, kNaN }, { { 1 }, 60, { 0, 1 } } }), 0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1 }, map), 2.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, map), 6.0);
    // A NaN override also ends at the default: two whole notes of 2 s.
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, buildTempoMap (scoreWithTempi ({}), kNaN)), 4.0);
}

TEST (TempoMap, TempoEventBeforeTheStartCountsAsAtTheStart)
{
    // Unclamped, the event at -4 would put position 0 at 8 s and shift the whole score.
    const auto map = buildTempoMap (scoreWithTempi ({ { { -4 }, 120 }, { { 1 }, 60 } }), 0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({}, map), 0.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 1 }, map), 2.0);
    EXPECT_DOUBLE_EQ (secondsAtPosition ({ 2 }, map), 6.0);
}

} // namespace
