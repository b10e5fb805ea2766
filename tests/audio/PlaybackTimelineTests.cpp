/*
 * Builds small scores by hand, turns them into playback timelines and checks the events against
 * seconds, keys and velocities worked out on paper. Most tests go one way: a fixture score is
 * filled through addNote and its relatives, buildPlaybackTimeline makes the events, and
 * eventsOfType or playedNotes picks out what is compared. The PlaybackEventOrder tests skip the
 * score and feed bare events to playbackEventLess, the order the timeline's events must follow.
 * The tests share no mutable state, so they can run in any order.
 */
#include "TimelineFixtures.h"

#include "vl/audio/PlaybackTimeline.h"

#include "vl/core/ScoreFactories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

namespace
{

using vl::audio::buildPlaybackTimeline;
using vl::audio::PlaybackEvent;
using vl::audio::PlaybackEventType;
using vl::audio::PlaybackTimeline;
using vl::core::DynamicLevel;
using vl::core::Rational;
using vl::core::Score;
using vl::core::TimeSignature;
using vl::test::addDynamic;
using vl::test::addNote;
using vl::test::addTempoMarking;
using vl::test::makeScore;
using vl::test::PlayedNote;
using vl::test::playedNotes;
using vl::test::voiceOf;

// In seconds. Wide enough for rounding in sums of doubles, yet a million times smaller than the
// 0.001 s by which a note-off comes early, so a missing or doubled shortening still fails.
constexpr double kTolerance = 1e-9;

// Returns copies in timeline order, so index k in the result is the k-th event of that type in
// time.
std::vector<PlaybackEvent> eventsOfType (const PlaybackTimeline& timeline, PlaybackEventType type)
{
    std::vector<PlaybackEvent> result;
    std::copy_if (timeline.events.begin(), timeline.events.end(), std::back_inserter (result),
                  [&] (const PlaybackEvent& e) { return e.type == type; });
    return result;
}

// The other fields keep their defaults, so events made here differ for the comparison only in time
// and type.
PlaybackEvent eventAt (double seconds, PlaybackEventType type)
{
    PlaybackEvent event;
    event.seconds = seconds;
    event.type = type;
    return event;
}

// One 4/4 measure with C4 on beats 0/4 to 3/4. Onsets are fractions of a whole note counted from
// the start of the measure.
Score fourQuarterNotes()
{
    Score score = makeScore (1);
    for (int beat = 0; beat < 4; ++beat)
        addNote (voiceOf (score, 0), { beat, 4 }, "C4", { 1, 4 });
    return score;
}

// The part count comes from the score even when there is nothing to play, and without measures not
// even a program change is made.
TEST (PlaybackTimeline, ScoreWithPartsButNoMeasuresIsEmpty)
{
    const auto timeline = buildPlaybackTimeline (makeScore (0, {}, 3), 0);
    EXPECT_TRUE (timeline.events.empty());
    EXPECT_TRUE (timeline.measures.empty());
    EXPECT_EQ (timeline.lengthSeconds, 0.0);
    EXPECT_EQ (timeline.partCount, 3u);
}

// An override of 0 leaves the score's own tempo in force; 60 replaces it. A quarter lasts 60/120 =
// 0.5 s in the first round and 60/60 = 1 s in the second, and every expected time scales with it.
TEST (PlaybackTimeline, FourQuartersPlayOnTheBeatsWithClicksAndShortenedOffs)
{
    for (const double overrideBpm : { 0.0, 60.0 })
    {
        SCOPED_TRACE (overrideBpm);
        const double beat = overrideBpm == 60.0 ? 1.0 : 0.5;
        const auto timeline = buildPlaybackTimeline (fourQuarterNotes(), overrideBpm);

        ASSERT_EQ (timeline.measures.size(), 1u);
        EXPECT_NEAR (timeline.measures[0].endSeconds, 4 * beat, kTolerance);
        EXPECT_NEAR (timeline.lengthSeconds, 4 * beat, kTolerance);
        // Positions are in whole notes and don't depend on the tempo, so this holds for both
        // rounds while endSeconds changes from 2 to 4.
        EXPECT_EQ (timeline.measures[0].end, Rational (1));

        const auto clicks = eventsOfType (timeline, PlaybackEventType::MetronomeClick);
        ASSERT_EQ (clicks.size(), 4u);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (clicks[k].seconds, k * beat, kTolerance);
            // data1 tells the first click of the measure from the others, and data2 makes it
            // louder. Clicks have channel 9 whatever the instrument uses.
            EXPECT_EQ (clicks[k].data1, k == 0 ? 1 : 0);
            EXPECT_EQ (clicks[k].data2, k == 0 ? 110 : 78);
            EXPECT_EQ (clicks[k].channel, 9);
        }

        const auto notes = playedNotes (timeline);
        ASSERT_EQ (notes.size(), 4u);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (notes[k].key, 60);
            EXPECT_EQ (notes[k].velocity, 82);
            EXPECT_NEAR (notes[k].on, k * beat, kTolerance);
            // A note ends 1 ms before its written end: at 120 the first C4 stops at 0.499 and the
            // next starts at 0.5. Without the gap, repeated notes on one key would touch.
            EXPECT_NEAR (notes[k].off, (k + 1) * beat - 0.001, kTolerance);
        }

