// The transport bar on real documents: layout, refresh without callbacks, the editing controls,
// the playback display and its timer.

#include "PanelFixtures.h"

#include <vl/ui/TransportBarComponent.h>

#include <gtest/gtest.h>

#include <locale>
#include <string>
#include <vector>

// Drives a real TransportBarComponent, on the message thread and without a window, through clicks,
// selections and direct calls, then checks three things: what the bar shows, what it wrote to its
// document, and which callbacks it fired. Most tests share a fixture that stops the timer and
// counts the callbacks, so an exact total also proves that nothing else was called. Documents
// belong to the test and the bar only points at them, so setDocument comes first and
// refreshFromDocument or updatePlayback follows any direct change to a document. The last two
// tests build their own bar, because they need the running timer or unset callbacks.
VL_JUCE_GUI_TEST_ENVIRONMENT;

namespace
{
using vl::testing::CallbackCounter;
using vl::testing::click;
using vl::testing::documentFor;
using vl::testing::ensembleScore;
using vl::ui::TransportBarComponent;

// The bar at its main-window size, every callback counted, the timer stopped unless a test wants it.
struct TransportFixture : ::testing::Test
{
    // Runs before each test body. The timer must stop here: a tick arriving while a test pumps
    // messages would add onTick to the counts and break every check on counter.total().
    TransportFixture()
    {
        bar.setSize (1360, 42);
        bar.stopTimer();
        bar.onViewChanged = counter.counting ("onViewChanged");
        bar.onPlayPause = counter.counting ("onPlayPause");
        bar.onStop = counter.counting ("onStop");
        // The callbacks that carry a value store it as well as count, so a test can tell a switch
        // that reported "on" from one that merely reported.
        bar.onLoopToggled = [this] (bool on) { ++counter.calls["onLoopToggled"]; lastBool = on; };
        bar.onMetronomeToggled = [this] (bool on) { ++counter.calls["onMetronomeToggled"]; lastBool = on; };
        bar.onTempoChanged = [this] (double bpm) { ++counter.calls["onTempoChanged"]; lastTempo = bpm; };
        bar.onRecordToggled = [this] (bool on) { ++counter.calls["onRecordToggled"]; lastBool = on; };
        bar.onStepEntryToggled = [this] (bool on) { ++counter.calls["onStepEntryToggled"]; lastBool = on; };
        bar.onTick = counter.counting ("onTick");
    }

    TransportBarComponent bar;
    CallbackCounter counter;
    // Shared by the loop, metronome, record and step entry callbacks: it holds the argument of
    // whichever fired last, so read it straight after the click in question.
    bool lastBool = false;
    double lastTempo = 0.0;
};

// Joins each item's text with its id, as in "1/4 (4) #4", so one vector comparison covers the
// texts, the ids, their order and the number of items.
std::vector<juce::String> itemTexts (const juce::ComboBox& box)
{
    std::vector<juce::String> texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.push_back (box.getItemText (i) + " #" + juce::String (box.getItemId (i)));
    return texts;
}
} // namespace

