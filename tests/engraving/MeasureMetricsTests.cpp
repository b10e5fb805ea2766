/*
 * Checks the horizontal spacing of single measures: the room kept for the header, the position and
 * width of each onset, and the total width. Most tests build a small one-staff score, add elements
 * to a measure and compare the computed metrics with sums worked out by hand. Positions build on
 * one another: the header comes first, then a gap of 1.4 and any accidentals before the first
 * onset, and each later onset starts after the width of the one before plus its own accidentals.
 * The last argument shared by the calls, 14.0, is the least total width of a measure.
 */
#include "vl/engraving/MeasureMetrics.h"

#include "EngravingFixtures.h"
#include "support/ModelPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

using vl::core::Rational;
using vl::engraving::computeMeasureMetrics;
using vl::engraving::MeasureMetrics;
using namespace vl::test;

namespace
{
// Takes quarters, while the tests give durations in whole notes, so a half note is passed as 2.
// One quarter gives 3.6 and doubling the length multiplies the width by about 1.54. A sixteenth
// would give 3.6 * 0.25^0.62, about 1.52, and is raised to the floor of 1.8.
double expectedWidth (double quarters)
{
    return std::max (3.6 * std::pow (std::max (quarters, 0.0625), 0.62), 1.8);
}
} // namespace

TEST (MeasureMetrics, OnsetWidthGrowsWithTheShortestDuration)
{
    struct Case
    {
        Rational duration;
        double width;
    };
    const Case cases[] = {
        { Rational (1, 4), 3.6 },
        { Rational (1, 2), expectedWidth (2) },
        { Rational (1), expectedWidth (4) },
        { Rational (1, 8), expectedWidth (0.5) },
        { Rational (1, 16), 1.8 },
        { Rational (1, 64), 1.8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.duration.toString());
        auto score = oneStaffScore (2);
        addTo (score, 1, chordOf (1, Rational (0), c.duration, { "B4" }));
        const auto m = computeMeasureMetrics (score, 1, 1.0, 14.0);
        ASSERT_EQ (m.onsets.size(), 1u);
        EXPECT_NEAR (m.onsets[0].width, c.width, 1e-9);
    }
    // Plain numbers pin the helper itself, since the cases above would follow any change made to
    // its formula.
    EXPECT_NEAR (expectedWidth (2), 5.53, 0.01);
    EXPECT_NEAR (expectedWidth (0.5), 2.34, 0.01);
}

TEST (MeasureMetrics, HeaderReservesClefKeyAndTimeRoom)
{
    struct Case
    {
        int fifths;
        double firstHeader;
    };
    // The terms are 3.4 for the clef, 0.6 present in every header, 0.9 for each key accidental
    // plus 0.8 after them, and 2.4 for the time signature. Two sharps give 9.0. Nine flats are
    // counted as seven, giving 13.5, and no key means no 0.8 either.
    const Case cases[] = {
        { 0, 3.4 + 0.6 + 2.4 },
        { 2, 3.4 + 0.6 + 2 * 0.9 + 0.8 + 2.4 },
        { -9, 3.4 + 0.6 + 7 * 0.9 + 0.8 + 2.4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fifths);
        const auto score = oneStaffScore (2, vl::core::ClefType::Treble, c.fifths);
        EXPECT_NEAR (computeMeasureMetrics (score, 0, 1.0, 14.0).headerWidth, c.firstHeader, 1e-9);
        EXPECT_NEAR (computeMeasureMetrics (score, 1, 1.0, 14.0).headerWidth, 0.6, 1e-9);
        // Marking the measure as an opening one adds the clef room alone, 3.4 + 0.6 = 4.0. The
        // second member is left empty, so even the scores with a key signature get no key room
        // here.
        const auto opening = computeMeasureMetrics (score, 1, 1.0, 14.0, { true, {} });
        EXPECT_NEAR (opening.headerWidth, 4.0, 1e-9);
    }
}

