/*
 * Builds the score editor's main panel, lays out its docks and keeps a row of tabs, each an open
 * document with a serial number that stays with it while tab indices shift. Edits in the canvas,
 * palette or inspector come back through callbacks that push the active score to the audio engine
 * and refresh the panels. Opening and switching tabs lead to selectTab, as does closing one while
 * others remain; it stops playback, points the panels at the document, pushes its score and
 * restores plugin states. The vectors documents and documentSerials run in parallel and must grow
 * and shrink together.
 */
#include "vl/app/MainContentComponent.h"

#include "vl/ui/DefaultDocument.h"
#include "vl/ui/NewScoreWizardContent.h"
#include "vl/ui/StartupResources.h"

#include "vl/core/ScoreFactories.h"

#include <algorithm>
#include <utility>

namespace vl::ui
{

namespace
{
const juce::Colour mainBackground (20, 24, 32);
const juce::Colour activeTabColour (54, 92, 148);

// Marks the history clean after the score is in place, so closing the tab before an edit asks
// nothing: requestCloseTab goes by commands.isDirty().
std::unique_ptr<ScoreDocument> cleanDocumentFor (vl::core::Score score)
{
    auto doc = std::make_unique<ScoreDocument>();
    doc->score = std::move (score);
    doc->commands.markClean();
    return doc;
}
} // namespace

MainContentComponent::EngravingFont MainContentComponent::loadFont()
{
    EngravingFont loaded;
    loaded.metadata = loadEngravingFont (loaded.typeface);
    return loaded;
}

MainContentComponent::MainContentComponent (vl::audio::AudioEngine& e)
    : MainContentComponent (e, loadFont())
{
}

// The font is loaded before any member is built, so the canvas gets the typeface it will draw with.
MainContentComponent::MainContentComponent (vl::audio::AudioEngine& e, EngravingFont loaded)
    : engine (e),
      font (std::move (loaded.metadata)),
      typeface (std::move (loaded.typeface)),
      canvas (font, typeface)
{
    // A click on these leaves the keyboard focus where it was, so typing goes on in the panel that
    // had it.
    for (auto* button : { &newTabButton, &closeTabButton })
        button->setMouseClickGrabsKeyboardFocus (false);

    // Must come before refreshPluginList below, which copies the host's known plugins into the
    // mixer.
    engine.getPluginHost().loadPluginList (appDataDirectory() / "vst3_plugins.xml");

    // Created before the list below takes its raw pointer, and before setSize, which makes JUCE
    // call resized() and so uses the bar.
    menuBar = std::make_unique<juce::MenuBarComponent> (this);

    for (auto* child : std::initializer_list<juce::Component*> { menuBar.get(), &transport, &newTabButton,
                                                                 &closeTabButton, &palette, &canvas, &inspector,
                                                                 &mixerPanel })
        addAndMakeVisible (child);

    // Callbacks and sinks are in place before the first document is added, so a message from a
    // panel during that step has somewhere to go.
    connectCallbacks();
    connectLiveCallbacks();
    createStoreClients();
    connectAssistantCallbacks();

    refreshPluginList();
    guarded ("Open Failed", [this] { addDocument (createDefaultDocument()); });

    setSize (1360, 880);
}

MainContentComponent::~MainContentComponent()
{
    abandonPendingJob(); // a running job may stop early; its future still waits for it below
    // Dialogs, plugin editors and the chooser go first, while the members they may refer to are
    // still alive.
    cloudSyncDialog.reset();
    pluginStoreDialog.reset();
    editorWindows.clear();
    audioSettingsDialog.reset();
    chooser.reset();
    engine.stop();
    // This object is the bar's model; the link is cut while both still exist.
    menuBar->setModel (nullptr);
}

void MainContentComponent::connectCallbacks()
{
    closeTabButton.onClick = [this] { guarded (editFailedTitle, [this] { requestCloseTab (activeDocumentIndex); }); };
    newTabButton.onClick = [this] { guarded (editFailedTitle, [this] { launchNewScoreWizard(); }); };

    // Skips the relayout that afterEdit does: palette and inspector edits come from outside the
    // canvas, which must then lay out the changed score again.
    canvas.onChanged = [this] { guarded (editFailedTitle, [this] {
                                    pushScoreToEngine();
                                    refreshUi();
                                    showChangesNow();
                                }); };
    palette.onChanged = [this] { guarded (editFailedTitle, [this] { afterEdit(); }); };
    inspector.onChanged = [this] { guarded (editFailedTitle, [this] { afterEdit(); }); };
    transport.onViewChanged = [this] { guarded (editFailedTitle, [this] { afterViewChange(); }); };

    for (auto* sink : { &canvas.messageSink, &palette.messageSink, &inspector.messageSink, &mixerPanel.messageSink,
                        &transport.messageSink })
        *sink = [this] (const std::string& title, const std::string& message) {
            // messageSink is read when a message comes, not when the callback is set, so a sink
            // assigned after construction is the one used.
            reportFailure (messageSink, title, message);
        };
}

void MainContentComponent::createStoreClients()
{
    const auto settings = appDataDirectory();
    // The bucket comes first, since the sync client and the store catalogue below are both given
    // it.
    bucket = std::make_unique<vl::ai::LocalBucketStorageBackend> (settings / "cloud_bucket", "velmora");
    auto config = defaultBucketConfig();
    config.appCode = "velmora";
    cloudClient = std::make_unique<vl::ai::CloudScoreSyncClient> (config, *bucket, settings / "cloud_catalog.json");
    vl::ai::PluginStoreClient::seedFirstPartyCatalog (pluginStore, *bucket);
}

void MainContentComponent::afterEdit()
{
    canvas.relayout();
    pushScoreToEngine();
    refreshUi();
}

void MainContentComponent::showChangesNow()
{
    // The window paints on its display's refresh timer; what a key or a tab click changed is drawn
    // at once instead of up to a frame later.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
}

// The score itself has not changed here, so no timeline is pushed.
void MainContentComponent::afterViewChange()
{
    canvas.relayout();
    refreshUi();
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (mainBackground);
}

void MainContentComponent::resized()
{
    // Each removeFrom call cuts a strip off what is left, so the order decides who gets the full
    // width: the mixer is cut before the side docks and runs beneath both. At 1360 by 880 with
    // every dock shown, the top rows take 96 pixels, the mixer 128 and the docks 195 and 245,
    // which leaves the canvas 920 by 656.
    auto area = getLocalBounds();
    menuBar->setBounds (area.removeFromTop (24));
    transport.setBounds (area.removeFromTop (42));

    auto tabRow = area.removeFromTop (30).reduced (6, 3);
    closeTabButton.setBounds (tabRow.removeFromRight (84));
    tabRow.removeFromRight (4);
    newTabButton.setBounds (tabRow.removeFromRight (66));
    tabRow.removeFromRight (6);
    for (auto& button : tabButtons)
    {
        // At a width of 1360 the row has 1188 pixels for tabs: seven take 169 each with their
        // gaps, an eighth gets the last 5 and later ones have no width.
        button->setBounds (tabRow.removeFromLeft (std::min (tabRow.getWidth(), 165)));
        tabRow.removeFromLeft (std::min (tabRow.getWidth(), 4));
    }

    mixerPanel.setVisible (showMixer);
    if (showMixer)
        mixerPanel.setBounds (area.removeFromBottom (128));
    palette.setVisible (showPalette);
    if (showPalette)
        palette.setBounds (area.removeFromLeft (195));
    inspector.setVisible (showInspector);
    if (showInspector)
        inspector.setBounds (area.removeFromRight (245));
    canvas.setBounds (area);
}

void MainContentComponent::setDocksShown (bool paletteShown, bool inspectorShown, bool mixerShown)
{
    showPalette = paletteShown;
    showInspector = inspectorShown;
    showMixer = mixerShown;
    // The component's size has not changed, so JUCE would not make this call by itself.
    resized();
}

ScoreDocument* MainContentComponent::activeDocument() const
{
    // Covers the empty list too: showNoDocument sets the index to 0, and 0 is not below a size of
    // 0.
    if (activeDocumentIndex >= documents.size())
        return nullptr;
    return documents[activeDocumentIndex].get();
}

// Takes ownership and shows the new document. If that throws, the tab is removed again and the
// exception passed on for the caller's guard to report.
void MainContentComponent::addDocument (std::unique_ptr<ScoreDocument> doc)
{
    if (doc == nullptr)
        return;
    doc->syncMixerChannels();

    const bool hadDocuments = ! documents.empty();
    const auto previousIndex = activeDocumentIndex;
    documents.push_back (std::move (doc));
    documentSerials.push_back (nextDocumentSerial++);
    try
    {
        selectTab (documents.size() - 1);
    }
    catch (...)
    {
        // The failed push left the engine on the previous tab's timeline; show that tab again.
        documents.pop_back();
        documentSerials.pop_back();
        if (hadDocuments)
        {
            // selectTab may already have moved the index to the failed tab: with two tabs open
            // before, it would be 2, past the end now.
            activeDocumentIndex = std::min (previousIndex, documents.size() - 1);
            showDocumentInPanels (documents[activeDocumentIndex].get());
        }
        else
        {
            showNoDocument();
            throw;
        }
        deferTabButtonRebuild();
        refreshUi();
        throw;
    }
}

void MainContentComponent::selectTab (std::size_t index)
{
    if (index >= documents.size())
        return;
    // Plugin slots are shared between tabs, so playback stops and the editor windows close before
    // another score takes the slots over.
    engine.stop();
    editorWindows.clear();
    activeDocumentIndex = index;

    auto* doc = documents[index].get();
    showDocumentInPanels (doc);

    pushScoreToEngine();

    auto& host = engine.getPluginHost();
    for (std::size_t p = 0; p < doc->score.parts.size(); ++p)
    {
        // Part p belongs to slot p. Where the part has no stored preset or the slot no plugin, the
        // slot is left as it is.
        const auto& preset = doc->score.parts[p].presetBlob;
        if (! preset.empty() && host.slotHasPlugin (p))
            host.setSlotState (p, preset);
    }

    deferTabButtonRebuild();
    refreshUi();
}

void MainContentComponent::closeTab (std::size_t index)
{
    if (documents.empty() || index >= documents.size())
        return;
    engine.stop();
    // The dialog and the assistant's work are matched by serial and let go before the erase below
    // destroys the document.
    if (cloudSyncDialog != nullptr && cloudSyncSerial == documentSerials[index])
    {
        cloudSyncDialog->forgetDocument();
        cloudSyncSerial = 0;
    }
    forgetAssistantWorkOf (documentSerials[index]);
    documents.erase (documents.begin() + static_cast<std::ptrdiff_t> (index));
    documentSerials.erase (documentSerials.begin() + static_cast<std::ptrdiff_t> (index));

    if (documents.empty())
    {
        showNoDocument();
        return;
    }
    // Shows the tab that moved into the gap, or the new last one: of three tabs, closing 1 selects
    // 1 again, and closing 2 gives min (2, 1) = 1.
    selectTab (std::min (index, documents.size() - 1));
}

// Null leaves the panels without a document. The canvas gets the same clipboard for each tab, so a
// copy can be carried from one score to another.
void MainContentComponent::showDocumentInPanels (ScoreDocument* doc)
{
    canvas.setDocument (doc, &clipboard);
    transport.setDocument (doc);
    palette.setDocument (doc);
    inspector.setDocument (doc);
    mixerPanel.setDocument (doc);
    showAssistantOverlays();
}

void MainContentComponent::showNoDocument()
{
    activeDocumentIndex = 0;
    showDocumentInPanels (nullptr);
    deferTabButtonRebuild();
    refreshUi();
}

// A tab button's click can lead here; deleting that button inside its own click handler would
// pull the handler out from under JUCE, so the rebuild waits for the next turn of the loop.
void MainContentComponent::deferTabButtonRebuild()
{
    // Several requests before the message runs lead to one rebuild; rebuildTabButtons lowers the
    // flag.
    if (tabRebuildPending)
        return;
    tabRebuildPending = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainContentComponent> (this)] {
        if (safe != nullptr)
            safe->rebuildTabButtons();
    });
}

