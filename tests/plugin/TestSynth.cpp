// A small VST3 instrument for the host tests: one sine voice per key (16 at most), a "Level"
// parameter that scales every voice, its state as the level's bytes, and an editor with a slider
// (the plain variant has none, so hosts fall back to a generic editor).

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if VL_TEST_SYNTH_CRASHES_WHEN_LOADED
// The variant a host must survive: it dies the moment its module is loaded, i.e. while being scanned.
__attribute__((constructor)) static void crashWhenLoaded()
{
    // An abort cannot be caught as a C++ exception, so a host outlives it by loading the module in
    // another process.
    std::abort();
}
#endif

namespace {

constexpr int maxVoices = 16;
// Length of both the fade in and the fade out. At 48000 Hz it is 96 samples, so the envelope moves
// by 1/96 per sample.
constexpr double rampSeconds = 0.002;

// A voice stays bound to its key through the release and becomes idle when render brings its
// envelope down to 0.
struct SineVoice
{
    int key = -1;        // -1 when idle
    double phase = 0.0;  // radians
    // Radians per sample, about 0.0576 for 440 Hz at 48000 Hz.
    double increment = 0.0;
    double amplitude = 0.0;
    double envelope = 0.0;
    double envelopeStep = 0.0; // > 0 rising, < 0 falling
};

class TestSynthEditor;

class TestSynthProcessor : public juce::AudioProcessor
{
public:
    TestSynthProcessor()
        : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        // The processor base class takes ownership of the parameter; level is a plain pointer to
        // it that stays valid as long as the processor.
        addParameter (level = new juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level",
                                                             0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return rampSeconds; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
    }

    void prepareToPlay (double rate, int) override
    {
        // The rate is a divisor in the pitch and ramp formulas, so zero or less falls back to
        // 48000. Voices are reset because their increments and steps were worked out for the old
        // rate.
        sampleRate = rate > 0.0 ? rate : 48000.0;
        voices = {};
    }

    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // render adds to the buffer, so whatever the host left in it has to go first.
        buffer.clear();
        int position = 0;
        for (const auto metadata : midi)
        {
            // The block is rendered in pieces between events, so a note starts at its own sample.
            // With 512 samples and an event at 100, samples 0 to 99 are rendered before the event
            // is handled and 100 to 511 after it. The clamp keeps a position beyond the block
            // inside the buffer.
            const auto offset = juce::jlimit (0, buffer.getNumSamples(), metadata.samplePosition);
            render (buffer, position, offset - position);
            position = offset;
            handle (metadata.getMessage());
        }
        render (buffer, position, buffer.getNumSamples() - position);
    }

#if VL_TEST_SYNTH_WITHOUT_EDITOR
    bool hasEditor() const override { return false; }
#else
    bool hasEditor() const override { return true; }
#endif
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& data) override
    {
        const float value = level->get();
        data.replaceAll (&value, sizeof value);
    }

    void setStateInformation (const void* data, int size) override
    {
        if (data == nullptr || size != static_cast<int> (sizeof (float)))
            return;
        float value = 0.0f;
        // The host's bytes need not be aligned for a float, hence the copy. The finite check that
        // follows matters because NaN fails both comparisons of the clamp and would pass through
        // it.
        std::memcpy (&value, data, sizeof value);
        if (std::isfinite (value))
            *level = juce::jlimit (0.0f, 1.0f, value);
    }

    juce::AudioParameterFloat* getLevelParameter() const noexcept { return level; }