TEST (MeasureMetrics, EmptyMeasureIsAtLeastTheMinimumOrHeaderPlusSix)
{
    const auto score = oneStaffScore (2, vl::core::ClefType::Treble, 2);
    // A total of 14 would leave 14 - 9 = 5 for the content, less than the 6 an empty measure must
    // have, so the total grows to 15. The second measure has 14 - 0.6 = 13.4 to spare and stays at
    // the minimum.
    const auto first = computeMeasureMetrics (score, 0, 1.0, 14.0); // header 9.0
    EXPECT_NEAR (first.contentWidth, 6.0, 1e-9);
    EXPECT_NEAR (first.totalWidth, 15.0, 1e-9);
    const auto second = computeMeasureMetrics (score, 1, 1.0, 14.0); // header 0.6
    EXPECT_NEAR (second.contentWidth, 13.4, 1e-9);
    EXPECT_NEAR (second.totalWidth, 14.0, 1e-9);
    EXPECT_TRUE (second.onsets.empty());
    // With no onsets to interpolate between, the position falls back to the header plus 1.
    EXPECT_NEAR (second.xForOnset (Rational (1, 2)), 1.6, 1e-9);
}

TEST (MeasureMetrics, QuartersSpaceFromTheHeaderAndXInterpolatesBetweenOnsets)
{
    auto score = oneStaffScore (1);
    for (int beat = 0; beat < 4; ++beat)
        addTo (score, 0, chordOf (beat + 1, Rational (beat, 4), Rational (1, 4), { "B4" }));
    const auto m = computeMeasureMetrics (score, 0, 1.0, 14.0);

    ASSERT_EQ (m.onsets.size(), 4u);
    EXPECT_NEAR (m.headerWidth, 6.4, 1e-9);
    // The first onset stands at 6.4 + 1.4 = 7.8 and the others follow at 11.4, 15.0 and 18.6. The
    // last one's width and a closing 1 bring the total to 23.2, well past the minimum of 14, so no
    // stretching hides an error.
    for (int beat = 0; beat < 4; ++beat)
        EXPECT_NEAR (m.onsets[beat].x, 7.8 + 3.6 * beat, 1e-9);
    EXPECT_NEAR (m.totalWidth, 7.8 + 4 * 3.6 + 1, 1e-9);
    EXPECT_NEAR (m.contentWidth, m.totalWidth - 6.4, 1e-9);

    struct Case
    {
        Rational onset;
        double x;
    };
    const Case cases[] = {
        { Rational (-1, 4), 7.8 },          // before the first onset
        { Rational (1, 4), 11.4 },          // on an onset
        { Rational (1, 8), 7.8 + 1.8 },     // halfway between two
        { Rational (1, 1), 18.6 + 1.8 },    // after the last: half its width on
    };
    for (const auto& c : cases)
        EXPECT_NEAR (m.xForOnset (c.onset), c.x, 1e-9) << c.onset.toString();
}

TEST (MeasureMetrics, AccidentalsAndNaturalsWidenTheirOnset)
{
    auto score = oneStaffScore (2, vl::core::ClefType::Treble, 1); // G major
    addTo (score, 1, chordOf (1, Rational (0), Rational (1, 4), { "C#5", "E#5" }));
    addTo (score, 1, chordOf (2, Rational (1, 4), Rational (1, 4), { "F4" }));        // natural against the key
    addTo (score, 1, chordOf (3, Rational (1, 2), Rational (1, 4), { "Bb3", "Db4", "F#4", "Ab4" }));
    const auto m = computeMeasureMetrics (score, 1, 1.0, 14.0);

    ASSERT_EQ (m.onsets.size(), 3u);
    // Each accidental column takes 1.1 in front of its onset, so the room moves the onset's own x:
    // 4.2 here for two sharps, then 8.9 after one natural.
    EXPECT_NEAR (m.onsets[0].x, 0.6 + 1.4 + 2.2, 1e-9);
    EXPECT_NEAR (m.onsets[1].x, m.onsets[0].x + 3.6 + 1.1, 1e-9);
    // F#4 is in the key, but the F natural earlier in the measure means it needs its sharp again
    // by the usual notation rule. That makes four signs, and the room stops at 3 * 1.1 = 3.3.
    EXPECT_NEAR (m.onsets[2].x, m.onsets[1].x + 3.6 + 3.3, 1e-9); // at most three columns of room
}