void MainContentComponent::rebuildTabButtons()
{
    tabRebuildPending = false;
    for (auto& button : tabButtons)
        removeChildComponent (button.get());
    tabButtons.clear();

    for (std::size_t i = 0; i < documents.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (juce::String::fromUTF8 (documents[i]->tabTitle().c_str()));
        button->setClickingTogglesState (false);
        button->setMouseClickGrabsKeyboardFocus (false);
        if (i == activeDocumentIndex)
            button->setColour (juce::TextButton::buttonColourId, activeTabColour);
        // The index is fixed when the button is built. Changes to the tab list ask for a rebuild,
        // and until it runs selectTab ignores an index past the end.
        button->onClick = [this, i] { guarded (editFailedTitle, [this, i] {
                                          selectTab (i);
                                          showChangesNow();
                                      }); };
        addAndMakeVisible (*button);
        tabButtons.push_back (std::move (button));
    }
    resized();
}

void MainContentComponent::refreshUi()
{
    transport.refreshFromDocument();
    // The slider follows the score's first tempo; what is heard must follow the slider against the
    // active score's tempo, which a tab switch changes even when the slider shows the same value.
    applyTempoScale (transport.tempoBpm());
    inspector.refresh();
    // Both bounds are needed, because until the deferred rebuild runs there can be more documents
    // than buttons, or fewer.
    for (std::size_t i = 0; i < documents.size() && i < tabButtons.size(); ++i)
        tabButtons[i]->setButtonText (juce::String::fromUTF8 (documents[i]->tabTitle().c_str()));
}

