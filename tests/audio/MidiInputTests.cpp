/*
 * Checks each stage of MIDI input separately, without an audio engine. Step entry goes from timed
 * key events through StepEntryCollector to a command that inserts one chord. Live recording goes
 * from MidiRecorder, which turns events into notes timed from the start of the take, to
 * makeQuantizeCommand, which places them on a grid within the measures. Both commands are run on a
 * score and read back with chordsIn, some through a CommandStack to check undo. The last tests
 * cover resolveMidiTimestamp, which has to run before events reach the recorder when their stamps
 * may have wrapped.
 */
#include "MidiInputFixtures.h"
#include "TimelineFixtures.h"

#include "vl/audio/MidiChord.h"
#include "vl/audio/MidiInputTime.h"
#include "vl/audio/MidiRecorder.h"
#include "vl/audio/Quantizer.h"
#include "vl/audio/StepEntryCollector.h"
#include "vl/core/CommandStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace vl::audio;
using vl::core::Rational;
using vl::test::chordsIn;
using vl::test::controller;
using vl::test::EnteredChord;
using vl::test::noteOff;
using vl::test::noteOn;

// ---------------------------------------------------------------------------------------------
// Step-time entry

// Drives the collector the way the 30 Hz tick does: each tick first hands over the events stamped
// up to its time, then takes a chord when one is ready.
std::vector<std::vector<std::uint8_t>> collectOnTicks (const std::vector<MidiInputEvent>& events, double until)
{
    StepEntryCollector collector (0.06);
    std::vector<std::vector<std::uint8_t>> chords;
    // The events must be in time order, because the inner loop stops at the first one later than
    // the tick.
    std::size_t next = 0;
    // A chord still open when the ticks end is not returned, so until must lie more than a window
    // past the last chord's first key.
    for (double now = 0.0; now <= until; now += 1.0 / 30.0)
    {
        while (next < events.size() && events[next].timestampSeconds <= now)
            collector.onMidi (events[next++]);
        // At most one chord is taken per tick, and taking it empties the collector for the keys of
        // later ticks.
        if (collector.isChordReady (now))
            chords.push_back (collector.takeChord());
    }
    return chords;
}

struct CollectorCase
{
    const char* name;
    std::vector<MidiInputEvent> events;
    std::vector<std::vector<std::uint8_t>> chords;
};

