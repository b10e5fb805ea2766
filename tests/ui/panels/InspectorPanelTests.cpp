// The inspector and assistant dock on real documents: both pages, their layout, the labels, the
// edits of the selection and the assistant's callbacks.

#include "PanelFixtures.h"

#include <vl/ui/InspectorPanel.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace vl::core;
using vl::testing::CallbackCounter;
using vl::testing::click;
using vl::testing::documentFor;
using vl::testing::ensembleScore;
using vl::ui::InspectorPanel;

// Exercises the dock panel by itself on scores held in memory, mostly through clicks on its own
// buttons. The fixture gives the panel a fixed size and routes its callbacks and error messages
// into shared members, which the tests read afterwards. A test owns its document and hands the
// panel a raw pointer with setDocument. When it changes the document directly, it calls refresh
// before reading the labels. Edits made through the panel are checked in the score, in the undo
// depth and in the onChanged count.
struct InspectorFixture : ::testing::Test
{
    InspectorFixture()
    {
        // The bounds and pixel positions expected by the tests are worked out from this size.
        inspector.setSize (245, 600);
        inspector.onChanged = counter.counting ("onChanged");
        // Counts by hand under the same scheme as the other callbacks, because it also has to keep
        // the arguments.
        inspector.onGenerate = [this] (std::string prompt, std::string task, int format)
        {
            ++counter.calls["onGenerate"];
            generated = { std::move (prompt), std::move (task), format };
        };
        inspector.onAccept = counter.counting ("onAccept");
        inspector.onReject = counter.counting ("onReject");
        inspector.onAnalyze = counter.counting ("onAnalyze");
        inspector.messageSink = [this] (const std::string& title, const std::string& message)
        { messages.push_back (title + ": " + message); };
    }

    // The controls that belong to the first page alone; the two header buttons are left out
    // because they show on both pages. The order matters, since the child order test walks this
    // list.
    std::vector<juce::Component*> inspectorPage()
    {
        return { &inspector.titleLabel,          &inspector.caretLabel,          &inspector.selectionLabel,
                 &inspector.transposeOctaveDownButton, &inspector.transposeDownButton, &inspector.transposeUpButton,
                 &inspector.transposeOctaveUpButton,   &inspector.deleteButton };
    }

    // Also in child order, following directly after the controls of the first page.
    std::vector<juce::Component*> assistantPage()
    {
        return { &inspector.promptLabel,    &inspector.promptEditor, &inspector.taskBox,
                 &inspector.formatBox,      &inspector.generateButton, &inspector.acceptButton,
                 &inspector.rejectButton,   &inspector.analyzeButton, &inspector.statusEditor };
    }

    InspectorPanel inspector;
    CallbackCounter counter;
    // Prompt, task text and zero-based format of the latest onGenerate call; an earlier call is
    // overwritten.
    std::tuple<std::string, std::string, int> generated;
    std::vector<std::string> messages;
};

// C at octave 4 (MIDI 60) unless told otherwise, entered at the caret as a quarter.
ElementId enter (vl::ui::ScoreDocument& document, std::int8_t octave = 4)
{
    // Entering a note adds one undo step, selects the new chord and moves the caret on by a
    // quarter. A second call therefore lands at onset 1/4.
    return document.enterNote (0, octave, 0);
}

// The id must belong to a chord that is in the score: the lookup result is used without a null
// check, and std::get throws for another kind of element.
std::vector<Pitch> pitchesOf (const vl::ui::ScoreDocument& document, ElementId id)
{
    std::vector<Pitch> pitches;
    for (const auto& note : std::get<Chord> (document.score.findElement (id)->data).notes)
        pitches.push_back (note.pitch);
    return pitches;
}
} // namespace

