#pragma once
// The dock along the bottom of the main window: one channel strip per part of the active
// document with its name, gain and pan, mute and solo, an instrument chooser (the built-in
// synthesiser or a known plugin) and a button for the plugin's editor. The strips edit the
// document's mixer channels in place and report each change through the callbacks; they sit in
// a horizontal viewport, so every part's strip can be reached however many there are.
// Message thread only.

#include "vl/ui/ActionGuard.h"
#include "vl/ui/ScoreDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl::ui
{

class MixerPanel : public juce::Component
{
public:
    /** The controls of one channel; the panel places them. */
    class ChannelStrip : public juce::Component
    {
    public:
        ChannelStrip();

        juce::Label nameLabel;
        juce::Slider gainSlider;
        juce::Slider panSlider;
        juce::ToggleButton muteToggle { "M" };
        juce::ToggleButton soloToggle { "S" };
        juce::ComboBox instrumentBox;
        juce::TextButton editButton { "UI" };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
    };

    MixerPanel();
    ~MixerPanel() override;

    std::function<void (std::size_t)> onChannelChanged;
    std::function<void (std::size_t, std::string)> onInstrumentSelected;
    std::function<void (std::size_t)> onEditPlugin;

    /** Where a failed edit is reported; an empty sink shows a warning box. */
    MessageSink messageSink;

    /** Stores the document (null for none) and rebuilds the strips. */
    void setDocument (ScoreDocument* newDocument);

    /** The known plugins as (identifier, name), in the chooser's order; rebuilds the strips. */
    void setAvailablePlugins (std::vector<std::pair<std::string, std::string>> plugins);

    /** Rebuilds every strip from the document without firing any callback. Safe from inside a
        strip's own callback: the old strips stay alive until the message loop's next turn. */
    void refreshChannels();

    void paint (juce::Graphics&) override;
    void resized() override;

    ScoreDocument* document = nullptr;
    std::vector<std::pair<std::string, std::string>> availablePlugins;
    juce::Label titleLabel;
    std::vector<std::unique_ptr<ChannelStrip>> strips;

private:
    std::unique_ptr<ChannelStrip> makeStrip (std::size_t index, const MixerChannel& channel);
    void layOutStrip (ChannelStrip& strip);
    MixerChannel* channelFor (std::size_t index);
    void retireStrips();
    void releaseRetiredStrips();
    template <typename Edit>
    void editChannel (std::size_t index, Edit&& edit);

    juce::Viewport stripViewport;
    juce::Component stripHolder;
    std::vector<std::unique_ptr<ChannelStrip>> retiredStrips;
    bool releaseScheduled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerPanel)
};

} // namespace vl::ui
