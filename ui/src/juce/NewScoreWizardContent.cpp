/*
 * Shows the form for a new score and hands the chosen settings to its owner. The constructor fills
 * the controls and ends with a fixed size, which lays them out. Pressing Create reads the controls
 * into one NewScoreSpec and passes it to the onCreate callback. The surrounding dialog then closes
 * with result 1, or stays open if the callback failed. Cancel closes it with 0 and calls nothing.
 */
#include "vl/ui/NewScoreWizardContent.h"

namespace vl::ui
{

namespace
{

const juce::Colour wizardBackground (28, 33, 43);

// Ids start at 1 because a juce::ComboBox reserves id 0 for "nothing selected". The first text
// becomes the preselected default, without a change notification.
void addItems (juce::ComboBox& box, std::initializer_list<const char*> texts)
{
    int id = 1;
    for (const auto* text : texts)
        box.addItem (text, id++);
    box.setSelectedId (1, juce::dontSendNotification);
}

} // namespace

NewScoreWizardContent::NewScoreWizardContent (CreateCallback createCallback)
    : onCreate (std::move (createCallback))
{
    titleLabel.setText ("Title:", juce::dontSendNotification);
    titleEditor.setText ("New Composition", false);
    composerLabel.setText ("Composer:", juce::dontSendNotification);
    composerEditor.setText ("Composer", false);
    // Escape must reach the dialog, which closes on it, even while an editor has the focus.
    titleEditor.setEscapeAndReturnKeysConsumed (false);
    composerEditor.setEscapeAndReturnKeysConsumed (false);

    ensembleLabel.setText ("Ensemble:", juce::dontSendNotification);
    // The order is part of the data: currentSpec() stores the selected id minus 1, so "String
    // Quartet" (id 2) becomes ensemble 1. Reordering or inserting entries changes the value that
    // reaches the owner.
    addItems (ensembleBox,
              { "Solo Piano (Grand Staff)", "String Quartet", "Lead Sheet", "Woodwind Trio", "Chamber Orchestra" });
    timeLabel.setText ("Time Sig:", juce::dontSendNotification);
    // The ids given by this order are matched by number in currentSpec(), as are those of the key
    // box below; change the list and its switch together.
    addItems (timeBox, { "4/4", "3/4", "6/8" });
    keyLabel.setText ("Key Sig:", juce::dontSendNotification);
    addItems (keyBox, { "C Major (0)", "G Major (+1#)", "D Major (+2#)", "F Major (-1b)" });

    measuresLabel.setText ("Measures:", juce::dontSendNotification);
    measuresSlider.setRange (1.0, 64.0, 1.0);
    measuresSlider.setValue (8.0, juce::dontSendNotification);
    measuresSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    measuresSlider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 44, 22);

    createButton.onClick = [this] { createScore(); };
    cancelButton.onClick = [this] { endDialog (0); };

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &titleEditor, &composerLabel,
                                                                 &composerEditor, &ensembleLabel, &ensembleBox,
                                                                 &timeLabel, &timeBox, &keyLabel, &keyBox,
                                                                 &measuresLabel, &measuresSlider, &createButton,
                                                                 &cancelButton })
        addAndMakeVisible (child);

    // setSize() calls resized() at once, so it comes after the children are set up. The height of
    // 290 holds the two 16-pixel margins, six rows of 28 + 8, a gap of 6 and the 30-pixel buttons,
    // 284 in total.
    setSize (440, 290);
}

NewScoreSpec NewScoreWizardContent::currentSpec() const
{
    NewScoreSpec spec;
    spec.title = titleEditor.getText().toStdString();
    spec.composer = composerEditor.getText().toStdString();
    spec.ensemble = static_cast<std::uint8_t> (ensembleBox.getSelectedId() - 1);

    switch (timeBox.getSelectedId())
    {
        case 2: spec.timeSignature = { 3, 4 }; break;
        case 3: spec.timeSignature = { 6, 8 }; break;
        // Covers id 1 and also id 0, so a box without a selection still yields a valid time
        // signature.
        default: spec.timeSignature = { 4, 4 }; break;
    }

    switch (keyBox.getSelectedId())
    {
        // The count is signed: sharps are positive and flats negative, so F major with its one
        // flat is -1.
        case 2: spec.keySignature.fifths = 1; break;
        case 3: spec.keySignature.fifths = 2; break;
        case 4: spec.keySignature.fifths = -1; break;
        default: spec.keySignature.fifths = 0; break;
    }
    spec.keySignature.mode = "major";
    // The slider moves in steps of 1 from 1 to 64, so the cast drops no fraction and the count is
    // at least 1.
    spec.measureCount = static_cast<std::int32_t> (measuresSlider.getValue());
    // The form has no tempo control; every score made here starts at 120.
    spec.tempoBpm = 120.0;
    return spec;
}

void NewScoreWizardContent::createScore()
{
    const auto spec = currentSpec();
    // The owner opens the new score here; when that fails the wizard stays open with its settings.
    const bool created = runGuarded (messageSink, "New Score Failed", [&] {
        // Without a callback the guarded action still succeeds, so the dialog closes with 1.
        if (onCreate)
            onCreate (spec);
    });
    if (created)
        endDialog (1);
}

void NewScoreWizardContent::endDialog (int result)
{
    // The content doesn't own its window; it looks the dialog up at the time of the call and does
    // nothing when it isn't inside one.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState (result);
}

void NewScoreWizardContent::paint (juce::Graphics& g)
{
    g.fillAll (wizardBackground);
}

void NewScoreWizardContent::resized()
{
    auto area = getLocalBounds().reduced (16);
    const std::pair<juce::Label*, juce::Component*> rows[] = {
        { &titleLabel, &titleEditor }, { &composerLabel, &composerEditor }, { &ensembleLabel, &ensembleBox },
        { &timeLabel, &timeBox },      { &keyLabel, &keyBox },              { &measuresLabel, &measuresSlider },
    };
    for (const auto& [label, control] : rows)
    {
        auto row = area.removeFromTop (28);
        label->setBounds (row.removeFromLeft (95));
        control->setBounds (row);
        area.removeFromTop (8);
    }
    area.removeFromTop (6);
    auto buttons = area.removeFromTop (30);
    // Buttons are cut from the right edge inwards, so Create sits outermost, with Cancel 8 pixels
    // to its left.
    createButton.setBounds (buttons.removeFromRight (115));
    buttons.removeFromRight (8);
    cancelButton.setBounds (buttons.removeFromRight (85));
}

} // namespace vl::ui