TEST_F (InspectorFixture, StartsOnTheInspectorPageWithItsTextsAndChoices)
{
    EXPECT_FALSE (inspector.showAssistant);
    EXPECT_EQ (inspector.document, nullptr);
    EXPECT_EQ (inspector.inspectorHeaderButton.getButtonText(), "Inspector");
    EXPECT_EQ (inspector.assistantHeaderButton.getButtonText(), "AI Assistant");
    EXPECT_EQ (inspector.transposeOctaveDownButton.getButtonText(), "-12");
    EXPECT_EQ (inspector.transposeDownButton.getButtonText(), "-1");
    EXPECT_EQ (inspector.transposeUpButton.getButtonText(), "+1");
    EXPECT_EQ (inspector.transposeOctaveUpButton.getButtonText(), "+12");
    EXPECT_EQ (inspector.deleteButton.getButtonText(), "Delete");
    EXPECT_EQ (inspector.promptLabel.getText(), "AI Prompt:");
    EXPECT_EQ (inspector.promptEditor.getText(), "Harmonize melody softly");
    EXPECT_FALSE (inspector.promptEditor.isMultiLine());
    EXPECT_EQ (inspector.generateButton.getButtonText(), "Generate Preview");
    EXPECT_EQ (inspector.acceptButton.getButtonText(), "Accept");
    EXPECT_EQ (inspector.rejectButton.getButtonText(), "Reject");
    EXPECT_EQ (inspector.analyzeButton.getButtonText(), "Analyze Score");
    // No proposal is pending at the start, so there is nothing to accept or reject.
    EXPECT_FALSE (inspector.acceptButton.isEnabled());
    EXPECT_FALSE (inspector.rejectButton.isEnabled());
    EXPECT_TRUE (inspector.statusEditor.isMultiLine());
    EXPECT_TRUE (inspector.statusEditor.isReadOnly());
    EXPECT_EQ (inspector.statusEditor.getText(), "Rule-Based Music Analytics v1 & LocalRuleBasedAIProvider ready.\n"
                                                 "Click 'Analyze Score' or 'Generate Preview'.");
    EXPECT_FLOAT_EQ (inspector.titleLabel.getFont().getHeight(), 14.0f);
    EXPECT_TRUE (inspector.titleLabel.getFont().isBold());

    // Ids start at 1 because JUCE uses 0 for an empty selection.
    const std::vector<std::pair<int, juce::String>> tasks { { 1, "Harmonize" }, { 2, "Bassline" }, { 3, "CounterMelody" },
                                                            { 4, "Arpeggio" }, { 5, "GenerateMelody" } };
    // Stops here on a wrong count, so the loop does not compare items that are not there.
    ASSERT_EQ (inspector.taskBox.getNumItems(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (std::make_pair (inspector.taskBox.getItemId (i), inspector.taskBox.getItemText (i)), tasks[(size_t) i]);
    EXPECT_EQ (inspector.taskBox.getSelectedId(), 1);
    const std::vector<std::pair<int, juce::String>> formats { { 1, "CSR: Compact JSON" }, { 2, "CSR: ABC Notation" },
                                                              { 3, "CSR: MusicXML" } };
    ASSERT_EQ (inspector.formatBox.getNumItems(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (std::make_pair (inspector.formatBox.getItemId (i), inspector.formatBox.getItemText (i)),
                   formats[(size_t) i]);
    EXPECT_EQ (inspector.formatBox.getSelectedId(), 1);

    // isVisible reads the component's own flag, so this works although the panel is not on the
    // desktop.
    for (auto* c : inspectorPage())
        EXPECT_TRUE (c->isVisible());
    for (auto* c : assistantPage())
        EXPECT_FALSE (c->isVisible());
    EXPECT_TRUE (inspector.inspectorHeaderButton.isVisible());
    EXPECT_TRUE (inspector.assistantHeaderButton.isVisible());

    // Children in member order.
    std::vector<juce::Component*> order { &inspector.inspectorHeaderButton, &inspector.assistantHeaderButton };
    for (auto* c : inspectorPage())
        order.push_back (c);
    for (auto* c : assistantPage())
        order.push_back (c);
    // An equal count rules out extra children that the loop below would not notice.
    ASSERT_EQ (inspector.getNumChildComponents(), (int) order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ (inspector.getChildComponent ((int) i), order[i]) << i;
}

TEST_F (InspectorFixture, BothPagesLieOnTheirRows)
{
    using R = juce::Rectangle<int>;
    // Margins of 10 leave 225 of the 245 pixels. The headers share 225 - 4 = 221, so the first
    // gets 110 and the second the remaining 111. The four transpose buttons share 225 - 3 * 4 =
    // 213, which gives 53 each, and the last takes the spare pixel: it starts at 181 and is 54
    // wide, ending at 235.
    const std::vector<std::pair<juce::Component*, R>> inspectorRows {
        { &inspector.inspectorHeaderButton, R (10, 10, 110, 28) },
        { &inspector.assistantHeaderButton, R (124, 10, 111, 28) },
        { &inspector.titleLabel, R (10, 48, 225, 24) },
        { &inspector.caretLabel, R (10, 72, 225, 24) },
        { &inspector.selectionLabel, R (10, 96, 225, 24) },
        { &inspector.transposeOctaveDownButton, R (10, 128, 53, 28) },
        { &inspector.transposeDownButton, R (67, 128, 53, 28) },
        { &inspector.transposeUpButton, R (124, 128, 53, 28) },
        { &inspector.transposeOctaveUpButton, R (181, 128, 54, 28) },
        { &inspector.deleteButton, R (10, 164, 225, 28) },
    };
    for (const auto& [control, bounds] : inspectorRows)
        EXPECT_EQ (control->getBounds(), bounds) << control->getName() << " " << control->getBounds().toString();

    // No resize follows the click, so the rows of the other page must be in place by the time it
    // returns.
    click (inspector.assistantHeaderButton);
    EXPECT_TRUE (inspector.showAssistant);
    // The status text takes what is left above the bottom margin: 600 - 10 - 270 = 320.
    const std::vector<std::pair<juce::Component*, R>> assistantRows {
        { &inspector.inspectorHeaderButton, R (10, 10, 110, 28) },
        { &inspector.assistantHeaderButton, R (124, 10, 111, 28) },
        { &inspector.promptLabel, R (10, 48, 225, 20) },
        { &inspector.promptEditor, R (10, 68, 225, 26) },
        { &inspector.taskBox, R (10, 100, 225, 26) },
        { &inspector.formatBox, R (10, 132, 225, 26) },
        { &inspector.generateButton, R (10, 166, 225, 28) },
        { &inspector.acceptButton, R (10, 200, 110, 28) },
        { &inspector.rejectButton, R (124, 200, 111, 28) },
        { &inspector.analyzeButton, R (10, 234, 225, 28) },
        { &inspector.statusEditor, R (10, 270, 225, 320) },
    };
    for (const auto& [control, bounds] : assistantRows)
        EXPECT_EQ (control->getBounds(), bounds) << control->getBounds().toString();
    for (auto* c : inspectorPage())
        EXPECT_FALSE (c->isVisible());
    for (auto* c : assistantPage())
        EXPECT_TRUE (c->isVisible());

    // Heights are limited to what remains: a short dock squeezes the status text to nothing.
    inspector.setSize (245, 250);
    // With a height of 250 the usable area ends at 240, so the button that starts at 234 keeps 6
    // of its 28 pixels.
    EXPECT_EQ (inspector.analyzeButton.getBounds(), R (10, 234, 225, 6));
    EXPECT_EQ (inspector.statusEditor.getHeight(), 0);
    // Neither switching pages nor resizing may reach a callback.
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (InspectorFixture, PaintsItsFillAndTheDividerOnTheLeftColumn)
{
    const auto image = vl::testing::snapshot (inspector);
    const juce::Colour fill (26, 30, 39), divider (48, 56, 72);
    // The points avoid the controls. (122, 20) lies in the gap between the headers, which covers x
    // from 120 to 123, and (1, 0) shows that the divider is one pixel wide.
    for (const auto& [x, y] : std::vector<std::pair<int, int>> { { 1, 0 }, { 5, 300 }, { 122, 20 }, { 244, 599 }, { 100, 595 } })
        EXPECT_TRUE (vl::testing::pixelIs (image, x, y, fill)) << x << "," << y;
    // Includes the first and the last row, so the divider has to span the full height.
    for (const auto y : { 0, 20, 300, 599 })
        EXPECT_TRUE (vl::testing::pixelIs (image, 0, y, divider)) << y;
}

TEST_F (InspectorFixture, WithoutADocumentTheEditsDoNothingAndTheAssistantStillCalls)
{
    inspector.setDocument (nullptr);
    EXPECT_EQ (inspector.titleLabel.getText(), "No Document");
    EXPECT_TRUE (inspector.caretLabel.getText().isEmpty());
    EXPECT_TRUE (inspector.selectionLabel.getText().isEmpty());

    // The edit buttons are clicked without a document, so their handlers must cope with a null
    // pointer.
    for (auto* b : { &inspector.transposeOctaveDownButton, &inspector.transposeDownButton, &inspector.transposeUpButton,
                     &inspector.transposeOctaveUpButton, &inspector.deleteButton })
        click (*b);
    EXPECT_EQ (counter.total(), 0);

    // Whether a proposal is pending is set separately from the document, so both buttons can be
    // enabled without one.
    inspector.setProposalPending (true);
    EXPECT_TRUE (inspector.acceptButton.isEnabled());
    EXPECT_TRUE (inspector.rejectButton.isEnabled());
    for (auto* b : { &inspector.generateButton, &inspector.acceptButton, &inspector.rejectButton, &inspector.analyzeButton })
        click (*b);
    for (const auto* name : { "onGenerate", "onAccept", "onReject", "onAnalyze" })
        EXPECT_EQ (counter[name], 1) << name;
    EXPECT_EQ (counter["onChanged"], 0);

    // Disabled again, Accept and Reject call nobody.
    inspector.setProposalPending (false);
    click (inspector.acceptButton);
    click (inspector.rejectButton);
    // Still 1 from the clicks made while the buttons were enabled.
    EXPECT_EQ (counter["onAccept"], 1);
    EXPECT_EQ (counter["onReject"], 1);
}

TEST_F (InspectorFixture, LabelsShowTitleCaretAndSelection)
{
    auto document = documentFor (ensembleScore (0));
    // Caret positions count from 0 and the label counts from 1, so staff 1 and measure 3 appear as
    // "Staff 2" and "Bar 4".
    document->caretStaff = 1;
    document->caretMeasure = 3;
    const auto first = enter (*document);  // a chord at onset 0 of bar 4, staff 2
    const auto second = enter (*document); // caret now at 1/4... and beyond
    // Two entered quarters have moved the caret on, so it is put back to a known place for the
    // label.
    document->caretOnset = Rational (1, 4);
    document->caretMeasure = 3;

    // Entering a note selects it, so the selection has to be cleared to get "None".
    document->selection.clear();
    inspector.setDocument (document.get());
    EXPECT_EQ (inspector.titleLabel.getText(), "Panel Test");
    EXPECT_EQ (inspector.caretLabel.getText(), "Caret: Part 1  Staff 2  Bar 4  @1/4");
    EXPECT_EQ (inspector.selectionLabel.getText(), "Selection: None");

    document->selection = { first, second };
    inspector.refresh();
    // The count covers both chords, while the description is that of the first id. Onset zero is
    // written as the fraction 0/1.
    EXPECT_EQ (inspector.selectionLabel.getText(), "Selected (2): Chord @0/1");

    document->selection = { second };
    inspector.refresh();
    EXPECT_EQ (inspector.selectionLabel.getText(), "Selected (1): Chord @1/4");

    // A first id that is no longer found keeps the previous text.
    document->selection = { 9999, first };
    inspector.refresh();
    // The count stays as well: two ids are selected now, yet the text still says 1.
    EXPECT_EQ (inspector.selectionLabel.getText(), "Selected (1): Chord @1/4");

    // The title is stored as UTF-8 bytes, and the label must decode them into characters.
    document->score.metadata.title = "Sonatine \xc3\xa0 deux";
    inspector.refresh();
    EXPECT_EQ (inspector.titleLabel.getText(), juce::String::fromUTF8 ("Sonatine \xc3\xa0 deux"));
    // Lets notifications that are still queued arrive first, so a late callback would be counted
    // too.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (InspectorFixture, TransposeAndDeleteEditTheSelectionAndReportOnce)
{
    const struct
    {
        // A pointer to member lets the table name a button without a panel. It is applied below as
        // inspector.*row.button, where row.button is evaluated first.
        juce::TextButton InspectorPanel::*button;
        // The fields are step, alteration and octave, with steps from 0 for C to 6 for B. Each row
        // starts from C4, MIDI 60. One semitone down is 59, which is B in octave 3, because the
        // octave number changes at C.
        Pitch expected;
        // Position on the circle of fifths: negative for flats, positive for sharps. Rows that
        // leave it out get 0. One semitone up from C is D flat at -1 but C sharp at 2, while 59
        // stays B natural even at -3.
        std::int8_t fifths = 0;
    } rows[] = {
        { &InspectorPanel::transposeOctaveDownButton, Pitch { 0, 0, 3 } },
        { &InspectorPanel::transposeDownButton, Pitch { 6, 0, 3 } },
        { &InspectorPanel::transposeUpButton, Pitch { 0, 1, 4 } },
        { &InspectorPanel::transposeOctaveUpButton, Pitch { 0, 0, 5 } },
        // In a key written with flats the black keys are flats.
        { &InspectorPanel::transposeUpButton, Pitch { 1, -1, 4 }, -1 },
        { &InspectorPanel::transposeDownButton, Pitch { 6, 0, 3 }, -3 },
        { &InspectorPanel::transposeUpButton, Pitch { 0, 1, 4 }, 2 },
    };
    for (const auto& row : rows)
    {
        auto document = documentFor (ensembleScore (0));
        // Sets the signature on all staves of the first part, so the result does not depend on
        // which of them the caret is in.
        for (auto& staff : document->score.parts[0].staves)
            staff.measures[0].keySignature = vl::core::KeySignature { row.fifths, "major" };
        const auto id = enter (*document);
        inspector.setDocument (document.get());
        // Starts the count again, so the check below sees this row's click alone.
        counter.calls.clear();

        click (inspector.*row.button);
        EXPECT_EQ (pitchesOf (*document, id), std::vector<Pitch> { row.expected })
            << (inspector.*row.button).getButtonText();
        EXPECT_EQ (counter["onChanged"], 1);
        // One step for the entered note and one for the transposition. The key signature was
        // written straight into the score and adds none.
        EXPECT_EQ (document->commands.undoDepth(), 2u);
    }

    auto document = documentFor (ensembleScore (0));
    const auto id = enter (*document);
    inspector.setDocument (document.get());
    counter.calls.clear();
    click (inspector.deleteButton);
    EXPECT_EQ (document->score.findElement (id), nullptr);
    // The deleted id must leave the selection too, or later edits would look for an element that
    // is gone.
    EXPECT_TRUE (document->selection.empty());
    EXPECT_EQ (counter["onChanged"], 1);
    EXPECT_TRUE (messages.empty());
}

TEST_F (InspectorFixture, ATransposeOutOfRangeShowsOneMessageAndChangesNothing)
{
    auto document = documentFor (ensembleScore (0));
    enter (*document, 9); // MIDI 120
    // A full copy, so the comparison after the failed edit covers the whole score and not just the
    // note.
    const auto before = document->score;
    inspector.setDocument (document.get());

    // 120 + 12 = 132, which is above the highest MIDI note, 127.
    click (inspector.transposeOctaveUpButton);
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages.front(), "Edit Failed: MIDI note must be in [0, 127].");
    EXPECT_EQ (document->score, before);
    // The one step is the entered note; a failed edit must not leave an entry to undo.
    EXPECT_EQ (document->commands.undoDepth(), 1u);
    EXPECT_EQ (counter["onChanged"], 0);

    // The dock goes on working.
    click (inspector.transposeDownButton);
    // 120 - 1 = 119 is in range again, so the same selection can still be edited after the
    // failure.
    EXPECT_EQ (counter["onChanged"], 1);
    EXPECT_EQ (messages.size(), 1u);
}

TEST_F (InspectorFixture, GeneratePassesPromptTaskAsShownAndFormat)
{
    const struct
    {
        // The task and format columns are combo box ids, counted from 1.
        int task;
        int format;
        const char* taskText;
        // The callback gets the format counted from 0, so it is the id less one: id 3 is passed as
        // 2. The task is passed as its text and not as a number.
        int passedFormat;
    } rows[] = { { 1, 1, "Harmonize", 0 }, { 3, 3, "CounterMelody", 2 }, { 2, 2, "Bassline", 1 }, { 5, 3, "GenerateMelody", 2 },
                 { 4, 1, "Arpeggio", 0 } };
    click (inspector.assistantHeaderButton);
    for (const auto& row : rows)
    {
        // Synchronous notification makes sure that listeners have run before Generate is clicked.
        inspector.taskBox.setSelectedId (row.task, juce::sendNotificationSync);
        inspector.formatBox.setSelectedId (row.format, juce::sendNotificationSync);
        inspector.promptEditor.setText ("walking bass, please", juce::sendNotification);
        click (inspector.generateButton);
        EXPECT_EQ (generated, std::make_tuple (std::string ("walking bass, please"), std::string (row.taskText), row.passedFormat));
    }
    EXPECT_EQ (counter["onGenerate"], (int) std::size (rows));
    // The total equals the number of rows, so changing the boxes or the prompt has triggered no
    // other callback.
    EXPECT_EQ (counter.total(), (int) std::size (rows));
}

TEST_F (InspectorFixture, PagesSwitchAndKeepTheirContent)
{
    auto document = documentFor (ensembleScore (1));
    document->caretPart = 3;
    inspector.setDocument (document.get());
    // Kept to compare with the label after the round trip through the other page and a null
    // document.
    const auto caret = inspector.caretLabel.getText();
    EXPECT_EQ (caret, "Caret: Part 4  Staff 1  Bar 1  @0/1");

    click (inspector.assistantHeaderButton);
    inspector.setStatusText ("Key: C major (conf 0.91)\n");
    EXPECT_EQ (inspector.statusEditor.getText(), "Key: C major (conf 0.91)\n");
    // Taking the document away resets the labels, which is why it is set again before the first
    // page is checked.
    inspector.setDocument (nullptr);
    EXPECT_TRUE (inspector.showAssistant) << "the page choice survives document changes";
    inspector.setDocument (document.get());

    click (inspector.inspectorHeaderButton);
    EXPECT_FALSE (inspector.showAssistant);
    for (auto* c : inspectorPage())
        EXPECT_TRUE (c->isVisible());
    for (auto* c : assistantPage())
        EXPECT_FALSE (c->isVisible());
    // Built anew from the document, whose caret has not moved, so the text must come out the same.
    EXPECT_EQ (inspector.caretLabel.getText(), caret);
    EXPECT_EQ (inspector.titleLabel.getText(), "Panel Test");
    EXPECT_EQ (counter.total(), 0);
}

TEST_F (InspectorFixture, TheStatusTextWrapsItsLines)
{
    click (inspector.assistantHeaderButton);
    inspector.setStatusText ("one line");
    // Measured and not assumed, so the test does not depend on the height of the font.
    const auto oneLine = inspector.statusEditor.getTextHeight();
    inspector.setStatusText (juce::String::repeatedString ("voice crossing ", 20));
    // Twenty repeats of 15 characters make 300, far too many for one line of an editor 225 pixels
    // wide. Without wrapping the height would stay that of a single line.
    EXPECT_GE (inspector.statusEditor.getTextHeight(), 3 * oneLine);
    // Wrapping affects the display alone; no line breaks may get into the text.
    EXPECT_EQ (inspector.statusEditor.getText(), juce::String::repeatedString ("voice crossing ", 20));
}

// Builds its own panel, because the fixture would set the callbacks that have to be empty here.
TEST (InspectorCallbacks, EveryControlIsSafeWithNoCallbackSet)
{
    InspectorPanel inspector;
    inspector.setSize (245, 600);
    auto document = documentFor (vl::testing::manyPartScore (64));
    // The last of the 64 parts, counted from 0, which the label shows as 64.
    document->caretPart = 63;
    enter (*document);
    inspector.setDocument (document.get());
    EXPECT_EQ (inspector.caretLabel.getText(), "Caret: Part 64  Staff 1  Bar 1  @1/4");
    EXPECT_EQ (inspector.selectionLabel.getText(), "Selected (1): Chord @0/1");
    inspector.setProposalPending (true);
    // Delete comes last because the transpositions need the selected chord. Up and down cancel
    // out, as do the two octaves, so the pitch stays well within the MIDI range.
    for (auto* b : { &inspector.transposeUpButton, &inspector.transposeDownButton, &inspector.transposeOctaveUpButton,
                     &inspector.transposeOctaveDownButton, &inspector.generateButton, &inspector.acceptButton,
                     &inspector.rejectButton, &inspector.analyzeButton, &inspector.deleteButton })
        click (*b);
    EXPECT_TRUE (document->selection.empty());
    // One entered note, four transpositions and one deletion; the assistant's buttons add no undo
    // step.
    EXPECT_EQ (document->commands.undoDepth(), 6u);
}
