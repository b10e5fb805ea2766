// JUCE's X11 declarations are only visible with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ScreenSync.h"

namespace vl::test {
namespace {

bool beforeDeadline(juce::uint32 deadline)
{
    if (juce::Time::getMillisecondCounter() > deadline)
        return false;
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    return true;
}

void syncWithServer(::Display* display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(display, False);
}

// A property of the test's own that nothing else reads.
::Atom pokeAtom(::Display* display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xInternAtom(display, "VL_TEST_SCREEN_SYNC", False);
}

Bool isPokeOf(::Display*, XEvent* event, XPointer atom)
{
    return event->type == PropertyNotify && event->xproperty.atom == *reinterpret_cast<::Atom*>(atom);
}

// A round trip makes Xlib read every event the server had sent, and JUCE reads its queue only when
// more arrives on the connection; so an expose or a configure read here would wait, unseen, until
// some later step. True when such events wait (the notices of our own pokes do not count).
bool eventsStranded(::Display* display, ::Atom poke)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    XEvent event;
    // JUCE's table of X calls lacks this one; the test links Xlib itself.
    while (::XCheckIfEvent(display, &event, isPokeOf, reinterpret_cast<XPointer>(&poke)))
    {
    }
    return x->xEventsQueued(display, QueuedAlready) > 0;
}

int eventsQueued(::Display* display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued(display, QueuedAlready);
}

// Changing a property of the window makes the server send a notice, which wakes JUCE's reader,
// and it dispatches everything queued before it.
void poke(::Display* display, ::Window window, ::Atom atom)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const long value = 1;
    x->xChangeProperty(display, window, atom, XA_CARDINAL, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*>(&value), 1);
    x->xFlush(display);
}

// Hands the stranded events to JUCE; false at the deadline.
bool dispatchStranded(::Display* display, ::Window window, ::Atom atom, juce::uint32 deadline)
{
    while (eventsStranded(display, atom))
    {
        poke(display, window, atom);
        // JUCE's own shared-memory bookkeeping may read the notice first, so poke again after a while.
        const auto again = juce::Time::getMillisecondCounter() + 100;
        while (eventsQueued(display) > 0 && juce::Time::getMillisecondCounter() < again)
            if (!beforeDeadline(deadline))
                return false;
    }
    return true;
}

} // namespace

bool paintedOnScreen(juce::Component& component, int timeoutMs)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
    const auto window = (::Window) peer->getNativeHandle();
    auto* x11 = juce::XWindowSystem::getInstance();
    auto* display = x11->getDisplay();
    const auto atom = pokeAtom(display);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        x11->processPendingPaintsForWindow(window);
        peer->performAnyPendingRepaintsNow();
        if (x11->getNumPaintsPendingForWindow(window) == 0)
        {
            syncWithServer(display);
            if (!eventsStranded(display, atom))
                return true;
            // What they ask for (an expose repaints) is painted on the next rounds.
            if (!dispatchStranded(display, window, atom, deadline))
                return false;
        }
        if (!beforeDeadline(deadline))
            return false;
    }
}

bool shownOnScreen(juce::Component& component, int timeoutMs)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
    const auto window = (::Window) peer->getNativeHandle();
    auto* x11 = juce::XWindowSystem::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        syncWithServer(x11->getDisplay());
        XWindowAttributes attributes {};
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xGetWindowAttributes(x11->getDisplay(), window, &attributes);
        }
        if (component.isShowing() && attributes.map_state == IsViewable)
            break;
        if (!beforeDeadline(deadline))
            return false;
    }
    component.repaint();
    return paintedOnScreen(component, timeoutMs);
}

} // namespace vl::test
