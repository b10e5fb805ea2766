#pragma once
// Fonts for the desktop program, in one place because JUCE 7 builds them differently from the
// JUCE 8 calls the panels were designed around.

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace vl::ui {

// The default UI face at a pixel height (ascent + descent) with a juce::Font style flag.
juce::Font uiFont(float height, int styleFlags = juce::Font::plain);

// A font of the given typeface at a pixel height (ascent + descent).
juce::Font typefaceFont(const juce::Typeface::Ptr& typeface, float height);

// A UTF-8 path as a JUCE file.
juce::File fileFromPath(const std::string& utf8Path);

} // namespace vl::ui
