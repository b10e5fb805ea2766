/*
 * Shows a score's mixer as a horizontally scrolling row of strips, one per entry of
 * document->mixer, and carries the user's changes back. A new document or plugin list leads to
 * refreshChannels, which retires the old strips, builds new ones with makeStrip and lets resized
 * place them. Strip callbacks carry an index, which editChannel turns back into a channel. Gain,
 * pan, mute and solo are written to the document and then announced, while a chosen instrument is
 * just passed on to onInstrumentSelected. The document is held by plain pointer and not deleted
 * here, so it must stay alive until setDocument replaces it.
 */
#include "vl/ui/MixerPanel.h"

#include "vl/ui/UiFonts.h"

namespace vl::ui
{

namespace
{
const juce::Colour backgroundColour { 22, 26, 34 };
const juce::Colour dividerColour { 48, 56, 72 };

constexpr int stripWidth = 220;
constexpr int stripGap = 8;
// The scroll bar sits in the panel's bottom margin, so the strips keep their full height.
constexpr int scrollBarThickness = 6;

// The length is passed in bytes, as fromUTF8 expects. The plain char pointer constructor of
// juce::String is meant for ASCII and would garble accented part names.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}
} // namespace

//==============================================================================
MixerPanel::ChannelStrip::ChannelStrip()
{
    for (auto* child : std::initializer_list<juce::Component*> { &nameLabel, &gainSlider, &panSlider, &muteToggle,
                                                                &soloToggle, &instrumentBox, &editButton })
        addAndMakeVisible (*child);

    // A click on a button, the strip or its name must leave the keyboard with the canvas.
    for (auto* button : std::initializer_list<juce::Button*> { &muteToggle, &soloToggle, &editButton })
        button->setMouseClickGrabsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    nameLabel.setMouseClickGrabsKeyboardFocus (false);
}

//==============================================================================
MixerPanel::MixerPanel()
{
    titleLabel.setText ("Mixer (Fallback Synth & VST3 Host)", juce::dontSendNotification);
    titleLabel.setFont (uiFont (13.5f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // The false keeps ownership here: stripHolder is a member, so the viewport must not delete it.
    stripViewport.setViewedComponent (&stripHolder, false);
    stripViewport.setScrollBarsShown (false, true);
    stripViewport.setScrollBarThickness (scrollBarThickness);
    addAndMakeVisible (stripViewport);

    // Clicks on the panel, its title, the empty row or the scroll bar leave the keyboard where it
    // was (JUCE would pass it on to the first strip's "M").
    for (auto* surface : std::initializer_list<juce::Component*> { this, &titleLabel, &stripViewport, &stripHolder })
        surface->setMouseClickGrabsKeyboardFocus (false);
    // The flag covers a single component and is not inherited, so the viewport's inner parts, such
    // as its scroll bars, need it set on them as well.
    for (auto* viewportPart : stripViewport.getChildren())
        viewportPart->setMouseClickGrabsKeyboardFocus (false);
}

MixerPanel::~MixerPanel()
{
    // Strips go first, while stripHolder still exists, and the viewport then lets go of the
    // holder. A release still queued by retireStrips does nothing afterwards, because its
    // SafePointer has become null.
    strips.clear();
    retiredStrips.clear();
    stripViewport.setViewedComponent (nullptr, false);
}

//==============================================================================
void MixerPanel::setDocument (ScoreDocument* newDocument)
{
    document = newDocument;
    refreshChannels();
}

void MixerPanel::setAvailablePlugins (std::vector<std::pair<std::string, std::string>> plugins)
{
    // Item ids in the instrument boxes are positions in this list, so the strips are rebuilt in
    // the same call to keep old ids from pointing at other plugins.
    availablePlugins = std::move (plugins);
    refreshChannels();
}

void MixerPanel::refreshChannels()
{
    // Built out of sight: on screen every added and placed child would add its own area to the
    // window's repaint list, which costs more than the strips themselves on a score of many parts.
    const bool shown = stripHolder.isVisible();
    // The previous state is put back at the end rather than plain true, so a holder that was
    // hidden before stays hidden.
    stripHolder.setVisible (false);
    retireStrips();
    if (document == nullptr)
    {
        // Width 0 leaves nothing to scroll, so the row looks empty.
        stripHolder.setSize (0, stripHolder.getHeight());
        stripHolder.setVisible (shown);
        return;
    }

    // Must run before the loop, which reads the size and contents of the mixer that this call
    // brings up to date.
    document->syncMixerChannels();
    for (std::size_t i = 0; i < document->mixer.size(); ++i)
    {
        auto strip = makeStrip (i, document->mixer[i]);
        stripHolder.addAndMakeVisible (*strip);
        strips.push_back (std::move (strip));
    }
    // New strips have no bounds yet, and the holder's width depends on their number, so the layout
    // runs here even though the panel's own size is unchanged.
    resized();
    stripHolder.setVisible (shown);
}

// The rebuild may have started inside a strip's own callback, whose component and closure must
// outlive it; the old strips are hidden now and deleted when the message loop next turns.
void MixerPanel::retireStrips()
{
    // Moving the unique_ptr leaves the strip at the same address, so the raw pointers in its
    // callbacks stay valid until releaseRetiredStrips deletes it.
    for (auto& strip : strips)
    {
        stripHolder.removeChildComponent (strip.get());
        retiredStrips.push_back (std::move (strip));
    }
    strips.clear();

    if (retiredStrips.empty() || releaseScheduled)
        return;
    // Several rebuilds before the message loop turns share one queued release. callAsync returns
    // whether the message was posted, so after a failed post the next rebuild tries again.
    releaseScheduled = juce::MessageManager::callAsync (
        [safePanel = juce::Component::SafePointer<MixerPanel> (this)]
        {
            if (auto* panel = safePanel.getComponent())
                panel->releaseRetiredStrips();
        });
}

void MixerPanel::releaseRetiredStrips()
{
    // Cleared so that strips retired from now on queue a release of their own.
    releaseScheduled = false;
    retiredStrips.clear();
}

// Gives null without a document or for an index past the end. The pointer goes straight into
// document->mixer, so use it at once and do not store it.
MixerChannel* MixerPanel::channelFor (std::size_t index)
{
    if (document == nullptr || index >= document->mixer.size())
        return nullptr;
    return &document->mixer[index];
}

// Looks the channel up afresh for this edit, so a strip whose channel has gone does nothing. The
// edit comes before onChannelChanged, so a listener reads the new value; both run inside
// runGuarded, which is given the sink and title for a failure.
template <typename Edit>
void MixerPanel::editChannel (std::size_t index, Edit&& edit)
{
    auto* channel = channelFor (index);
    if (channel == nullptr)
        return;
    runGuarded (messageSink, editFailedTitle,
                [&]
                {
                    edit (*channel);
                    if (onChannelChanged)
                        onChannelChanged (index);
                });
}

// Fills the controls from the channel first and attaches the callbacks last. The callbacks keep s,
// which is sound because the strip owns the controls that hold them. The channel reference is used
// during this call and not captured.
std::unique_ptr<MixerPanel::ChannelStrip> MixerPanel::makeStrip (std::size_t index, const MixerChannel& channel)
{
    auto strip = std::make_unique<ChannelStrip>();
    auto* s = strip.get();

    s->nameLabel.setText (fromUtf8 (channel.partName), juce::dontSendNotification);

    for (auto* slider : { &s->gainSlider, &s->panSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    }
    s->gainSlider.setRange (0.0, 1.0, 0.01);
    // JUCE would by default deliver the change later, when the callback below is already attached,
    // and merely showing a channel would then count as an edit.
    s->gainSlider.setValue (channel.gain, juce::dontSendNotification);
    s->panSlider.setRange (-1.0, 1.0, 0.01);
    s->panSlider.setValue (channel.pan, juce::dontSendNotification);

    s->muteToggle.setToggleState (channel.mute, juce::dontSendNotification);
    s->soloToggle.setToggleState (channel.solo, juce::dontSendNotification);

    // JUCE reserves id 0 for no selection, so the built-in synth takes 1 and plugin j takes j + 2.
    // With two plugins the ids are 2 and 3, and id 3 leads back to index 1.
    s->instrumentBox.addItem ("Built-in Synth", 1);
    int selectedId = 1;
    for (std::size_t j = 0; j < availablePlugins.size(); ++j)
    {
        const auto& [identifier, name] = availablePlugins[j];
        const auto id = static_cast<int> (j + 2);
        s->instrumentBox.addItem (fromUtf8 (name), id);
        // A channel may name its plugin by display name or by identifier. If several entries
        // match, the last one wins; if none does, the built-in synth stays selected.
        if (name == channel.instrument || identifier == channel.instrument)
            selectedId = id;
    }
    s->instrumentBox.setSelectedId (selectedId, juce::dontSendNotification);
    s->editButton.setEnabled (selectedId > 1);

    s->gainSlider.onValueChange = [this, index, s]
    { editChannel (index, [s] (MixerChannel& c) { c.gain = static_cast<float> (s->gainSlider.getValue()); }); };
    s->panSlider.onValueChange = [this, index, s]
    { editChannel (index, [s] (MixerChannel& c) { c.pan = static_cast<float> (s->panSlider.getValue()); }); };
    s->muteToggle.onClick = [this, index, s]
    { editChannel (index, [s] (MixerChannel& c) { c.mute = s->muteToggle.getToggleState(); }); };
    s->soloToggle.onClick = [this, index, s]
    { editChannel (index, [s] (MixerChannel& c) { c.solo = s->soloToggle.getToggleState(); }); };
    s->instrumentBox.onChange = [this, index, s]
    {
        runGuarded (messageSink, editFailedTitle,
                    [&]
                    {
                        const auto id = s->instrumentBox.getSelectedId();
                        // A copy of its own, which outlasts a callback that replaces
                        // availablePlugins. It stays empty for the built-in synth, and that is
                        // what onInstrumentSelected then receives.
                        std::string identifier;
                        if (id >= 2 && static_cast<std::size_t> (id - 2) < availablePlugins.size())
                            identifier = availablePlugins[static_cast<std::size_t> (id - 2)].first;
                        // Done before the callback, which may rebuild the panel and retire this
                        // very strip.
                        s->editButton.setEnabled (! identifier.empty());
                        if (onInstrumentSelected)
                            onInstrumentSelected (index, identifier);
                    });
    };
    s->editButton.onClick = [this, index]
    {
        if (onEditPlugin)
            onEditPlugin (index);
    };

    return strip;
}

//==============================================================================
void MixerPanel::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (dividerColour);
    g.fillRect (0, 0, getWidth(), 1);
}

void MixerPanel::resized()
{
    // In a panel 150 high the area starts at 6 and is 138 high. Title and gap take 24, so strips
    // get 114, and the viewport with its bar takes 120, ending exactly at the lower edge. The jmax
    // calls keep a tiny panel from producing negative sizes.
    auto area = juce::Rectangle<int> (10, 6, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 12));
    titleLabel.setBounds (area.removeFromTop (20));
    area.removeFromTop (4);

    const auto stripHeight = area.getHeight();
    stripViewport.setBounds (area.withHeight (stripHeight + scrollBarThickness).getIntersection (getLocalBounds()));

    const auto count = static_cast<int> (strips.size());
    // Gaps lie between strips and not after the last: three strips need 3 * 220 + 2 * 8 = 676
    // pixels, and the third starts at 456.
    stripHolder.setSize (count == 0 ? 0 : count * stripWidth + (count - 1) * stripGap, stripHeight);
    for (int i = 0; i < count; ++i)
    {
        auto& strip = *strips[static_cast<std::size_t> (i)];
        strip.setBounds (i * (stripWidth + stripGap), 0, stripWidth, stripHeight);
        layOutStrip (strip);
    }
}

// Cuts rows from the top, 18 + 24 + 22 + 22 = 86 pixels in all. In the button row the fixed widths
// are taken from both ends first and the instrument box gets what is left: 220 - 78 - 34 = 108.
void MixerPanel::layOutStrip (ChannelStrip& strip)
{
    auto area = strip.getLocalBounds();
    strip.nameLabel.setBounds (area.removeFromTop (18));

    auto row = area.removeFromTop (24);
    strip.muteToggle.setBounds (row.removeFromLeft (38));
    strip.soloToggle.setBounds (row.removeFromLeft (38));
    row.removeFromLeft (2);
    strip.editButton.setBounds (row.removeFromRight (32));
    row.removeFromRight (2);
    strip.instrumentBox.setBounds (row);

    strip.gainSlider.setBounds (area.removeFromTop (22));
    strip.panSlider.setBounds (area.removeFromTop (22));
}

} // namespace vl::ui
