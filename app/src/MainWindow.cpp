#include "vl/app/MainWindow.h"

#include "vl/app/MainContentComponent.h"

#include <algorithm>

namespace vl::ui
{

juce::Rectangle<int> mainWindowBounds (juce::Rectangle<int> userArea, int contentWidth, int contentHeight,
                                       juce::BorderSize<int> frame)
{
    const auto inside = frame.subtractedFrom (userArea);
    const auto width = std::max (1, std::min (contentWidth, inside.getWidth()));
    const auto height = std::max (1, std::min (contentHeight, inside.getHeight()));
    return { inside.getX() + std::max (0, (inside.getWidth() - width) / 2),
             inside.getY() + std::max (0, (inside.getHeight() - height) / 2), width, height };
}

MainWindow::MainWindow (const juce::String& title, vl::audio::AudioEngine& engine)
    : DocumentWindow (title, juce::Colour (20, 24, 32), DocumentWindow::allButtons, true)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    setUsingNativeTitleBar (true);
    setContentOwned (new MainContentComponent (engine), true);
    setResizable (true, true);

    // On a small screen the fixed content size would put the menu bar above the top edge.
    contentSize = { getWidth(), getHeight() };
    juce::BorderSize<int> frame;
    if (auto* peer = getPeer())
        if (const auto known = peer->getFrameSizeIfPresent())
            frame = *known;
    setBounds (mainWindowBounds (userArea(), contentSize.x, contentSize.y, frame));
    setVisible (true);
    paintBufferKeeper.startTimer (1000);
}

void MainWindow::PaintBufferKeeper::timerCallback()
{
    // Paints only what is pending, which is usually nothing.
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}

MainWindow::~MainWindow()
{
    paintBufferKeeper.stopTimer();
    clearContentComponent();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

juce::Rectangle<int> MainWindow::userArea() const
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return { contentSize.x, contentSize.y };
}

void MainWindow::moved()
{
    DocumentWindow::moved();
    // A window manager's frame is known only once it has taken the window; where the frame would
    // then push the window off the user area, it is fitted again, once.
    auto* peer = getPeer();
    if (fittedToFrame || peer == nullptr || contentSize.isOrigin())
        return;
    const auto known = peer->getFrameSizeIfPresent();
    if (! known || (known->getTopAndBottom() == 0 && known->getLeftAndRight() == 0))
        return;
    fittedToFrame = true;
    const auto area = userArea();
    if (! area.contains (known->addedTo (getBounds())))
        setBounds (mainWindowBounds (area, contentSize.x, contentSize.y, *known));
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

} // namespace vl::ui
