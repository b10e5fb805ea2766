#pragma once
// Waits, with a deadline, until what a window painted is on the X server's screen, so that a
// screenshot taken next shows it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vl::test {

/** Paints whatever the component's window has waiting and returns once the server has put it on
    screen (a shared-memory blit counts as pending until the server says it is done); false at the
    deadline or without a window. */
bool paintedOnScreen(juce::Component& component, int timeoutMs = 10000);

/** Waits until the component's window is mapped and viewable, then paints it whole onto the screen. */
bool shownOnScreen(juce::Component& component, int timeoutMs = 10000);

} // namespace vl::test