// The state straight after construction, before setDocument: both labels are still empty, not yet
// "Bar --" or "100%".
TEST_F (TransportFixture, ControlsStartWithTheirTextsAndChoices)
{
    EXPECT_EQ (bar.playButton.getButtonText(), "Play");
    EXPECT_EQ (bar.stopButton.getButtonText(), "Stop");
    EXPECT_EQ (bar.recordToggle.getButtonText(), "Rec");
    EXPECT_EQ (bar.stepEntryToggle.getButtonText(), "MIDI Step");
    EXPECT_EQ (bar.loopToggle.getButtonText(), "Loop");
    EXPECT_EQ (bar.metronomeToggle.getButtonText(), "Metro");
    EXPECT_EQ (bar.entryToggle.getButtonText(), "Entry");
    EXPECT_EQ (bar.zoomOutButton.getButtonText(), "-");
    EXPECT_EQ (bar.zoomInButton.getButtonText(), "+");
    EXPECT_TRUE (bar.barLabel.getText().isEmpty());
    EXPECT_TRUE (bar.zoomLabel.getText().isEmpty());
    EXPECT_FALSE (bar.shownPlaying);
    EXPECT_EQ (bar.document, nullptr);

    EXPECT_EQ (bar.tempoSlider.getMinimum(), 40.0);
    EXPECT_EQ (bar.tempoSlider.getMaximum(), 240.0);
    EXPECT_EQ (bar.tempoSlider.getInterval(), 1.0);
    EXPECT_EQ (bar.tempoSlider.getValue(), 120.0);
    EXPECT_EQ (bar.tempoBpm(), 120.0);
    EXPECT_EQ (bar.tempoSlider.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (bar.tempoSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);
    EXPECT_EQ (bar.tempoSlider.getTextBoxWidth(), 66); // room for "240 BPM" in the default font
    EXPECT_EQ (bar.tempoSlider.getTextBoxHeight(), 22);
    EXPECT_TRUE (bar.tempoSlider.isTextBoxEditable());
    EXPECT_EQ (bar.tempoSlider.getTextValueSuffix(), " BPM");

    EXPECT_EQ (itemTexts (bar.durationBox), (std::vector<juce::String> { "1/32 (1) #1", "1/16 (2) #2", "1/8 (3) #3",
                                                                         "1/4 (4) #4", "1/2 (5) #5", "1/1 (6) #6" }));
    // Ids start at 1 because JUCE uses 0 for "nothing selected". Id 4 is the quarter note.
    EXPECT_EQ (bar.durationBox.getSelectedId(), 4);
    EXPECT_EQ (itemTexts (bar.viewBox), (std::vector<juce::String> { "Page View #1", "Galley View #2" }));
    EXPECT_EQ (bar.viewBox.getSelectedId(), 1);
    // The part names come from a score, so this box has no items until a document is set.
    EXPECT_EQ (bar.partBox.getNumItems(), 0);

    // Children in member order, all visible.
    const std::vector<juce::Component*> order { &bar.playButton,  &bar.stopButton,    &bar.recordToggle,
                                                &bar.stepEntryToggle, &bar.loopToggle, &bar.metronomeToggle,
                                                &bar.tempoSlider, &bar.barLabel,      &bar.entryToggle,
                                                &bar.durationBox, &bar.viewBox,       &bar.partBox,
                                                &bar.zoomOutButton, &bar.zoomLabel,   &bar.zoomInButton };
    // The count is checked first: the loop visits just the expected controls and would not notice
    // an extra child at the end.
    ASSERT_EQ (bar.getNumChildComponents(), (int) order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ (bar.getChildComponent ((int) i), order[i]) << "child " << i;
        EXPECT_TRUE (order[i]->isVisible()) << "child " << i;
    }
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (TransportFixture, ControlsLieLeftToRightAtTheirWidths)
{
    // left and right are the edges JUCE reports, right being x plus width: Play from 6 to 62 is 56
    // pixels wide.
    struct Row
    {
        const char* name;
        juce::Component& control;
        int left, right;
    };
    // The gaps are part of the layout: 3 pixels after Play and Stop, none between the toggles from
    // Rec to the tempo slider, 4 after the slider. A change to one width moves every later row of
    // this table.
    const Row rows[] = {
        { "Play", bar.playButton, 6, 62 },          { "Stop", bar.stopButton, 65, 113 },
        { "Rec", bar.recordToggle, 116, 170 },      { "MIDI Step", bar.stepEntryToggle, 170, 258 },
        { "Loop", bar.loopToggle, 258, 314 },       { "Metro", bar.metronomeToggle, 314, 378 },
        { "tempo", bar.tempoSlider, 378, 516 },     { "bar label", bar.barLabel, 520, 616 },
        { "Entry", bar.entryToggle, 620, 682 },     { "duration", bar.durationBox, 682, 766 },
        { "view", bar.viewBox, 770, 864 },          { "part", bar.partBox, 868, 988 },
        { "-", bar.zoomOutButton, 992, 1018 },      { "zoom label", bar.zoomLabel, 1018, 1060 },
        { "+", bar.zoomInButton, 1060, 1086 },
    };
    for (const auto& row : rows)
    {
        const auto bounds = row.control.getBounds();
        EXPECT_EQ (bounds.getX(), row.left) << row.name;
        EXPECT_EQ (bounds.getRight(), row.right) << row.name;
        // A 42-pixel bar less a 6-pixel margin above and below leaves 30 for the controls.
        EXPECT_EQ (bounds.getY(), 6) << row.name;
        EXPECT_EQ (bounds.getHeight(), 30) << row.name;
    }

    // On a 1024-pixel screen the part box and the tempo slider give way, and the zoom buttons and
    // their label stay whole on the bar.
    bar.setSize (1024, 42);
    // The part box drops from 120 to 72 and the slider from 138 to 118, 68 pixels in all. That
    // moves the right edge of the last control from 1086 to 1018, which is 1024 less the 6-pixel
    // margin.
    EXPECT_EQ (bar.partBox.getWidth(), 72);
    EXPECT_EQ (bar.tempoSlider.getWidth(), 118);
    EXPECT_EQ (bar.zoomLabel.getWidth(), 42);
    EXPECT_EQ (bar.zoomInButton.getWidth(), 26);
    EXPECT_EQ (bar.zoomInButton.getBounds().getRight(), 1018);

    // Each width is limited to what is left: in a narrow bar the later controls shrink to nothing.
    bar.setSize (300, 42);
    // The usable width ends at 300 - 6 = 294. Loop would reach 314 at full width, so it is cut
    // there and the controls after it get nothing.
    EXPECT_EQ (bar.loopToggle.getBounds().getRight(), 294);
    EXPECT_EQ (bar.metronomeToggle.getWidth(), 0);
    EXPECT_EQ (bar.tempoSlider.getWidth(), 0);
    EXPECT_EQ (bar.zoomInButton.getWidth(), 0);
}

TEST_F (TransportFixture, PaintsItsFillAndTheDividerOnTheBottomRow)
{
    const auto image = vl::testing::snapshot (bar);
    const juce::Colour fill (22, 26, 34), divider (48, 56, 72);
    // Row 3 lies in the margin above the controls, which start at row 6, so the background shows
    // at any column.
    for (const auto x : { 0, 2, 63, 517, 1200, 1359 })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, 3, fill)) << x;
    // The last control ends at 1086, so column 1300 is bare at every height.
    EXPECT_TRUE (vl::testing::pixelIs (image, 1300, 20, fill));
    for (const auto x : { 0, 64, 700, 1359 })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, 41, divider)) << x;
    // Row 40 still has the fill, so the divider is exactly one pixel high, on row 41.
    EXPECT_TRUE (vl::testing::pixelIs (image, 1300, 40, fill));
}

