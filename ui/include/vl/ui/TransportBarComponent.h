#pragma once
// The strip of controls across the top of the main window: play and stop, the recording,
// step-entry, loop and metronome switches, the tempo slider, the bar and time display, and the
// note-entry, duration, view, part and zoom controls of the active document. It also owns the
// 30 Hz timer that drives the main window's tick. It edits the document's view and entry
// settings itself and reports everything else through its callbacks; it never talks to the
// audio engine. Message thread only.

#include "vl/ui/ActionGuard.h"
#include "vl/ui/ScoreDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace vl::ui
{

class TransportBarComponent : public juce::Component,
                              public juce::Timer
{
public:
    TransportBarComponent();
    ~TransportBarComponent() override;

    std::function<void()> onViewChanged;
    std::function<void()> onPlayPause;
    std::function<void()> onStop;
    std::function<void (bool)> onLoopToggled;
    std::function<void (bool)> onMetronomeToggled;
    std::function<void (double)> onTempoChanged;
    std::function<void (bool)> onRecordToggled;
    std::function<void (bool)> onStepEntryToggled;
    std::function<void()> onTick;

    /** Where a failed edit is reported; an empty sink shows a warning box. */
    MessageSink messageSink;

    /** Stores the document (null for none) and brings the controls in line with it. */
    void setDocument (ScoreDocument* newDocument);

    /** Brings the controls in line with the document without firing any callback. The tempo slider
        takes the score's first tempo only when that changed since the last refresh or setDocument. */
    void refreshFromDocument();

    /** Shows the engine's transport: Play or Pause, and while playing the bar and time. */
    void updatePlayback (bool playing, int measureIndex, double seconds);

    // These set a switch without notification, for changes made elsewhere.
    void setRecordToggle (bool on);
    void setStepEntryToggle (bool on);
    void setMetronomeToggle (bool on);

    double tempoBpm() const;
    bool isMetronomeOn() const;
    bool isLoopOn() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    ScoreDocument* document = nullptr;
    bool shownPlaying = false;

    juce::TextButton playButton { "Play" };
    juce::TextButton stopButton { "Stop" };
    juce::ToggleButton recordToggle { "Rec" };
    juce::ToggleButton stepEntryToggle { "MIDI Step" };
    juce::ToggleButton loopToggle { "Loop" };
    juce::ToggleButton metronomeToggle { "Metro" };
    juce::Slider tempoSlider;
    juce::Label barLabel;
    juce::ToggleButton entryToggle { "Entry" };
    juce::ComboBox durationBox;
    juce::ComboBox viewBox;
    juce::ComboBox partBox;
    juce::TextButton zoomOutButton { "-" };
    juce::Label zoomLabel;
    juce::TextButton zoomInButton { "+" };

private:
    template <typename Edit>
    void editDocument (Edit&& edit);
    void zoomBy (double step);
    juce::String barText (std::size_t measureIndex) const;

    std::optional<double> takenScoreTempo; // the score's tempo at the last refresh; none: take it anew

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransportBarComponent)
};

} // namespace vl::ui
