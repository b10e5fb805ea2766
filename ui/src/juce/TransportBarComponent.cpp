/*
 * Lets the user drive playback, tempo, note entry, view, part and zoom from one row of controls.
 * Playback controls only call the owner's callbacks, while note entry, duration, view, part and
 * zoom are written to the shared ScoreDocument through editDocument, which drops the change when
 * no document is set. In the other direction, setDocument and refreshFromDocument copy document
 * state into the controls, and updatePlayback shows the playing position. These updates are sent
 * without notification, so they don't come back as user edits. A 30 Hz timer gives the owner a
 * regular tick.
 */
#include "vl/ui/TransportBarComponent.h"

#include "vl/core/PlaybackMarks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace vl::ui
{

namespace
{
const juce::Colour backgroundColour { 22, 26, 34 };
const juce::Colour dividerColour { 48, 56, 72 };

// One decimal place whatever the process locale says about decimal points.
std::string secondsText (double seconds)
{
    // With one decimal, 12.34 becomes "12.3". A value whose fixed notation needs more than 64
    // characters makes to_chars report an error, and "0.0" is shown instead.
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), seconds, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? std::string (buffer, result.ptr) : std::string ("0.0");
}

juce::String fromUtf8 (const std::string& text)
{
    // Names may hold non-ASCII characters, which the plain char constructor of juce::String isn't
    // meant for, so the bytes are decoded explicitly as UTF-8.
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

// What playback starts with, so the box and the heard tempo agree when a marking opens the score.
std::optional<double> firstScoreTempo (const vl::core::Score& score)
{
    // An empty result keeps "no tempo in the score" distinct from a marking that happens to equal
    // the default; refreshFromDocument relies on that difference.
    if (const auto tempo = vl::core::findFirstPlaybackTempo (score))
        return tempo->bpm;
    return std::nullopt;
}
} // namespace

//==============================================================================
TransportBarComponent::TransportBarComponent()
{
    tempoSlider.setRange (40.0, 240.0, 1.0);
    tempoSlider.setValue (120.0, juce::dontSendNotification);
    tempoSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    // Wide enough for "240 BPM" in the default font; the slider keeps its overall width.
    tempoSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 66, 22);
    tempoSlider.setTextValueSuffix (" BPM");

    // The ids are data, not just list positions: onChange hands the selected id unchanged to
    // setInputDuration, so renumbering an item changes the duration it enters.
    durationBox.addItem ("1/32 (1)", 1);
    durationBox.addItem ("1/16 (2)", 2);
    durationBox.addItem ("1/8 (3)", 3);
    durationBox.addItem ("1/4 (4)", 4);
    durationBox.addItem ("1/2 (5)", 5);
    durationBox.addItem ("1/1 (6)", 6);
    durationBox.setSelectedId (4, juce::dontSendNotification);

    // Ids 1 and 2 are translated by hand in viewBox.onChange and again in refreshFromDocument; all
    // three places must agree.
    viewBox.addItem ("Page View", 1);
    viewBox.addItem ("Galley View", 2);
    viewBox.setSelectedId (1, juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*> { &playButton, &stopButton, &recordToggle,
                                                                  &stepEntryToggle, &loopToggle, &metronomeToggle,
                                                                  &tempoSlider, &barLabel, &entryToggle, &durationBox,
                                                                  &viewBox, &partBox, &zoomOutButton, &zoomLabel,
                                                                  &zoomInButton })
        addAndMakeVisible (*control);

    // A click on a button must leave the keyboard with the canvas (note names, digits, arrows); so
    // must one on the bar itself or a label, which JUCE would pass on to the first button.
    for (auto* button : std::initializer_list<juce::Button*> { &playButton, &stopButton, &recordToggle,
                                                              &stepEntryToggle, &loopToggle, &metronomeToggle,
                                                              &entryToggle, &zoomOutButton, &zoomInButton })
        button->setMouseClickGrabsKeyboardFocus (false);
    for (auto* surface : std::initializer_list<juce::Component*> { this, &barLabel, &zoomLabel })
        surface->setMouseClickGrabsKeyboardFocus (false);

    playButton.onClick = [this]
    {
        if (onPlayPause)
            onPlayPause();
    };
    stopButton.onClick = [this]
    {
        if (onStop)
            onStop();
    };
    recordToggle.onClick = [this]
    {
        if (onRecordToggled)
            onRecordToggled (recordToggle.getToggleState());
    };
    stepEntryToggle.onClick = [this]
    {
        if (onStepEntryToggled)
            onStepEntryToggled (stepEntryToggle.getToggleState());
    };
    loopToggle.onClick = [this]
    {
        if (onLoopToggled)
            onLoopToggled (loopToggle.getToggleState());
    };
    metronomeToggle.onClick = [this]
    {
        if (onMetronomeToggled)
            onMetronomeToggled (metronomeToggle.getToggleState());
    };
    tempoSlider.onValueChange = [this]
    {
        if (onTempoChanged)
            onTempoChanged (tempoSlider.getValue());
    };
    entryToggle.onClick = [this]
    {
        editDocument ([this] { document->noteEntry = entryToggle.getToggleState(); });
    };
    durationBox.onChange = [this]
    {
        editDocument ([this] { document->setInputDuration (durationBox.getSelectedId()); });
    };
    viewBox.onChange = [this]
    {
        editDocument ([this]
                      {
                          document->viewMode = viewBox.getSelectedId() == 2 ? vl::engraving::ViewMode::Galley
                                                                            : vl::engraving::ViewMode::Page;
                          // Called after viewMode is written, so a listener that reads the
                          // document finds the new mode.
                          if (onViewChanged)
                              onViewChanged();
                      });
    };
    partBox.onChange = [this]
    {
        editDocument ([this]
                      {
                          // Id 1 is the full score and part i has id i + 2, because JUCE reserves
                          // id 0 for "nothing selected". Id 4 therefore selects part index 2,
                          // while 1 or 0 clears partView.
                          const auto id = partBox.getSelectedId();
                          if (id >= 2)
                              document->partView = static_cast<std::size_t> (id - 2);
                          else
                              document->partView.reset();
                          if (onViewChanged)
                              onViewChanged();
                      });
    };
    zoomOutButton.onClick = [this] { zoomBy (-0.15); };
    zoomInButton.onClick = [this] { zoomBy (0.15); };

    startTimerHz (30);
}

