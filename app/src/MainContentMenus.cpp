// The menu bar model of the main content: names, items with their enabling and ticks, and the
// dispatcher, with the dialogs and the VST3 scan it launches.

#include "vl/app/MainContentComponent.h"

#include "vl/ui/MenuCommand.h"
#include "vl/ui/StartupResources.h"

namespace vl::ui
{

namespace
{
// A popup menu returns 0 when it is dismissed without a choice, so no command may have the value
// 0.
int id (MenuCommand command) { return static_cast<int> (command); }
} // namespace

juce::StringArray MainContentComponent::getMenuBarNames()
{
    // The position of a name is the index getMenuForIndex receives: "Audio" stands at 3 and is
    // filled by case 3. Reordering the names means reordering the cases.
    return { "File", "Edit", "View", "Audio", "Cloud & Store" };
}

// Builds the menu afresh from the present state. In each addItem call the first flag enables the
// item and the second ticks it. An index outside the bar gives an empty menu.
juce::PopupMenu MainContentComponent::getMenuForIndex (int menuIndex, const juce::String&)
{
    using C = MenuCommand;
    auto* doc = activeDocument();
    const bool hasDoc = doc != nullptr;
    // The test for a document comes first and stops the evaluation, so doc is not dereferenced
    // when no tab is open; the items below rely on the same order.
    const bool hasSelection = hasDoc && ! doc->selection.empty();
    juce::PopupMenu menu;

    switch (menuIndex)
    {
        case 0:
            menu.addItem (id (C::NewScoreWizard), "New Score Wizard...", true, false);
            menu.addItem (id (C::OpenScore), "Open (.vlsc, MusicXML, MIDI)...", true, false);
            menu.addItem (id (C::SaveScore), "Save (.vlsc)...", true, false);
            menu.addSeparator();
            menu.addItem (id (C::ExportPdf), "Export PDF...", true, false);
            menu.addItem (id (C::ExportMusicXml), "Export MusicXML (.musicxml / .mxl)...", true, false);
            menu.addItem (id (C::ExportMidi), "Export MIDI (.mid)...", true, false);
            menu.addItem (id (C::ExportSvg), "Export SVG (Current Page)...", true, false);
            menu.addItem (id (C::ExportWav), "Export Audio WAV (.wav)...", true, false);
            menu.addItem (id (C::ExportFlac), "Export Audio FLAC (.flac)...", true, false);
            menu.addSeparator();
            menu.addItem (id (C::CloseTab), "Close Tab", true, false);
            menu.addItem (id (C::Exit), "Exit", true, false);
            break;
        case 1:
            // Undo and redo follow the depth of the document's own command stack, so they change
            // with the active tab.
            menu.addItem (id (C::Undo), "Undo", hasDoc && doc->commands.undoDepth() > 0, false);
            menu.addItem (id (C::Redo), "Redo", hasDoc && doc->commands.redoDepth() > 0, false);
            menu.addSeparator();
            menu.addItem (id (C::CopySelection), "Copy Selection", hasSelection, false);
            // The clipboard belongs to the main content and not to a document, so what was copied
            // in one tab can be pasted in another.
            menu.addItem (id (C::PasteAtCaret), "Paste at Caret", hasDoc && ! clipboard.empty(), false);
            menu.addItem (id (C::DeleteSelection), "Delete Selection", hasSelection, false);
            menu.addSeparator();
            menu.addItem (id (C::TransposeUp), "Transpose Up (+1 Semitone)", hasSelection, false);
            menu.addItem (id (C::TransposeDown), "Transpose Down (-1 Semitone)", hasSelection, false);
            break;
        case 2:
            menu.addItem (id (C::ToggleGalleyView), "Continuous Galley View", hasDoc,
                          hasDoc && doc->viewMode == vl::engraving::ViewMode::Galley);
            menu.addItem (id (C::ZoomIn), "Zoom In", hasDoc, false);
            menu.addItem (id (C::ZoomOut), "Zoom Out", hasDoc, false);
            menu.addItem (id (C::ResetZoom), "Reset Zoom (100%)", hasDoc, false);
            menu.addSeparator();
            // The docks belong to the window, so these items work without a document and their
            // ticks show the current visibility.
            menu.addItem (id (C::TogglePalette), "Show Notation Palettes", true, showPalette);
            menu.addItem (id (C::ToggleInspector), "Show Inspector / AI Dock", true, showInspector);
            menu.addItem (id (C::ToggleMixer), "Show Mixer Dock", true, showMixer);
            break;
        case 3:
            menu.addItem (id (C::AudioSettings), "Audio & MIDI Device Settings...", true, false);
            menu.addItem (id (C::ScanVst3Plugins), "Scan VST3 Plugins...", true, false);
            menu.addSeparator();
            menu.addItem (id (C::ToggleStepEntry), "MIDI Step-Time Note Entry", true, stepEntryEnabled);
            // The tick asks the recorder itself, so it is also right when Stop ended the
            // recording.
            menu.addItem (id (C::ToggleLiveRecording), "Live MIDI Recording", true, recorder.isRecording());
            menu.addSeparator();
            // Both bounce items carry the same ids as the audio exports in the File menu, so the
            // dispatcher treats them alike.
            menu.addItem (id (C::ExportWav), "Bounce Stereo Mixdown (WAV)...", hasDoc, false);
            menu.addItem (id (C::ExportFlac), "Bounce Stereo Mixdown (FLAC)...", hasDoc, false);
            break;
        case 4:
            menu.addItem (id (C::RunAnalytics), "Run Music Analytics (Key, Chords, Range, Counterpoint)", hasDoc, false);
            menu.addItem (id (C::ClearOverlays), "Clear AI & Analytics Overlays", true, false);
            menu.addSeparator();
            menu.addItem (id (C::CloudSync), "Cloud Score Sync...", true, false);
            menu.addItem (id (C::PluginStore), "First-Party Plugin Store...", true, false);
            break;
        default:
            break;
    }
    return menu;
}

// The ids are unique across the menus, so the index of the menu isn't needed. An exception from
// any command is caught here and reported under the editing title.
void MainContentComponent::menuItemSelected (int menuItemID, int)
{
    guarded (editFailedTitle, [this, menuItemID] { dispatchMenuCommand (menuItemID); });
}

// Carries out one command. The document is checked again in the cases that use it, whatever the
// menu had enabled; an id that matches no case does nothing.
void MainContentComponent::dispatchMenuCommand (int menuItemID)
{
    using C = MenuCommand;
    auto* doc = activeDocument();

    switch (static_cast<C> (menuItemID))
    {
        case C::NewScoreWizard: launchNewScoreWizard(); return;
        case C::OpenScore: launchOpenChooser(); return;
        case C::SaveScore:
            if (doc != nullptr)
                launchSaveChooser();
            return;
        case C::ExportPdf:
        case C::ExportMusicXml:
        case C::ExportMidi:
        case C::ExportSvg:
        case C::ExportWav:
        // The id is passed on unchanged, since it is what tells the export chooser which format
        // was picked.
        case C::ExportFlac: launchExportChooser (menuItemID); return;
        case C::CloseTab: requestCloseTab (activeDocumentIndex); return;
        case C::Exit:
            // There is no application object when the component runs outside a JUCE application;
            // Exit then does nothing. Otherwise the request goes to the application, which decides
            // whether and when to quit.
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
            return;

        case C::Undo:
            // The update is needed only if a step was really undone, which the return value tells.
            if (doc != nullptr && doc->undo())
                afterEdit();
            return;
        case C::Redo:
            if (doc != nullptr && doc->redo())
                afterEdit();
            return;
        case C::CopySelection:
            // Copying leaves the score as it is, so no afterEdit follows, unlike the pasting and
            // deleting below.
            if (doc != nullptr)
                doc->copySelection (clipboard);
            return;
        case C::PasteAtCaret:
            if (doc != nullptr)
            {
                doc->pasteAtCaret (clipboard);
                afterEdit();
            }
            return;
        case C::DeleteSelection:
            if (doc != nullptr)
            {
                doc->deleteSelection();
                afterEdit();
            }
            return;
        case C::TransposeUp:
        case C::TransposeDown:
            if (doc != nullptr)
            {
                // Both directions share this case, and the id gives the sign: one semitone up or
                // down.
                doc->transposeSelection (static_cast<C> (menuItemID) == C::TransposeUp ? 1 : -1);
                afterEdit();
            }
            return;

        case C::ToggleGalleyView:
            if (doc != nullptr)
            {
                // Switches between the two views. Only the display changes, so afterViewChange is
                // called and not afterEdit; zooming does the same.
                doc->viewMode = doc->viewMode == vl::engraving::ViewMode::Galley ? vl::engraving::ViewMode::Page
                                                                                  : vl::engraving::ViewMode::Galley;
                afterViewChange();
            }
            return;
        case C::ZoomIn:
        case C::ZoomOut:
        case C::ResetZoom:
            if (doc != nullptr)
            {
                const auto command = static_cast<C> (menuItemID);
                // The zoom moves in equal steps of 0.15 and not by a factor: from 1.0 one step in
                // asks for 1.15, and one step out from there asks for 1.0 again.
                doc->setZoom (command == C::ZoomIn ? doc->zoom + 0.15 : command == C::ZoomOut ? doc->zoom - 0.15 : 1.0);
                afterViewChange();
            }
            return;
        // setDocksShown takes the state of all three docks, so each toggle inverts its own and
        // hands the other two back unchanged.
        case C::TogglePalette: setDocksShown (! showPalette, showInspector, showMixer); return;
        case C::ToggleInspector: setDocksShown (showPalette, ! showInspector, showMixer); return;
        case C::ToggleMixer: setDocksShown (showPalette, showInspector, ! showMixer); return;

        case C::AudioSettings: launchAudioSettingsDialog(); return;
        case C::ScanVst3Plugins: scanVst3Plugins(); return;
        case C::ToggleStepEntry:
            stepEntryEnabled = ! stepEntryEnabled;
            // Does the same as the transport bar's switch: drops the notes collected so far. The
            // bar's toggle is then set to match, as the change came from the menu.
            stepEntry.clear();
            transport.setStepEntryToggle (stepEntryEnabled);
            return;
        case C::ToggleLiveRecording:
            setLiveRecording (! recorder.isRecording());
            // Read from the recorder after the call, so the toggle shows what really happened and
            // not what was asked for.
            transport.setRecordToggle (recorder.isRecording());
            return;

        case C::RunAnalytics: runAnalytics(); return;
        case C::ClearOverlays: clearOverlays(); return;
        case C::CloudSync: launchCloudSyncDialog(); return;
        case C::PluginStore: launchPluginStoreDialog(); return;
    }
}

void MainContentComponent::launchAudioSettingsDialog()
{
    // An open dialog is destroyed before the next is built, so the two never exist side by side.
    audioSettingsDialog.reset();
    audioSettingsDialog = std::make_unique<AudioSettingsDialog> (engine, nullptr);
    // The raw pointer serves the handler only while the dialog is alive, since the dialog itself
    // makes the call.
    audioSettingsDialog->onClose = [this, dialog = audioSettingsDialog.get()] { onAudioSettingsDialogClosed (*dialog); };
}

// Opens the sync dialog for the active document, or does nothing without a cloud client. A score
// pulled from the cloud comes back through onScorePulled.
void MainContentComponent::launchCloudSyncDialog()
{
    if (cloudClient == nullptr)
        return;
    cloudSyncDialog.reset();
    // Remembers which tab the dialog was opened for, as the user may switch tabs while it is open.
    // It is set after the old dialog is gone and before the new one exists.
    cloudSyncSerial = activeSerial();
    cloudSyncDialog = std::make_unique<CloudSyncDialog> (
        *cloudClient, activeDocument(),
        [this] (vl::core::Score score) { onScorePulled (std::move (score)); }, nullptr);
    cloudSyncDialog->onClose = [this, dialog = cloudSyncDialog.get()] { onCloudSyncDialogClosed (*dialog); };
    // Failures inside the dialog are sent through the main content's own reporting, so they reach
    // the same message sink as all others. The cast guards against a window with other content.
    if (auto* c = dynamic_cast<CloudSyncContent*> (cloudSyncDialog->getContentComponent()))
        c->messageSink = [this] (const std::string& title, const std::string& message) {
            reportFailure (messageSink, title, message);
        };
}

// Opens the store dialog, or does nothing without a bucket. Store plugins are installed in a
// folder of their own below the application data.
void MainContentComponent::launchPluginStoreDialog()
{
    if (bucket == nullptr)
        return;
    pluginStoreDialog.reset();
    pluginStoreDialog = std::make_unique<PluginStoreDialog> (pluginStore, *bucket,
                                                             appDataDirectory() / "installed_store_plugins", nullptr);
    pluginStoreDialog->onClose = [this, dialog = pluginStoreDialog.get()] { onPluginStoreDialogClosed (*dialog); };
    if (auto* c = dynamic_cast<PluginStoreContent*> (pluginStoreDialog->getContentComponent()))
        c->messageSink = [this] (const std::string& title, const std::string& message) {
            reportFailure (messageSink, title, message);
        };
}

// Each dialog calls these as the last thing it does; the deletion waits for the next turn of the
// message loop so that nothing of the dialog is on the stack when it goes. By then the slot may
// hold a dialog opened since: only the one that closed is deleted.
void MainContentComponent::onAudioSettingsDialogClosed (juce::Component& closed)
{
    // The handler captures safe pointers and no bare this, because the main component too may be
    // destroyed before the loop gets to it.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainContentComponent> (this),
                                      dialog = juce::Component::SafePointer<juce::Component> (&closed)] {
        if (safe != nullptr && dialog != nullptr && safe->audioSettingsDialog.get() == dialog.getComponent())
            safe->audioSettingsDialog.reset();
    });
}