TEST_F (TransportFixture, WithoutADocumentTheEditingControlsDoNothingAndTheRestStillFire)
{
    bar.setDocument (nullptr);
    EXPECT_EQ (bar.barLabel.getText(), "Bar --");
    EXPECT_EQ (bar.zoomLabel.getText(), "100%");

    click (bar.entryToggle);
    // JUCE reports a selection only when it changes, so the ids differ from the starting ones (4
    // for duration, 1 for view). The synchronous notification runs the handler before the call
    // returns, so the counts can be read at once.
    bar.durationBox.setSelectedId (2, juce::sendNotificationSync);
    bar.viewBox.setSelectedId (2, juce::sendNotificationSync);
    click (bar.zoomInButton);
    click (bar.zoomOutButton);
    EXPECT_EQ (counter.total(), 0);
    EXPECT_EQ (bar.zoomLabel.getText(), "100%");

    click (bar.playButton);
    click (bar.stopButton);
    click (bar.recordToggle);
    EXPECT_TRUE (lastBool);
    click (bar.stepEntryToggle);
    click (bar.loopToggle);
    click (bar.metronomeToggle);
    // Must differ from the starting 120, since a slider set to the value it already has sends
    // nothing.
    bar.tempoSlider.setValue (90.0, juce::sendNotificationSync);
    EXPECT_EQ (lastTempo, 90.0);
    for (const auto* name : { "onPlayPause", "onStop", "onRecordToggled", "onStepEntryToggled", "onLoopToggled",
                              "onMetronomeToggled", "onTempoChanged" })
        EXPECT_EQ (counter[name], 1) << name;
    EXPECT_EQ (counter["onViewChanged"], 0);

    // The same after a document was shown and taken away again.
    auto document = documentFor (ensembleScore (0));
    bar.setDocument (document.get());
    bar.setDocument (nullptr);
    EXPECT_EQ (bar.barLabel.getText(), "Bar --");
    EXPECT_EQ (bar.zoomLabel.getText(), "100%");
    click (bar.zoomInButton);
    bar.partBox.setSelectedId (2, juce::sendNotificationSync);
    // The document outlives its time in the bar so that it can be examined here: a bar that had
    // kept the old pointer would have changed its zoom.
    EXPECT_EQ (document->zoom, 1.0);
    EXPECT_FALSE (document->partView.has_value());
    EXPECT_EQ (counter["onViewChanged"], 0);
}

