// The engine on the private JACK server (dummy driver, 48000 Hz, 256 frames): callbacks and
// position at real speed, and the notes heard by a JACK client of our own.

#include "EngineTestSupport.h"
#include "support/JackRecorder.h"

#include "vl/audio/AudioEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace vl::audio;

namespace
{

// Runs the audio engine on a live JACK device and compares what it reports with the device's
// callback count, the wall clock and a recording of its output. The fixture starts the device
// before each test body, so from then on a callback thread runs beside the test and shared values
// can change between two reads. Timelines are watched through weak pointers to see when the engine
// lets go of a replaced one. Waiting comes in two forms: this one dispatches JUCE messages for a
// fixed time, the other polls a condition and dispatches none.
void waitFor (double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
}

// Tests the condition before the deadline, so one that has become true late still counts. It
// sleeps between polls without running the message loop, so it suits conditions that other threads
// bring about, such as the callback count.
bool waitUntil (const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

class JackEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("JACK_DEFAULT_SERVER"), nullptr) << "the engine tests need the private JACK server";
        engine.initialise();
        ASSERT_NE (engine.getDeviceManager(), nullptr);
        // The device type has to be chosen before the start, so that the start opens a JACK device
        // at the rate and block size of the private server.
        engine.getDeviceManager()->setCurrentAudioDeviceType ("JACK", true);
        ASSERT_TRUE (engine.start (48000.0, 256));
    }

    // Declared before the engine, so JUCE is set up before the engine is constructed and torn down
    // after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    AudioEngine engine;
};

TEST_F (JackEngine, PlaysATimelineAtRealSpeedAndIsHeard)
{
    EXPECT_TRUE (engine.isRunning());
    const auto names = engine.getDeviceTypeNames();
    EXPECT_NE (std::find (names.begin(), names.end(), "JACK"), names.end());
    EXPECT_EQ (engine.getTransportState().sampleRate, 48000.0);
    EXPECT_EQ (engine.getTransportState().blockSize, 256);

    vl::test::JackRecorder recorder ("vl-engine-recorder", 48000);
    ASSERT_TRUE (recorder.ok());
    ASSERT_TRUE (recorder.connectFirstOutput());

    engine.rebuildTimeline (vl::test::wholeNoteScore (4, "A4"), 0.0);
    // Read before play, so the blocks counted from here are never fewer than the blocks played;
    // that makes the later count a valid upper bound for the position.
    const auto callbacksBefore = engine.getCallbackCount();
    const auto started = std::chrono::steady_clock::now();
    engine.play();
    recorder.arm();
    ASSERT_TRUE (waitUntil ([&] { return recorder.recorded() >= 48000u; })) << "the device did not run a second";
    // The device's own clock is its callbacks: the position must advance one block per callback.
    // Wall time only bounds it from above, since a loaded machine may run the dummy device late.
    const auto callbacksBeforeState = engine.getCallbackCount();
    // The callback thread may run between any two reads, so the state is taken between two counts:
    // the earlier one bounds the position from below, the later one from above.
    const auto state = engine.getTransportState();
    const auto callbacksAfterState = engine.getCallbackCount();
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double blockSeconds = 256.0 / 48000.0;
    // One block is 256 / 48000 s, about 5.33 ms, so 188 callbacks stand for about 1.003 s. The
    // lower bounds allow two blocks for callbacks that passed before play took effect.
    const auto devicePosition = [&] (std::uint64_t count) { return static_cast<double> (count - callbacksBefore) * blockSeconds; };

    EXPECT_TRUE (state.playing);
    EXPECT_GE (state.positionSeconds, devicePosition (callbacksBeforeState) - 2.0 * blockSeconds);
    EXPECT_LE (state.positionSeconds, devicePosition (callbacksAfterState) + 1e-9);
    EXPECT_LE (state.positionSeconds, elapsed + 2.0 * blockSeconds);
    EXPECT_GE (state.positionSeconds, 1.0 - 2.0 * blockSeconds);
    EXPECT_GE (state.activeVoices, 1u);

    // Skips the first 4800 frames, 0.1 s, so the start of the note does not disturb the measured
    // pitch.
    EXPECT_NEAR (vl::test::frequencyOf (recorder.data(), 48000.0, 4800, recorder.recorded()), 440.0, 2.0);
    EXPECT_GT (vl::test::peakOf (recorder.data(), 4800, recorder.recorded()), 0.05);
}

