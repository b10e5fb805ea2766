#pragma once
// The one main window: a native-titled, resizable document window owning the main content.

#include "vl/app/X11EventWaker.h"
#include "vl/audio/AudioEngine.h"
#include "vl/ui/PanelLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vl::ui
{

/** Where the main window's content goes on a display: its own size when that fits the user area
    inside the window frame, else as large as fits; centred, never above or left of the area. */
juce::Rectangle<int> mainWindowBounds (juce::Rectangle<int> userArea, int contentWidth, int contentHeight,
                                       juce::BorderSize<int> frame = {});

class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (const juce::String& title, vl::audio::AudioEngine& engine);
    ~MainWindow() override;

    /** Asks the running application to quit; does nothing when no application runs (tests). */
    void closeButtonPressed() override;

    /** Fits the window once more when a window manager's frame first becomes known. */
    void moved() override;

private:
    juce::Rectangle<int> userArea() const;

    juce::Point<int> contentSize;
    bool fittedToFrame = false;

    // The default for every window of the program, alerts and dialogs included; set before the
    // content is built and taken back before it goes.
    PanelLookAndFeel lookAndFeel;

    // JUCE on X11 drops a window's paint buffer after three seconds without a paint and, making
    // it anew, sets the window's bounds again; under a window manager that closes a menu that the
    // same click is opening. Touching every window's buffer each second keeps it.
    struct PaintBufferKeeper : juce::Timer
    {
        void timerCallback() override;
    } paintBufferKeeper;

    // Without it a closed menu's picture stays on the window until the mouse moves.
    X11EventWaker eventWaker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

} // namespace vl::ui