TransportBarComponent::~TransportBarComponent()
{
    // Ends the ticks before the members that timerCallback uses, onTick among them, are destroyed.
    stopTimer();
}

//==============================================================================
template <typename Edit>
void TransportBarComponent::editDocument (Edit&& edit)
{
    // The edits passed in dereference document without a check of their own; this test is what
    // permits that.
    if (document == nullptr)
        return;
    runGuarded (messageSink, editFailedTitle, std::forward<Edit> (edit));
}

void TransportBarComponent::zoomBy (double step)
{
    editDocument ([this, step]
                  {
                      document->setZoom (document->zoom + step);
                      // The label is rebuilt from document->zoom rather than from the step, so it
                      // shows what setZoom actually stored. It comes before onViewChanged, so the
                      // bar is already up to date when the owner reacts.
                      refreshFromDocument();
                      if (onViewChanged)
                          onViewChanged();
                  });
}

juce::String TransportBarComponent::barText (std::size_t measureIndex) const
{
    // Indices count from zero and the display from one: index 4 in a score of 32 measures gives
    // "Bar 5/32". Callers must have checked that document is set.
    return "Bar " + juce::String (std::to_string (measureIndex + 1)) + "/"
           + juce::String (std::to_string (document->score.measureCount()));
}

//==============================================================================
void TransportBarComponent::setDocument (ScoreDocument* newDocument)
{
    // The pointer is kept without ownership, so the owner must pass another document or null
    // before this one is destroyed.
    document = newDocument;
    // A tab shown anew shows the tempo it plays with (120 when the score has none), whatever was
    // chosen on the one before.
    takenScoreTempo.reset();
    if (document != nullptr)
    {
        tempoSlider.setValue (vl::core::firstPlaybackTempo (document->score).bpm, juce::dontSendNotification);
        // Recorded before the refresh below, which then sees no tempo change and leaves the slider
        // as just set.
        takenScoreTempo = firstScoreTempo (document->score);
    }
    refreshFromDocument();
}

void TransportBarComponent::refreshFromDocument()
{
    if (document == nullptr)
    {
        barLabel.setText ("Bar --", juce::dontSendNotification);
        zoomLabel.setText ("100%", juce::dontSendNotification);
        return;
    }

    const auto& score = document->score;
    // A tempo chosen for practice stays through edits; only a change of the score's own tempo moves it.
    const auto tempo = firstScoreTempo (score);
    // The comparison is with the score's last seen tempo, not with the slider, which may hold a
    // practice tempo or a value limited to its range. With a marking of 90 and the slider at 60,
    // an unrelated edit leaves 60; changing the marking to 100 moves the slider to 100.
    if (tempo.has_value() && tempo != takenScoreTempo)
        tempoSlider.setValue (*tempo, juce::dontSendNotification);
    // Stored even when empty: removing the marking leaves the slider alone, but adding the same
    // marking again counts as a change and moves it.
    takenScoreTempo = tempo;

    barLabel.setText (barText (document->caretMeasure), juce::dontSendNotification);
    entryToggle.setToggleState (document->noteEntry, juce::dontSendNotification);
    viewBox.setSelectedId (document->viewMode == vl::engraving::ViewMode::Galley ? 2 : 1, juce::dontSendNotification);
    // Rounding matters here: 1.15 * 100.0 lands just below 115 in floating point, and truncation
    // would show 114%.
    zoomLabel.setText (juce::String (std::to_string (std::lround (document->zoom * 100.0))) + "%",
                       juce::dontSendNotification);

    // Parts may have been added, removed or renamed, so the list is rebuilt each time. It must
    // stay silent, since a notification would run partBox.onChange and write partView back.
    partBox.clear (juce::dontSendNotification);
    partBox.addItem ("Full Score", 1);
    for (std::size_t i = 0; i < score.parts.size(); ++i)
        partBox.addItem ("Part: " + fromUtf8 (score.parts[i].instrument.name), static_cast<int> (i + 2));
    partBox.setSelectedId (document->partView.has_value() ? static_cast<int> (*document->partView + 2) : 1,
                           juce::dontSendNotification);
}

