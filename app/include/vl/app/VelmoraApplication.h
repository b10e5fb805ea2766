#pragma once
// The application object: owns the audio engine and the main window.

#include "vl/app/MainWindow.h"

#include "vl/audio/AudioEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VelmoraApplication : public juce::JUCEApplication
{
public:
    VelmoraApplication() = default;
    ~VelmoraApplication() override;

    const juce::String getApplicationName() override { return "Velmora"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<vl::audio::AudioEngine> engine;
    std::unique_ptr<vl::ui::MainWindow> mainWindow;
};

namespace vl::ui
{
/** The factory handed to JUCE's main. */
juce::JUCEApplicationBase* createVelmoraApplication();
} // namespace vl::ui