TEST_F (TransportFixture, RefreshingFromADocumentFiresNoCallback)
{
    auto score = ensembleScore (3, 16);
    score.metadata.tempoMap.front().bpm = 96.0;
    auto document = documentFor (std::move (score));
    document->viewMode = vl::engraving::ViewMode::Galley;
    // 2.05 has no exact binary form and times 100 falls just below 205, so a label that cut off
    // the fraction would read 204%.
    document->zoom = 2.05;
    // Counted from zero, while the label counts from one: 5 shows as "Bar 6/16".
    document->caretMeasure = 5;
    document->noteEntry = false;
    document->partView = 2;

    bar.setDocument (document.get());
    bar.refreshFromDocument();
    bar.updatePlayback (false, 0, 0.0);
    // JUCE can deliver change notifications later as posted messages. They are run here so that a
    // late one is counted before the total is checked.
    ASSERT_TRUE (vl::testing::finishPostedMessages());

    EXPECT_EQ (counter.total(), 0);
    EXPECT_EQ (bar.tempoSlider.getValue(), 96.0);
    EXPECT_EQ (bar.barLabel.getText(), "Bar 6/16");
    EXPECT_FALSE (bar.entryToggle.getToggleState());
    EXPECT_EQ (bar.viewBox.getSelectedId(), 2);
    EXPECT_EQ (bar.viewBox.getText(), "Galley View");
    EXPECT_EQ (bar.zoomLabel.getText(), "205%");
    EXPECT_EQ (itemTexts (bar.partBox), (std::vector<juce::String> { "Full Score #1", "Part: Flute #2", "Part: Oboe #3",
                                                                      "Part: Bassoon #4" }));
    // Id 1 is the full score, so a part's id is its index plus 2: partView 2 is Bassoon, id 4.
    EXPECT_EQ (bar.partBox.getSelectedId(), 4);

    // The duration box shows what the user last chose, whatever the document's input duration.
    document->setInputDuration (6);
    bar.refreshFromDocument();
    EXPECT_EQ (bar.durationBox.getSelectedId(), 4);

    // A score without a tempo mark leaves the slider where it was; the full score selects id 1.
    document->score.metadata.tempoMap.clear();
    document->partView.reset();
    // 150 is a value the score never held, so finding it after the refresh proves that the slider
    // was not touched.
    bar.tempoSlider.setValue (150.0, juce::dontSendNotification);
    bar.refreshFromDocument();
    EXPECT_EQ (bar.tempoSlider.getValue(), 150.0);
    EXPECT_EQ (bar.partBox.getSelectedId(), 1);
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (TransportFixture, AChosenTempoStaysUntilTheScoresTempoChangesOrADocumentIsSet)
{
    auto score = ensembleScore (0, 4);
    score.metadata.tempoMap.front().bpm = 96.0;
    auto document = documentFor (std::move (score));
    bar.setDocument (document.get());
    EXPECT_EQ (bar.tempoSlider.getValue(), 96.0);

    // Stands for a tempo the user picked. It is set silently because the test ends by requiring
    // that onTempoChanged never fired.
    bar.tempoSlider.setValue (70.0, juce::dontSendNotification);
    // Changes the score but not its tempo: an ordinary edit must not throw away the chosen 70.
    document->enterNote (0, 4, 0);
    bar.refreshFromDocument();
    click (bar.zoomInButton); // refreshes the bar too
    EXPECT_EQ (bar.tempoSlider.getValue(), 70.0);

    // What counts is a change in the score's own tempo, not a difference from the slider. Before
    // this line the score still said 96, so 70 stayed; going from 96 to 110 moves the slider.
    document->score.metadata.tempoMap.front().bpm = 110.0;
    bar.refreshFromDocument();
    EXPECT_EQ (bar.tempoSlider.getValue(), 110.0);

    bar.tempoSlider.setValue (70.0, juce::dontSendNotification);
    // The same document again, its tempo still 110: setDocument takes the score's tempo even when
    // nothing in it changed, where a refresh would keep 70.
    bar.setDocument (document.get());
    EXPECT_EQ (bar.tempoSlider.getValue(), 110.0) << "a document shown anew shows its tempo";

    // A score without any tempo plays at 120, and a tab shown anew says so.
    auto untimed = documentFor (ensembleScore (0, 4));
    untimed->score.metadata.tempoMap.clear();
    // Setting a document without a tempo resets the slider to 120, while refreshing one leaves the
    // slider alone.
    bar.setDocument (untimed.get());
    EXPECT_EQ (bar.tempoSlider.getValue(), 120.0);
    bar.tempoSlider.setValue (70.0, juce::dontSendNotification);
    bar.refreshFromDocument();
    EXPECT_EQ (bar.tempoSlider.getValue(), 70.0) << "a chosen tempo stays on a score without one too";
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    // Only this callback is checked, not the total, because the zoom click above fires
    // onViewChanged.
    EXPECT_EQ (counter["onTempoChanged"], 0);
}

TEST_F (TransportFixture, TheTempoBoxShowsTheTempoPlaybackStartsWith)
{
    // A marking at the start of the music is what is heard first, over the score's own tempo.
    auto score = ensembleScore (1, 4);
    score.metadata.tempoMap.front().bpm = 96.0;
    // The marking has to go in before the score is moved into the document. Its beat is a quarter
    // note, and its 72 must win over the 96 in the tempo map.
    score.measureAt (0, 0, 0).voice (0).addElement ({ score.allocateElementId(), {}, vl::core::TempoMarking { 72.0, { 1, 4 }, "" } });
    auto document = documentFor (std::move (score));
    bar.setDocument (document.get());
    EXPECT_EQ (bar.tempoSlider.getValue(), 72.0);
}

TEST_F (TransportFixture, TheChoosersAndEntrySwitchEditTheDocument)
{
    auto document = documentFor (ensembleScore (3));
    bar.setDocument (document.get());

    // The reverse of the id rule: id 3 less 2 is part index 1. Id 1 clears partView instead.
    bar.partBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (document->partView, std::optional<std::size_t> (1));
    EXPECT_EQ (counter["onViewChanged"], 1);
    bar.partBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_FALSE (document->partView.has_value());
    EXPECT_EQ (counter["onViewChanged"], 2);

    bar.viewBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (document->viewMode, vl::engraving::ViewMode::Galley);
    bar.viewBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (document->viewMode, vl::engraving::ViewMode::Page);
    // Two part changes and two view changes: each one reports once.
    EXPECT_EQ (counter["onViewChanged"], 4);

    // Id n stands for 1/2^(6-n), so id 3 is 1/8. Id 4 comes last because the box starts on it:
    // chosen first it would be no change, and the handler would not run.
    const struct
    {
        int id;
        vl::core::Rational duration;
    } durations[] = { { 1, { 1, 32 } }, { 2, { 1, 16 } }, { 3, { 1, 8 } }, { 5, { 1, 2 } }, { 6, { 1, 1 } }, { 4, { 1, 4 } } };
    for (const auto& row : durations)
    {
        bar.durationBox.setSelectedId (row.id, juce::sendNotificationSync);
        EXPECT_EQ (document->inputDuration, row.duration) << row.id;
    }

    click (bar.entryToggle);
    // The first click turns entry off, so a new document starts with entry on and the switch shows
    // that.
    EXPECT_FALSE (document->noteEntry);
    click (bar.entryToggle);
    EXPECT_TRUE (document->noteEntry);

    // Duration and Entry call nobody.
    EXPECT_EQ (counter.total(), 4);
}

TEST_F (TransportFixture, ZoomButtonsStepByFifteenHundredthsWithinTheLimits)
{
    const struct
    {
        double start;
        bool in;
        double zoom;
        const char* label;
    } rows[] = {
        { 7.9, true, 8.0, "800%" },  { 0.3, false, 0.25, "25%" }, { 1.0, true, 1.15, "115%" },
        { 1.0, false, 0.85, "85%" }, { 8.0, true, 8.0, "800%" },  { 0.25, false, 0.25, "25%" },
    };
    for (const auto& row : rows)
    {
        auto document = documentFor (ensembleScore (0));
        document->zoom = row.start;
        bar.setDocument (document.get());
        // The counter runs on through all the rows, so each click is measured against the count
        // just before it.
        const auto before = counter["onViewChanged"];
        click (row.in ? bar.zoomInButton : bar.zoomOutButton);
        EXPECT_DOUBLE_EQ (document->zoom, row.zoom) << row.start;
        EXPECT_EQ (bar.zoomLabel.getText(), row.label) << row.start;
        // Holds at the limits too: a click at 8.0 leaves the zoom as it is but still reports a
        // view change.
        EXPECT_EQ (counter["onViewChanged"], before + 1) << row.start;
        // The document is destroyed at the end of each pass, so the bar must let go of it first.
        bar.setDocument (nullptr);
    }
}

TEST_F (TransportFixture, PlaybackShowsTheBarAndTimeWhilePlayingAndTheCaretAfter)
{
    auto document = documentFor (ensembleScore (0, 16));
    document->caretMeasure = 7;
    bar.setDocument (document.get());

    // The bar number is counted from zero here as well, so 2 shows as 3. The last argument is the
    // time in seconds.
    bar.updatePlayback (true, 2, 4.2);
    EXPECT_TRUE (bar.shownPlaying);
    EXPECT_EQ (bar.playButton.getButtonText(), "Pause");
    EXPECT_EQ (bar.barLabel.getText(), "Bar 3/16 4.2s");

    // Times are rounded to one decimal, 61.27 to 61.3, and stay in seconds beyond a minute.
    bar.updatePlayback (true, 3, 61.27);
    EXPECT_EQ (bar.barLabel.getText(), "Bar 4/16 61.3s");

    // Once stopped, the label ignores the position passed in and goes back to the caret:
    // caretMeasure 7 shows as "Bar 8/16".
    bar.updatePlayback (false, 3, 61.3);
    EXPECT_FALSE (bar.shownPlaying);
    EXPECT_EQ (bar.playButton.getButtonText(), "Play");
    EXPECT_EQ (bar.barLabel.getText(), "Bar 8/16");

    // Without a document only the Play button follows.
    bar.setDocument (nullptr);
    bar.updatePlayback (true, 2, 4.2);
    EXPECT_EQ (bar.playButton.getButtonText(), "Pause");
    EXPECT_EQ (bar.barLabel.getText(), "Bar --");

    // Clicking Play does not change its text: only the engine's state does.
    click (bar.playButton);
    EXPECT_EQ (bar.playButton.getButtonText(), "Pause");
    EXPECT_EQ (counter["onPlayPause"], 1);
    EXPECT_EQ (counter.total(), 1);
}

TEST_F (TransportFixture, NumbersIgnoreTheProcessLocale)
{
    // A global locale with a decimal comma and digit grouping, as a German desktop would have.
    struct GermanPunctuation : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The character with value 3 asks for groups of three digits, so a stream using this
        // locale writes 1100 as "1.100".
        std::string do_grouping() const override { return "\3"; }
    };
    // The global locale applies to the whole process, so the old one is kept for restoring.
    // std::locale owns the facet and deletes it, so there is no delete here.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new GermanPunctuation));

    // 1200 bars make both numbers in the label long enough for grouping to show.
    auto document = documentFor (ensembleScore (0, 1200));
    document->zoom = 2.05;
    bar.setDocument (document.get());
    bar.updatePlayback (true, 1099, 4.24);
    // The texts are copied while the German locale is active and compared after it is restored, so
    // the test framework's own output is never formatted with it.
    const auto barText = bar.barLabel.getText();
    const auto zoomText = bar.zoomLabel.getText();
    std::locale::global (previous);

    EXPECT_EQ (barText, "Bar 1100/1200 4.2s");
    EXPECT_EQ (zoomText, "205%");
}

