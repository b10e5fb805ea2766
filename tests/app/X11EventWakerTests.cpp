// A window uncovered by another window's going is repainted with no further input, as the main
// window must be when a menu closes over it.

// GoogleTest before Xlib, whose macros clash with its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "vl/app/X11EventWaker.h"

#include "support/JuceGui.h"

#include <vl/testing/QuietX11Errors.h>

#include <X11/Xlib.h>

VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
struct PaintCounting : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::white);
        ++paints;
    }
    int paints = 0;
};

// Another program's window over ours, then destroyed, as a closed popup goes.
void coverAndUncover (juce::Rectangle<int> area)
{
    auto* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    const auto cover = XCreateWindow (other, DefaultRootWindow (other), area.getX(), area.getY(),
                                      (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised (other, cover);
    XSync (other, False);
    XDestroyWindow (other, cover);
    XSync (other, False);
    XCloseDisplay (other);
}
} // namespace

// A window of the program on screen, painted, with the waker running as the main window runs it.
class X11EventWakerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the window test needs an X display";
        vl::testing::installQuietX11ErrorHandler();
        window.setBounds (0, 0, 320, 200);
        window.addToDesktop (0);
        window.setVisible (true);
        ASSERT_TRUE (vl::testing::pumpUntil ([&] { return window.paints > 0 && window.isShowing(); }));
        ASSERT_TRUE (vl::testing::finishPostedMessages());
    }

    void TearDown() override { window.removeFromDesktop(); }

    vl::ui::X11EventWaker waker;
    PaintCounting window;
};

TEST_F (X11EventWakerTest, AWindowUncoveredByAnotherProgramsWindowIsRepaintedWithNoFurtherInput)
{
    const auto before = window.paints;
    coverAndUncover ({ 20, 20, 120, 80 });
    // The server has sent our connection the expose; a round trip of JUCE's own reads it into
    // Xlib's queue, as JUCE's sync after destroying one of its windows does.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    }
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return window.paints > before; }, 3000))
        << "the uncovered area waited for input to be repainted";
}

TEST_F (X11EventWakerTest, TheAreaOfAClosedMenuIsRepaintedWithNoFurtherInput)
{
    juce::PopupMenu menu;
    for (int i = 1; i <= 6; ++i)
        menu.addItem (i, "Item " + juce::String (i));
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 30, 30, 1, 1 }));
    ASSERT_TRUE (vl::testing::pumpUntil ([] { return juce::ComponentPeer::getNumPeers() == 2; }));
    auto* menuPeer = juce::ComponentPeer::getPeer (0) == window.getPeer() ? juce::ComponentPeer::getPeer (1)
                                                                         : juce::ComponentPeer::getPeer (0);
    ASSERT_TRUE (vl::testing::pumpUntil ([&] { return menuPeer->getComponent().isShowing(); }));
    ASSERT_TRUE (vl::testing::finishPostedMessages());

    const auto before = window.paints;
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (vl::testing::pumpUntil ([&] { return juce::ComponentPeer::getNumPeers() == 1 && window.paints > before; }, 3000))
        << "peers " << juce::ComponentPeer::getNumPeers() << ", paints " << window.paints - before;
}