TEST_F (JackEngine, ManualRenderIsIgnoredAndTimelinesRetireWhileTheDeviceRuns)
{
    // Filled with ones rather than zeros, so that even a block of silence written here would show.
    std::vector<float> left (256, 1.0f), right (256, 1.0f);
    engine.renderBlock (left.data(), right.data(), 256, 48000.0);
    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (right[255], 1.0f);

    auto first = std::make_shared<PlaybackTimeline> (buildPlaybackTimeline (vl::test::wholeNoteScore (1), 0.0));
    std::weak_ptr<PlaybackTimeline> watch = first;
    // Moved, not copied: a reference kept in the test would stop the weak pointer from ever
    // expiring.
    engine.setTimeline (std::move (first));
    engine.rebuildTimeline (vl::test::wholeNoteScore (2), 0.0);
    EXPECT_EQ (engine.getRetiredTimelineCount(), 1u);
    EXPECT_FALSE (watch.expired());
    // About 18 blocks pass in 0.1 s, so no callback still reads the first timeline. The next
    // publication then frees it and retires the second, which is why the count stays at 1.
    waitFor (0.1);
    engine.rebuildTimeline (vl::test::wholeNoteScore (3), 0.0);
    EXPECT_TRUE (watch.expired());
    EXPECT_EQ (engine.getRetiredTimelineCount(), 1u);

    engine.shutdown();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getDeviceManager(), nullptr);
}

// Every hand-over at once while the device plays (timelines, seeks, mix, previews and slot reads
// from this thread, MIDI from two more); the ThreadSanitizer tree runs it for races.
TEST_F (JackEngine, TimelinesPreviewsMixAndMidiChangeHandsWhileTheDeviceRuns)
{
    engine.play();
    std::atomic<bool> done { false };
    std::vector<std::thread> midiThreads;
    for (std::uint8_t t = 0; t < 2; ++t)
        midiThreads.emplace_back ([&, t] {
            while (! done.load())
            {
                engine.pushMidiInput ({ 0x90, static_cast<std::uint8_t> (60 + t), 100, 0.0 });
                std::this_thread::yield();
            }
        });

    // Weak pointers, so this list does not itself keep the timelines alive.
    std::vector<std::weak_ptr<PlaybackTimeline>> published;
    std::size_t drained = 0;
    for (int round = 0; round < 40; ++round)
    {
        auto timeline = std::make_shared<PlaybackTimeline> (
            buildPlaybackTimeline (vl::test::wholeNoteScore (1 + static_cast<std::size_t> (round % 3)), 0.0));
        published.push_back (timeline);
        engine.setTimeline (std::move (timeline));
        // Seeks reach at most 0.4 s, well inside the shortest timeline of one 2 s measure.
        // Playback therefore does not run into the end, which would stop it and fail the last
        // check.
        engine.seekToSeconds (0.1 * (round % 5));
        engine.setPartMix (0, { 0.5f + 0.01f * static_cast<float> (round), 0.0f, false, false });
        engine.previewNoteOn (0, 64, 90);
        engine.previewNoteOff (0, 64);
        EXPECT_EQ (engine.getSlotPlugin (0), nullptr);
        MidiInputEvent event;
        while (engine.popMidiInput (event))
            ++drained;
        // Each publication meets a callback that is running or about to.
        const auto count = engine.getCallbackCount();
        ASSERT_TRUE (waitUntil ([&] { return engine.getCallbackCount() > count; })) << "the device stopped calling back";
    }
    // Has to come before the joins, since the MIDI threads loop until they see it.
    done = true;
    for (auto& thread : midiThreads)
        thread.join();

    // Once two more callbacks have passed, one more publication frees every earlier timeline.
    const auto count = engine.getCallbackCount();
    // A callback under way when the count was read may still hold an older timeline; the second
    // one counted must have begun after that read.
    ASSERT_TRUE (waitUntil ([&] { return engine.getCallbackCount() >= count + 2; }));
    engine.rebuildTimeline (vl::test::wholeNoteScore (1), 0.0);
    EXPECT_EQ (engine.getRetiredTimelineCount(), 1u);
    // Leaves out the last entry, which the rebuild above has only just retired.
    for (std::size_t i = 0; i + 1 < published.size(); ++i)
        EXPECT_TRUE (published[i].expired()) << "timeline " << i << " was not freed";
    EXPECT_FALSE (published.back().expired()) << "the timeline a callback may still read was freed";
    // No exact number can be expected, because the threads push at their own pace and the ring may
    // fill up.
    EXPECT_GT (drained, 0u);
    EXPECT_TRUE (engine.getTransportState().playing);
}

} // namespace
