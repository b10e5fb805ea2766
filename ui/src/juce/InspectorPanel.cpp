/*
 * Runs a side dock with two pages: one shows the caret and selection and has buttons that edit the
 * document, the other collects a prompt, task and format for callbacks the owner sets. The page
 * flag is turned into visible controls in resized, so switching pages is a new layout. Edits go
 * through editDocument, which guards them and then reports through onChanged. The labels are not
 * updated by that path itself but by refresh, which setDocument also calls.
 */
#include "vl/ui/InspectorPanel.h"

#include "vl/ui/UiFonts.h"

#include <initializer_list>

namespace vl::ui
{

namespace
{
const juce::Colour backgroundColour { 26, 30, 39 };
const juce::Colour dividerColour { 48, 56, 72 };

// Titles may hold any Unicode text, so the bytes are decoded explicitly as UTF-8.
juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str(), (int) text.size());
}

// A string_view need not end in a null character, so the length has to be passed along.
juce::String fromUtf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String decimal (std::size_t value)
{
    return juce::String (std::to_string (value));
}
} // namespace

//==============================================================================
InspectorPanel::InspectorPanel()
{
    titleLabel.setFont (uiFont (14.0f, juce::Font::bold));

    promptLabel.setText ("AI Prompt:", juce::dontSendNotification);
    promptEditor.setMultiLine (false);
    promptEditor.setText ("Harmonize melody softly", juce::dontSendNotification);

    // JUCE keeps item id 0 for "nothing selected", so ids start at 1. The item text itself is
    // handed to onGenerate, so rewording an item changes what the callback receives.
    taskBox.addItem ("Harmonize", 1);
    taskBox.addItem ("Bassline", 2);
    taskBox.addItem ("CounterMelody", 3);
    taskBox.addItem ("Arpeggio", 4);
    taskBox.addItem ("GenerateMelody", 5);
    taskBox.setSelectedId (1, juce::dontSendNotification);

    // The callback receives the id minus one, so 1, 2, 3 arrive as 0, 1, 2. Reordering these ids
    // changes the meaning of that number for the receiver.
    formatBox.addItem ("CSR: Compact JSON", 1);
    formatBox.addItem ("CSR: ABC Notation", 2);
    formatBox.addItem ("CSR: MusicXML", 3);
    formatBox.setSelectedId (1, juce::dontSendNotification);

    // Off until setProposalPending reports that there is something to accept or reject.
    acceptButton.setEnabled (false);
    rejectButton.setEnabled (false);

    statusEditor.setMultiLine (true, true);
    statusEditor.setReadOnly (true);
    statusEditor.setText ("Rule-Based Music Analytics v1 & LocalRuleBasedAIProvider ready.\n"
                          "Click 'Analyze Score' or 'Generate Preview'.",
                          juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*> { &inspectorHeaderButton, &assistantHeaderButton,
                                                                  &titleLabel, &caretLabel, &selectionLabel,
                                                                  &transposeOctaveDownButton, &transposeDownButton,
                                                                  &transposeUpButton, &transposeOctaveUpButton,
                                                                  &deleteButton })
        addAndMakeVisible (*control);
    // Added hidden, unlike the group above. A new control must also join the matching list in
    // resized, or it will not follow the page switch.
    for (auto* control : std::initializer_list<juce::Component*> { &promptLabel, &promptEditor, &taskBox, &formatBox,
                                                                  &generateButton, &acceptButton, &rejectButton,
                                                                  &analyzeButton, &statusEditor })
        addChildComponent (*control);

    // A click on a button must leave the keyboard with the canvas.
    for (auto* button : std::initializer_list<juce::Button*> { &inspectorHeaderButton, &assistantHeaderButton,
                                                              &transposeOctaveDownButton, &transposeDownButton,
                                                              &transposeUpButton, &transposeOctaveUpButton,
                                                              &deleteButton, &generateButton, &acceptButton,
                                                              &rejectButton, &analyzeButton })
        button->setMouseClickGrabsKeyboardFocus (false);
    // So must one on the dock itself or a label, which JUCE would pass on to the first button.
    for (auto* surface : std::initializer_list<juce::Component*> { this, &titleLabel, &caretLabel, &selectionLabel,
                                                                  &promptLabel })
        surface->setMouseClickGrabsKeyboardFocus (false);

    inspectorHeaderButton.onClick = [this] { showPage (false); };
    assistantHeaderButton.onClick = [this] { showPage (true); };

    // Returns a click handler that holds its own copy of semitones, since it runs long after this
    // constructor has ended. The document is looked up at the click, so the buttons follow
    // whatever setDocument last set.
    const auto transposeBy = [this] (int semitones)
    { return [this, semitones] { editDocument ([this, semitones] { document->transposeSelection (semitones); }); }; };
    transposeOctaveDownButton.onClick = transposeBy (-12);
    transposeDownButton.onClick = transposeBy (-1);
    transposeUpButton.onClick = transposeBy (1);
    transposeOctaveUpButton.onClick = transposeBy (12);
    deleteButton.onClick = [this] { editDocument ([this] { document->deleteSelection(); }); };

    generateButton.onClick = [this]
    {
        // Calling an empty std::function throws, so each callback is tested first; a button
        // without one does nothing. The format goes out counted from zero.
        if (onGenerate)
            onGenerate (promptEditor.getText().toStdString(), taskBox.getText().toStdString(),
                        formatBox.getSelectedId() - 1);
    };
    acceptButton.onClick = [this]
    {
        if (onAccept)
            onAccept();
    };
    rejectButton.onClick = [this]
    {
        if (onReject)
            onReject();
    };
    analyzeButton.onClick = [this]
    {
        if (onAnalyze)
            onAnalyze();
    };
}