TEST_F (TransportFixture, SwitchesSetWithoutNotificationCallNobody)
{
    bar.setRecordToggle (true);
    bar.setStepEntryToggle (true);
    bar.setMetronomeToggle (true);
    // Runs whatever the setters may have posted, so the zero total below covers late notifications
    // too.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_TRUE (bar.recordToggle.getToggleState());
    EXPECT_TRUE (bar.stepEntryToggle.getToggleState());
    EXPECT_TRUE (bar.isMetronomeOn());
    EXPECT_EQ (counter.total(), 0);

    // Metro after the switch was set on reports off: it continues from the state shown.
    click (bar.metronomeToggle);
    EXPECT_FALSE (bar.isMetronomeOn());
    EXPECT_EQ (counter["onMetronomeToggled"], 1);
    EXPECT_FALSE (lastBool);

    bar.setMetronomeToggle (false);
    bar.setRecordToggle (false);
    EXPECT_FALSE (bar.isMetronomeOn());
    EXPECT_FALSE (bar.recordToggle.getToggleState());

    EXPECT_FALSE (bar.isLoopOn());
    click (bar.loopToggle);
    EXPECT_TRUE (bar.isLoopOn());
    EXPECT_TRUE (lastBool);
    // One metronome click and one loop click. The setters called between them added nothing.
    EXPECT_EQ (counter.total(), 2);
}

