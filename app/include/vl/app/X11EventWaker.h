#pragma once
// Makes JUCE dispatch X events that Xlib has read but JUCE has not seen.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vl::ui
{

/** JUCE reads the X connection only when data arrives on it, but its own round trips (the sync
    after a window is destroyed, for one) can leave events that arrived meanwhile in Xlib's queue.
    The expose of the window under a closed menu is one: the menu's picture stays there until the
    mouse next moves. About thirty times a second this looks at the queue and, when events wait
    there, changes a property of one of the program's windows; the server's notice of the change
    wakes JUCE's reader, which then dispatches everything queued before it. */
class X11EventWaker : private juce::Timer
{
public:
    X11EventWaker();
    ~X11EventWaker() override;

private:
    void timerCallback() override;

    unsigned long atom = 0; // the property changed, interned on first use

    JUCE_DECLARE_NON_COPYABLE (X11EventWaker)
};

} // namespace vl::ui