void MainContentComponent::pushScoreToEngine()
{
    auto* doc = activeDocument();
    if (doc == nullptr)
        return;
    doc->syncMixerChannels();

    // A new timeline cuts every sounding note: build one only when the score moved on.
    const auto serial = documentSerials[activeDocumentIndex];
    const auto changes = doc->commands.changeCount();
    // Serial and count together name the timeline the engine holds. After serial 4 was pushed at
    // count 7, a call with the same pair goes straight on to the mix, while another tab rebuilds
    // even if its count is also 7.
    if (serial != pushedSerial || changes != pushedChangeCount)
    {
        engine.rebuildTimeline (doc->score, 0.0);
        // Recorded after the rebuild has returned: if that throws, the pair still names the last
        // timeline pushed.
        pushedSerial = serial;
        pushedChangeCount = changes;
        ++timelinePushes;
    }

    // Sent on each call, so gain, pan, mute and solo take effect without a new timeline.
    for (std::size_t i = 0; i < doc->mixer.size(); ++i)
    {
        const auto& channel = doc->mixer[i];
        engine.setPartMix (i, vl::audio::PartMix { channel.gain, channel.pan, channel.mute, channel.solo });
    }
}

void MainContentComponent::refreshPluginList()
{
    std::vector<std::pair<std::string, std::string>> plugins;
    for (const auto& info : engine.getPluginHost().getKnownPlugins (false))
        plugins.emplace_back (info.identifier, info.name);
    mixerPanel.setAvailablePlugins (std::move (plugins));
}

void MainContentComponent::onWizardCreate (const NewScoreSpec& spec)
{
    addDocument (cleanDocumentFor (vl::core::createScoreFromSpec (spec)));
}

void MainContentComponent::onScorePulled (vl::core::Score score)
{
    addDocument (cleanDocumentFor (std::move (score)));
}

void MainContentComponent::launchNewScoreWizard()
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog opens without blocking and may outlive this component, so both callbacks check a
    // SafePointer.
    auto content = std::make_unique<NewScoreWizardContent> (
        [safe = juce::Component::SafePointer<MainContentComponent> (this)] (const NewScoreSpec& spec) {
            if (safe != nullptr)
                safe->onWizardCreate (spec);
        });
    content->messageSink = [safe = juce::Component::SafePointer<MainContentComponent> (this)] (
                               const std::string& title, const std::string& message) {
        reportFailure (safe != nullptr ? safe->messageSink : MessageSink {}, title, message);
    };
    // Ownership leaves content here, so its messageSink has to be set before this line.
    options.content.setOwned (content.release());
    options.dialogTitle = "New Score Wizard";
    options.dialogBackgroundColour = juce::Colour (28, 33, 43);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

} // namespace vl::ui