        // Three events share time 0, and their order matters: the program must be set before the
        // note sounds, and the click comes last. The size check must stop the test before the
        // indexing below could run past the end.
        ASSERT_GE (timeline.events.size(), 3u);
        EXPECT_EQ (timeline.events[0].type, PlaybackEventType::ProgramChange);
        EXPECT_EQ (timeline.events[1].type, PlaybackEventType::NoteOn);
        EXPECT_EQ (timeline.events[2].type, PlaybackEventType::MetronomeClick);
        EXPECT_TRUE (std::is_sorted (timeline.events.begin(), timeline.events.end(), vl::audio::playbackEventLess));
    }
}

// Expected seconds worked out by hand from the tempo map (quarter = 120 unless a case sets tempi).
struct NoteCase
{
    const char* name;
    // Called once per case when the test reaches it, so a case owns its score and can't disturb
    // another.
    std::function<Score()> build;
    // The fields are part, key, on, off and velocity. The order of the entries is free, since the
    // test sorts both sides before comparing.
    std::vector<PlayedNote> expected;
};

// Rules for reading the numbers: at quarter = 120 a whole note lasts 2 s, so seconds are twice the
// position; an off lies 0.001 before the written end; a note with no velocity of its own and no
// dynamic plays at 82. For a new case, work the times out from these, not from the builder's
// output.
std::vector<NoteCase> noteCases()
{
    return {
        { "two tied quarters sound once",
          [] {
              Score s = makeScore (1);
              // addNote returns a reference to the stored note, which lets the tie flags be set in
              // the same statement. The two quarters end at 1/2, so the one sounding note stops at
              // 1.0 - 0.001 = 0.999.
              addNote (voiceOf (s, 0), {}, "E4", { 1, 4 }).tiedStart = true;
              addNote (voiceOf (s, 0), { 1, 4 }, "E4", { 1, 4 }).tiedStop = true;
              return s;
          },
          { { 0, 64, 0.0, 0.999, 82 } } },
        { "a three-note tie chain crosses the barline",
          [] {
              Score s = makeScore (2);
              addNote (voiceOf (s, 0), { 3, 4 }, "G4", { 1, 4 }).tiedStart = true;
              // The middle note must carry both flags: the stop joins it to the open chain and the
              // start keeps the chain open. The chain runs from 3/4 to 1 + 3/4, that is from 1.5 s
              // to 3.5 s less the gap.
              auto& middle = addNote (voiceOf (s, 1), {}, "G4", { 1, 2 });
              middle.tiedStop = middle.tiedStart = true;
              addNote (voiceOf (s, 1), { 1, 2 }, "G4", { 1, 4 }).tiedStop = true;
              return s;
          },
          { { 0, 67, 1.5, 3.499, 82 } } },
        { "a tie stop without an open chain starts a fresh note",
          [] {
              Score s = makeScore (1);
              // With no chain to continue, the stop flag is ignored and the note gets its own on
              // and off; otherwise it would be silent.
              addNote (voiceOf (s, 0), {}, "C4", { 1, 4 }).tiedStop = true;
              return s;
          },
          { { 0, 60, 0.0, 0.499, 82 } } },
        { "written velocity averages with the dynamic in force",
          [] {
              Score s = makeScore (2);
              // Before the first dynamic the written 100 is averaged with the default 82, giving
              // 91. After ff, which stands for 114, the same 100 gives 107.
              addNote (voiceOf (s, 0), {}, "C4", { 1, 4 }, 100);
              addDynamic (voiceOf (s, 0), { 1, 4 }, DynamicLevel::ff);
              addNote (voiceOf (s, 0), { 1, 4 }, "C4", { 1, 4 }, 100);
              // No velocity is given, so the dynamic alone decides: 114, which also shows that ff
              // carries over the barline.
              addNote (voiceOf (s, 1), {}, "C4", { 1, 4 });
              addDynamic (voiceOf (s, 1), { 1, 4 }, DynamicLevel::ppp);
              addNote (voiceOf (s, 1), { 1, 4 }, "C4", { 1, 4 }, 0);
              return s;
          },
          { { 0, 60, 0.0, 0.499, 91 }, { 0, 60, 0.5, 0.999, 107 }, { 0, 60, 2.0, 2.499, 114 },
            { 0, 60, 2.5, 2.999, 12 } } },
        { "a dynamic stored after a chord at its onset still applies to it",
          [] {
              Score s = makeScore (1);
              addNote (voiceOf (s, 0), {}, "C4", { 1, 4 });
              // Added after the chord but at the same onset. What counts is the onset, not the
              // place in the voice's element list, so the chord plays at 52 instead of 82.
              addDynamic (voiceOf (s, 0), {}, DynamicLevel::p);
              return s;
          },
          { { 0, 60, 0.0, 0.499, 52 } } },
        { "a transposing instrument plays written D4 a tone lower",
          [] {
              Score s = makeScore (1);
              s.parts[0].instrument.transposeSemitones = -2;
              addNote (voiceOf (s, 0), {}, "D4", { 1, 4 });
              // C-1 is key 0, and two semitones down would be -2. The key is held at 0, the lowest
              // one, rather than wrapping round or dropping the note.
              addNote (voiceOf (s, 0), { 1, 4 }, "C-1", { 1, 4 });
              return s;
          },
          { { 0, 60, 0.0, 0.499, 82 }, { 0, 0, 0.5, 0.999, 82 } } },
        { "a very short note lasts the minimum sounding time",
          [] {
              Score s = makeScore (1);
              // At 400 a whole note lasts 0.6 s, so a 1/128 note would last about 0.0047 s. The
              // minimum of 0.015 s takes over, and the 1 ms gap isn't taken from it.
              s.metadata.tempoMap = { { {}, 400 } };
              addNote (voiceOf (s, 0), {}, "C4", { 1, 128 });
              return s;
          },
          { { 0, 60, 0.0, 0.015, 82 } } },
        { "a tempo change stretches the measure after it",
          [] {
              Score s = makeScore (2);
              s.metadata.tempoMap = { { {}, 120 }, { { 1 }, 60 } };
              // This note crosses the tempo change at whole note 1: its first quarter takes 0.5 s
              // and its second 1 s, so it ends at 1.5 + 0.5 + 1 = 3.0 less the gap. Using only the
              // tempo at its onset would give 2.499.
              addNote (voiceOf (s, 0), { 3, 4 }, "C4", { 1, 2 });
              addNote (voiceOf (s, 1), { 1, 2 }, "D4", { 1, 2 });
              return s;
          },
          { { 0, 60, 1.5, 2.999, 82 }, { 0, 62, 4.0, 5.999, 82 } } },
        { "dotted and triplet durations end where they add up",
          [] {
              Score s = makeScore (1);
              addNote (voiceOf (s, 0), {}, "C4", { 3, 8 });
              addNote (voiceOf (s, 0), { 3, 8 }, "D4", { 1, 8 });
              // A triplet quarter is exactly 1/6 of a whole note, or 1/3 s. It starts at 3/8 + 1/8
              // = 1/2, which rational positions give without rounding.
              addNote (voiceOf (s, 0), { 1, 2 }, "E4", { 1, 6 });
              return s;
          },
          { { 0, 60, 0.0, 0.749, 82 }, { 0, 62, 0.75, 0.999, 82 }, { 0, 64, 1.0, 1.0 + 1.0 / 3 - 0.001, 82 } } },
        { "a repeat barline does not repeat the music",
          [] {
              Score s = makeScore (2);
              // Measures play once, in written order: the second starts at 2.0, not at 4.0 after a
              // repeat.
              s.measureAt (0, 0, 0).endBarline = vl::core::BarlineType::RepeatEnd;
              addNote (voiceOf (s, 0), {}, "C4", { 1, 1 });
              addNote (voiceOf (s, 1), {}, "D4", { 1, 1 });
              return s;
          },
          { { 0, 60, 0.0, 1.999, 82 }, { 0, 62, 2.0, 3.999, 82 } } },
        { "every part and staff plays; a dynamic reaches every staff of its part and no other part",
          [] {
              Score s = makeScore (1, {}, 2, 2);
              // After the score, voiceOf takes measure, part, staff and voice. The fff sits in
              // part 0, staff 0: both staves of that part play at 126, and part 1 stays at 82.
              addDynamic (voiceOf (s, 0, 0, 0), {}, DynamicLevel::fff);
              addNote (voiceOf (s, 0, 0, 0), {}, "C5", { 1, 4 });
              addNote (voiceOf (s, 0, 0, 1), {}, "C3", { 1, 4 });
              addNote (voiceOf (s, 0, 1, 0), { 1, 4 }, "G4", { 1, 4 });
              return s;
          },
          { { 0, 72, 0.0, 0.499, 126 }, { 0, 48, 0.0, 0.499, 126 }, { 1, 67, 0.5, 0.999, 82 } } },
        { "a tempo marking in a measure plays from its onset on",
          [] {
              Score s = makeScore (2);
              s.metadata.tempoMap = { { {}, 60 } };
              // The first measure lasts 4 s at 60. The marking halves the quarter to 0.5 s from
              // there on, so the D4 one quarter into the second measure starts at 4.5.
              addTempoMarking (voiceOf (s, 1), {}, 120);
              addNote (voiceOf (s, 0), {}, "C4", { 1, 4 });
              addNote (voiceOf (s, 1), { 1, 4 }, "D4", { 1, 4 });
              return s;
          },
          { { 0, 60, 0.0, 0.999, 82 }, { 0, 62, 4.5, 4.999, 82 } } },
        { "at one onset a tempo marking wins over a tempo event, in any staff",
          [] {
              Score s = makeScore (2, {}, 1, 2);
              s.metadata.tempoMap = { { {}, 120 }, { { 1 }, 60 } };
              // The marking sits in the second staff while the note is in the first. At 240 the
              // half note lasts 0.5 s and ends at 2.499; had the event's 60 won, it would end at
              // 3.999.
              addTempoMarking (voiceOf (s, 1, 0, 1), {}, 240);
              addNote (voiceOf (s, 1), {}, "C4", { 1, 2 });
              return s;
          },
          { { 0, 60, 2.0, 2.499, 82 } } },
        { "a dynamic holds in time for every staff of its part",
          [] {
              Score s = makeScore (1, {}, 1, 2);
              addDynamic (voiceOf (s, 0, 0, 0), {}, DynamicLevel::p);
              addNote (voiceOf (s, 0, 0, 0), {}, "C5", { 1, 4 });
              addNote (voiceOf (s, 0, 0, 1), {}, "C3", { 1, 4 });
              return s;
          },
          { { 0, 72, 0.0, 0.499, 52 }, { 0, 48, 0.0, 0.499, 52 } } },
        { "a dynamic at beat 3 of one voice reaches another voice from beat 3 on, not before",
          [] {
              Score s = makeScore (1);
              addNote (voiceOf (s, 0), {}, "C5", { 1, 2 });
              // The ff starts at position 1/2. In the other voice the E4 at 0 stays at 82 and the
              // F4 at 3/4 gets 114, so dynamics must be applied by time across voices, not voice
              // by voice.
              addDynamic (voiceOf (s, 0), { 1, 2 }, DynamicLevel::ff);
              addNote (voiceOf (s, 0), { 1, 2 }, "D5", { 1, 2 });
              addNote (voiceOf (s, 0, 0, 0, 1), {}, "E4", { 1, 4 });
              addNote (voiceOf (s, 0, 0, 0, 1), { 3, 4 }, "F4", { 1, 4 });
              return s;
          },
          { { 0, 72, 0.0, 0.999, 82 }, { 0, 74, 1.0, 1.999, 114 }, { 0, 64, 0.0, 0.499, 82 },
            { 0, 65, 1.5, 1.999, 114 } } },
        { "a grace note sounds a thirty-second from its main note's onset, and the main note starts after it",
          [] {
              Score s = makeScore (1);
              // A zero duration makes this a grace note. It takes 1/32 of a whole note, 0.0625 s,
              // from the front of the main note, which then starts at 0.5625 but keeps its written
              // end.
              addNote (voiceOf (s, 0), { 1, 4 }, "D4", {});
              addNote (voiceOf (s, 0), { 1, 4 }, "C4", { 1, 4 });
              return s;
          },
          { { 0, 62, 0.5, 0.5615, 82 }, { 0, 60, 0.5625, 0.999, 82 } } },
        { "a grace note on its main note's pitch leaves the main note its written end",
          [] {
              Score s = makeScore (1);
              s.metadata.tempoMap = { { {}, 60 } };
              // Both notes use key 60. The grace note's off at 0.124 comes before the main note's
              // on at 0.125, and it must not be taken for the end of the main note, which sounds
              // until 1.999.
              addNote (voiceOf (s, 0), {}, "C4", {});
              addNote (voiceOf (s, 0), {}, "C4", { 1, 2 });
              return s;
          },
          { { 0, 60, 0.0, 0.124, 82 }, { 0, 60, 0.125, 1.999, 82 } } },
        { "grace notes before a short main note share half of it",
          [] {
              Score s = makeScore (1);
              // Two grace notes of 1/32 would use up the whole 1/16. Together they get half of it,
              // 0.0625 s, so one lasts 0.03125 s and the main note keeps the other half.
              addNote (voiceOf (s, 0), {}, "E4", {});
              addNote (voiceOf (s, 0), {}, "D4", {});
              addNote (voiceOf (s, 0), {}, "C4", { 1, 16 });
              return s;
          },
          { { 0, 64, 0.0, 0.03025, 82 }, { 0, 62, 0.03125, 0.0615, 82 }, { 0, 60, 0.0625, 0.124, 82 } } },
    };
}

