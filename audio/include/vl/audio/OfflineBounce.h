#pragma once
// Offline render of a whole score into a stereo WAV or FLAC file, faster than real time on the
// calling thread, through a private built-in synthesiser and the engine's plugin slots.
// Audio and file problems come back in the result; the target is replaced only on success.

#include "vl/audio/PartMix.h"
#include "vl/audio/Vst3Host.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace juce
{
class AudioFormat;
}

namespace vl::audio
{

struct BounceOptions
{
    double sampleRate = 44100.0;  // used when > 8000, else 44100
    std::int32_t bitsPerSample = 16; // 24, or else 16
    double tailSeconds = 0.75;    // after the timeline's end, at least 0.1
    double tempoBpm = 0.0;        // <= 0: the score's own tempo events
    // With the score's own tempi: how much faster they play, held to 0.25…4 as live playback holds
    // its tempo factor, so a bounce sounds as the transport plays.
    double tempoScale = 1.0;
    bool metronome = false;
    std::vector<PartMix> partMix; // parts beyond it play with the default mix
};

struct BounceResult
{
    bool ok = false;
    std::string error;
    std::uint64_t frames = 0;
    double peak = 0.0;
    double rms = 0.0;
};

/** Bounces longer than this are refused. */
inline constexpr double maximumBounceSeconds = 24.0 * 60.0 * 60.0;

/** FLAC compression level of the bounce: libFLAC's default. */
inline constexpr int bounceFlacQuality = 5;

BounceResult exportScoreToWav (const vl::core::Score& score, const std::filesystem::path& path,
                               const BounceOptions& options, Vst3Host* host);
BounceResult exportScoreToFlac (const vl::core::Score& score, const std::filesystem::path& path,
                                const BounceOptions& options, Vst3Host* host);
/** host may be null: every part plays on the built-in synthesiser. */
BounceResult renderScoreToFile (juce::AudioFormat& format, const vl::core::Score& score,
                                const std::filesystem::path& path, const BounceOptions& options, Vst3Host* host);

} // namespace vl::audio
