#pragma once
// The mix of one part: gain, pan, mute and solo, as the engine, the synthesiser and the bounce use it.

namespace vl::audio
{

struct PartMix
{
    float gain = 0.8f;  // 0...1.5
    float pan = 0.0f;   // -1 left ... +1 right
    bool mute = false;
    bool solo = false;

    bool operator== (const PartMix&) const = default;
};

/** Gain clamped to 0...1.5, pan to -1...1; a NaN gain or pan becomes its default. Real-time safe. */
PartMix clampedPartMix (const PartMix& mix) noexcept;

} // namespace vl::audio