TEST (PlaybackTimeline, NotesMatchHandComputedTimes)
{
    for (const auto& c : noteCases())
    {
        SCOPED_TRACE (c.name);
        auto notes = playedNotes (buildPlaybackTimeline (c.build(), 0));
        auto expected = c.expected;
        // At equal onsets the higher key comes first. No two expected notes of one case share both
        // onset and key, so the sorted order is unambiguous and entries can be compared by index.
        auto byOnThenKey = [] (const PlayedNote& a, const PlayedNote& b) {
            return a.on != b.on ? a.on < b.on : a.key > b.key;
        };
        std::sort (notes.begin(), notes.end(), byOnThenKey);
        std::sort (expected.begin(), expected.end(), byOnThenKey);
        // Must be fatal, because the loop indexes expected by the size of notes. A mismatch ends
        // the whole test, so the cases after it don't run.
        ASSERT_EQ (notes.size(), expected.size());
        for (std::size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].part, expected[i].part) << i;
            EXPECT_EQ (notes[i].key, expected[i].key) << i;
            EXPECT_NEAR (notes[i].on, expected[i].on, kTolerance) << i;
            EXPECT_NEAR (notes[i].off, expected[i].off, kTolerance) << i;
            EXPECT_EQ (notes[i].velocity, expected[i].velocity) << i;
        }
    }
}

