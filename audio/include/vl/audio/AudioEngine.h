#pragma once
// The application's one audio engine: the audio device, the MIDI inputs, the built-in synthesiser,
// the VST3 host and the published playback timeline. The message thread drives it; the device
// thread renders one block per callback; MIDI threads queue incoming messages.
//
// The sides share only lock-free rings, single-word atomics read once per block, the timeline
// handed over by pointer (freed on the message thread once no render can still read it), and the
// plugin slots' spin locks, which the render only tries.

#include "vl/audio/PartMix.h"
#include "vl/audio/Vst3Host.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioDeviceManager;
class AudioPluginInstance;
class MidiMessage;
}

namespace vl::audio
{

struct PlaybackTimeline;

/** One incoming MIDI message as queued for the message thread. */
struct MidiInputEvent
{
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    double timestampSeconds = 0.0;
};

/** The queued form of a message from a MIDI input: its first three bytes, missing ones as 0.
    False for a message without bytes. Any thread; no allocation. */
bool midiInputEventFrom (const juce::MidiMessage& message, MidiInputEvent& out) noexcept;

/** A note preview sent from the message thread to the audio thread. */
struct PreviewNote
{
    bool noteOn = true;
    std::uint64_t part = 0;
    std::uint8_t note = 60;
    std::uint8_t velocity = 90;
};

/** A snapshot of the transport for the user interface. */
struct TransportState
{
    bool playing = false;
    bool looping = false;
    bool metronomeEnabled = false;
    double positionSeconds = 0.0;
    double lengthSeconds = 0.0;
    double tempoScale = 1.0;
    std::uint64_t currentMeasure = 0;
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    std::uint64_t activeVoices = 0;
};

class AudioEngine
{
public:
    static constexpr std::uint64_t partCount = 64;

    AudioEngine();
    ~AudioEngine();
    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    void initialise();
    /** Opens the current (else the default) device with 0 inputs and 2 outputs; true when a device runs. */
    bool start (double sampleRate, int blockSize);
    void shutdown();
    bool isInitialised() const;
    bool isRunning() const;
    int getNumDeviceTypes() const;
    std::vector<std::string> getDeviceTypeNames() const;
    std::vector<std::string> getMidiInputNames() const;
    void openAllMidiInputs();
    std::string getFrameworkVersion() const;
    std::string getVersionString() const;

    /** Lets the timeline builder's exceptions through; the published timeline is then unchanged. */
    void rebuildTimeline (const vl::core::Score& score, double tempoOverrideBpm);
    void setTimeline (std::shared_ptr<PlaybackTimeline> timeline);

    void play();
    void pause();
    void stop();
    void seekToSeconds (double seconds);
    void seekToMeasure (std::uint64_t index);
    void setLooping (bool looping);
    void setTempoScale (double scale);
    void setMetronomeEnabled (bool enabled);
    void setPartMix (std::uint64_t part, const PartMix& mix);
    TransportState getTransportState() const;

    /** Any thread; producers are serialised. Dropped when the ring is full. */
    void pushMidiInput (const MidiInputEvent& event);
    bool popMidiInput (MidiInputEvent& out);
    void previewNoteOn (std::uint64_t part, std::uint8_t note, std::uint8_t velocity);
    void previewNoteOff (std::uint64_t part, std::uint8_t note);

    /** Renders into caller buffers on the calling thread; does nothing while a device is running. */
    void renderBlock (float* left, float* right, int numSamples, double deviceSampleRate);

    Vst3Host& getPluginHost();
    const Vst3Host& getPluginHost() const;
    juce::AudioDeviceManager* getDeviceManager();
    juce::AudioPluginInstance* getSlotPlugin (std::uint64_t slot);

    /** Render calls completed so far. */
    std::uint64_t getCallbackCount() const;
    /** Replaced timelines still waiting for a render to finish with them. */
    std::size_t getRetiredTimelineCount() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace vl::audio