//==============================================================================
template <typename Edit>
void InspectorPanel::editDocument (Edit&& edit)
{
    // The buttons stay enabled without a document, so a click can arrive here with nothing to
    // edit.
    if (document == nullptr)
        return;
    // The document's operations change all or nothing: a failure leaves nothing for the owner.
    runGuarded (messageSink, editFailedTitle,
                [this, &edit]
                {
                    // onChanged comes after the edit, so it sees the finished change and is
                    // skipped if the edit throws. Being inside the guarded call, it is covered as
                    // well. The edit is captured by reference, which holds only while editDocument
                    // is running.
                    edit();
                    if (onChanged)
                        onChanged();
                });
}

void InspectorPanel::showPage (bool assistant)
{
    showAssistant = assistant;
    // Called directly because the size has not changed, and JUCE would not call it for a new flag
    // alone.
    resized();
}

//==============================================================================
void InspectorPanel::setDocument (ScoreDocument* newDocument)
{
    // Held as a plain pointer, so the owner must set another document or null before destroying
    // this one. Null is allowed and shows "No Document".
    document = newDocument;
    refresh();
}

// Copies the document's state into the labels. Nothing here listens to the document, so this has
// to be called after every change that should show.
void InspectorPanel::refresh()
{
    if (document == nullptr)
    {
        titleLabel.setText ("No Document", juce::dontSendNotification);
        caretLabel.setText ({}, juce::dontSendNotification);
        selectionLabel.setText ({}, juce::dontSendNotification);
        return;
    }

    const auto& doc = *document;
    titleLabel.setText (fromUtf8 (doc.score.metadata.title), juce::dontSendNotification);
    // Indices count from zero inside and from one on screen: part 0, staff 0, measure 0 reads as
    // Part 1, Staff 1, Bar 1. The onset is the position within that bar.
    caretLabel.setText ("Caret: Part " + decimal (doc.caretPart + 1) + "  Staff " + decimal (doc.caretStaff + 1)
                            + "  Bar " + decimal (doc.caretMeasure + 1) + "  @" + fromUtf8 (doc.caretOnset.toString()),
                        juce::dontSendNotification);

    // The count covers the whole selection, while the type and onset describe its first element
    // only.
    if (doc.selection.empty())
        selectionLabel.setText ("Selection: None", juce::dontSendNotification);
    else if (const auto* element = doc.score.findElement (doc.selection.front()))
        selectionLabel.setText ("Selected (" + decimal (doc.selection.size()) + "): " + fromUtf8 (element->typeName())
                                    + " @" + fromUtf8 (element->onset.toString()),
                                juce::dontSendNotification);
}

