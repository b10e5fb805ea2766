/*
 * Shows the audio and MIDI device selector in its own window, or a short notice when the engine
 * has no device manager. The content sizes itself on construction, and the window then takes its
 * size from it before centring and showing. Escape and the close button share one path that hides
 * the window and hands over to the owner's callback.
 */
#include "vl/ui/AudioSettingsDialog.h"

#include "vl/audio/AudioEngine.h"

#include <memory>

namespace vl::ui
{

namespace
{

const juce::Colour dialogBackground (28, 33, 43);

std::unique_ptr<juce::Component> makeNoDeviceNotice()
{
    auto label = std::make_unique<juce::Label>();
    label->setText ("Audio device manager is not initialized.", juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centred);
    label->setSize (360, 120);
    return label;
}

} // namespace

// Offers zero to two inputs and exactly two outputs, with MIDI choices and stereo pairs shown.
AudioSettingsContent::AudioSettingsContent (juce::AudioDeviceManager& deviceManager)
    : selector (deviceManager, 0, 2, 2, 2, true, true, true, false)
{
    addAndMakeVisible (selector);
    // Runs after the selector is added, because the size change triggers resized(), which places
    // it.
    setSize (520, 440);
}

void AudioSettingsContent::paint (juce::Graphics& g)
{
    g.fillAll (dialogBackground);
}

void AudioSettingsContent::resized()
{
    selector.setBounds (getLocalBounds().reduced (10));
}

AudioSettingsDialog::AudioSettingsDialog (vl::audio::AudioEngine& engine, std::function<void()> closeCallback)
    : juce::DialogWindow ("Audio & MIDI Device Settings", dialogBackground, true, true, 1.0f),
      onClose (std::move (closeCallback))
{
    setUsingNativeTitleBar (true);

    if (auto* deviceManager = engine.getDeviceManager())
        setContentOwned (new AudioSettingsContent (*deviceManager), true);
    else
        setContentOwned (makeNoDeviceNotice().release(), true);

    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void AudioSettingsDialog::closeButtonPressed()
{
    setVisible (false);
    // The owner may delete this window in the callback: nothing of it is touched afterwards.
    if (onClose)
        onClose();
}

bool AudioSettingsDialog::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

} // namespace vl::ui
