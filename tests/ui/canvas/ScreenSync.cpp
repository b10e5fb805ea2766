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

} // namespace

bool paintedOnScreen(juce::Component& component, int timeoutMs)
{
    auto* peer = component.getPeer();
    if (peer == nullptr)
        return false;
    const auto window = (::Window) peer->getNativeHandle();
    auto* x11 = juce::XWindowSystem::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        x11->processPendingPaintsForWindow(window);
        peer->performAnyPendingRepaintsNow();
        if (x11->getNumPaintsPendingForWindow(window) == 0)
            break;
        if (!beforeDeadline(deadline))
            return false;
    }
    syncWithServer(x11->getDisplay());
    return true;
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
