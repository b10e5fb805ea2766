#pragma once
// A free-standing window showing a hosted plugin's own editor, or a generic parameter editor when
// the plugin has none. The owner deletes it from onClose; the editor goes before the window.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vl::ui
{

class Vst3EditorWindow : public juce::DocumentWindow
{
public:
    /** plugin must outlive the window. */
    Vst3EditorWindow (const juce::String& title, juce::AudioPluginInstance& plugin, std::function<void()> onClose);
    ~Vst3EditorWindow() override;

    /** Hides the window, then calls onClose. */
    void closeButtonPressed() override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vst3EditorWindow)
};

} // namespace vl::ui
