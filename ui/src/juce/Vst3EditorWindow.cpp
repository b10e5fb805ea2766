#include "vl/ui/Vst3EditorWindow.h"

namespace vl::ui
{

Vst3EditorWindow::Vst3EditorWindow (const juce::String& title, juce::AudioPluginInstance& plugin,
                                    std::function<void()> closeCallback)
    : juce::DocumentWindow (title, juce::Colour (24, 28, 36),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton
                                | juce::DocumentWindow::closeButton,
                            true),
      onClose (std::move (closeCallback))
{
    setUsingNativeTitleBar (true);

    juce::AudioProcessorEditor* editor = plugin.createEditorIfNeeded();
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (plugin);
    setContentOwned (editor, true);

    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

Vst3EditorWindow::~Vst3EditorWindow()
{
    // A plugin editor must not outlive the window (and the peer) it is shown in.
    clearContentComponent();
}

void Vst3EditorWindow::closeButtonPressed()
{
    setVisible (false);
    // The owner may delete this window in the callback: nothing of it is touched afterwards.
    if (onClose)
        onClose();
}

} // namespace vl::ui
