// The engine on the private JACK server (dummy driver, 48000 Hz, 256 frames): callbacks and
// position at real speed, and the notes heard by a JACK client of our own.

#include "EngineTestSupport.h"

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

/** Records what reaches its input port into a fixed buffer (the JACK process thread writes, we read after). */
class JackRecorder
{
public:
    explicit JackRecorder (std::size_t frames) : samples (frames)
    {
        client = jack_client_open ("vl-engine-recorder", JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        port = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (client, &JackRecorder::process, this);
        jack_activate (client);
    }

    ~JackRecorder()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool ok() const { return client != nullptr && port != nullptr; }

    /** Connects the first output port of a client other than the server's and ours: the engine's left channel. */
    bool connectFirstOutput()
    {
        const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        bool connected = false;
        for (int i = 0; ports != nullptr && ports[i] != nullptr && ! connected; ++i)
            if (const std::string name = ports[i]; name.rfind ("vl-engine-recorder:", 0) != 0 && name.rfind ("system:", 0) != 0)
                connected = jack_connect (client, ports[i], jack_port_name (port)) == 0;
        jack_free (ports);
        return connected;
    }

    void arm() { armed.store (true); }
    std::size_t recorded() const { return written.load(); }
    const std::vector<float>& data() const { return samples; }

private:
    // The port buffer was written by the engine's client in the same process; JACK orders the two
    // through its process graph in the server, which ThreadSanitizer cannot see.
    __attribute__ ((no_sanitize ("thread"))) static int process (jack_nframes_t frames, void* self)
    {
        auto& r = *static_cast<JackRecorder*> (self);
        const auto* in = static_cast<const float*> (jack_port_get_buffer (r.port, frames));
        if (! r.armed.load())
            return 0;
        auto at = r.written.load (std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames && at < r.samples.size(); ++i)
            r.samples[at++] = in[i];
        r.written.store (at, std::memory_order_release);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<float> samples;
    std::atomic<bool> armed { false };
    std::atomic<std::size_t> written { 0 };
};

void waitFor (double seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (seconds * 1000.0));
}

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
        engine.getDeviceManager()->setCurrentAudioDeviceType ("JACK", true);
        ASSERT_TRUE (engine.start (48000.0, 256));
    }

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

    JackRecorder recorder (48000);
    ASSERT_TRUE (recorder.ok());
    ASSERT_TRUE (recorder.connectFirstOutput());

    engine.rebuildTimeline (vl::test::wholeNoteScore (4, "A4"), 0.0);
    const auto callbacksBefore = engine.getCallbackCount();
    const auto started = std::chrono::steady_clock::now();
    engine.play();
    recorder.arm();
    waitFor (1.0);
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const auto state = engine.getTransportState();
    const auto callbacks = static_cast<double> (engine.getCallbackCount() - callbacksBefore);

    EXPECT_TRUE (state.playing);
    EXPECT_NEAR (state.positionSeconds, elapsed, 0.15);
    EXPECT_NEAR (callbacks, elapsed * 48000.0 / 256.0, 0.15 * 48000.0 / 256.0);
    EXPECT_GE (state.activeVoices, 1u);

    ASSERT_GT (recorder.recorded(), 24000u);
    EXPECT_NEAR (vl::test::frequencyOf (recorder.data(), 48000.0, 4800, recorder.recorded()), 440.0, 2.0);
    EXPECT_GT (vl::test::peakOf (recorder.data(), 4800, recorder.recorded()), 0.05);
}

TEST_F (JackEngine, ManualRenderIsIgnoredAndTimelinesRetireWhileTheDeviceRuns)
{
    std::vector<float> left (256, 1.0f), right (256, 1.0f);
    engine.renderBlock (left.data(), right.data(), 256, 48000.0);
    EXPECT_EQ (left[0], 1.0f);
    EXPECT_EQ (right[255], 1.0f);

    auto first = std::make_shared<PlaybackTimeline> (buildPlaybackTimeline (vl::test::wholeNoteScore (1), 0.0));
    std::weak_ptr<PlaybackTimeline> watch = first;
    engine.setTimeline (std::move (first));
    engine.rebuildTimeline (vl::test::wholeNoteScore (2), 0.0);
    EXPECT_EQ (engine.getRetiredTimelineCount(), 1u);
    EXPECT_FALSE (watch.expired());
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

    std::vector<std::weak_ptr<PlaybackTimeline>> published;
    std::size_t drained = 0;
    for (int round = 0; round < 40; ++round)
    {
        auto timeline = std::make_shared<PlaybackTimeline> (
            buildPlaybackTimeline (vl::test::wholeNoteScore (1 + static_cast<std::size_t> (round % 3)), 0.0));
        published.push_back (timeline);
        engine.setTimeline (std::move (timeline));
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
    done = true;
    for (auto& thread : midiThreads)
        thread.join();

    // Once two more callbacks have passed, one more publication frees every earlier timeline.
    const auto count = engine.getCallbackCount();
    ASSERT_TRUE (waitUntil ([&] { return engine.getCallbackCount() >= count + 2; }));
    engine.rebuildTimeline (vl::test::wholeNoteScore (1), 0.0);
    EXPECT_EQ (engine.getRetiredTimelineCount(), 1u);
    for (std::size_t i = 0; i + 1 < published.size(); ++i)
        EXPECT_TRUE (published[i].expired()) << "timeline " << i << " was not freed";
    EXPECT_FALSE (published.back().expired()) << "the timeline a callback may still read was freed";
    EXPECT_GT (drained, 0u);
    EXPECT_TRUE (engine.getTransportState().playing);
}

} // namespace
