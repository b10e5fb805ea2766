/*
 * Builds small scores in memory and checks the tempo list, the dynamics of each part and the note
 * velocities that playback takes from them. The score tests start from emptyScore and add tempo
 * events to the metadata, or markings and dynamics through place. The hand-built ones compare
 * against worked-out values, while the randomized one holds firstPlaybackTempo to the head of the
 * list from collectPlaybackMarks, so those two must change together. Onsets are in whole notes,
 * which makes a 4/4 measure 1 long.
 */
#include "vl/core/PlaybackMarks.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace vl::core;

/** parts × staves of 4/4 measures, empty. */
Score emptyScore (std::size_t measures, std::size_t parts, std::size_t staves)
{
    Score score;
    score.parts.resize (parts);
    for (auto& part : score.parts)
    {
        part.staves.resize (staves);
        for (auto& staff : part.staves)
            staff.measures.resize (measures);
    }
    return score;
}

// The onset counts from the start of the measure, not of the score. The element id stays 0.
void place (Score& score, std::size_t part, std::size_t staff, std::size_t measure, std::uint8_t voice, Rational onset,
            ElementData data)
{
    score.measureAt (part, staff, measure).voice (voice).addElement ({ 0, onset, std::move (data) });
}

TEST (PlaybackMarks, TempoMarkingsJoinTheTempoEventsAtTheirOnsetsAndWinThere)
{
    Score score = emptyScore (3, 2, 2);
    // Shortens measure 1 to 3/4, so measure 2 starts at 1 + 3/4 = 7/4. The marking placed there
    // then ties with the stored event at 7/4.
    score.measureAt (0, 0, 1).timeSignature = TimeSignature { 3, 4 };
    score.metadata.tempoMap = { { Rational (7, 4), 90.0, Rational (1, 4) }, { Rational (-1, 4), 100.0, Rational (1, 4) } };
    place (score, 1, 1, 2, 1, Rational (0), TempoMarking { 150.0, Rational (1, 2), "" }); // at 1 + 3/4
    place (score, 0, 0, 1, 0, Rational (1, 4), TempoMarking { 70.0, Rational (1, 4), "" });
    const auto marks = collectPlaybackMarks (score, measureTimeSignatures (score, score.measureCount()));
    // The event stored at -1/4 moves up to 0. At 7/4 the marking's 150 comes after the stored 90,
    // because the later entry wins at a shared onset.
    const std::vector<TempoEvent> expected { { Rational (0), 100.0, Rational (1, 4) },
                                             { Rational (5, 4), 70.0, Rational (1, 4) },
                                             { Rational (7, 4), 90.0, Rational (1, 4) },
                                             { Rational (7, 4), 150.0, Rational (1, 2) } };
    EXPECT_EQ (marks.tempo, expected);
}

TEST (PlaybackMarks, TheFirstTempoIsTheLastOneAtTheEarliestOnset)
{
    struct Case
    {
        const char* name;
        std::vector<TempoEvent> events;
        std::optional<double> markingAtStart;
        double bpm;
    };
    const Case cases[] = {
        { "no tempo at all", {}, std::nullopt, 120.0 },
        { "one event", { { Rational (0), 90.0, Rational (1, 4) } }, std::nullopt, 90.0 },
        { "a marking at the start wins", { { Rational (0), 90.0, Rational (1, 4) } }, 60.0, 60.0 },
        { "stored out of order, before the start counting as at it",
          { { Rational (1), 70.0, Rational (1, 4) }, { Rational (-1, 4), 80.0, Rational (1, 4) } }, std::nullopt, 80.0 },
        { "a later event does not count", { { Rational (1, 2), 70.0, Rational (1, 4) } }, 100.0, 100.0 },
    };
    for (const auto& c : cases)
    {
        Score score = emptyScore (1, 1, 1);
        score.metadata.tempoMap = c.events;
        if (c.markingAtStart)
            place (score, 0, 0, 0, 0, Rational (0), TempoMarking { *c.markingAtStart, Rational (1, 4), "" });
        EXPECT_EQ (firstPlaybackTempo (score).bpm, c.bpm) << c.name;
    }
    // A 0/4 measure has no length, yet the event at 0 must still be found: 75, not the default
    // 120.
    Score untimed = emptyScore (1, 1, 1);
    untimed.measureAt (0, 0, 0).timeSignature = TimeSignature { 0, 4 };
    untimed.metadata.tempoMap = { { Rational (0), 75.0, Rational (1, 4) } };
    EXPECT_EQ (firstPlaybackTempo (untimed).bpm, 75.0);
}

