// JUCE's X11 declarations are only visible with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "vl/app/X11EventWaker.h"

namespace vl::ui
{

X11EventWaker::X11EventWaker()
{
    startTimer (33);
}

X11EventWaker::~X11EventWaker()
{
    stopTimer();
}

void X11EventWaker::timerCallback()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    auto* peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer (0) : nullptr;
    if (display == nullptr || peer == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Only what Xlib holds already: this reads nothing from the connection.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return;
    if (atom == 0)
        atom = x->xInternAtom (display, "VL_WAKE_EVENT_READER", False);
    const long value = 1;
    x->xChangeProperty (display, (::Window) peer->getNativeHandle(), (::Atom) atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*> (&value), 1);
    x->xFlush (display);
}

} // namespace vl::ui
