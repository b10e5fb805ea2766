/*
 * Puts a MainContentComponent, which the window owns, in a native-framed window and hands close
 * requests to the application.
 */
#include "vl/app/MainWindow.h"

#include "vl/app/MainContentComponent.h"

namespace vl::ui
{

MainWindow::MainWindow (const juce::String& title, vl::audio::AudioEngine& engine)
    : DocumentWindow (title, juce::Colour (20, 24, 32), DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainContentComponent (engine), true);
    setResizable (true, true);
    // Comes after setContentOwned, which has already fitted the window to its content.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

} // namespace vl::ui
