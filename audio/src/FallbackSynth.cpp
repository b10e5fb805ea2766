/*
 * A small polyphonic synthesiser that adds three harmonics per voice and shapes them with an
 * envelope chosen by the part's program. noteOn claims a voice and copies into it everything its
 * sound needs, noteOff and allNotesOff merely move voices to their release, and render advances
 * them until they fall silent and become free. Voices and the metronome click are summed in double
 * precision, chunk by chunk, then added to the caller's buffers through a soft limiter. Nothing
 * here is locked, so calls must not overlap.
 */
#include "vl/audio/FallbackSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vl::audio
{
namespace
{

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kQuarterPi = std::numbers::pi / 4.0;
// An exponential decay never reaches zero, so a voice counts as finished at this level, about 66
// dB below full.
constexpr double kVoiceLevelBelowWhichSilent = 0.0005;
constexpr double kClickLevelBelowWhichSilent = 0.0005;

bool isPercussive (std::uint8_t program) { return program <= 15; }
bool isSlowAttack (std::uint8_t program) { return program >= 40 && program <= 55; }
double thirdHarmonic (std::uint8_t program) { return program >= 40 && program <= 79 ? 0.16 : 0.1; }

// Phase stays in 0...1 whatever the increment; "minus one" would drift upwards for increments >= 1.
double wrapped (double phase) { return phase - std::floor (phase); }

struct Envelope
{
    double decayCoef;
    double sustainLevel;
    double releaseStep;
};

Envelope envelopeFor (std::uint8_t program, double rate)
{
    // The exponential coefficient brings the distance to the target down to 1/e in the given time,
    // here 0.45 s. The release is linear: at 48000 Hz its step is 1/6720, so full level takes 0.14
    // s to vanish and a level of 0.22 about 0.031 s.
    if (isPercussive (program))
        return { std::exp (-1.0 / (rate * 0.45)), 0.22, 1.0 / (rate * 0.14) };
    if (isSlowAttack (program))
        return { std::exp (-1.0 / (rate * 0.25)), 0.82, 1.0 / (rate * 0.22) };
    return { std::exp (-1.0 / (rate * 0.2)), 0.68, 1.0 / (rate * 0.12) };
}

void silence (SynthVoice& voice)
{
    // Flag and stage change together: noteOn finds free voices by the flag, while noteOff and
    // stealing look at the stage.
    voice.active = false;
    voice.stage = EnvelopeStage::Idle;
}

// Advances the envelope by one sample; false when the voice has just ended and contributes nothing.
bool stepEnvelope (SynthVoice& voice, double attackStep, bool decaysInSustain)
{
    switch (voice.stage)
    {
        case EnvelopeStage::Attack:
            voice.level += attackStep;
            if (voice.level >= 1.0)
            {
                voice.level = 1.0;
                voice.stage = EnvelopeStage::Decay;
            }
            return true;
        case EnvelopeStage::Decay:
            // Approaches the sustain level without ever meeting it, hence the margin of 0.001 that
            // ends the stage.
            voice.level = (voice.level - voice.sustainLevel) * voice.decayCoef + voice.sustainLevel;
            if (voice.level <= voice.sustainLevel + 0.001)
                voice.stage = EnvelopeStage::Sustain;
            return true;
        case EnvelopeStage::Sustain:
            // Programs 0 to 15 go on fading towards zero while the key is held. From 0.221 that
            // takes about 2.7 s at 0.45 s per factor of e, after which the voice frees itself
            // without a note-off.
            if (decaysInSustain)
            {
                voice.level *= voice.decayCoef;
                if (voice.level < kVoiceLevelBelowWhichSilent)
                {
                    silence (voice);
                    return false;
                }
            }
            return true;
        case EnvelopeStage::Release:
            voice.level -= voice.releaseStep;
            if (voice.level <= 0.0)
            {
                voice.level = 0.0;
                silence (voice);
                return false;
            }
            return true;
        case EnvelopeStage::Idle:
            break;
    }
    silence (voice);
    return false;
}

} // namespace

void FallbackSynth::setSampleRate (double rate) noexcept
{
    // Guards the divisions by the rate elsewhere. Sounding voices keep the increment and
    // coefficients computed at their start; only later notes use the new rate.
    sampleRate = std::isfinite (rate) && rate > 8000.0 ? rate : 48000.0;
}

void FallbackSynth::reset() noexcept
{
    voices.fill (SynthVoice {});
    programs.fill (0);
    clickActive = false;
    clickPhase = 0.0;
    clickIncrement = 0.0;
    clickEnvelope = 0.0;
    clickAmplitude = 0.0;
    noteCounter = 1;
}

void FallbackSynth::setProgram (std::uint64_t part, std::uint8_t program) noexcept
{
    // A part out of range is ignored here, whereas noteOn and noteOff map it to the last slot.
    if (part < programSlots)
        programs[part] = program;
}

void FallbackSynth::noteOn (std::uint64_t part, std::uint8_t note, std::uint8_t velocity) noexcept
{
    const std::uint64_t p = std::min<std::uint64_t> (part, programSlots - 1);
    // By MIDI convention a note-on with velocity 0 is a note-off.
    if (velocity == 0)
    {
        noteOff (part, note);
        return;
    }

    // A releasing voice of the key starts again; one still held keeps sounding beside the new one
    // (a unison of two voices), so that each note-off ends one of them.
    auto chosen = std::find_if (voices.begin(), voices.end(), [&] (const SynthVoice& v) {
        return v.active && v.part == p && v.note == note && v.stage == EnvelopeStage::Release;
    });
    if (chosen == voices.end())
        chosen = std::find_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return ! v.active; });
    if (chosen == voices.end())
    {
        // Steal the quietest releasing voice, else the oldest one.
        for (auto it = voices.begin(); it != voices.end(); ++it)
            if (it->stage == EnvelopeStage::Release && (chosen == voices.end() || it->level < chosen->level))
                chosen = it;
        // Reached only when all voices are held; startOrder grows with each note, so the smallest
        // belongs to the oldest.
        if (chosen == voices.end())
            chosen = std::min_element (voices.begin(), voices.end(), [] (const SynthVoice& a, const SynthVoice& b) {
                return a.startOrder < b.startOrder;
            });
    }

    SynthVoice& voice = *chosen;
    const Envelope envelope = envelopeFor (programs[p], sampleRate);
    voice.active = true;
    voice.stage = EnvelopeStage::Attack;
    voice.part = p;
    voice.note = note;
    // Copied, so a program change affects later notes and leaves sounding ones alone.
    voice.program = programs[p];
    voice.phase = 0.0;
    // Cycles per sample in equal temperament: note 81 lies 12 semitones above 69, so 880 Hz, which
    // at 48000 Hz gives about 0.0183.
    voice.phaseIncrement = 440.0 * std::pow (2.0, (int { note } - 69) / 12.0) / sampleRate;
    voice.level = 0.0;
    voice.amplitude = velocity / 127.0 * 0.24;
    voice.decayCoef = envelope.decayCoef;
    voice.sustainLevel = envelope.sustainLevel;
    voice.releaseStep = envelope.releaseStep;
    voice.startOrder = noteCounter++;
}