// The first part has no signature in the first measure, so the 3/8 of the second part counts. It
// stays in force through the second measure, until the 2/1 in the third.
TEST (PlaybackTimeline, ClicksFollowTheTimeSignatureOfTheFirstPartThatHasOne)
{
    Score score = makeScore (3, {}, 2);
    score.measureAt (0, 0, 0).timeSignature.reset();
    score.measureAt (1, 0, 0).timeSignature = TimeSignature { 3, 8 };
    score.measureAt (0, 0, 2).timeSignature = TimeSignature { 2, 1 };
    const auto timeline = buildPlaybackTimeline (score, 0);

    const auto clicks = eventsOfType (timeline, PlaybackEventType::MetronomeClick);
    // Click spacing follows the lower number: eighths are 0.25 s apart, giving three clicks in
    // each of two measures of 0.75 s. The 2/1 measure starts at 1.5 and clicks on whole notes, 2 s
    // apart, ending at 1.5 + 4 = 5.5.
    const double expected[] = { 0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 3.5 };
    ASSERT_EQ (clicks.size(), std::size (expected));
    for (std::size_t i = 0; i < clicks.size(); ++i)
        EXPECT_NEAR (clicks[i].seconds, expected[i], kTolerance) << i;
    EXPECT_EQ (clicks[3].data1, 1);
    EXPECT_EQ (clicks[3].measure, 1u);
    EXPECT_NEAR (timeline.lengthSeconds, 5.5, kTolerance);
}