// Uses a plain TEST because the fixture would stop the timer. JUCE calls timers from the message
// loop, so ticks arrive only while pumpUntil runs it, and the counters need no lock.
TEST (TransportTimer, TicksAboutThirtyTimesASecond)
{
    // The timer starts with the bar: three periods pass between its first tick and its fourth (a
    // busy machine may deliver them later, never sooner). The first is not timed: JUCE's timer
    // thread may count time it slept before the timer was there.
    TransportBarComponent bar;
    int ticks = 0;
    double first = 0.0;
    bar.onTick = [&ticks, &first]
    {
        if (++ticks == 1)
            first = juce::Time::getMillisecondCounterHiRes();
    };
    EXPECT_TRUE (bar.isTimerRunning());
    EXPECT_EQ (bar.getTimerInterval(), 33);
    ASSERT_TRUE (vl::testing::pumpUntil ([&ticks] { return ticks >= 4; }));
    // Three periods of 33 ms are 99; 5 ms of slack lowers the bound to 94. There is no upper
    // bound, since a loaded machine can be late.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - first, 3 * 33 - 5);

    // A timer without a callback set is harmless: another timer of the same period, started
    // later, ticks twice, so the bar's has ticked since.
    bar.onTick = nullptr;
    struct Counter : juce::Timer
    {
        int count = 0;
        void timerCallback() override { ++count; }
    } witness;
    witness.startTimer (33);
    EXPECT_TRUE (vl::testing::pumpUntil ([&witness] { return witness.count >= 2; }));
    EXPECT_TRUE (bar.isTimerRunning());
}