void MainContentComponent::onCloudSyncDialogClosed (juce::Component& closed)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainContentComponent> (this),
                                      dialog = juce::Component::SafePointer<juce::Component> (&closed)] {
        // If the user closes dialog A and opens dialog B before this runs, the slot holds B, the
        // comparison fails and B stays open.
        if (safe != nullptr && dialog != nullptr && safe->cloudSyncDialog.get() == dialog.getComponent())
        {
            safe->cloudSyncDialog.reset();
            // Cleared together with the dialog it describes and under the same test, so a dialog
            // opened since keeps its tab.
            safe->cloudSyncSerial = 0;
        }
    });
}

void MainContentComponent::onPluginStoreDialogClosed (juce::Component& closed)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainContentComponent> (this),
                                      dialog = juce::Component::SafePointer<juce::Component> (&closed)] {
        if (safe != nullptr && dialog != nullptr && safe->pluginStoreDialog.get() == dialog.getComponent())
            safe->pluginStoreDialog.reset();
    });
}

// Scans the default VST3 folders, saves the list found and then refreshes the choices on offer.
// Runs to its end before returning, so the notice at the end gives the final numbers.
void MainContentComponent::scanVst3Plugins()
{
    const auto settings = appDataDirectory();
    std::error_code ec;
    // Both files used below lie in this folder, which may not exist on the first run. With the
    // error code passed in, a failure to create it doesn't throw and the scan still goes ahead.
    std::filesystem::create_directories (settings, ec);
    auto& host = engine.getPluginHost();
    const auto result = host.scan (vl::audio::Vst3Host::defaultSearchPaths(), settings / "vst3_deadmans_pedal.txt");
    // Saved after the scan and before the refresh, so the file holds the new result.
    host.savePluginList (settings / "vst3_plugins.xml");
    refreshPluginList();
    notify ("VST3 Plugin Scan Complete", "Scanned " + std::to_string (result.filesScanned) + " file(s).\nDiscovered "
                                             + std::to_string (result.knownPluginCount) + " plugin(s).");
}

// Shows a plain notice. A sink that is set receives it in place of the message box, so no window
// opens; failures take another way, through reportFailure.
void MainContentComponent::notify (const std::string& title, const std::string& message)
{
    if (noticeSink)
    {
        noticeSink (title, message);
        return;
    }
    showInfoBox (title, message);
}

} // namespace vl::ui
