#pragma once
// Conversion of standard paths into the framework's file objects (absolute, UTF-8).

#include <juce_core/juce_core.h>

#include <filesystem>

namespace vl::audio
{

inline juce::File toJuceFile (const std::filesystem::path& path)
{
    const auto absolute = std::filesystem::absolute (path).lexically_normal();
    const auto text = absolute.u8string();
    return juce::File (juce::String::fromUTF8 (reinterpret_cast<const char*> (text.c_str()),
                                               static_cast<int> (text.size())));
}

} // namespace vl::audio