TEST (PlaybackMarks, TheFirstTempoIsTheOneTheFullListStartsWith)
{
    // The first tempo is found without walking the whole score; it must agree with the full list on
    // scores with events and markings anywhere, ties at one onset in several parts included.
    std::mt19937 random (7);
    // Gives 0 to below - 1, so below must be positive. The fixed seed makes a failing round
    // repeatable.
    const auto pick = [&random] (int below) { return int (random() % unsigned (below)); };
    for (int round = 0; round < 300; ++round)
    {
        Score score = emptyScore (6, 1 + std::size_t (pick (3)), 1 + std::size_t (pick (2)));
        if (pick (3) == 0)
            score.measureAt (0, 0, std::size_t (pick (6))).timeSignature = TimeSignature { 3, 8 };
        // Onsets run from -2/4 to 9/4, so some events lie before the start and have to count as at
        // 0.
        for (int e = pick (3); e > 0; --e)
            score.metadata.tempoMap.push_back ({ Rational (pick (12) - 2, 4), 40.0 + pick (100), Rational (1, 4) });
        for (int k = pick (4); k > 0; --k)
        {
            const auto part = std::size_t (pick (int (score.parts.size())));
            const auto staff = std::size_t (pick (int (score.parts[part].staves.size())));
            // The latest onset is 2/8, which still fits inside a 3/8 measure.
            place (score, part, staff, std::size_t (pick (6)), std::uint8_t (pick (2)), Rational (pick (3), 8),
                   TempoMarking { 40.0 + pick (100), Rational (1, 4), "" });
        }
        const auto all = collectPlaybackMarks (score, measureTimeSignatures (score, score.measureCount())).tempo;
        double expected = 120.0;
        // Keeps the last tempo among those tied at the earliest onset: 90 and 60 at 0, then 70 at
        // 5/4, give 60. An empty list never reaches front() and leaves 120.
        for (const auto& event : all)
            if (event.globalOnset <= all.front().globalOnset)
                expected = event.bpm;
        EXPECT_EQ (firstPlaybackTempo (score).bpm, expected) << "round " << round;
    }
}

TEST (PlaybackMarks, ADynamicHoldsInTimeForThePartUntilItsNextOne)
{
    Score score = emptyScore (2, 2, 2);
    place (score, 0, 1, 0, 0, Rational (1, 2), Dynamic { DynamicLevel::ff });
    place (score, 0, 0, 1, 1, Rational (0), Dynamic { DynamicLevel::p });
    place (score, 1, 0, 0, 0, Rational (0), Dynamic { DynamicLevel::ppp });
    const auto marks = collectPlaybackMarks (score, measureTimeSignatures (score, score.measureCount()));
    ASSERT_EQ (marks.dynamics.size(), 2u);
    struct Case
    {
        Rational onset;
        std::uint8_t velocity;
    };
    // The ff sits on the second staff and the p in another voice of the first, yet both govern the
    // whole part. Each applies from its exact onset, and 82 holds before the first one.
    const Case part0[] = { { Rational (0), 82 }, { Rational (1, 4), 82 }, { Rational (1, 2), 114 },
                           { Rational (3, 4), 114 }, { Rational (1), 52 }, { Rational (7, 4), 52 } };
    for (const auto& c : part0)
        EXPECT_EQ (marks.dynamics[0].velocityAt (c.onset), c.velocity) << c.onset.toDouble();
    EXPECT_EQ (marks.dynamics[1].velocityAt (Rational (0)), 24);
}

TEST (PlaybackMarks, NoteVelocityTakesTheDynamicForTheDefaultAndAveragesAnyOther)
{
    // A stored velocity of 80 counts as unset and yields to the dynamic. Others are averaged with
    // it: (114 + 100) / 2 = 107, and 0 is a real value, so (82 + 0) / 2 = 41.
    EXPECT_EQ (noteVelocity (114, 80), 114);
    EXPECT_EQ (noteVelocity (114, 100), 107);
    EXPECT_EQ (noteVelocity (82, 0), 41);
    EXPECT_EQ (noteVelocity (24, 0), 12);
    EXPECT_EQ (dynamicVelocity (static_cast<DynamicLevel> (200)), 82);
}

} // namespace
