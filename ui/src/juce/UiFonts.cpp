/*
 * Thin helpers that build JUCE fonts and files; path bytes are decoded as UTF-8, so non-ASCII
 * names survive.
 */
#include <vl/ui/UiFonts.h>

namespace vl::ui {

juce::Font uiFont(float height, int styleFlags)
{
    return juce::Font(height, styleFlags);
}

juce::Font typefaceFont(const juce::Typeface::Ptr& typeface, float height)
{
    return juce::Font(typeface).withHeight(height);
}

juce::File fileFromPath(const std::string& utf8Path)
{
    return juce::File(juce::String::fromUTF8(utf8Path.c_str()));
}

} // namespace vl::ui
