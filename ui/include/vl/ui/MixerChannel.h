#pragma once
// A document's mixer settings for one part; the first four fields are the engine's per-part mix.

#include <string>

namespace vl::ui
{

struct MixerChannel
{
    float gain = 0.8f;
    float pan = 0.0f; // -1 left ... +1 right
    bool mute = false;
    bool solo = false;
    std::string partName;
    std::string instrument = "Built-in Synth"; // or the loaded plugin's name

    bool operator== (const MixerChannel&) const = default;
};

} // namespace vl::ui
