// Audio reaches us through the private JACK server.

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

// Answers each audio block with silence and counts it, so the test can tell from the count alone
// whether the device is running.
class CountingCallback : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext&) override
    {
        // The host need not hand over zeroed buffers, so silence has to be written out. A null
        // channel pointer is skipped.
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear(outputs[channel], numSamples);
        // Relaxed order is enough because the count publishes no other data to the thread that
        // reads it.
        calls.fetch_add(1, std::memory_order_relaxed);
    }

    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> calls{0};
};

} // namespace

TEST(Jack, DefaultOutputDeliversAudioCallbacks)
{
    ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "the JACK test needs its private server";
    juce::ScopedJuceInitialiser_GUI juce;

    juce::AudioDeviceManager devices;
    // The device types come into being with the first scan; only then can one be chosen.
    juce::AudioIODeviceType* jack = nullptr;
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
            jack = type;
    ASSERT_NE(jack, nullptr) << "JUCE was built without JACK";
    ASSERT_FALSE(jack->getDeviceNames(false).isEmpty()) << "the JACK server offers no output";

    devices.setCurrentAudioDeviceType("JACK", true);
    // No inputs, two outputs and no saved state. The last argument turns off the fallback to a
    // default device, so a failed start shows up as an error text.
    const auto error = devices.initialise(0, 2, nullptr, false);
    ASSERT_TRUE(error.isEmpty()) << error;
    ASSERT_EQ(devices.getCurrentAudioDeviceType(), "JACK");
    ASSERT_NE(devices.getCurrentAudioDevice(), nullptr);

    CountingCallback callback;
    devices.addAudioCallback(&callback);
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Stops at the eleventh callback or after five seconds, so a silent device fails the test and
    // does not hang it.
    while (callback.calls.load() <= 10 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The manager keeps a plain pointer, and the callback is destroyed before the manager, so it
    // must be taken out first.
    devices.removeAudioCallback(&callback);
    devices.closeAudioDevice();

    EXPECT_GT(callback.calls.load(), 10);
}