TEST (StepEntryCollector, GathersKeysPressedWithinTheWindowIntoOneChordEach)
{
    // In the two-chord case the first window opens at 0.00 and the tick near 0.067 takes { 60, 64
    // }. Key 67 at 0.20 then finds the collector empty and opens a window of its own. In the last
    // case key 200 is above 127, the highest MIDI key.
    const std::vector<CollectorCase> cases {
        { "three keys within the window, sorted",
          { noteOn (64, 100, 0.00), noteOn (60, 90, 0.02), noteOn (67, 80, 0.04) }, { { 60, 64, 67 } } },
        { "a key pressed again while the chord is open is taken once",
          { noteOn (60, 100, 0.00), noteOff (60, 0.01), noteOn (60, 100, 0.02), noteOn (64, 100, 0.03) },
          { { 60, 64 } } },
        { "keys across the window make two chords",
          { noteOn (60, 100, 0.00), noteOn (64, 100, 0.03), noteOn (67, 100, 0.20), noteOn (72, 100, 0.22) },
          { { 60, 64 }, { 67, 72 } } },
        { "any channel counts",
          { noteOn (60, 100, 0.00, 9), noteOn (62, 100, 0.01, 15) }, { { 60, 62 } } },
        { "velocity 0, note-offs, controllers, pitch bend and bad key bytes never open a chord",
          { noteOn (60, 0, 0.00), noteOff (61, 0.01), controller (64, 127, 0.02), { 0xE0, 0, 64, 0.03 },
            noteOn (200, 100, 0.04) },
          {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (collectOnTicks (c.events, 1.0), c.chords) << c.name;
}

TEST (StepEntryCollector, ChordIsReadyOnlyOnceTheWindowHasPassedSinceTheFirstKey)
{
    StepEntryCollector collector (0.06);
    // With no key held there is no window to measure, so even a late time gives no chord.
    EXPECT_FALSE (collector.isChordReady (100.0));
    collector.onMidi (noteOn (60, 100, 10.0));
    collector.onMidi (noteOn (64, 100, 10.04)); // later keys do not move the window
    EXPECT_EQ (collector.getFirstTime(), 10.0);
    EXPECT_FALSE (collector.isChordReady (10.05));
    // This fails if the second key restarts the window: 10.07 is 70 ms after the first key but 30
    // ms after the second.
    EXPECT_TRUE (collector.isChordReady (10.07));

    EXPECT_EQ (collector.takeChord(), (std::vector<std::uint8_t> { 60, 64 }));
    // Taking the chord also resets the first time to -1, the mark for no open chord.
    EXPECT_EQ (collector.getFirstTime(), -1.0);
    EXPECT_FALSE (collector.isChordReady (20.0));

    collector.onMidi (noteOn (67, 100, 30.0));
    collector.clear();
    EXPECT_FALSE (collector.isChordReady (40.0));
    // Cleared keys are dropped, and taking from an empty collector gives an empty list.
    EXPECT_TRUE (collector.takeChord().empty());
}

TEST (StepEntryCollector, WindowIsAtLeastFiveMilliseconds)
{
    // Short and negative windows are raised to 5 ms; longer ones are kept as given.
    EXPECT_EQ (StepEntryCollector (0.001).getWindowSeconds(), 0.005);
    EXPECT_EQ (StepEntryCollector (-1.0).getWindowSeconds(), 0.005);
    EXPECT_EQ (StepEntryCollector (0.06).getWindowSeconds(), 0.06);
}

TEST (StepEntryCommand, InsertsOneSortedChordAtTheCaretAsOneUndoStep)
{
    // One part with two staves, so that staff 1 used below exists.
    auto score = vl::test::makeScore (2, {}, 1, 2);
    // Undo is checked against the parts and not the whole score, because ids used by the insertion
    // stay used.
    const auto before = score;
    // The arguments start with part 0, staff 1, measure 1 and voice 2. The keys are unsorted and
    // 60 comes twice: the command sorts them and drops the repeat itself, without relying on the
    // collector.
    auto command = makeStepEntryCommand (0, 1, 1, 2, Rational (1, 4), Rational (1, 8), { 64, 60, 67, 60 }, false);
    ASSERT_EQ (command->name(), "MIDI Step-Time Note Entry");
    ASSERT_EQ (command->size(), 1u);

    vl::core::CommandStack stack;
    stack.execute (score, std::move (command));
    EXPECT_EQ (chordsIn (score, 0, 1, 2),
               (std::vector<EnteredChord> { { 1, Rational (1, 4), Rational (1, 8), { 60, 64, 67 }, { 90, 90, 90 } } }));
    const auto& chord = std::get<vl::core::Chord> (score.measureAt (0, 1, 1).findVoice (2)->elements[0].data);
    EXPECT_EQ (chord.notes[0].pitch.toString(), "C4");
    EXPECT_FALSE (chord.notes[0].tiedStart || chord.notes[0].tiedStop);
    EXPECT_EQ (stack.undoDepth(), 1u);
    ASSERT_TRUE (stack.undo (score));
    EXPECT_EQ (score.parts, before.parts); // ids once given are not handed back
}

TEST (StepEntryCommand, NoKeysGiveAnEmptyCommandAndFlatsSpellBlackKeys)
{
    // A caller can test for an empty command and leave the undo stack alone.
    EXPECT_TRUE (makeStepEntryCommand (0, 0, 0, 0, Rational (0), Rational (1, 4), {}, false)->empty());

    auto score = vl::test::makeScore (1);
    // The last argument asks for flats, so key 61 is written as Db4.
    makeStepEntryCommand (0, 0, 0, 0, Rational (0), Rational (1, 4), { 61 }, true)->execute (score);
    const auto& chord = std::get<vl::core::Chord> (score.measureAt (0, 0, 0).findVoice (0)->elements[0].data);
    EXPECT_EQ (chord.notes[0].pitch.toString(), "Db4");
}

TEST (MidiChord, ClampsVelocitiesAndKeepsTheGivenOrder)
{
    // Velocity 0 is raised to 1, since 0 means a release in MIDI, and 200 is lowered to 127. The
    // notes are not sorted here, so a caller that needs ascending keys must order them first.
    const auto chord = makeChordFromNotes ({ { 67, 0 }, { 60, 200 }, { 64, 55 } }, Rational (3, 8), false);
    ASSERT_EQ (chord.notes.size(), 3u);
    EXPECT_EQ (chord.duration, Rational (3, 8));
    EXPECT_EQ (chord.notes[0].pitch.toMidi(), 67);
    EXPECT_EQ (chord.notes[0].velocity, 1);
    EXPECT_EQ (chord.notes[1].velocity, 127);
    EXPECT_EQ (chord.notes[2].velocity, 55);
    // The built chord carries id 0, so this function hands out no ids.
    EXPECT_EQ (chord.notes[1].id, 0u);
}

// ---------------------------------------------------------------------------------------------
// Live recording

struct RecorderCase
{
    const char* name;
    std::vector<MidiInputEvent> events; // absolute times; the take starts at 10 s
    // Absolute like the event times, while the expected notes count from the start of the take.
    double stopAt;
    std::vector<RecordedNote> notes;
};

TEST (MidiRecorder, RecordsNotesWithTimesFromTheStartOfTheTake)
{
    // Key 60 released at 10.3 ends at 0.3 although the pedal is down until 10.4. A second press at
    // 0.105 ends the first note there, but the 20 ms minimum moves its end to 0.12, so the two
    // overlap slightly. A key pressed at 9.0, before the take, starts at 0.0 and keeps its release
    // at 0.2. Notes are matched by key alone, so a press on channel 3 is ended by a release on
    // channel 7.
    const std::vector<RecorderCase> cases {
        { "overlapping notes keep their own ends; the sustain pedal is not looked at",
          { noteOn (60, 100, 10.1), controller (64, 127, 10.15), noteOn (64, 70, 10.2), noteOff (60, 10.3),
            controller (64, 0, 10.4), noteOn (67, 0, 10.45), noteOn (64, 0, 10.5) },
          11.0,
          { { 60, 100, 0.1, 0.3 }, { 64, 70, 0.2, 0.5 } } },
        { "a note held past the end ends at the stop time",
          { noteOn (60, 90, 10.25) }, 11.5, { { 60, 90, 0.25, 1.5 } } },
        { "a held note is at least 20 ms long even when stopped at once",
          { noteOn (60, 90, 10.0) }, 10.0, { { 60, 90, 0.0, 0.02 } } },
        { "a key pressed twice ends its first note at the second press, at least 20 ms long",
          { noteOn (60, 100, 10.1), noteOn (60, 80, 10.105), noteOn (60, 60, 10.5), noteOff (60, 10.6) },
          11.0,
          { { 60, 100, 0.1, 0.12 }, { 60, 80, 0.105, 0.5 }, { 60, 60, 0.5, 0.6 } } },
        { "a release without a press and events before the start are handled",
          { noteOff (62, 10.1), noteOn (65, 40, 9.0), noteOff (65, 10.2) }, 11.0, { { 65, 40, 0.0, 0.2 } } },
        { "any channel; the release may come on another channel",
          { noteOn (60, 100, 10.1, 3), noteOff (60, 10.2, 7) }, 11.0, { { 60, 100, 0.1, 0.2 } } },
        { "onsets within a microsecond sort by key, and the order is a strict one",
          { noteOn (64, 1, 10.0), noteOn (62, 2, 10.0000006), noteOn (60, 3, 10.0000012), noteOff (60, 10.3),
            noteOff (62, 10.4), noteOff (64, 10.5) },
          11.0,
          { { 64, 1, 0.0, 0.5 }, { 60, 3, 10.0000012 - 10.0, 0.3 }, { 62, 2, 10.0000006 - 10.0, 0.4 } } },
        { "nothing played gives no notes", {}, 12.0, {} },
    };
    for (const auto& c : cases)
    {
        MidiRecorder recorder;
        recorder.start (10.0);
        for (const auto& e : c.events)
            recorder.onMidi (e);
        const auto notes = recorder.stop (c.stopAt);
        // A wrong count ends the test here, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ (notes.size(), c.notes.size()) << c.name;
        // Order counts too. In the microsecond case the onsets are 0, 0.6 and 1.2 µs. Treating any
        // two within 1 µs as equal would put 60 before 62 and 62 before 64 by key, yet 64 before
        // 60 by time, a cycle no sort can follow. The expected order 64, 60, 62 fits onsets
        // rounded to whole microseconds: 0, 1 and 1.
        for (std::size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_EQ (notes[i].key, c.notes[i].key) << c.name << " #" << i;
            EXPECT_EQ (notes[i].velocity, c.notes[i].velocity) << c.name << " #" << i;
            // The times come from subtractions such as 10.1 - 10.0, which are not exact in
            // doubles, hence the tolerance.
            EXPECT_NEAR (notes[i].onSeconds, c.notes[i].onSeconds, 1e-9) << c.name << " #" << i;
            EXPECT_NEAR (notes[i].endSeconds, c.notes[i].endSeconds, 1e-9) << c.name << " #" << i;
        }
        EXPECT_FALSE (recorder.isRecording());
    }
}

TEST (MidiRecorder, IgnoresInputWhileStoppedAndStartsEachTakeEmpty)
{
    MidiRecorder recorder;
    // No take has been started yet, so this note must not turn up in the first one.
    recorder.onMidi (noteOn (60, 100, 1.0));
    recorder.start (2.0);
    EXPECT_TRUE (recorder.isRecording());
    EXPECT_TRUE (recorder.stop (3.0).empty());

    recorder.onMidi (noteOn (62, 100, 3.5)); // stopped: ignored
    recorder.start (4.0);
    recorder.onMidi (noteOn (64, 100, 4.5));
    const auto take = recorder.stop (5.0);
    // Key 62 came between the takes and the first take was empty, so 64 is the one note left.
    ASSERT_EQ (take.size(), 1u);
    EXPECT_EQ (take[0].key, 64);
}

// ---------------------------------------------------------------------------------------------
// Quantisation

struct QuantizeCase
{
    const char* name;
    // Times are in seconds from the start of the take, as the recorder returns them.
    std::vector<RecordedNote> notes;
    QuantizeOptions options;
    std::vector<EnteredChord> chords;
};

QuantizeOptions at (double bpm, Rational grid = Rational (1, 16), bool merge = true)
{
    // The third option asks for flats and is off here; the tests that need flats fill in the
    // options directly.
    return { grid, bpm, false, merge };
}

// Seconds become whole notes by multiplying with bpm / 240, then grid steps by dividing by the
// grid and rounding. At 120 bpm, 0.26 s is 0.13 of a whole note or 2.08 sixteenths, so the onset
// is 2 steps, 1/8; a length of 0.2 s is 1.6 steps and rounds to 2. A length of 5 ms rounds to 0
// and is raised to one step.
TEST (Quantiser, PlacesTheTakeOnTheGridCutAtBarlines)
{
    // 120 bpm: a quarter is 0.5 s, a 4/4 measure 2 s, a sixteenth 0.125 s.
    const std::vector<QuantizeCase> cases {
        { "a note at 0.26 s lasting 0.2 s",
          { { 60, 100, 0.26, 0.46 } }, at (120), { { 0, Rational (1, 8), Rational (1, 8), { 60 }, { 100 } } } },
        { "a staccato note is one grid step long",
          { { 60, 100, 0.5, 0.505 } }, at (120), { { 0, Rational (1, 4), Rational (1, 16), { 60 }, { 100 } } } },
        { "keys at 0.50 s and 0.51 s share a sixteenth: one chord, sorted, of the shorter duration",
          { { 67, 70, 0.50, 1.50 }, { 60, 90, 0.51, 0.76 } }, at (120),
          { { 0, Rational (1, 4), Rational (1, 8), { 60, 67 }, { 90, 70 } } } },
        { "equal keys on one grid point both stay",
          { { 60, 90, 0.0, 0.5 }, { 60, 80, 0.01, 0.5 } }, at (120),
          { { 0, Rational (0), Rational (1, 4), { 60, 60 }, { 90, 80 } } } },
        { "without merging, each note is its own chord in recorded order",
          { { 67, 70, 0.50, 1.50 }, { 60, 90, 0.51, 0.76 } }, at (120, Rational (1, 16), false),
          { { 0, Rational (1, 4), Rational (1, 2), { 67 }, { 70 } },
            { 0, Rational (1, 4), Rational (1, 8), { 60 }, { 90 } } } },
        { "a note across the barline is cut at it, with no tie",
          { { 60, 100, 1.5, 2.5 } }, at (120), { { 0, Rational (3, 4), Rational (1, 4), { 60 }, { 100 } } } },
        { "a note in the second measure, and one past the last measure dropped",
          { { 62, 100, 2.25, 2.5 }, { 64, 100, 8.0, 8.5 }, { 65, 100, 1.0e12, 1.0e12 + 1.0 } }, at (120),
          { { 1, Rational (1, 8), Rational (1, 8), { 62 }, { 100 } } } },
        { "a negative onset counts as the start",
          { { 60, 100, -0.3, 0.2 } }, at (120), { { 0, Rational (0), Rational (1, 4), { 60 }, { 100 } } } },
        { "tempo is clamped to 400",
          { { 60, 100, 0.15, 0.3 } }, at (1000), { { 0, Rational (1, 4), Rational (1, 4), { 60 }, { 100 } } } },
        { "tempo is clamped to 20",
          { { 60, 100, 1.5, 3.0 } }, at (5), { { 0, Rational (1, 8), Rational (1, 8), { 60 }, { 100 } } } },
        // Grids below 1/64 (or not positive) round and place on 1/64: 0.26 s is 8.32 steps, 0.2 s is 6.4.
        { "a grid of 0 uses 1/64 for onset and duration",
          { { 60, 100, 0.26, 0.46 } }, at (120, Rational (0)),
          { { 0, Rational (8, 64), Rational (6, 64), { 60 }, { 100 } } } },
        { "a grid below 1/64 uses 1/64",
          { { 60, 100, 0.26, 0.46 } }, at (120, Rational (1, 128)),
          { { 0, Rational (8, 64), Rational (6, 64), { 60 }, { 100 } } } },
        { "a negative grid uses 1/64",
          { { 60, 100, 0.26, 0.46 } }, at (120, Rational (-1, 8)),
          { { 0, Rational (8, 64), Rational (6, 64), { 60 }, { 100 } } } },
        { "a triplet grid places on itself",
          { { 60, 100, 0.34, 0.50 } }, at (120, Rational (1, 12)),
          { { 0, Rational (1, 6), Rational (1, 12), { 60 }, { 100 } } } },
        // 1.75 s x (40 / 60 x 0.25) / (1/12) is 3.4999999999999996 in doubles, so 3 steps, not 4.
        { "seconds are multiplied by whole notes per second before the grid divides them",
          { { 60, 100, 1.75, 2.25 } }, at (40, Rational (1, 12)),
          { { 0, Rational (1, 4), Rational (1, 12), { 60 }, { 100 } } } },
    };
    for (const auto& c : cases)
    {
        // Two 4/4 measures last 4 s at 120 bpm, so the notes at 8.0 s and 1.0e12 s fall past the
        // end and are dropped. A note from 1.5 s to 2.5 s starts at 3/4 and is half a whole note
        // long, but keeps the 1/4 that fits before the barline.
        auto score = vl::test::makeScore (2);
        // The tempo is limited before the conversion: 1000 bpm counts as 400, so 0.15 s x 400 /
        // 240 is 1/4, and 5 bpm counts as 20, so 1.5 s x 20 / 240 is 1/8.
        auto command = makeQuantizeCommand (score, 0, 0, 0, c.notes, c.options);
        EXPECT_EQ (command->name(), "Quantize Recorded MIDI Performance");
        command->execute (score);
        // Merged notes on one grid point take the shortest length: 1.0 s and 0.25 s give 1/2 and
        // 1/8, so the chord lasts 1/8. Unmerged, they stay two chords at the same onset, in
        // recorded order.
        EXPECT_EQ (chordsIn (score), c.chords) << c.name;
    }
}

TEST (Quantiser, MeasureSpansFollowEachMeasuresTimeSignature)
{
    // 3/4, (3/4), 2/4: spans [0, 3/4), [3/4, 3/2), [3/2, 2).
    auto score = vl::test::makeScore (3, { 3, 4 });
    // Measure 2 is shortened to 2/4, so a lookup that assumed equal measures would get the end of
    // the score wrong.
    score.measureAt (0, 0, 2).timeSignature = vl::core::TimeSignature { 2, 4 };
    // At 120 bpm the onsets are 1/2, 11/8, 7/4 and 2. The first note is cut at 3/4. The second
    // lies 11/8 - 3/4 = 5/8 into measure 1 and is cut from 3/8 to 1/8. The third is 7/4 - 3/2 =
    // 1/4 into measure 2. The last starts exactly at the end of the score and is dropped.
    const std::vector<RecordedNote> notes { { 60, 100, 1.0, 2.0 }, { 62, 100, 2.75, 3.5 }, { 64, 100, 3.5, 3.75 },
                                            { 65, 100, 4.0, 4.2 } };
    makeQuantizeCommand (score, 0, 0, 0, notes, at (120))->execute (score);
    EXPECT_EQ (chordsIn (score),
               (std::vector<EnteredChord> { { 0, Rational (1, 2), Rational (1, 4), { 60 }, { 100 } },
                                            { 1, Rational (5, 8), Rational (1, 8), { 62 }, { 100 } },
                                            { 2, Rational (1, 4), Rational (1, 8), { 64 }, { 100 } } }));

    // Spans include their start and exclude their end, so 3/4 belongs to the second measure at
    // offset 0, while 3/2 belongs to none. An empty list finds nothing.
    const std::vector<MeasureBounds> spans { { Rational (0), Rational (3, 4) }, { Rational (3, 4), Rational (3, 2) } };
    const auto found = findMeasureForOnset (spans, Rational (3, 4));
    EXPECT_TRUE (found.found);
    EXPECT_EQ (found.measureIndex, 1u);
    EXPECT_EQ (found.offset, Rational (0));
    EXPECT_FALSE (findMeasureForOnset (spans, Rational (3, 2)).found);
    EXPECT_FALSE (findMeasureForOnset ({}, Rational (0)).found);
}

TEST (Quantiser, QuantisedTakeIsOneUndoStepInTheChosenStaffAndVoice)
{
    // Two parts of two staves, so a command that mixed up the part, staff or voice would put its
    // chords where the checks below notice it.
    auto score = vl::test::makeScore (2, {}, 2, 2);
    const auto before = score;
    const std::vector<RecordedNote> notes { { 60, 100, 0.0, 0.5 }, { 64, 100, 0.5, 1.0 }, { 67, 100, 2.0, 2.5 } };
    auto command = makeQuantizeCommand (score, 1, 1, 3, notes, { Rational (1, 16), 120.0, true, true });
    // The three notes have different onsets, so even with merging on each gives its own insertion,
    // and the stack still counts them as one step.
    ASSERT_EQ (command->size(), 3u);

    vl::core::CommandStack stack;
    stack.execute (score, std::move (command));
    EXPECT_EQ (stack.undoDepth(), 1u);
    EXPECT_EQ (chordsIn (score, 1, 1, 3).size(), 3u);
    EXPECT_TRUE (chordsIn (score, 0, 0, 0).empty());
    ASSERT_TRUE (stack.undo (score));
    EXPECT_EQ (score.parts, before.parts); // ids once given are not handed back
    // Redo runs the same command again, so executing and undoing it must leave it reusable.
    ASSERT_TRUE (stack.redo (score));
    EXPECT_EQ (chordsIn (score, 1, 1, 3).size(), 3u);
}

TEST (Quantiser, NothingToInsertGivesAnEmptyCommand)
{
    // One part with one staff, so part 1 and staff 1 below do not exist; such targets give an
    // empty command, not a failure.
    const auto score = vl::test::makeScore (2);
    const std::vector<RecordedNote> one { { 60, 100, 0.0, 0.5 } };
    // Without measures there is no span that could hold an onset.
    vl::core::Score noMeasures = vl::test::makeScore (0);
    EXPECT_TRUE (makeQuantizeCommand (score, 0, 0, 0, {}, at (120))->empty());
    EXPECT_TRUE (makeQuantizeCommand (score, 1, 0, 0, one, at (120))->empty());
    EXPECT_TRUE (makeQuantizeCommand (score, 0, 1, 0, one, at (120))->empty());
    EXPECT_TRUE (makeQuantizeCommand (noMeasures, 0, 0, 0, one, at (120))->empty());
    // 9.0 s is 4.5 whole notes, past the two in the score, and with its one note dropped the
    // command is empty.
    EXPECT_TRUE (makeQuantizeCommand (score, 0, 0, 0, { { 60, 100, 9.0, 9.5 } }, at (120))->empty());
}

TEST (Quantiser, SpellsWithFlatsWhenAsked)
{
    auto score = vl::test::makeScore (1);
    // The third option is on, so key 70 is spelled as B flat.
    makeQuantizeCommand (score, 0, 0, 0, { { 70, 100, 0.0, 0.5 } }, { Rational (1, 16), 120.0, true, true })
        ->execute (score);
    const auto& chord = std::get<vl::core::Chord> (score.measureAt (0, 0, 0).findVoice (0)->elements[0].data);
    EXPECT_EQ (chord.notes[0].pitch.toString(), "Bb4");
}

// ---------------------------------------------------------------------------------------------
// Time stamps

TEST (MidiInputTime, StampsAreTakenOnTheTicksClockEvenAfterTheMillisecondCounterWraps)
{
    constexpr double wrap = 4294967.296; // 2^32 ms
    struct Case
    {
        const char* name;
        // All in seconds: stamp comes from a counter that returns to 0 at each wrap, while now
        // keeps rising.
        double stamp, now, expected;
    };
    // A stamp that is not positive becomes now. Others are moved by whole wraps to lie next to
    // now: 4.99 with now at wrap + 5.0 becomes wrap + 4.99, and a stamp from just before the wrap
    // needs no shift. One that is still far away, such as 100.0 against 500.0, is replaced by now,
    // so an odd clock cannot put a note minutes off.
    const Case cases[] {
        { "no stamp is now", 0.0, 500.0, 500.0 },
        { "a negative stamp is now", -3.0, 500.0, 500.0 },
        { "a recent stamp is kept", 499.98, 500.0, 499.98 },
        { "a stamp slightly ahead is kept", 500.001, 500.0, 500.001 },
        { "a stamp after one wrap is brought back next to now", 4.99, wrap + 5.0, wrap + 4.99 },
        { "a stamp just before the wrap, drained after it", wrap - 0.01, wrap + 0.02, wrap - 0.01 },
        { "a stamp after two wraps", 1.5, 2 * wrap + 1.52, 2 * wrap + 1.5 },
        { "a stamp of some other clock counts as now", 1.0e5, 500.0, 500.0 },
        { "a stamp from long before counts as now", 100.0, 500.0, 500.0 },
        { "not a number counts as now", std::numeric_limits<double>::quiet_NaN(), 500.0, 500.0 },
    };
    // Doubles near two wraps, about 8.6 million seconds, are spaced some 2e-9 apart, so 1e-6
    // leaves ample room for rounding.
    for (const auto& c : cases)
        EXPECT_NEAR (resolveMidiTimestamp (c.stamp, c.now), c.expected, 1e-6) << c.name;
}

TEST (MidiInputTime, TakeAcrossTheCounterWrapKeepsItsTiming)
{
    constexpr double wrap = 4294967.296;
    MidiRecorder recorder;
    // The take starts one second before the wrap, so the first press lies before it and the other
    // three events after it.
    const double start = wrap - 1.0;
    recorder.start (start);
    // Stamped by the wrapping counter, drained by a tick whose clock does not wrap.
    const struct
    {
        MidiInputEvent event;
        double drainedAt;
    } input[] { { noteOn (60, 100, wrap - 0.5), wrap - 0.49 }, { noteOff (60, 0.3), wrap + 0.31 },
                { noteOn (64, 100, 0.5), wrap + 0.52 }, { noteOff (64, 0.75), wrap + 0.76 } };
    // The binding copies each entry, so the event can be given its resolved stamp although the
    // input array is const.
    for (auto [event, now] : input)
    {
        // The release stamped 0.3 becomes wrap + 0.3, which is 1.3 s into the take. Left as it
        // was, it would lie far before the start and the note would lose its length.
        event.timestampSeconds = resolveMidiTimestamp (event.timestampSeconds, now);
        recorder.onMidi (event);
    }
    const auto notes = recorder.stop (wrap + 2.0);
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_NEAR (notes[0].onSeconds, 0.5, 1e-6);
    EXPECT_NEAR (notes[0].endSeconds, 1.3, 1e-6);
    // Key 64 was stamped 0.5 after the wrap, so with the second before it the onset is 1.5.
    EXPECT_NEAR (notes[1].onSeconds, 1.5, 1e-6);
    EXPECT_NEAR (notes[1].endSeconds, 1.75, 1e-6);
}

} // namespace
