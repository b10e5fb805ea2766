// A JUCE component shown in a real top-level window on the test display.

#include <vl/testing/QuietX11Errors.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PlainWindow : public juce::DocumentWindow
{
public:
    PlainWindow()
        : DocumentWindow("Velmora test window", juce::Colours::white, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        // The window takes ownership of the new component. False keeps the window from sizing
        // itself to the still empty content; centreWithSize sets the size.
        setContentOwned(new juce::Component(), false);
        centreWithSize(320, 200);
    }
};

} // namespace

TEST(Window, ShowsOnTheDisplay)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X display";
    vl::testing::installQuietX11ErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;

    PlainWindow window;
    window.setVisible(true);
    // Waits at most 40 × 25 ms, one second, and the further 200 ms lets pending window events be
    // handled before the checks.
    for (int i = 0; i < 40 && !window.isOnDesktop(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(25);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);

    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isShowing());
    ASSERT_NE(window.getPeer(), nullptr);
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds(true);
    // Overlap is enough, since the final position may differ from the one asked for.
    EXPECT_TRUE(screen.intersects(window.getScreenBounds()));
}