// Calling an empty std::function throws, so each handler has to check its callback first. No
// callback is set anywhere in this test.
TEST (TransportCallbacks, EveryControlIsSafeWithNoCallbackSet)
{
    TransportBarComponent bar;
    // Keeps ticks out of the test; timerCallback is called directly further down instead.
    bar.stopTimer();
    auto document = documentFor (vl::testing::manyPartScore (64));
    bar.setDocument (document.get());
    // 64 parts plus the full score. The last item has index 64 and id 65 and stands for part index
    // 63, whose name counts from one: "Instrument 64".
    ASSERT_EQ (bar.partBox.getNumItems(), 65);
    EXPECT_EQ (bar.partBox.getItemText (64), "Part: Instrument 64");
    EXPECT_EQ (bar.partBox.getItemId (64), 65);

    for (auto* button : std::initializer_list<juce::Button*> { &bar.playButton, &bar.stopButton, &bar.recordToggle,
                                                               &bar.stepEntryToggle, &bar.loopToggle, &bar.metronomeToggle,
                                                               &bar.entryToggle, &bar.zoomOutButton, &bar.zoomInButton })
        click (*button);
    bar.tempoSlider.setValue (100.0, juce::sendNotificationSync);
    bar.durationBox.setSelectedId (3, juce::sendNotificationSync);
    bar.viewBox.setSelectedId (2, juce::sendNotificationSync);
    bar.partBox.setSelectedId (65, juce::sendNotificationSync);
    bar.timerCallback();

    // The edits must reach the document even though nobody is told about them.
    EXPECT_EQ (document->partView, std::optional<std::size_t> (63));
    EXPECT_EQ (document->viewMode, vl::engraving::ViewMode::Galley);
    EXPECT_EQ (document->inputDuration, vl::core::Rational (1, 8));
    // Entry was clicked once in the loop above, which turns it off.
    EXPECT_FALSE (document->noteEntry);
}
