// The engine's render rules through direct render calls (no device), and that the render path
// allocates nothing: every operator new of this binary is counted while armed.

#include "CountingAllocator.h"
#include "EngineTestSupport.h"
#include "TimelineFixtures.h"

#include "vl/audio/AudioEngine.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace vl::audio;
using vl::core::Rational;

namespace
{

// Drives the audio engine block by block from the test thread, with no device, so positions and
// sound follow exactly from the number of frames rendered. Tests publish a timeline, set the
// transport, render, and then read the transport state or the peak of the output. Since no
// callback thread exists, changes made between two renders are in place for the next one. The last
// two tests differ: one counts heap allocations during rendering, the other has several threads
// fill the MIDI ring while the test thread empties it.
constexpr int block = 256;
constexpr double rate = 48000.0;

class EngineRender : public ::testing::Test
{
protected:
    /** Renders seconds of audio (whole blocks) and returns the left channel. */
    std::vector<float> run (double seconds, int n = block)
    {
        // Rounds up to whole blocks, so a little more than asked may be rendered: 0.05 s is 2400
        // frames or 9.375 blocks, giving 10 blocks and 2560 samples. Tests that need an exact
        // advance pass a block size that divides it.
        std::vector<float> out (static_cast<std::size_t> (std::ceil (seconds * rate / n) * n));
        std::vector<float> right (static_cast<std::size_t> (n));
        for (std::size_t at = 0; at < out.size(); at += static_cast<std::size_t> (n))
            engine.renderBlock (out.data() + at, right.data(), n, rate);
        return out;
    }

    /** As run, into fixed buffers: nothing of the test's own allocates. */
    void runInPlace (double seconds)
    {
        const auto blocks = static_cast<int> (std::ceil (seconds * rate / block));
        for (int b = 0; b < blocks; ++b)
            engine.renderBlock (scratchLeft.data(), scratchRight.data(), block, rate);
    }

    // Allocated with the fixture, before any counting is armed. The parentheses matter: braces
    // would make a vector holding the single value 256.
    std::vector<float> scratchLeft = std::vector<float> (block);
    std::vector<float> scratchRight = std::vector<float> (block);

    std::shared_ptr<PlaybackTimeline> timelineOf (const vl::core::Score& score)
    {
        return std::make_shared<PlaybackTimeline> (buildPlaybackTimeline (score, 0.0));
    }

