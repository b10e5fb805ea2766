#pragma once
// The one main window: a native-titled, resizable document window owning the main content.

#include "vl/audio/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vl::ui
{

class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (const juce::String& title, vl::audio::AudioEngine& engine);

    /** Asks the running application to quit; does nothing when no application runs (tests). */
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

} // namespace vl::ui
