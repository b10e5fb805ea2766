// MIDI input end to end: events pushed into the engine's input ring, drained the way the 30 Hz
// tick drains them, and entered into a score.

#include "MidiInputFixtures.h"
#include "TimelineFixtures.h"

#include "vl/audio/AudioEngine.h"
#include "vl/audio/MidiInputTime.h"
#include "vl/audio/MidiRecorder.h"
#include "vl/audio/Quantizer.h"
#include "vl/audio/StepEntryCollector.h"
#include "vl/core/CommandStack.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace vl::audio;
using vl::core::Rational;
using vl::test::chordsIn;
using vl::test::EnteredChord;
using vl::test::noteOff;
using vl::test::noteOn;

class MidiInputThroughEngine : public ::testing::Test
{
    // GoogleTest builds a new fixture for each test, so JUCE's message manager is set up before
    // the test body runs. The engine is a local of that body, so it is created after this member
    // and destroyed before it.
    juce::ScopedJuceInitialiser_GUI juce;
};

/** One tick's drain: every queued event, with its time on the tick's clock, in arrival order. */
std::vector<MidiInputEvent> drain (AudioEngine& engine, double now)
{
    std::vector<MidiInputEvent> events;
    MidiInputEvent event;
    // Popping until the ring reports empty keeps arrival order, and an idle tick gives an empty
    // vector.
    while (engine.popMidiInput (event))
    {
        // The stamp is overwritten, so the collector and the recorder work on the tick's clock and
        // need not handle missing or wrapped stamps.
        event.timestampSeconds = resolveMidiTimestamp (event.timestampSeconds, now);
        events.push_back (event);
    }
    return events;
}

TEST_F (MidiInputThroughEngine, StepEntryTurnsKeysFromTheRingIntoOneChordAtTheCaret)
{
    AudioEngine engine;
    StepEntryCollector collector (0.06);
    auto score = vl::test::makeScore (2);
    vl::core::CommandStack stack;

    // Keys arrive between ticks; one has no time stamp and takes the tick's time.
    engine.pushMidiInput (noteOn (64, 100, 100.010));
    // A controller event between the keys must neither join the chord nor close it.
    engine.pushMidiInput ({ 0xB0, 1, 20, 100.012 });
    engine.pushMidiInput (noteOn (60, 100, 100.020));
    // Stamp 0.0 resolves to the first tick, about 100.033, which is still within 60 ms of the
    // first key at 100.010.
    engine.pushMidiInput (noteOn (67, 100, 0.0));
    // The window runs from 100.010 to 100.070, so the ticks at about 100.033 and 100.067 find no
    // chord ready and the one at 100.1 takes it.
    const double ticks[] { 100.0 + 1.0 / 30.0, 100.0 + 2.0 / 30.0, 100.0 + 3.0 / 30.0 };
    std::size_t commits = 0;
    for (const double now : ticks)
    {
        // Draining comes before the readiness check, so keys already queued at this tick can still
        // join the chord.
        for (const auto& event : drain (engine, now))
            collector.onMidi (event);
        if (collector.isChordReady (now))
        {
            auto command = makeStepEntryCommand (0, 0, 1, 0, Rational (1, 2), Rational (1, 4), collector.takeChord(),
                                                 false);
            if (! command->empty())
            {
                stack.execute (score, std::move (command));
                ++commits;
            }
        }
    }
    EXPECT_EQ (commits, 1u);
    EXPECT_EQ (stack.undoDepth(), 1u);
    // The keys were played at velocity 100 but come out at 90: the collector hands on key numbers
    // alone and the command sets the velocity.
    EXPECT_EQ (chordsIn (score),
               (std::vector<EnteredChord> { { 1, Rational (1, 2), Rational (1, 4), { 60, 64, 67 }, { 90, 90, 90 } } }));
}

TEST_F (MidiInputThroughEngine, RecordedTakeFromTheRingIsQuantisedIntoOneUndoStep)
{
    AudioEngine engine;
    MidiRecorder recorder;
    auto score = vl::test::makeScore (2);
    const auto before = score;

    recorder.start (50.0);
    // 120 bpm: C4 and E4 together on beat 2 for a quarter, G4 on beat 4 held past the stop.
    for (const auto& event : { noteOn (60, 100, 50.50), noteOn (64, 80, 50.51), noteOff (60, 51.0),
                               { 0x90, 64, 0, 51.02 }, noteOn (67, 70, 51.5) })
        engine.pushMidiInput (event);
    // One late drain is enough here, because the recorder works from the stamps and not from the
    // time of the drain.
    for (const auto& event : drain (engine, 51.6))
        recorder.onMidi (event);
    // G4 has no release, so stopping ends it at 2.0 s into the take; from 1.5 s that is a quarter
    // at 120 bpm.
    const auto notes = recorder.stop (52.0);
    ASSERT_EQ (notes.size(), 3u);

    auto command = makeQuantizeCommand (score, 0, 0, 0, notes, { Rational (1, 16), 120.0, false, true });
    // C4 and E4 merge: 0.51 s is 4.08 sixteenths and rounds to 4, the same grid point as 0.50 s.
    // Three notes therefore give two insertions.
    ASSERT_EQ (command->size(), 2u);
    vl::core::CommandStack stack;
    stack.execute (score, std::move (command));
    EXPECT_EQ (chordsIn (score),
               (std::vector<EnteredChord> { { 0, Rational (1, 4), Rational (1, 4), { 60, 64 }, { 100, 80 } },
                                            { 0, Rational (3, 4), Rational (1, 4), { 67 }, { 70 } } }));
    EXPECT_EQ (stack.undoDepth(), 1u);
    ASSERT_TRUE (stack.undo (score));
    EXPECT_EQ (score.parts, before.parts); // ids once given are not handed back
}

} // namespace

TEST (MidiInputConversion, MessagesOfEverySizeBecomeRingEventsOfTheirFirstThreeBytes)
{
    struct Case { juce::MidiMessage message; bool queued; std::uint8_t status, data1, data2; };
    const std::uint8_t sysex[] = { 0x7e, 0x7f, 0x09, 0x01 };
    // JUCE counts channels from 1 and the status byte from 0, so channel 3 gives 0xc2 and channel
    // 10 gives 0x99. createSysExMessage puts 0xf0 in front of the data, which is why the cut event
    // holds 0xf0 and the first two data bytes.
    const std::vector<Case> cases {
        { juce::MidiMessage (0xf8, 1.5), true, 0xf8, 0, 0 },                          // clock: one byte
        { juce::MidiMessage::programChange (3, 12), true, 0xc2, 12, 0 },               // two bytes
        { juce::MidiMessage::noteOn (10, 64, (std::uint8_t) 99), true, 0x99, 64, 99 }, // three bytes
        { juce::MidiMessage::noteOff (1, 60), true, 0x80, 60, 0 },
        { juce::MidiMessage::createSysExMessage (sysex, 4), true, 0xf0, 0x7e, 0x7f },  // longer: cut to three
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        auto message = cases[i].message;
        // The same stamp is set on each message, replacing the clock message's 1.5, so one
        // expected time serves all cases.
        message.setTimeStamp (2.25);
        // A new event for each case keeps bytes of the previous message from passing for this
        // one's.
        MidiInputEvent event;
        ASSERT_EQ (midiInputEventFrom (message, event), cases[i].queued);
        EXPECT_EQ (event.status, cases[i].status);
        EXPECT_EQ (event.data1, cases[i].data1);
        EXPECT_EQ (event.data2, cases[i].data2);
        EXPECT_EQ (event.timestampSeconds, 2.25);
    }
}
