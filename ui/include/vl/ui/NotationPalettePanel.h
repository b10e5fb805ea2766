#pragma once
// The dock on the left of the main window: a title and fourteen buttons that insert a dynamic at
// the caret, set the time signature, key or barline of the caret measure, or append a measure.
// Each button runs one document operation (one undo step) and then reports it through onChanged.
// Message thread only.

#include "vl/ui/ActionGuard.h"
#include "vl/ui/ScoreDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace vl::ui
{

class NotationPalettePanel : public juce::Component
{
public:
    NotationPalettePanel();

    /** Called after a button changed the document. */
    std::function<void()> onChanged;

    /** Where a failed edit is reported; an empty sink shows a warning box. */
    MessageSink messageSink;

    /** Adds a button whose click runs the action on the document (nothing without one), then onChanged. */
    void addButton (const juce::String& text, std::function<void()> action);

    /** Stores the document (null for none); the buttons never change with it. */
    void setDocument (ScoreDocument* newDocument);

    void paint (juce::Graphics&) override;
    void resized() override;

    ScoreDocument* document = nullptr;
    juce::Label titleLabel;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotationPalettePanel)
};

} // namespace vl::ui