void FallbackSynth::noteOff (std::uint64_t part, std::uint8_t note) noexcept
{
    // One note-off ends one note: the earliest of the key still held.
    const std::uint64_t p = std::min<std::uint64_t> (part, programSlots - 1);
    // With two voices of one key started as 5 and 9, the first note-off releases 5 and the second
    // 9. A note-off without a held voice does nothing.
    SynthVoice* earliest = nullptr;
    for (auto& voice : voices)
        if (voice.active && voice.part == p && voice.note == note && voice.stage != EnvelopeStage::Release
            && (earliest == nullptr || voice.startOrder < earliest->startOrder))
            earliest = &voice;
    if (earliest != nullptr)
        earliest->stage = EnvelopeStage::Release;
}

void FallbackSynth::allNotesOff() noexcept
{
    for (auto& voice : voices)
        if (voice.active)
            voice.stage = EnvelopeStage::Release;
}

void FallbackSynth::triggerClick (bool accent) noexcept
{
    // There is one click generator, so a new click replaces one still sounding.
    clickActive = true;
    clickPhase = 0.0;
    clickEnvelope = 1.0;
    clickIncrement = (accent ? 1280.0 : 860.0) / sampleRate;
    clickAmplitude = accent ? 0.34 : 0.22;
}

std::uint64_t FallbackSynth::activeVoiceCount() const noexcept
{
    return static_cast<std::uint64_t> (
        std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.active; }));
}