TEST (MeasureMetrics, AnOnsetTakesTheShortestDurationVisitedFirstRule)
{
    // A dynamic has no duration: it claims a quarter only when it comes first.
    const vl::core::NotationElement dynamic { 9, Rational (0), vl::core::Dynamic {} };
    auto dynamicFirst = oneStaffScore (2);
    addTo (dynamicFirst, 1, dynamic);
    addTo (dynamicFirst, 1, chordOf (1, Rational (0), Rational (1, 2), { "B4" }));
    auto halfFirst = oneStaffScore (2);
    addTo (halfFirst, 1, chordOf (1, Rational (0), Rational (1, 2), { "B4" }));
    addTo (halfFirst, 1, dynamic);

    // The quarter claimed by the dynamic is shorter than the half note that follows, so it stays.
    // In the other order the half note's width stands, because the dynamic brings no duration to
    // shorten it.
    EXPECT_NEAR (computeMeasureMetrics (dynamicFirst, 1, 1.0, 14.0).onsets[0].width, 3.6, 1e-9);
    EXPECT_NEAR (computeMeasureMetrics (halfFirst, 1, 1.0, 14.0).onsets[0].width, expectedWidth (2), 1e-9);

    // The same in a measure of very many onsets, met out of order in a second voice.
    for (auto* score : { &dynamicFirst, &halfFirst })
    {
        // The onsets run down from 400/1024 to 1/1024, so they must be sorted. None falls on 0, so
        // the first onset's width must stay as it was, and the total is 400 + 1 onsets.
        for (int i = 400; i > 0; --i)
            addTo (*score, 1, chordOf (100 + i, Rational (i, 1024), Rational (1, 1024), { "B4" }), 1);
        ASSERT_EQ (score->measureAt (0, 0, 1).voices.size(), 2u);
    }
    const auto many = computeMeasureMetrics (dynamicFirst, 1, 1.0, 14.0);
    ASSERT_EQ (many.onsets.size(), 401u);
    EXPECT_NEAR (many.onsets[0].width, 3.6, 1e-9);
    EXPECT_NEAR (computeMeasureMetrics (halfFirst, 1, 1.0, 14.0).onsets[0].width, expectedWidth (2), 1e-9);
    for (std::size_t i = 1; i < many.onsets.size(); ++i)
    {
        ASSERT_LT (many.onsets[i - 1].onset, many.onsets[i].onset);
        ASSERT_LT (many.onsets[i - 1].x, many.onsets[i].x);
    }
}

TEST (MeasureMetrics, ExtremeOnsetsAndDurationsFromFilesStayFinite)
{
    auto score = oneStaffScore (1);
    const auto big = Rational (INT64_MAX, 3);
    // INT64_MIN + 1 is the lowest numerator that can be negated without overflow.
    addTo (score, 0, chordOf (1, Rational (INT64_MIN + 1, 7), Rational (INT64_MAX), { "B4" }));
    addTo (score, 0, chordOf (2, big, Rational (1, INT64_MAX), { "B4" }));
    // This onset is the largest and so comes last. Comparing it with INT64_MAX / 3 by plain 64-bit
    // cross multiplication would overflow.
    addTo (score, 0, chordOf (3, Rational (INT64_MAX), Rational (-5, 4), { "B4" }));
    const auto m = computeMeasureMetrics (score, 0, 1.0, 14.0);
    ASSERT_EQ (m.onsets.size(), 3u);
    EXPECT_TRUE (std::isfinite (m.totalWidth));
    // This onset lies between the last two, so it takes the interpolation between huge values and
    // not the branches at either end.
    EXPECT_TRUE (std::isfinite (m.xForOnset (Rational (INT64_MAX - 1, 2))));
    // The negative duration gets the smallest width, 1.8, rather than a negative or undefined one.
    EXPECT_NEAR (m.onsets[2].width, 1.8, 1e-9);
}