    // Comes before the engine so that it outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    AudioEngine engine;
};

TEST_F (EngineRender, ReplacedTimelinesAreFreedAtOnceWithoutADevice)
{
    auto first = timelineOf (vl::test::wholeNoteScore (2));
    std::weak_ptr<PlaybackTimeline> watch = first;
    engine.setTimeline (std::move (first));
    run (0.05);
    for (int edit = 0; edit < 5; ++edit)
        engine.setTimeline (timelineOf (vl::test::wholeNoteScore (2)));
    // With no callback that could still be reading it, a replaced timeline need not be retired
    // first.
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (engine.getRetiredTimelineCount(), 0u);
}

TEST_F (EngineRender, LoopWrapsAtTheEndAndEndWithoutLoopStopsAndRewinds)
{
    engine.setTimeline (timelineOf (vl::test::wholeNoteScore (2))); // 4.0 s
    engine.play();
    engine.setLooping (true);
    engine.seekToSeconds (3.97);
    // A single block crosses the end, so the wrap has to keep the overshoot: 3.97 + 0.04 - 4.0 =
    // 0.01 s.
    run (0.04, 1920); // one block ending at 4.01 s
    auto state = engine.getTransportState();
    EXPECT_TRUE (state.playing);
    EXPECT_NEAR (state.positionSeconds, 0.01, 1e-9);
    EXPECT_EQ (state.currentMeasure, 0u);

    engine.setLooping (false);
    // No second play is needed, as the looping pass left the transport running. This time the
    // overshoot is dropped and the position is exactly 0.
    engine.seekToSeconds (3.97);
    run (0.04, 1920);
    state = engine.getTransportState();
    EXPECT_FALSE (state.playing);
    EXPECT_EQ (state.positionSeconds, 0.0);
}

TEST_F (EngineRender, TheBarShownFollowsATempoMarkingInAMeasure)
{
    auto score = vl::test::makeScore (3);
    score.metadata.tempoMap = { { {}, 60 } };
    vl::test::addTempoMarking (vl::test::voiceOf (score, 1), {}, 240); // measure 0 lasts 4 s, the others 1 s
    engine.rebuildTimeline (score, 0.0);
    engine.play();
    const struct
    {
        double seconds;
        // Measures start at 0, 4 and 5 s. If the marking were ignored, 5.5 s would still lie in
        // measure 1 and the length would be 12 s. The short render moves on by two blocks, about
        // 0.011 s, so 3.9 s stays in measure 0.
        std::uint64_t measure;
    } cases[] = { { 3.9, 0 }, { 4.5, 1 }, { 5.5, 2 } };
    for (const auto& c : cases)
    {
        engine.seekToSeconds (c.seconds);
        run (0.01);
        const auto state = engine.getTransportState();
        EXPECT_EQ (state.currentMeasure, c.measure) << c.seconds;
        EXPECT_NEAR (state.lengthSeconds, 6.0, 1e-9);
    }
}

TEST_F (EngineRender, TempoScaleIsClampedToAQuarterAndFourTimes)
{
    engine.setTimeline (timelineOf (vl::test::wholeNoteScore (4)));
    engine.play();
    // A block of 480 frames is 0.01 s. Scale 10 is held to 4 and advances 0.04 s; scale 0.1 is
    // raised to 0.25 and advances 0.0025 s.
    for (const auto& [scale, advance] : { std::pair { 10.0, 0.04 }, std::pair { 0.1, 0.0025 } })
    {
        engine.seekToSeconds (1.0);
        engine.setTempoScale (scale);
        run (0.01, 480);
        EXPECT_NEAR (engine.getTransportState().positionSeconds, 1.0 + advance, 1e-9) << scale;
    }
    // A seek before the start lands on 0.
    engine.seekToSeconds (-3.0);
    EXPECT_EQ (engine.getTransportState().positionSeconds, 0.0);
}

TEST_F (EngineRender, ProgramChangesBeforeTheCursorApplyAfterARepublishMidPiece)
{
    // Program 0 dies away during a held note, program 20 holds: 1.5 s into a note they differ a lot.
    auto score = vl::test::wholeNoteScore (4);
    engine.setTimeline (timelineOf (score));
    engine.play();
    run (0.05);
    engine.seekToSeconds (2.5);
    run (0.05);
    // The new program takes effect at the start of the piece, which the cursor has already passed,
    // so playing on from 2.5 s would not meet it. Publishing has to bring the part up to date.
    score.parts[0].instrument.midiProgram = 20;
    engine.setTimeline (timelineOf (score));
    const auto out = run (3.0); // the note at 4.0 s is 1.5 s old at the end
    // Looks at the last 0.1 s alone, where a decayed program 0 would stay under the threshold and
    // a held program 20 exceeds it.
    const auto tail = out.size() - static_cast<std::size_t> (0.1 * rate);
    EXPECT_GT (vl::test::peakOf (out, tail), 0.03);
}

TEST_F (EngineRender, AProgramChangedMidPieceInAHandMadeTimelineAppliesAfterASeekPastIt)
{
    // Program 0 at the start, 20 from 1.0 s on; the timeline is published without its program index.
    const auto built = buildPlaybackTimeline (vl::test::wholeNoteScore (4), 0.0);
    // Copies just these four fields and leaves the others at their defaults, so the engine has to
    // find the program from the events themselves.
    auto timeline = std::make_shared<PlaybackTimeline>();
    timeline->measures = built.measures;
    timeline->lengthSeconds = built.lengthSeconds;
    timeline->partCount = built.partCount;
    timeline->events = built.events;
    PlaybackEvent change;
    change.type = PlaybackEventType::ProgramChange;
    change.seconds = 1.0;
    change.data1 = 20;
    // Inserting at the upper bound keeps the events sorted by the order the timeline uses, with
    // the change after any event that compares equal.
    timeline->events.insert (std::upper_bound (timeline->events.begin(), timeline->events.end(), change,
                                               vl::audio::playbackEventLess),
                             change);
    engine.setTimeline (timeline);
    engine.play();
    engine.seekToSeconds (2.5);
    const auto out = run (3.0); // the note at 4.0 s is 1.5 s old at the end
    const auto tail = out.size() - static_cast<std::size_t> (0.1 * rate);
    EXPECT_GT (vl::test::peakOf (out, tail), 0.03);
}

TEST_F (EngineRender, TheRenderPathAllocatesNothing)
{
    // 16 parts with chords on every beat, metronome, loop, seeks, previews and a republish.
    auto score = vl::test::makeScore (8, {}, 16);
    for (std::size_t p = 0; p < 16; ++p)
        for (std::size_t m = 0; m < 8; ++m)
            for (int beat = 0; beat < 4; ++beat)
                vl::test::addNote (vl::test::voiceOf (score, m, p), Rational (beat, 4), beat % 2 ? "C4" : "G4",
                                   Rational (1, 4));
    engine.setTimeline (timelineOf (score));
    auto next = timelineOf (score);
    engine.setMetronomeEnabled (true);
    engine.setLooping (true);
    engine.play();
    run (0.1); // warm-up

    // Declared outside the armed scope, so the expectations, which may allocate, run after
    // counting has ended.
    long counted = 0;
    {
        vl::test::ArmedAllocationCount armed;
        runInPlace (2.0);
        // The piece is 8 measures of 2 s, so rendering 0.5 s from 15.9 s passes the loop point at
        // 16 s while allocations are counted.
        engine.seekToSeconds (15.9);
        engine.previewNoteOn (3, 64, 100);
        runInPlace (0.5);
        engine.pause();
        // Rendering goes on while paused, so that path is counted too.
        runInPlace (0.1);
        engine.play();
        engine.previewNoteOff (3, 64);
        engine.setPartMix (2, PartMix { 1.0f, -0.5f, false, true });
        runInPlace (0.5);
        counted = armed.count();
    }

    EXPECT_EQ (counted, 0);
    // Shows that the zero above comes from real work: the armed part renders 375 + 94 + 19 + 94 =
    // 582 blocks.
    EXPECT_GT (engine.getCallbackCount(), 100u);
    engine.setTimeline (std::move (next));
}

TEST_F (EngineRender, MidiRingHolds1023AndSerialisesSeveralProducers)
{
    for (int i = 0; i < 1024; ++i)
        engine.pushMidiInput (MidiInputEvent { 0x90, static_cast<std::uint8_t> (i % 128), 1, i * 0.001 });
    MidiInputEvent event;
    int popped = 0;
    while (engine.popMidiInput (event))
        ++popped;
    EXPECT_EQ (popped, 1023);

    // Four producers at once (several MIDI devices) while the consumer drains: no entry may be lost,
    // duplicated, torn or reordered within its producer. Each wave fits the ring, so the exact count
    // holds however the threads are scheduled.
    constexpr int producerCount = 4;
    constexpr int perWave = 250;
    constexpr int waves = 20;
    static_assert (producerCount * perWave <= 1023);
    std::atomic<int> wave { 0 };
    std::atomic<bool> abandon { false };
    std::vector<std::thread> producers;
    for (int t = 0; t < producerCount; ++t)
        producers.emplace_back ([&, t] {
            for (int w = 0; w < waves; ++w)
            {
                // A producer waits until the consumer opens its wave, which happens after the
                // previous wave has been received in full. At most 4 * 250 = 1000 entries are thus
                // in the ring. The abandon flag lets the thread out if the consumer has given up.
                while (wave.load() < w && ! abandon.load())
                    std::this_thread::yield();
                for (int k = 0; k < perWave; ++k)
                {
                    const int i = w * perWave + k;
                    // Spreads the running number over two 7-bit data bytes: the last, 4999,
                    // becomes 7 and 39, since 39 * 128 + 7 = 4999. The timestamp repeats it, so an
                    // entry mixed from two pushes does not match itself.
                    engine.pushMidiInput (MidiInputEvent { static_cast<std::uint8_t> (0x90 + t), static_cast<std::uint8_t> (i % 128),
                                                           static_cast<std::uint8_t> (i / 128), static_cast<double> (i) });
                }
            }
        });
    // The number expected next from each producer; a gap, a repeat or a swap breaks the match.
    std::vector<int> next (producerCount, 0);
    int received = 0;
    bool intact = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (int w = 0; w < waves && std::chrono::steady_clock::now() < deadline; ++w)
    {
        wave.store (w);
        // The target is cumulative, 1000 after the first wave and 20000 after the last. The
        // deadline keeps a lost entry from hanging the test.
        while (received < (w + 1) * producerCount * perWave && std::chrono::steady_clock::now() < deadline)
        {
            if (! engine.popMidiInput (event))
            {
                std::this_thread::yield();
                continue;
            }
            const int t = event.status - 0x90;
            const int i = event.data1 + 128 * event.data2;
            // Checked before the status is used as an index, since a damaged entry could point
            // outside the vector.
            const bool known = t >= 0 && t < producerCount;
            intact = intact && known && i == next[static_cast<std::size_t> (t)] && event.timestampSeconds == static_cast<double> (i);
            if (known)
                next[static_cast<std::size_t> (t)] = i + 1;
            ++received;
        }
    }
    // Must precede the joins: after a timeout, producers may still be waiting for a wave that will
    // not open.
    abandon.store (true);
    for (auto& p : producers)
        p.join();
    EXPECT_TRUE (intact);
    EXPECT_EQ (received, producerCount * perWave * waves);
    EXPECT_FALSE (engine.popMidiInput (event)) << "more entries than were pushed";
}

} // namespace