// The three measures last 2 s each. A time on a boundary belongs to the measure that starts there,
// so 2.0 gives 1 while 1.999 gives 0. Times before the start and NaN give the first measure, and
// late times the last.
TEST (PlaybackTimeline, MeasureLookupsClampAtBothEnds)
{
    const auto timeline = buildPlaybackTimeline (makeScore (3), 0);
    EXPECT_EQ (timeline.measureAt (-1.0), 0u);
    EXPECT_EQ (timeline.measureAt (std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ (timeline.measureAt (1.999), 0u);
    EXPECT_EQ (timeline.measureAt (2.0), 1u);
    EXPECT_EQ (timeline.measureAt (5.9), 2u);
    EXPECT_EQ (timeline.measureAt (60.0), 2u);
    EXPECT_DOUBLE_EQ (timeline.measureStartSeconds (1), 2.0);
    // An index past the last measure gives the end of the piece, 3 * 2 = 6 s. The empty timeline
    // below gives 0 for both lookups instead of indexing into nothing.
    EXPECT_DOUBLE_EQ (timeline.measureStartSeconds (7), 6.0);
    EXPECT_EQ (PlaybackTimeline {}.measureAt (3.0), 0u);
    EXPECT_EQ (PlaybackTimeline {}.measureStartSeconds (3), 0.0);
}

TEST (PlaybackTimeline, ProgramAndChannelComeFromTheInstrument)
{
    Score score = makeScore (1);
    score.parts[0].instrument.midiProgram = 41;
    // Beyond the 16 MIDI channels: 17 comes out as 17 - 16 = 1 on the program change and on the
    // notes. Clicks are left out of the check because they have a channel of their own.
    score.parts[0].instrument.midiChannel = 17;
    addNote (voiceOf (score, 0), {}, "C4", { 1, 4 });
    const auto timeline = buildPlaybackTimeline (score, 0);
    const auto programs = eventsOfType (timeline, PlaybackEventType::ProgramChange);
    ASSERT_EQ (programs.size(), 1u);
    EXPECT_EQ (programs[0].data1, 41);
    for (const auto& event : timeline.events)
    {
        if (event.type != PlaybackEventType::MetronomeClick)
        {
            EXPECT_EQ (event.channel, 1);
        }
    }
}

TEST (PlaybackTimeline, ProgramInForceIsLookedUpAtAnyEventIndex)
{
    // Built from a score: the instrument's program from the first event on, for every part.
    Score score = makeScore (2, {}, 3);
    score.parts[2].instrument.midiProgram = 73;
    addNote (voiceOf (score, 1, 2), {}, "C4", { 1, 4 });
    const auto built = buildPlaybackTimeline (score, 0);
    ASSERT_TRUE (built.programsIndexed);
    const auto last = built.events.size();
    EXPECT_EQ (built.programBefore (2, last), 73);
    EXPECT_EQ (built.programBefore (0, last), 0);
    // The score has parts 0 to 2. A part that isn't there gives -1, which differs from program 0,
    // the valid answer for part 0 above.
    EXPECT_EQ (built.programBefore (3, last), -1);

    // Made by hand, with changes mid-piece and a part past the 64 hosted ones.
    const auto change = [] (std::uint64_t part, std::uint8_t program, double seconds) {
        PlaybackEvent e;
        e.type = PlaybackEventType::ProgramChange;
        e.part = part;
        e.data1 = program;
        e.seconds = seconds;
        return e;
    };
    PlaybackEvent note;
    note.type = PlaybackEventType::NoteOn;
    PlaybackTimeline timeline;
    // The index of an event in this list is what the cases below refer to: part 0 changes at 0 and
    // 3, part 1 at 2, part 70 at 5.
    timeline.events = { change (0, 5, 0.0), note, change (1, 7, 1.0), change (0, 9, 2.0), note, change (70, 3, 3.0) };
    // A timeline made by hand has to be indexed before programBefore is asked;
    // buildPlaybackTimeline has already done so for the one above.
    vl::audio::indexProgramChanges (timeline);
    ASSERT_EQ (timeline.programMarks.size(), 2u);
    struct Case
    {
        std::uint64_t part;
        std::uint64_t index;
        int program;
    };
    // The index is exclusive: the change to 9 at index 3 doesn't count for index 3, which still
    // gives 5, but does for 4. An index past the end, such as 99, acts as the end. Part 2 has no
    // change, and part 70 gives -1 although its change lies before index 6.
    const Case cases[] = {
        { 0, 0, -1 }, { 0, 1, 5 }, { 0, 3, 5 }, { 0, 4, 9 }, { 0, 99, 9 },
        { 1, 2, -1 }, { 1, 3, 7 }, { 1, 6, 7 }, { 2, 6, -1 }, { 70, 6, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (timeline.programBefore (c.part, c.index), c.program) << "part " << c.part << " before " << c.index;
}

// The score is made outside EXPECT_THROW, so the exception has to come from the build itself, not
// from the fixture.
TEST (PlaybackTimeline, ZeroTimeSignatureFieldThrows)
{
    Score score = makeScore (1, TimeSignature { 4, 0 });
    EXPECT_THROW (buildPlaybackTimeline (score, 0), std::invalid_argument);
}

TEST (PlaybackTimeline, NoteHeldPastTheLastMeasureExtendsTheLength)
{
    Score score = makeScore (1);
    // Starts at 1/2 and lasts a whole note, so it ends at 3.0 s, one second after the only
    // measure. The tie is never closed, yet the note still gets its off, and the length follows
    // that off: 2.999, not 3.0.
    addNote (voiceOf (score, 0), { 1, 2 }, "C4", { 1 }).tiedStart = true;
    const auto timeline = buildPlaybackTimeline (score, 0);
    const auto notes = playedNotes (timeline);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_NEAR (notes[0].off, 2.999, kTolerance);
    EXPECT_NEAR (timeline.lengthSeconds, 2.999, kTolerance);
}

TEST (PlaybackTimeline, NewTieOverAnOpenChainEndsTheOldNote)
{
    // Two tie starts on one key with no stop between them: the first note must still end.
    Score score = makeScore (1);
    addNote (voiceOf (score, 0), {}, "A4", { 1, 4 }).tiedStart = true;
    addNote (voiceOf (score, 0), { 1, 2 }, "A4", { 1, 4 }).tiedStart = true;
    addNote (voiceOf (score, 0), { 3, 4 }, "A4", { 1, 4 }).tiedStop = true;
    const auto timeline = buildPlaybackTimeline (score, 0);

    EXPECT_EQ (eventsOfType (timeline, PlaybackEventType::NoteOn).size(),
               eventsOfType (timeline, PlaybackEventType::NoteOff).size());
    const auto notes = playedNotes (timeline);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_NEAR (notes[0].on, 0.0, kTolerance);
    // The first note is written to end at 0.5 but, being tied on, sounds until the next one starts
    // on its key. It ends exactly at 1.0, without the 1 ms gap; the ordering puts offs before ons
    // at one instant, so the key is released before it is struck again.
    EXPECT_NEAR (notes[0].off, 1.0, kTolerance);
    EXPECT_NEAR (notes[1].on, 1.0, kTolerance);
    EXPECT_NEAR (notes[1].off, 1.999, kTolerance);
}

TEST (PlaybackTimeline, NewTieOverAVeryShortOpenChainKeepsTheMinimumLength)
{
    Score score = makeScore (1);
    score.metadata.tempoMap = { { {}, 400 } };
    // 1/256 at 400 lasts about 0.0023 s. The second note cuts in then, but the first is still held
    // for 0.015 s, so the two overlap on one key. That is why ons and offs are checked as separate
    // lists here, not as paired notes.
    addNote (voiceOf (score, 0), {}, "A4", { 1, 256 }).tiedStart = true;
    addNote (voiceOf (score, 0), { 1, 256 }, "A4", { 1, 4 }).tiedStart = true;
    const auto timeline = buildPlaybackTimeline (score, 0);
    const auto ons = eventsOfType (timeline, PlaybackEventType::NoteOn);
    const auto offs = eventsOfType (timeline, PlaybackEventType::NoteOff);
    ASSERT_EQ (ons.size(), 2u);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_NEAR (offs[0].seconds, 0.015, kTolerance);
    EXPECT_NEAR (offs[1].seconds, (1.0 / 256 + 1.0 / 4) * 0.6 - 0.001, kTolerance);
}

TEST (PlaybackTimeline, NonFiniteTempoStillGivesFiniteTimes)
{
    Score score = fourQuarterNotes();
    // Both the tempo and its beat unit of 0/1 are unusable. The build falls back to quarter = 120,
    // hence a length of 2.0; a NaN let through would spread to later times and break the sorting.
    score.metadata.tempoMap = { { {}, std::numeric_limits<double>::quiet_NaN(), { 0, 1 } } };
    const auto timeline = buildPlaybackTimeline (score, 0);
    EXPECT_NEAR (timeline.lengthSeconds, 2.0, kTolerance);
    for (const auto& event : timeline.events)
        EXPECT_TRUE (std::isfinite (event.seconds));
}

TEST (PlaybackEventOrder, IsAStrictWeakOrderingForTimesCloserThanTheTolerance)
{
    // Times a fraction of a nanosecond apart chain up: a tolerance comparison made these cyclic
    // (click < note off < program change < click), which std::sort does not survive.
    std::vector<PlaybackEvent> events;
    const PlaybackEventType types[] = { PlaybackEventType::MetronomeClick, PlaybackEventType::ProgramChange,
                                        PlaybackEventType::NoteOff, PlaybackEventType::NoteOn };
    for (int i = 0; i < 40; ++i)
    {
        PlaybackEvent e;
        // Neighbours are 0.4 ns apart, but three steps make 1.2 ns. With a 1 ns tolerance the
        // neighbours would count as equal and the ends wouldn't, which is how equality stops being
        // transitive.
        e.seconds = 1.0 + i * 0.4e-9;
        e.type = types[i % 4];
        events.push_back (e);
    }
    const auto less = vl::audio::playbackEventLess;
    // Goes through all 40 * 40 * 40 triples for the three properties std::sort relies on: nothing
    // is less than itself, less is transitive, and so is being equivalent.
    for (const auto& a : events)
    {
        EXPECT_FALSE (less (a, a));
        for (const auto& b : events)
            for (const auto& c : events)
            {
                if (less (a, b) && less (b, c))
                {
                    EXPECT_TRUE (less (a, c));
                }
                const bool abEquivalent = ! less (a, b) && ! less (b, a);
                const bool bcEquivalent = ! less (b, c) && ! less (c, b);
                if (abEquivalent && bcEquivalent)
                {
                    EXPECT_TRUE (! less (a, c) && ! less (c, a));
                }
            }
    }

    // The fixed seed gives the same random numbers on every run, so a failing round can be
    // repeated.
    std::mt19937 random (7);
    for (int round = 0; round < 20; ++round)
    {
        std::shuffle (events.begin(), events.end(), random);
        std::sort (events.begin(), events.end(), less);
        EXPECT_TRUE (std::is_sorted (events.begin(), events.end(), less));
    }
}

TEST (PlaybackEventOrder, OneInstantOrdersOffsProgramsOnsThenClicks)
{
    // The off has the latest time of the four and the on the earliest. Differences of 0.2 ns must
    // count as one instant, so that the type decides; sorting by the raw time would put the on
    // first and the off last.
    const PlaybackEvent off = eventAt (1.0 + 0.2e-9, PlaybackEventType::NoteOff);
    const PlaybackEvent program = eventAt (1.0, PlaybackEventType::ProgramChange);
    const PlaybackEvent on = eventAt (1.0 - 0.2e-9, PlaybackEventType::NoteOn);
    const PlaybackEvent click = eventAt (1.0, PlaybackEventType::MetronomeClick);
    std::vector<PlaybackEvent> events { click, on, program, off };
    std::sort (events.begin(), events.end(), vl::audio::playbackEventLess);
    EXPECT_EQ (events[0].type, PlaybackEventType::NoteOff);
    EXPECT_EQ (events[1].type, PlaybackEventType::ProgramChange);
    EXPECT_EQ (events[2].type, PlaybackEventType::NoteOn);
    EXPECT_EQ (events[3].type, PlaybackEventType::MetronomeClick);

    // At 2 ns the time decides again: the off sorts after the click, although at one instant it
    // would come first.
    const PlaybackEvent later = eventAt (1.0 + 2e-9, PlaybackEventType::NoteOff);
    EXPECT_TRUE (vl::audio::playbackEventLess (click, later));
}

} // namespace

TEST (PlaybackTimeline, EventsComeInTheOrderOfAStableSortByTimeAndType)
{
    // Many events at the same instants (chords in every part, clicks) across tempo changes.
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 4;
    spec.measureCount = 12;
    auto score = vl::core::createScoreFromSpec (spec);
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (std::size_t m = 0; m < staff.measures.size(); ++m)
                for (int beat = 0; beat < 4; ++beat)
                {
                    vl::core::Chord chord (vl::core::Pitch { static_cast<std::int8_t> (beat), 0, 4 }, vl::core::Rational (1, 4), 80);
                    // Doubles the note one octave up, so every chord makes two note-ons with the
                    // same time, type and part.
                    chord.notes.push_back (chord.notes.front());
                    chord.notes.back().pitch.octave = 5;
                    staff.measures[m].voice (0).elements.push_back (
                        vl::core::NotationElement { score.allocateElementId(), vl::core::Rational (beat, 4), chord });
                }
    // Changes the tempo at whole note 3, so the order is also checked where seconds no longer grow
    // evenly with position.
    score.metadata.tempoMap.push_back ({ vl::core::Rational (3), 90.0, vl::core::Rational (1, 4) });

    const auto timeline = vl::audio::buildPlaybackTimeline (score, 0.0);
    const auto& events = timeline.events;
    ASSERT_GT (events.size(), 500u);
    EXPECT_TRUE (std::is_sorted (events.begin(), events.end(), vl::audio::playbackEventLess));
    // Note-ons of one instant keep the order they were made in: parts in score order.
    std::size_t ties = 0;
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        const auto& a = events[i - 1];
        const auto& b = events[i];
        // The list is already known to be sorted, so when a is not less than b the two are
        // equivalent: same instant and same type. Past this line both are note-ons that only the
        // order of making can tell apart.
        if (vl::audio::playbackEventLess (a, b) || a.type != vl::audio::PlaybackEventType::NoteOn)
            continue;
        ++ties;
        ASSERT_LE (a.part, b.part) << "event " << i;
    }
    // Keeps the loop from passing without having compared anything: the part check above runs only
    // on ties, so there must be plenty of them.
    EXPECT_GT (ties, 400u);
}
