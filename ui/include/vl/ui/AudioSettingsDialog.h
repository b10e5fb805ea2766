#pragma once
// The non-modal "Audio & MIDI Device Settings" window: JUCE's device selector on the engine's
// device manager, or a notice while the engine has none. Changes act on the device manager at
// once; nothing is saved.

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>

namespace vl::audio
{
class AudioEngine;
}

namespace vl::ui
{

/** The dialog's content: the device selector with a margin. */
class AudioSettingsContent : public juce::Component
{
public:
    explicit AudioSettingsContent (juce::AudioDeviceManager& deviceManager);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::AudioDeviceSelectorComponent selector;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsContent)
};

class AudioSettingsDialog : public juce::DialogWindow
{
public:
    AudioSettingsDialog (vl::audio::AudioEngine& engine, std::function<void()> onClose);

    /** Hides the window, then calls onClose; the owner deletes the window there. */
    void closeButtonPressed() override;
    /** With a native title bar JUCE would only hide the window: Escape closes it like the close box. */
    bool escapeKeyPressed() override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsDialog)
};

} // namespace vl::ui