void TransportBarComponent::updatePlayback (bool playing, int measureIndex, double seconds)
{
    // The button text is touched only when the state flips, and before the document check, so it
    // follows playback even with no document.
    if (playing != shownPlaying)
    {
        shownPlaying = playing;
        playButton.setButtonText (playing ? "Pause" : "Play");
    }

    if (document == nullptr)
        return;

    // While playing, the label follows the given measure, with a negative index shown as bar 1,
    // and adds the time, as in "Bar 3/12 4.5s". When stopped, it returns to the caret's measure.
    if (shownPlaying)
        barLabel.setText (barText (static_cast<std::size_t> (std::max (measureIndex, 0))) + " "
                              + juce::String (secondsText (seconds)) + "s",
                          juce::dontSendNotification);
    else
        barLabel.setText (barText (document->caretMeasure), juce::dontSendNotification);
}

void TransportBarComponent::setRecordToggle (bool on)
{
    // Sent silently, so the owner can correct the button without onRecordToggled being called
    // back.
    recordToggle.setToggleState (on, juce::dontSendNotification);
}

void TransportBarComponent::setStepEntryToggle (bool on)
{
    stepEntryToggle.setToggleState (on, juce::dontSendNotification);
}

void TransportBarComponent::setMetronomeToggle (bool on)
{
    metronomeToggle.setToggleState (on, juce::dontSendNotification);
}

double TransportBarComponent::tempoBpm() const
{
    // The slider is the only store of the chosen tempo, so the result is a whole number from 40 to
    // 240: a score tempo of 300 reads back as 240.
    return tempoSlider.getValue();
}

bool TransportBarComponent::isMetronomeOn() const
{
    return metronomeToggle.getToggleState();
}

bool TransportBarComponent::isLoopOn() const
{
    return loopToggle.getToggleState();
}

//==============================================================================
void TransportBarComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (dividerColour);
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void TransportBarComponent::resized()
{
    // Controls are cut from the left of this shrinking rectangle, so the order of the place and
    // gap calls is the order on screen.
    auto area = getLocalBounds().reduced (6);
    const auto place = [&area] (juce::Component& control, int width) { control.setBounds (area.removeFromLeft (width)); };
    const auto gap = [&area] (int width) { area.removeFromLeft (width); };

    // Below the natural width the widest controls give way first, so the zoom buttons stay on screen.
    int shortfall = std::max (0, 1080 - area.getWidth());
    // Takes as much of the remaining shortfall as the control can spare, so the call order sets
    // who shrinks first. At an inner width of 988 the shortfall is 92: the part box gives 48, the
    // tempo slider 38 and the bar label the last 6, ending at 72, 100 and 90. Together they can
    // give 102; below an inner width of 978 the rightmost controls are cut short.
    const auto giveWay = [&shortfall] (int width, int least)
    {
        const auto taken = std::min (shortfall, width - least);
        shortfall -= taken;
        return width - taken;
    };
    const auto partWidth = giveWay (120, 72);
    const auto tempoWidth = giveWay (138, 100);
    const auto barWidth = giveWay (96, 80);

    place (playButton, 56);
    gap (3);
    place (stopButton, 48);
    gap (3);
    place (recordToggle, 54);
    place (stepEntryToggle, 88);
    place (loopToggle, 56);
    place (metronomeToggle, 64);
    place (tempoSlider, tempoWidth);
    gap (4);
    place (barLabel, barWidth);
    gap (4);
    place (entryToggle, 62);
    place (durationBox, 84);
    gap (4);
    place (viewBox, 94);
    gap (4);
    place (partBox, partWidth);
    gap (4);
    place (zoomOutButton, 26);
    place (zoomLabel, 42);
    place (zoomInButton, 26);
}

void TransportBarComponent::timerCallback()
{
    // Only the owner is told; the position shown doesn't move until updatePlayback is called.
    if (onTick)
        onTick();
}

} // namespace vl::ui