void FallbackSynth::renderVoice (SynthVoice& voice, const BlockConstants& constants, int count, const PartMix* mix,
                                 std::uint64_t mixCount, bool anySolo) noexcept
{
    // Parts without a mix entry are played with the default PartMix.
    const PartMix partMix = mix != nullptr && voice.part < mixCount ? clampedPartMix (mix[voice.part]) : PartMix {};
    const bool audible = ! partMix.mute && (! anySolo || partMix.solo);

    // The pan law and everything else that holds for the whole chunk, folded into two gains.
    const double angle = (double { partMix.pan } + 1.0) * kQuarterPi;
    // An inaudible voice gets gain 0 but is still advanced, so it ends on time and, if unmuted
    // midway, continues where it would have been.
    const double scale = audible ? 0.72 * voice.amplitude * double { partMix.gain } : 0.0;
    // Constant power: pan 0 gives an angle of π/4 and 0.707 on both sides, pan -1 gives 1 on the
    // left and 0 on the right.
    const double gainLeft = std::cos (angle) * scale;
    const double gainRight = std::sin (angle) * scale;

    const double attackStep = isSlowAttack (voice.program) ? constants.slowAttackStep : constants.fastAttackStep;
    const bool decaysInSustain = isPercussive (voice.program);
    // Weight of the third harmonic. The loop writes 0.3 sin 2θ as 0.6 s c and k sin 3θ as k s (3 −
    // 4 s²), so the sine and cosine of a single angle are enough.
    const double k = thirdHarmonic (voice.program);

    // A rotating phasor: one complex multiply per sample instead of three sines. It starts from the
    // stored phase at every chunk, so rounding cannot build up.
    double c = std::cos (kTwoPi * voice.phase);
    double s = std::sin (kTwoPi * voice.phase);
    const double stepCos = std::cos (kTwoPi * voice.phaseIncrement);
    const double stepSin = std::sin (kTwoPi * voice.phaseIncrement);

    int advanced = 0;
    for (; advanced < count; ++advanced)
    {
        if (! stepEnvelope (voice, attackStep, decaysInSustain))
            break;
        // sin θ + 0.3 sin 2θ + k sin 3θ
        const double w = s * (1.0 + 0.6 * c + k * (3.0 - 4.0 * s * s));
        const double value = w * voice.level;
        accumulatedLeft[advanced] += value * gainLeft;
        accumulatedRight[advanced] += value * gainRight;
        // Held in a temporary because the new sine still needs the old cosine.
        const double nextC = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nextC;
    }
    voice.phase = wrapped (voice.phase + voice.phaseIncrement * advanced);
}

void FallbackSynth::render (float* left, float* right, int n, const PartMix* mix, std::uint64_t mixCount,
                            bool anySolo) noexcept
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;

    // Attack steps per sample: at 48000 Hz the fast attack takes 192 samples and the slow one
    // 1056.
    const BlockConstants constants { 1.0 / (sampleRate * 0.004), 1.0 / (sampleRate * 0.022) };
    const double clickDecay = std::exp (-1.0 / (sampleRate * 0.028));

    for (int offset = 0; offset < n; offset += chunkSize)
    {
        // The accumulators hold one chunk, so longer blocks are split and the last chunk may be
        // shorter.
        const int count = std::min (chunkSize, n - offset);
        std::fill_n (accumulatedLeft.begin(), count, 0.0);
        std::fill_n (accumulatedRight.begin(), count, 0.0);

        for (auto& voice : voices)
            if (voice.active)
                renderVoice (voice, constants, count, mix, mixCount, anySolo);

        for (int i = 0; i < count; ++i)
        {
            double l = accumulatedLeft[i];
            double r = accumulatedRight[i];
            // The click is added after the voices, so part gain, mute and solo do not affect it.
            if (clickActive)
            {
                const double x = kTwoPi * clickPhase;
                const double click = (0.35 * std::sin (2.4 * x) + std::sin (x)) * clickEnvelope * clickAmplitude;
                clickPhase = wrapped (clickPhase + clickIncrement);
                clickEnvelope *= clickDecay;
                // With a time constant of 0.028 s this is reached after about 0.21 s.
                if (clickEnvelope < kClickLevelBelowWhichSilent)
                    clickActive = false;
                l += click;
                r += click;
            }
            // Left first, then right: on a mono device both are one buffer and right sees left's result.
            left[offset + i] = static_cast<float> (std::tanh (double { left[offset + i] } + l));
            // tanh keeps the sum of existing content and synthesiser within -1 to 1. It bends
            // moderate levels too: 0.5 becomes about 0.46.
            right[offset + i] = static_cast<float> (std::tanh (double { right[offset + i] } + r));
        }
    }
}

} // namespace vl::audio
