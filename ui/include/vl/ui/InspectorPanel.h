#pragma once
// The dock on the right of the main window, with two pages chosen by its header buttons. The
// inspector page shows the score title, the caret and the selection and transposes or deletes
// the selection; the assistant page takes a prompt, a task and a score text form, asks for a
// proposal, accepts or rejects it, runs the analysis and shows a status text that its owner
// writes. Only transposition and deletion edit the document; everything else goes out through
// the callbacks. Message thread only.

#include "vl/ui/ActionGuard.h"
#include "vl/ui/ScoreDocument.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace vl::ui
{

class InspectorPanel : public juce::Component
{
public:
    InspectorPanel();

    std::function<void()> onChanged;
    /** Prompt, task name as shown ("Harmonize" ... "GenerateMelody"), text form 0 JSON, 1 ABC, 2 MusicXML. */
    std::function<void (std::string, std::string, int)> onGenerate;
    std::function<void()> onAccept;
    std::function<void()> onReject;
    std::function<void()> onAnalyze;

    /** Where a failed edit is reported; an empty sink shows a warning box. */
    MessageSink messageSink;

    /** Stores the document (null for none) and rewrites the inspector labels. */
    void setDocument (ScoreDocument* newDocument);

    /** Rewrites the title, caret and selection labels without firing any callback. */
    void refresh();

    void setStatusText (const juce::String& text);

    /** Enables or disables Accept and Reject together. */
    void setProposalPending (bool pending);

    void paint (juce::Graphics&) override;
    void resized() override;

    ScoreDocument* document = nullptr;
    juce::TextButton inspectorHeaderButton { "Inspector" };
    juce::TextButton assistantHeaderButton { "AI Assistant" };
    bool showAssistant = false;
    juce::Label titleLabel;
    juce::Label caretLabel;
    juce::Label selectionLabel;
    juce::TextButton transposeOctaveDownButton { "-12" };
    juce::TextButton transposeDownButton { "-1" };
    juce::TextButton transposeUpButton { "+1" };
    juce::TextButton transposeOctaveUpButton { "+12" };
    juce::TextButton deleteButton { "Delete" };
    juce::Label promptLabel;
    juce::TextEditor promptEditor;
    juce::ComboBox taskBox;
    juce::ComboBox formatBox;
    juce::TextButton generateButton { "Generate Preview" };
    juce::TextButton acceptButton { "Accept" };
    juce::TextButton rejectButton { "Reject" };
    juce::TextButton analyzeButton { "Analyze Score" };
    juce::TextEditor statusEditor;

private:
    template <typename Edit>
    void editDocument (Edit&& edit);
    void showPage (bool assistant);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InspectorPanel)
};

} // namespace vl::ui
