#pragma once
// The non-modal "Velmora Cloud Score Sync" window: pushes the document it was opened with as a
// new revision (with a commit note and an analysis snapshot) and pulls the latest revision of a
// stored score. Every outcome is written to a read-only log. Message thread only; pushes and
// pulls block it.

#include "vl/core/Score.h"
#include "vl/store/ScoreStoreClient.h"
#include "vl/ui/ActionGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vl::ui
{

struct ScoreDocument;

class CloudSyncContent : public juce::Component
{
public:
    using PulledCallback = std::function<void (vl::core::Score)>;

    /** document may be null; it is not owned (see forgetDocument). */
    CloudSyncContent (vl::ai::CloudScoreSyncClient& client, ScoreDocument* document, PulledCallback onScorePulled);

    void refreshScores();
    void pushCurrent();
    void pullSelected();
    /** Drops the document (its owner is about to destroy it) and disables "Push Current". */
    void forgetDocument();

    void paint (juce::Graphics&) override;
    void resized() override;

    vl::ai::CloudScoreSyncClient& client;
    ScoreDocument* document = nullptr;
    PulledCallback onScorePulled;
    std::vector<vl::ai::CloudScoreRecord> scores;
    juce::Label commitLabel;
    juce::TextEditor noteEditor;
    juce::TextButton pushButton { "Push Current" };
    juce::ComboBox scoreBox;
    juce::TextButton pullButton { "Pull Selected" };
    juce::TextEditor logEditor;

    /** Where an exception thrown by a push or pull is reported (a warning box when unset). */
    MessageSink messageSink;

private:
    void setLog (const std::string& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloudSyncContent)
};

class CloudSyncDialog : public juce::DialogWindow
{
public:
    CloudSyncDialog (vl::ai::CloudScoreSyncClient& client, ScoreDocument* document,
                     CloudSyncContent::PulledCallback onScorePulled, std::function<void()> onClose);

    /** Passed on to the content: call before destroying the document the dialog was opened with. */
    void forgetDocument();

    /** Hides the window, then calls onClose; the owner deletes the window there. */
    void closeButtonPressed() override;
    /** With a native title bar JUCE would only hide the window: Escape closes it like the close box. */
    bool escapeKeyPressed() override;

    std::function<void()> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloudSyncDialog)
};

} // namespace vl::ui
