#pragma once
// The built-in instrument: a 64-voice additive synthesiser with a per-program envelope, plus the
// metronome click. It mixes its voices per part, adds them and the click to whatever the output
// buffers already hold (plugin audio) and saturates the sum with tanh.
//
// Real-time safe: every operation, render included, runs on the audio thread without allocating,
// locking or throwing; voices are a fixed array, so a note beyond 64 steals a voice. Used from one
// thread at a time (the audio thread live, the message thread in a bounce). No device code.

#include "vl/audio/PartMix.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vl::audio
{

enum class EnvelopeStage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

/** One sounding note of the synthesiser. */
struct SynthVoice
{
    bool active = false;
    EnvelopeStage stage = EnvelopeStage::Idle;
    std::uint64_t part = 0;
    std::uint8_t note = 60;
    std::uint8_t program = 0;
    double phase = 0.0;           // 0 <= phase < 1
    double phaseIncrement = 0.0;  // cycles per sample
    double level = 0.0;           // envelope, 0...1
    double amplitude = 0.0;
    double decayCoef = 0.9999;
    double sustainLevel = 0.6;
    double releaseStep = 0.0005;
    std::uint64_t startOrder = 0; // order of note-ons; the oldest is stolen first
};

class FallbackSynth
{
public:
    static constexpr std::size_t voiceCount = 64;
    static constexpr std::size_t programSlots = 64;

    FallbackSynth() noexcept = default;

    /** Rates of 8000 Hz or less (or not finite) count as 48000; sounding voices keep their pitch increments. */
    void setSampleRate (double rate) noexcept;
    /** Every voice idle, programs 0, click off. */
    void reset() noexcept;
    /** Ignored for part >= 64. */
    void setProgram (std::uint64_t part, std::uint8_t program) noexcept;
    /** Parts 64 and above share slot 63. Velocity 0 is a note-off. */
    void noteOn (std::uint64_t part, std::uint8_t note, std::uint8_t velocity) noexcept;
    void noteOff (std::uint64_t part, std::uint8_t note) noexcept;
    void allNotesOff() noexcept;
    void triggerClick (bool accent) noexcept;

    /** Adds n samples of every voice and the click into left and right, then applies tanh to each
        sample. mix holds mixCount entries indexed by part (may be null: default mix); clicks ignore it.
        left and right may be the same buffer. No effect when a buffer is null or n <= 0. */
    void render (float* left, float* right, int n, const PartMix* mix, std::uint64_t mixCount, bool anySolo) noexcept;

    std::uint64_t activeVoiceCount() const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    const std::array<SynthVoice, voiceCount>& getVoices() const noexcept { return voices; }

private:
    // Voices are rendered one after another over a chunk of this many samples into the accumulators.
    static constexpr int chunkSize = 256;

    struct BlockConstants
    {
        double fastAttackStep = 0.0;
        double slowAttackStep = 0.0;
    };

    void renderVoice (SynthVoice& voice, const BlockConstants& constants, int count, const PartMix* mix,
                      std::uint64_t mixCount, bool anySolo) noexcept;

    double sampleRate = 48000.0;
    std::uint64_t noteCounter = 1;
    std::array<SynthVoice, voiceCount> voices {};
    std::array<std::uint8_t, programSlots> programs {};
    bool clickActive = false;
    double clickPhase = 0.0;
    double clickIncrement = 0.0;
    double clickEnvelope = 0.0;
    double clickAmplitude = 0.0;

    std::array<double, chunkSize> accumulatedLeft {};
    std::array<double, chunkSize> accumulatedRight {};
};

} // namespace vl::audio
