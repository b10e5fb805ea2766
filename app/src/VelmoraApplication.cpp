#include "vl/app/VelmoraApplication.h"

#include "vl/app/MainContentComponent.h"

VelmoraApplication::~VelmoraApplication()
{
    mainWindow.reset();
    engine.reset();
}

void VelmoraApplication::initialise (const juce::String&)
{
    engine = std::make_unique<vl::audio::AudioEngine>();
    // Without a usable device the window still opens; playback is then silent.
    engine->start (48000.0, 256);
    engine->openAllMidiInputs();
    mainWindow = std::make_unique<vl::ui::MainWindow> (getApplicationName() + " Studio", *engine);
}

void VelmoraApplication::shutdown()
{
    mainWindow.reset();
    if (engine != nullptr)
    {
        engine->shutdown();
        engine.reset();
    }
}

void VelmoraApplication::systemRequestedQuit()
{
    // Tabs with unsaved changes ask first; quitting goes on only once each was answered.
    if (mainWindow != nullptr)
        if (auto* content = dynamic_cast<vl::ui::MainContentComponent*> (mainWindow->getContentComponent()))
        {
            content->requestQuit ([] { juce::JUCEApplicationBase::quit(); });
            return;
        }
    quit();
}

namespace vl::ui
{
juce::JUCEApplicationBase* createVelmoraApplication()
{
    return new VelmoraApplication();
}
} // namespace vl::ui