private:
    void handle (const juce::MidiMessage& message)
    {
        // JUCE treats a note-on with velocity 0 as a note-off, so it goes to stopVoice. The two
        // "all off" messages start the same short fade instead of cutting the sound, which avoids
        // a click.
        if (message.isNoteOn())
            startVoice (message.getNoteNumber(), message.getFloatVelocity());
        else if (message.isNoteOff())
            stopVoice (message.getNoteNumber());
        else if (message.isAllNotesOff() || message.isAllSoundOff())
            for (auto& voice : voices)
                if (voice.key >= 0)
                    voice.envelopeStep = -1.0 / (rampSeconds * sampleRate);
    }

    // A voice that already has the key wins even over an idle one found earlier, so a key never
    // holds two voices. If voice 1 is idle and voice 3 plays key 60, a new 60 picks 1 first and
    // then moves to 3.
    void startVoice (int key, float velocity)
    {
        SineVoice* chosen = nullptr;
        for (auto& voice : voices)
            if (voice.key == key || (chosen == nullptr && voice.key < 0))
                chosen = &voice;
        // With 16 other keys held or fading, the new key takes over the first voice.
        if (chosen == nullptr)
            chosen = &voices[0];
        chosen->key = key;
        chosen->phase = 0.0;
        // Equal temperament around key 69 at 440 Hz; key 81 is 12 steps up and gives 880 Hz.
        chosen->increment = juce::MathConstants<double>::twoPi * 440.0 * std::pow (2.0, (key - 69) / 12.0) / sampleRate;
        chosen->amplitude = velocity;
        chosen->envelope = 0.0;
        chosen->envelopeStep = 1.0 / (rampSeconds * sampleRate);
    }

    // Starts the fade from the current envelope value and leaves the key set, since render frees
    // the voice once it is silent.
    void stopVoice (int key)
    {
        for (auto& voice : voices)
            if (voice.key == key)
                voice.envelopeStep = -1.0 / (rampSeconds * sampleRate);
    }

    void render (juce::AudioBuffer<float>& buffer, int start, int count)
    {
        // Two events at the same sample leave nothing to render between them.
        if (count <= 0)
            return;
        const double gain = level->get();
        for (auto& voice : voices)
        {
            for (int i = start; i < start + count && voice.key >= 0; ++i)
            {
                // While a note is held the step stays positive and the clamp keeps the envelope at
                // 1, so no separate sustain state is needed.
                voice.envelope = juce::jlimit (0.0, 1.0, voice.envelope + voice.envelopeStep);
                const auto sample = static_cast<float> (std::sin (voice.phase) * voice.amplitude * voice.envelope * gain);
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.addSample (channel, i, sample);
                // Wrapping keeps the phase small, so a long note does not lose precision.
                voice.phase = std::fmod (voice.phase + voice.increment, juce::MathConstants<double>::twoPi);
                if (voice.envelopeStep < 0.0 && voice.envelope <= 0.0)
                    voice.key = -1;
            }
        }
    }

    juce::AudioParameterFloat* level = nullptr;
    double sampleRate = 48000.0;
    std::array<SineVoice, maxVoices> voices {};
};

class TestSynthEditor : public juce::AudioProcessorEditor
{
public:
    explicit TestSynthEditor (TestSynthProcessor& processor)
        : AudioProcessorEditor (processor), attachment (*processor.getLevelParameter(), slider)
    {
        title.setText (JucePlugin_Name, juce::dontSendNotification);
        title.setJustificationType (juce::Justification::centred);
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        addAndMakeVisible (title);
        addAndMakeVisible (slider);
        // This triggers resized, which places the two children.
        setSize (320, 120);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (24, 28, 36)); }

    void resized() override
    {
        auto area = getLocalBounds().reduced (12);
        title.setBounds (area.removeFromTop (32));
        slider.setBounds (area.removeFromTop (40));
    }

private:
    juce::Label title;
    juce::Slider slider;
    // Declared after the slider it refers to, so it is built after the slider and destroyed before
    // it.
    juce::SliderParameterAttachment attachment;
};

// Defined down here because it needs the complete editor class. The caller owns the returned
// editor; the null in the other variant agrees with its hasEditor.
juce::AudioProcessorEditor* TestSynthProcessor::createEditor()
{
#if VL_TEST_SYNTH_WITHOUT_EDITOR
    return nullptr;
#else
    return new TestSynthEditor (*this);
#endif
}

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestSynthProcessor();
}
