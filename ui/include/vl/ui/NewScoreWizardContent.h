#pragma once
// The form of the modal "New Score Wizard" dialog: title, composer, ensemble template, time and
// key signature and measure count, handed to its owner as one NewScoreSpec.

#include "vl/core/NewScoreSpec.h"
#include "vl/ui/ActionGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vl::ui
{

class NewScoreWizardContent : public juce::Component
{
public:
    using CreateCallback = std::function<void (const NewScoreSpec&)>;

    explicit NewScoreWizardContent (CreateCallback onCreate);

    /** The spec the form holds now. */
    NewScoreSpec currentSpec() const;

    void paint (juce::Graphics&) override;
    void resized() override;

    CreateCallback onCreate;
    juce::Label titleLabel;
    juce::TextEditor titleEditor;
    juce::Label composerLabel;
    juce::TextEditor composerEditor;
    juce::Label ensembleLabel;
    juce::ComboBox ensembleBox;
    juce::Label timeLabel;
    juce::ComboBox timeBox;
    juce::Label keyLabel;
    juce::ComboBox keyBox;
    juce::Label measuresLabel;
    juce::Slider measuresSlider;
    juce::TextButton createButton { "Create Score" };
    juce::TextButton cancelButton { "Cancel" };

    /** Where a failure of the create callback is reported (a warning box when unset). */
    MessageSink messageSink;

private:
    void createScore();
    void endDialog (int result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewScoreWizardContent)
};

} // namespace vl::ui