void InspectorPanel::setStatusText (const juce::String& text)
{
    statusEditor.setText (text, juce::dontSendNotification);
}

// Switches both buttons together, as a pending proposal can be either accepted or rejected.
void InspectorPanel::setProposalPending (bool pending)
{
    acceptButton.setEnabled (pending);
    rejectButton.setEnabled (pending);
}

//==============================================================================
void InspectorPanel::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (dividerColour);
    // A line one pixel wide along the left edge sets the dock off from what lies beside it.
    g.fillRect (0, 0, 1, getHeight());
}

void InspectorPanel::resized()
{
    auto area = getLocalBounds().reduced (10);

    auto header = area.removeFromTop (28);
    // Two columns with a gap of 4: a dock 300 wide leaves 280 inside the margin, split into 138, 4
    // and 138.
    const auto leftColumn = header.removeFromLeft (area.getWidth() / 2 - 2);
    header.removeFromLeft (4);
    const auto rightColumn = header;
    inspectorHeaderButton.setBounds (leftColumn);
    assistantHeaderButton.setBounds (rightColumn);
    area.removeFromTop (10);

    // Visibility is set here and not in showPage, so the flag and the controls shown agree after
    // every layout.
    for (auto* control : std::initializer_list<juce::Component*> { &titleLabel, &caretLabel, &selectionLabel,
                                                                  &transposeOctaveDownButton, &transposeDownButton,
                                                                  &transposeUpButton, &transposeOctaveUpButton,
                                                                  &deleteButton })
        control->setVisible (! showAssistant);
    for (auto* control : std::initializer_list<juce::Component*> { &promptLabel, &promptEditor, &taskBox, &formatBox,
                                                                  &generateButton, &acceptButton, &rejectButton,
                                                                  &analyzeButton, &statusEditor })
        control->setVisible (showAssistant);

    // Only the shown page is placed. The other keeps its old bounds until showPage runs this
    // again.
    if (! showAssistant)
    {
        titleLabel.setBounds (area.removeFromTop (24));
        caretLabel.setBounds (area.removeFromTop (24));
        selectionLabel.setBounds (area.removeFromTop (24));
        area.removeFromTop (8);

        auto row = area.removeFromTop (28);
        // Three gaps of 4 come off before dividing: 280 leaves 268, so 67 for each button.
        const auto buttonWidth = (row.getWidth() - 12) / 4;
        transposeOctaveDownButton.setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (4);
        transposeDownButton.setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (4);
        transposeUpButton.setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (4);
        // The last button takes what is left, so the pixels lost in the division do not leave a
        // ragged edge. At a width of 281 it gets 68 and the others 67.
        transposeOctaveUpButton.setBounds (row);
        area.removeFromTop (8);
        deleteButton.setBounds (area.removeFromTop (28));
        return;
    }

    promptLabel.setBounds (area.removeFromTop (20));
    promptEditor.setBounds (area.removeFromTop (26));
    area.removeFromTop (6);
    taskBox.setBounds (area.removeFromTop (26));
    area.removeFromTop (6);
    formatBox.setBounds (area.removeFromTop (26));
    area.removeFromTop (8);
    generateButton.setBounds (area.removeFromTop (28));
    area.removeFromTop (6);
    const auto row = area.removeFromTop (28);
    // The header columns are reused across, with only the height taken from this row, so these two
    // buttons line up with the page buttons above.
    acceptButton.setBounds (leftColumn.getX(), row.getY(), leftColumn.getWidth(), row.getHeight());
    rejectButton.setBounds (rightColumn.getX(), row.getY(), rightColumn.getWidth(), row.getHeight());
    area.removeFromTop (6);
    analyzeButton.setBounds (area.removeFromTop (28));
    area.removeFromTop (8);
    // Takes all the remaining height, so it has to come last. In a low dock this is the first
    // control to shrink.
    statusEditor.setBounds (area);
}

} // namespace vl::ui
