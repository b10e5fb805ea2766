/*
 * Pushes the open score to a cloud store as a new revision and pulls stored scores back, logging
 * each outcome as text. The list fetched from the store is kept next to the combo box, and item
 * ids are list positions plus one, so both must be refilled together. Push reads the document
 * through a raw pointer that the owner can clear; pull needs no document and hands the score to a
 * callback. The window around this content hides itself on closing and then tells its owner.
 */
#include "vl/ui/CloudSyncDialog.h"

#include "vl/ai/MusicAnalytics.h"
#include "vl/ui/ScoreDocument.h"

#include <string>

namespace vl::ui
{

namespace
{

const juce::Colour dialogBackground (28, 33, 43);

juce::String fromUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

} // namespace

// The document may be null: the window can then still pull, but not push.
CloudSyncContent::CloudSyncContent (vl::ai::CloudScoreSyncClient& storeClient, ScoreDocument* openDocument,
                                    PulledCallback pulledCallback)
    : client (storeClient), document (openDocument), onScorePulled (std::move (pulledCallback))
{
    commitLabel.setText ("Commit Note:", juce::dontSendNotification);
    noteEditor.setText ("Studio revision snapshot", false);
    // Escape must reach the dialog, which closes on it, even while the note has the focus.
    noteEditor.setEscapeAndReturnKeysConsumed (false);
    pushButton.setEnabled (document != nullptr);
    logEditor.setMultiLine (true, true);
    logEditor.setReadOnly (true);
    logEditor.setEscapeAndReturnKeysConsumed (false);

    addAndMakeVisible (commitLabel);
    addAndMakeVisible (noteEditor);
    addAndMakeVisible (pushButton);
    addAndMakeVisible (scoreBox);
    addAndMakeVisible (pullButton);
    addAndMakeVisible (logEditor);

    pushButton.onClick = [this] { pushCurrent(); };
    pullButton.onClick = [this] { pullSelected(); };
    // Queries the store during construction, so the list and the pull button's state are ready
    // before the window is shown.
    refreshScores();

    setSize (520, 340);
}

// Reloads the list and rebuilds the combo box from it. The first entry becomes the selection, so
// an earlier choice is not kept.
void CloudSyncContent::refreshScores()
{
    scores = client.listScores ({});
    scoreBox.clear (juce::dontSendNotification);
    for (std::size_t i = 0; i < scores.size(); ++i)
    {
        const auto& record = scores[i];
        // Ids start at 1 because JUCE reserves 0 for no selection: scores[0] gets id 1 and
        // scores[2] gets id 3.
        scoreBox.addItem (fromUtf8 (record.title + " (rev " + std::to_string (record.currentRevisionNumber) + ")"),
                          static_cast<int> (i) + 1);
    }
    if (! scores.empty())
        scoreBox.setSelectedId (1, juce::dontSendNotification);
    pullButton.setEnabled (! scores.empty());
}

void CloudSyncContent::pushCurrent()
{
    if (document == nullptr)
        return;

    runGuarded (messageSink, "Push Failed", [this] {
        const auto& score = document->score;
        // The report is a local that is passed by address below, so it is valid only until this
        // lambda returns.
        const auto report = vl::ai::analyzeScore (score);
        const auto result = client.pushRevision ("local-user", score.metadata.title, score,
                                                 noteEditor.getText().toStdString(), &report);
        if (! result.ok)
        {
            setLog ("Push failed: " + result.error);
            return;
        }
        // Refreshed after a successful upload so that the list is fetched again with the new
        // revision in the store.
        refreshScores();
        setLog ("Uploaded rev #" + std::to_string (result.revision.revisionNumber) + "\nKey: "
                + result.revision.objectKey + "\nSHA-256: " + result.revision.sha256Hash);
    });
}

void CloudSyncContent::pullSelected()
{
    const auto id = scoreBox.getSelectedId();
    // Rejects the empty selection (0) and ids past the list. With three scores, ids 1 to 3 pass
    // and become indices 0 to 2.
    if (id <= 0 || static_cast<std::size_t> (id) > scores.size())
        return;

    runGuarded (messageSink, "Pull Failed", [this, id] {
        // A copy: the record stays valid whatever the callback does to this content.
        const auto record = scores[static_cast<std::size_t> (id - 1)];
        auto result = client.pullRevision (record.scoreId, 0);
        if (! result.ok)
        {
            setLog ("Pull failed: " + result.error);
            return;
        }
        setLog ("Pulled " + record.title + " rev #" + std::to_string (result.revision.revisionNumber)
                + "\nVerified SHA-256: " + result.revision.sha256Hash);
        // Comes last, after the log has used the result: the score is moved out here, and the
        // lambda touches no member once the callback has run.
        if (onScorePulled)
            onScorePulled (std::move (result.score));
    });
}

// Must be called before the document goes away, since the pointer here is not owning. Pulling
// stays possible.
void CloudSyncContent::forgetDocument()
{
    document = nullptr;
    pushButton.setEnabled (false);
}

void CloudSyncContent::setLog (const std::string& text)
{
    logEditor.setText (fromUtf8 (text), false);
}

void CloudSyncContent::paint (juce::Graphics& g)
{
    g.fillAll (dialogBackground);
}

void CloudSyncContent::resized()
{
    // At the initial 520 by 340 the margins leave 492 by 312. The first row gives the note 492 -
    // 110 - 140 - 6 = 236 pixels, and the log gets the 236 pixels of height left below both rows.
    auto area = getLocalBounds().reduced (14);

    auto first = area.removeFromTop (28);
    commitLabel.setBounds (first.removeFromLeft (110));
    pushButton.setBounds (first.removeFromRight (140));
    first.removeFromRight (6);
    noteEditor.setBounds (first);
    area.removeFromTop (10);

    auto second = area.removeFromTop (28);
    pullButton.setBounds (second.removeFromRight (140));
    second.removeFromRight (6);
    scoreBox.setBounds (second);
    area.removeFromTop (10);

    logEditor.setBounds (area);
}

CloudSyncDialog::CloudSyncDialog (vl::ai::CloudScoreSyncClient& client, ScoreDocument* document,
                                  CloudSyncContent::PulledCallback onScorePulled, std::function<void()> closeCallback)
    : juce::DialogWindow ("Velmora Cloud Score Sync", dialogBackground, true, true, 1.0f),
      onClose (std::move (closeCallback))
{
    setUsingNativeTitleBar (true);
    // The window owns the content and, through the true flag, resizes to fit it, so the centring
    // below sees the final size.
    setContentOwned (new CloudSyncContent (client, document, std::move (onScorePulled)), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void CloudSyncDialog::forgetDocument()
{
    // The window stores its content as a plain component, so the concrete type is recovered by a
    // cast; without such content the call does nothing.
    if (auto* content = dynamic_cast<CloudSyncContent*> (getContentComponent()))
        content->forgetDocument();
}

void CloudSyncDialog::closeButtonPressed()
{
    setVisible (false);
    // The owner may delete this window in the callback: nothing of it is touched afterwards.
    if (onClose)
        onClose();
}

bool CloudSyncDialog::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

} // namespace vl::ui
