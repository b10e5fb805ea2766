// An alert shown under a window manager that answers the program's requests late keeps the size it
// was laid out for: all its buttons inside the window. The test is the display's window manager, so
// it runs on a display of its own.

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "vl/app/X11EventWaker.h"

#include "support/JuceGui.h"

#include <vl/testing/QuietX11Errors.h>
#include <vl/ui/PanelLookAndFeel.h>

#include <X11/Xlib.h>

#include <deque>
#include <memory>

VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
// Holds the program's requests to place, size and map its windows, and answers the oldest one
// when asked, as a busy window manager answers them some time after they were made.
class SlowWindowManager
{
public:
    SlowWindowManager() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
        {
            XSelectInput (display, DefaultRootWindow (display), SubstructureRedirectMask);
            XSync (display, False);
        }
    }

    ~SlowWindowManager()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isRunning() const { return display != nullptr; }

    /** Answers the oldest request waiting; false when none does. */
    bool answerOldest()
    {
        collect();
        if (waiting.empty())
            return false;
        const auto event = waiting.front();
        waiting.pop_front();
        if (event.type == MapRequest)
        {
            XMapWindow (display, event.xmaprequest.window);
        }
        else
        {
            const auto& request = event.xconfigurerequest;
            XWindowChanges changes {};
            changes.x = request.x;
            changes.y = request.y;
            changes.width = request.width;
            changes.height = request.height;
            changes.border_width = request.border_width;
            changes.sibling = request.above;
            changes.stack_mode = request.detail;
            // A request for a window that is gone fails harmlessly.
            XConfigureWindow (display, request.window, (unsigned) request.value_mask, &changes);
        }
        XSync (display, False);
        return true;
    }

    juce::Rectangle<int> geometry (::Window window) const
    {
        ::Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates (display, window, root, 0, 0, &x, &y, &child);
        return { x, y, (int) width, (int) height };
    }

private:
    void collect()
    {
        XSync (display, False);
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == ConfigureRequest || event.type == MapRequest)
                waiting.push_back (event);
        }
    }

    ::Display* display;
    std::deque<XEvent> waiting;
};

// The server has every request the program made so far.
void programRequestsSent()
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
}

// The program has handled every event the server sent it: a round trip reads them all into Xlib's
// queue, and the waker, as in the main window, hands that queue to JUCE.
bool programCaughtUp()
{
    programRequestsSent();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    return vl::testing::pumpUntil ([display] {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) == 0;
    });
}
} // namespace

// The moment the program first paints decides which size it asks for again, so each case lets the
// manager answer one more of the alert's first requests before that.
TEST (AlertUnderWindowManager, KeepsTheSizeItWasLaidOutForWhenEachRequestIsAnsweredLate)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the test needs an X display of its own";
    vl::testing::installQuietX11ErrorHandler();
    SlowWindowManager manager;
    ASSERT_TRUE (manager.isRunning());
    vl::ui::X11EventWaker waker;
    vl::ui::PanelLookAndFeel lookAndFeel;

    for (int answeredBeforePaint = 1; answeredBeforePaint <= 5; ++answeredBeforePaint)
    {
        SCOPED_TRACE (testing::Message() << answeredBeforePaint << " requests answered before the first paint");
        std::unique_ptr<juce::AlertWindow> alert (lookAndFeel.createAlertWindow (
            "Unsaved Changes", "\"Velmora Studio\" has unsaved changes. Save them before closing?",
            juce::String::fromUTF8 ("Save\xe2\x80\xa6"), "Discard", "Cancel", juce::MessageBoxIconType::WarningIcon,
            3, nullptr));
        ASSERT_NE (alert, nullptr);
        const auto laidOut = alert->getBounds();

        // Shown once the program has read those answers, it paints first after them.
        programRequestsSent();
        for (int i = 0; i < answeredBeforePaint && manager.answerOldest(); ++i)
        {
        }
        ASSERT_TRUE (programCaughtUp());
        alert->setVisible (true);
        // Then one answer at a time, each read and painted before the next.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        for (;;)
        {
            ASSERT_TRUE (programCaughtUp());
            if (auto* peer = alert->getPeer())
                peer->performAnyPendingRepaintsNow();
            programRequestsSent();
            if (! manager.answerOldest())
                break;
            ASSERT_LT (juce::Time::getMillisecondCounter(), deadline) << "the requests did not end";
        }

        ASSERT_NE (alert->getPeer(), nullptr);
        const auto onScreen = manager.geometry ((::Window) alert->getPeer()->getNativeHandle());
        EXPECT_EQ (onScreen.toString(), laidOut.toString()) << "the window, and where its alert was laid out";
        EXPECT_EQ (alert->getBounds().toString(), onScreen.toString()) << "the alert, and its window";
        for (auto* child : alert->getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                EXPECT_TRUE (alert->getLocalBounds().contains (button->getBounds()))
                    << "\"" << button->getButtonText() << "\" at " << button->getBounds().toString()
                    << " lies outside the alert's " << alert->getLocalBounds().toString();
            }
        }
    }
}
