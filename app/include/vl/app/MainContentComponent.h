#pragma once
// The main window's content: the open documents (one tab each), the clipboard they share, the
// panels around the score canvas, the plugin editor windows, the engraving font and the store
// clients. Holds the engine by reference. Message thread only.

#include "vl/ui/ActionGuard.h"
#include "vl/ui/AudioSettingsDialog.h"
#include "vl/ui/ClipboardItem.h"
#include "vl/ui/CloudSyncDialog.h"
#include "vl/ui/InspectorPanel.h"
#include "vl/ui/MixerPanel.h"
#include "vl/ui/NotationPalettePanel.h"
#include "vl/ui/PluginStoreDialog.h"
#include "vl/ui/ScoreCanvasComponent.h"
#include "vl/ui/ScoreDocument.h"
#include "vl/ui/TransportBarComponent.h"
#include "vl/ui/Vst3EditorWindow.h"

#include "vl/ai/AIJobRunner.h"
#include "vl/ai/AIScoreProposal.h"
#include "vl/ai/LocalRuleBasedAIProvider.h"
#include "vl/audio/AudioEngine.h"
#include "vl/audio/MidiRecorder.h"
#include "vl/audio/StepEntryCollector.h"
#include "vl/core/NewScoreSpec.h"
#include "vl/engraving/SmuflFontMetadata.h"
#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/PluginStoreClient.h"
#include "vl/store/ScoreStoreClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::ui
{

/** What the user answered when asked about a tab's unsaved changes. */
enum class UnsavedChoice
{
    Save,
    Discard,
    Cancel
};

/** Asks about unsaved changes of the named tab and calls answer once with the choice. */
using UnsavedQuestion = std::function<void (const std::string& tabName, std::function<void (UnsavedChoice)> answer)>;

/** Asks for a file (title, patterns, the file browser flags of juce::FileBrowserComponent: open or
    save, and whether to warn before overwriting) and calls done once with the path, or nothing when
    the user cancelled. */
using FileQuestion = std::function<void (const juce::String& title, const juce::String& patterns, int browserFlags,
                                         std::function<void (std::optional<std::filesystem::path>)> done)>;

class MainContentComponent : public juce::Component, public juce::MenuBarModel
{
public:
    explicit MainContentComponent (vl::audio::AudioEngine& engine);
    ~MainContentComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    ScoreDocument* activeDocument() const;
    /** All or nothing: when the new tab cannot be shown (its score cannot be played, say), it is
        taken out again, the previous tab comes back as it was, and the exception is rethrown. */
    void addDocument (std::unique_ptr<ScoreDocument> doc);
    void selectTab (std::size_t index);
    void closeTab (std::size_t index);
    void rebuildTabButtons();
    void refreshUi();
    void pushScoreToEngine();
    void refreshPluginList();
    void onWizardCreate (const NewScoreSpec& spec);
    void onScorePulled (vl::core::Score score);
    void launchNewScoreWizard();

    // Menus and files.
    void launchOpenChooser();
    void launchSaveChooser();
    void launchExportChooser (int menuId);
    void launchAudioSettingsDialog();
    void launchCloudSyncDialog();
    void launchPluginStoreDialog();
    void scanVst3Plugins();
    /** The handler bodies behind the choosers. */
    void openFile (const std::filesystem::path& path);
    /** True when the document was saved. */
    bool saveDocumentTo (ScoreDocument& doc, const std::filesystem::path& path);
    void exportDocumentTo (const ScoreDocument& doc, int menuId, const std::filesystem::path& path);

    // Playback, instruments, MIDI input and the assistant.
    void onTransportTick();
    void loadInstrumentForPart (std::size_t part, const std::string& identifier);
    void openPluginEditorForPart (std::size_t part);
    /** The close of the part's current editor window. */
    void onPluginEditorClosed (std::size_t part);
    void setLiveRecording (bool start);
    void requestAiProposal (const std::string& prompt, const std::string& task, int csrFormat);
    void acceptAiProposal();
    void clearOverlays();
    void runAnalytics();
    /** The seconds clock MIDI input and recording are timed by (tests drive it). */
    std::function<double()> clock;
    /** The assistant jobs run with; the built-in rule-based one unless set (tests). */
    void setAssistantProvider (vl::ai::IAIProvider* provider) noexcept { customProvider = provider; }
    bool isStepEntryEnabled() const noexcept { return stepEntryEnabled; }
    bool isRecording() const noexcept { return recorder.isRecording(); }
    bool hasPendingJob() const noexcept { return pendingJob.has_value(); }
    bool hasPendingProposal() const noexcept { return pendingProposal.has_value(); }

    /** Close Tab as the user asks for it: a tab with unsaved changes asks first. */
    void requestCloseTab (std::size_t index);
    /** Quitting as the user asks for it: each tab with unsaved changes asks first, in tab order;
        quit runs once every question was answered with Save (and the save worked) or Discard. */
    void requestQuit (std::function<void()> quit);

    /** Where failures of user actions are reported; a warning box unless set (tests set it). */
    MessageSink messageSink;
    /** Where notices (scan results) go; an information box unless set. */
    MessageSink noticeSink;
    /** The unsaved-changes question; an asynchronous box unless set. */
    UnsavedQuestion askAboutUnsaved;
    /** The file question; JUCE's file chooser unless set. */
    FileQuestion askForFile;

    // Test access.
    std::size_t documentCount() const noexcept { return documents.size(); }
    std::size_t activeIndex() const noexcept { return activeDocumentIndex; }
    const std::vector<std::unique_ptr<juce::TextButton>>& getTabButtons() const noexcept { return tabButtons; }
    juce::TextButton& getNewTabButton() noexcept { return newTabButton; }
    juce::TextButton& getCloseTabButton() noexcept { return closeTabButton; }
    TransportBarComponent& getTransport() noexcept { return transport; }
    NotationPalettePanel& getPalette() noexcept { return palette; }
    ScoreCanvasComponent& getCanvas() noexcept { return canvas; }
    InspectorPanel& getInspector() noexcept { return inspector; }
    MixerPanel& getMixerPanel() noexcept { return mixerPanel; }
    vl::ai::LocalBucketStorageBackend* getBucket() noexcept { return bucket.get(); }
    vl::ai::CloudScoreSyncClient* getCloudClient() noexcept { return cloudClient.get(); }
    void setDocksShown (bool palette, bool inspector, bool mixer);
    /** How many playback timelines this component has handed to the engine. */
    std::uint64_t timelinesPublished() const noexcept { return timelinePushes; }

private:
    struct EngravingFont
    {
        vl::engraving::SmuflFontMetadata metadata;
        juce::Typeface::Ptr typeface;
    };
    static EngravingFont loadFont();

    // An assistant job and its proposal belong to the tab they were asked for (by its serial).
    struct AssistantJob
    {
        std::future<vl::ai::AIScoreProposal> result;
        std::uint64_t serial = 0;
        vl::ai::CancellationToken token;
    };
    struct TabProposal
    {
        vl::ai::AIScoreProposal proposal;
        std::uint64_t serial = 0;
    };
    MainContentComponent (vl::audio::AudioEngine& engine, EngravingFont loaded);

    void connectCallbacks();
    void createStoreClients();
    void afterEdit();
    void afterViewChange();
    void showChangesNow();
    void deferTabButtonRebuild();
    void showNoDocument();
    void showDocumentInPanels (ScoreDocument* doc);
    void dispatchMenuCommand (int menuItemID);
    void askUnsaved (const std::string& name, std::function<void (UnsavedChoice)> answer);
    void chooseFile (const juce::String& title, const juce::String& patterns, bool forSaving,
                     std::function<void (std::optional<std::filesystem::path>)> done);
    void saveWithChooser (std::uint64_t serial, std::function<void (bool saved)> done);
    void askNextUnsavedBeforeQuit (std::size_t from, std::shared_ptr<std::function<void()>> quit);
    ScoreDocument* documentWithSerial (std::uint64_t serial, std::size_t* index = nullptr) const;
    std::uint64_t activeSerial() const;
    void notify (const std::string& title, const std::string& message);
    void onAudioSettingsDialogClosed (juce::Component& closed);
    void onCloudSyncDialogClosed (juce::Component& closed);
    void onPluginEditorClosed (std::size_t part, juce::Component& closed);
    void onPluginStoreDialogClosed (juce::Component& closed);
    void connectLiveCallbacks();
    void connectAssistantCallbacks();
    void onPlayPause();
    void onStop();
    void applyTempoScale (double bpm);
    /** The speed factor over the score's own tempi that the tempo box asks for. */
    double tempoScaleFor (double bpm) const;
    void updatePlayhead (const ScoreDocument* doc, const vl::audio::TransportState& state);
    void drainMidiInput (double now);
    void commitStepEntryChord (double now);
    void pollAssistant();
    void assistantFailed (const std::string& what);
    void abandonPendingJob();
    void forgetAssistantWorkOf (std::uint64_t serial);
    /** The canvas overlays and Accept / Reject as they are for the active tab. */
    void showAssistantOverlays();
    double now() const;
    template <typename Action>
    void guarded (const char* title, Action&& action)
    {
        runGuarded (messageSink, title, std::forward<Action> (action));
    }

    vl::audio::AudioEngine& engine;
    vl::engraving::SmuflFontMetadata font;
    juce::Typeface::Ptr typeface;
    std::vector<ClipboardItem> clipboard;
    vl::audio::StepEntryCollector stepEntry { 0.06 };
    vl::audio::MidiRecorder recorder;
    bool stepEntryEnabled = false;
    vl::ai::LocalRuleBasedAIProvider aiProvider;
    vl::ai::AIJobRunner aiRunner;
    std::optional<AssistantJob> pendingJob;
    std::optional<TabProposal> pendingProposal;
    // Jobs given up (their tab closed, a newer request): kept until they end, so that nothing waits for them.
    std::vector<std::future<vl::ai::AIScoreProposal>> abandonedJobs;
    // Analysis and proposal markers, by the serial of the tab they were made for.
    std::map<std::uint64_t, std::vector<vl::engraving::AnnotationMarker>> tabMarkers;
    std::unique_ptr<vl::ai::LocalBucketStorageBackend> bucket;
    std::unique_ptr<vl::ai::CloudScoreSyncClient> cloudClient;
    vl::ai::PluginStoreClient pluginStore;
    std::vector<std::unique_ptr<ScoreDocument>> documents;
    std::size_t activeDocumentIndex = 0;
    std::unique_ptr<juce::MenuBarComponent> menuBar;
    TransportBarComponent transport;
    std::vector<std::unique_ptr<juce::TextButton>> tabButtons;
    juce::TextButton newTabButton { "+ New" };
    juce::TextButton closeTabButton { "Close Tab" };
    NotationPalettePanel palette;
    ScoreCanvasComponent canvas;
    InspectorPanel inspector;
    MixerPanel mixerPanel;
    bool showPalette = true;
    bool showInspector = true;
    bool showMixer = true;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<AudioSettingsDialog> audioSettingsDialog;
    std::vector<std::unique_ptr<Vst3EditorWindow>> editorWindows;
    std::unique_ptr<CloudSyncDialog> cloudSyncDialog;
    std::unique_ptr<PluginStoreDialog> pluginStoreDialog;

    // Each tab's serial, beside documents: an address can be reused by a later document, a serial not.
    std::vector<std::uint64_t> documentSerials;
    std::uint64_t nextDocumentSerial = 1;
    // What the engine last played, so view-only changes do not cut sounding notes.
    std::uint64_t pushedSerial = 0;
    std::uint64_t pushedChangeCount = 0;
    std::uint64_t timelinePushes = 0;
    bool tabRebuildPending = false;
    // The tab the score sync dialog was opened for, so closing that tab first takes it away from the dialog.
    std::uint64_t cloudSyncSerial = 0;
    bool quitInProgress = false;
    vl::ai::IAIProvider* customProvider = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

} // namespace vl::ui
