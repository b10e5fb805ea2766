// Files of the main content: the choosers, open, save and export of a tab, and the question
// before a tab with unsaved changes is closed.

#include "vl/app/MainContentComponent.h"

#include "vl/ui/MenuCommand.h"
#include "vl/ui/StartupResources.h"
#include "vl/ui/UiFonts.h"

#include "vl/audio/OfflineBounce.h"

namespace vl::ui
{

namespace
{
std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::path (file.getFullPathName().toStdString());
}

// A name typed without an extension gets the format's own, so the file opens again by its name.
std::filesystem::path withDefaultExtension (std::filesystem::path path, const char* extension)
{
    // With ".vlsc", "suite" becomes "suite.vlsc", while "suite.xml" stays as typed. The += joins
    // the text directly, where / would add a directory level.
    if (! path.has_extension())
        path += extension;
    return path;
}

// What the chooser shows for one format, and the extension added to a bare name; an empty
// extension means the chosen name is kept as it is.
struct ExportKind
{
    const char* title;
    const char* patterns;
    const char* extension;
};

// Looked up twice for an export, first for the chooser's title and patterns, then for the
// extension. An id that is no export gets the default, and exportDocumentTo then writes nothing.
ExportKind exportKind (int menuId)
{
    switch (static_cast<MenuCommand> (menuId))
    {
        case MenuCommand::ExportPdf: return { "Export PDF", "*.pdf", ".pdf" };
        case MenuCommand::ExportMusicXml: return { "Export MusicXML", "*.musicxml;*.mxl", ".musicxml" };
        case MenuCommand::ExportMidi: return { "Export MIDI", "*.mid", ".mid" };
        case MenuCommand::ExportSvg: return { "Export SVG", "*.svg", ".svg" };
        case MenuCommand::ExportWav: return { "Export Audio WAV", "*.wav", ".wav" };
        case MenuCommand::ExportFlac: return { "Export Audio FLAC", "*.flac", ".flac" };
        default: return { "Export", "*.*", "" };
    }
}

// The tab's title without the mark at its end: "Suite *" has seven characters and is cut to five.
// The size test comes first because size() - 2 is unsigned and would wrap round on a shorter
// title.
std::string tabName (const ScoreDocument& doc)
{
    auto title = doc.tabTitle();
    if (title.size() >= 2 && title.compare (title.size() - 2, 2, " *") == 0)
        title.resize (title.size() - 2);
    return title;
}
} // namespace

// Callbacks that run later keep this rather than the index, which shifts when a tab before it
// closes. With no tab open it is 0.
std::uint64_t MainContentComponent::activeSerial() const
{
    return activeDocumentIndex < documentSerials.size() ? documentSerials[activeDocumentIndex] : 0;
}

// Turns a remembered serial back into a document; null means no open tab has it any more. *index
// is written only when the tab is found, so test the result before using it.
ScoreDocument* MainContentComponent::documentWithSerial (std::uint64_t serial, std::size_t* index) const
{
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (documentSerials[i] == serial)
        {
            if (index != nullptr)
                *index = i;
            return documents[i].get();
        }
    return nullptr;
}

// Passes the chosen path to done, or nullopt when the user cancels. done can run after this method
// has returned, so it must not capture references to the caller's locals.
void MainContentComponent::chooseFile (const juce::String& title, const juce::String& patterns, bool forSaving,
                                       std::function<void (std::optional<std::filesystem::path>)> done)
{
    const int flags = forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting
                                : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // When askForFile is set it takes over the whole question, with the same flags and callback.
    if (askForFile)
    {
        askForFile (title, patterns, flags, std::move (done));
        return;
    }
    // JUCE needs the chooser to stay alive until its callback, so a member holds it and not a
    // local; an earlier chooser is dropped first.
    chooser.reset();
    chooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, true, false, nullptr);
    chooser->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& fc) {
        const auto result = fc.getResult();
        // A cancelled chooser shows up as an empty File.
        if (result == juce::File())
            done (std::nullopt);
        else
            done (toPath (result));
    });
}

void MainContentComponent::launchOpenChooser()
{
    chooseFile ("Open Velmora / MusicXML / MIDI Score", "*.vlsc;*.musicxml;*.xml;*.mxl;*.mid;*.midi", false,
                [safe = juce::Component::SafePointer<MainContentComponent> (this)] (auto path) {
                    if (safe != nullptr && path.has_value())
                        safe->openFile (*path);
                });
}

void MainContentComponent::openFile (const std::filesystem::path& path)
{
    if (! fileFromPath (path.string()).existsAsFile())
        return;
    // addDocument is all or nothing, so a score that reads but cannot be played adds no tab either.
    guarded ("Open Failed", [this, &path] { addDocument (std::make_unique<ScoreDocument> (ScoreDocument::open (path))); });
}

void MainContentComponent::launchSaveChooser()
{
    if (activeDocument() == nullptr)
        return;
    saveWithChooser (activeSerial(), [] (bool) {});
}

// The chooser may not be modal: the tab it was opened for is remembered by serial, and a tab
// closed meanwhile is not saved at all, rather than saving another tab's score under its name.
void MainContentComponent::saveWithChooser (std::uint64_t serial, std::function<void (bool saved)> done)
{
    chooseFile ("Save Score (.vlsc)", "*.vlsc", true,
                [safe = juce::Component::SafePointer<MainContentComponent> (this), serial,
                 done = std::move (done)] (auto path) {
                    // With the component gone, done is not called at all. A closed tab, a
                    // cancelled chooser or a failed save gives it false.
                    if (safe == nullptr)
                        return;
                    auto* doc = safe->documentWithSerial (serial);
                    // The order of the tests matters: doc and path are dereferenced only once both
                    // are known to be there.
                    done (doc != nullptr && path.has_value() && safe->saveDocumentTo (*doc, *path));
                });
}

// The result tells whether the save went through; closing a tab and quitting depend on it.
bool MainContentComponent::saveDocumentTo (ScoreDocument& doc, const std::filesystem::path& chosen)
{
    return runGuarded (messageSink, "Save Failed", [this, &doc, &chosen] {
        // Slots are shared by all tabs: whatever plays part i is stored with part i.
        auto& host = engine.getPluginHost();
        // Plugin states are fetched before the save so that the file holds them. A part whose slot
        // has no plugin keeps the preset it already had.
        for (std::size_t i = 0; i < doc.score.parts.size(); ++i)
            if (host.slotHasPlugin (i))
                doc.score.parts[i].presetBlob = host.getSlotState (i);
        doc.save (withDefaultExtension (chosen, ".vlsc"));
        // The save can change the tab's title, so the buttons get their text again.
        refreshUi();
    });
}

void MainContentComponent::launchExportChooser (int menuId)
{
    if (activeDocument() == nullptr)
        return;
    const auto kind = exportKind (menuId);
    // The bounce takes the tempo and metronome shown when the file is chosen, not when the menu opened.
    chooseFile (kind.title, kind.patterns, true,
                [safe = juce::Component::SafePointer<MainContentComponent> (this), serial = activeSerial(), menuId] (auto path) {
                    // If the tab was closed while the chooser was open, its serial finds nothing
                    // and no file is written.
                    if (safe == nullptr || ! path.has_value())
                        return;
                    if (auto* doc = safe->documentWithSerial (serial))
                        safe->exportDocumentTo (*doc, menuId, *path);
                });
}

void MainContentComponent::exportDocumentTo (const ScoreDocument& doc, int menuId, const std::filesystem::path& chosen)
{
    const auto kind = exportKind (menuId);
    // For MusicXML, "song" becomes "song.musicxml" while "song.mxl" is left alone, since the
    // chooser offers both.
    const auto path = kind.extension[0] != '\0' ? withDefaultExtension (chosen, kind.extension) : chosen;

    guarded ("Export Failed", [this, &doc, menuId, &path] {
        switch (static_cast<MenuCommand> (menuId))
        {
            case MenuCommand::ExportPdf: doc.exportPdf (font, path, findFontsDirectory() / "Bravura.otf"); return;
            case MenuCommand::ExportMusicXml: doc.exportMusicXml (path); return;
            case MenuCommand::ExportMidi: doc.exportMidi (path); return;
            case MenuCommand::ExportSvg: doc.exportSvg (font, path, 0); return;
            case MenuCommand::ExportWav:
            case MenuCommand::ExportFlac:
            {
                vl::audio::BounceOptions options;
                options.sampleRate = 44100.0;
                options.bitsPerSample = 16;
                options.tailSeconds = 0.75;
                // The score's own tempo changes, at the speed the transport plays them.
                options.tempoBpm = 0.0;
                options.tempoScale = tempoScaleFor (transport.tempoBpm());
                options.metronome = transport.isMetronomeOn();
                // One entry for each mixer channel, in order, with the same four values that
                // pushScoreToEngine sends for playback.
                for (const auto& channel : doc.mixer)
                    options.partMix.push_back ({ channel.gain, channel.pan, channel.mute, channel.solo });
                const auto result = static_cast<MenuCommand> (menuId) == MenuCommand::ExportWav
                                        ? vl::audio::exportScoreToWav (doc.score, path, options, &engine.getPluginHost())
                                        : vl::audio::exportScoreToFlac (doc.score, path, options, &engine.getPluginHost());
                // A failure told in the result throws nothing, so guarded alone would not notice
                // it.
                if (! result.ok)
                    reportFailure (messageSink, "Audio Export Failed", result.error);
                return;
            }
            default: return;
        }
    });
}

// Closes an unchanged tab at once and asks first about a changed one. The answer can come later,
// so it goes by serial: if tab 2 was asked about and tab 0 has closed since, the tab is found at
// 1.
void MainContentComponent::requestCloseTab (std::size_t index)
{
    if (index >= documents.size())
        return;
    auto& doc = *documents[index];
    if (! doc.commands.isDirty())
    {
        closeTab (index);
        return;
    }

    const auto serial = documentSerials[index];
    auto answer = [safe = juce::Component::SafePointer<MainContentComponent> (this), serial] (UnsavedChoice choice) {
        if (safe == nullptr)
            return;
        std::size_t at = 0;
        if (safe->documentWithSerial (serial, &at) == nullptr)
            return;
        // Save closes the tab after the file is written; a cancelled chooser or a failed save
        // keeps it open, and Cancel does nothing.
        if (choice == UnsavedChoice::Discard)
            safe->closeTab (at);
        else if (choice == UnsavedChoice::Save)
            safe->saveWithChooser (serial, [safe, serial] (bool saved) {
                // Tabs may have moved again while the chooser was open, so the position is looked
                // up once more.
                std::size_t now = 0;
                if (saved && safe != nullptr && safe->documentWithSerial (serial, &now) != nullptr)
                    safe->closeTab (now);
            });
    };
    askUnsaved (tabName (doc), std::move (answer));
}

// Runs quit after each changed tab has been asked about. A second request while the questions are
// still going is ignored, so two chains cannot run side by side.
void MainContentComponent::requestQuit (std::function<void()> quit)
{
    if (quitInProgress)
        return;
    quitInProgress = true;
    // Shared, so that the lambdas of the chain pass one callback along.
    askNextUnsavedBeforeQuit (0, std::make_shared<std::function<void()>> (std::move (quit)));
}

// One step of the walk: finds the first changed tab at or after from, asks about it and goes on
// once it is answered. With four tabs, of which 1 and 3 are changed, it asks about 1, resumes at
// 2, asks about 3, resumes at 4 and quits.
void MainContentComponent::askNextUnsavedBeforeQuit (std::size_t from, std::shared_ptr<std::function<void()>> quit)
{
    std::size_t index = from;
    while (index < documents.size() && ! documents[index]->commands.isDirty())
        ++index;
    if (index >= documents.size())
    {
        // Lowered before the call, so nothing of this object is touched after quit has run, and a
        // quit that does not end the program leaves room for a new request.
        quitInProgress = false;
        (*quit)();
        return;
    }

    // Brings the tab to the front, so that the score in question is the one on screen.
    selectTab (index);
    const auto serial = documentSerials[index];
    auto safe = juce::Component::SafePointer<MainContentComponent> (this);
    askUnsaved (tabName (*documents[index]), [safe, serial, index, quit] (UnsavedChoice choice) {
        if (safe == nullptr)
            return;
        auto next = [safe, serial, quit] {
            // A discarded tab stays open and still counts as changed; resuming at its own index
            // would ask about it again.
            std::size_t at = 0;
            // The answered tab is kept (saved or discarded); go on after it.
            if (safe != nullptr && safe->documentWithSerial (serial, &at) != nullptr)
                safe->askNextUnsavedBeforeQuit (at + 1, quit);
        };
        // Discard alters nothing in the document: if a later question is cancelled, this tab is
        // still there with its changes.
        if (choice == UnsavedChoice::Discard)
            next();
        else if (choice == UnsavedChoice::Save)
            safe->saveWithChooser (serial, [safe, next] (bool saved) {
                // A cancelled or failed save calls the whole quit off, so the changes are not lost
                // with the program.
                if (saved)
                    next();
                else if (safe != nullptr)
                    safe->quitInProgress = false;
            });
        else
            safe->quitInProgress = false;
        juce::ignoreUnused (index);
    });
}

// Hands the choice to answer, which may run long after this returns; callers therefore capture a
// SafePointer and a serial, not a document.
void MainContentComponent::askUnsaved (const std::string& name, std::function<void (UnsavedChoice)> answer)
{
    if (askAboutUnsaved)
    {
        askAboutUnsaved (name, std::move (answer));
        return;
    }
    // The name and the ellipsis go through fromUTF8 because juce::String expects plain ASCII from
    // a bare char pointer.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Unsaved Changes")
                             .withMessage ("\"" + juce::String::fromUTF8 (name.c_str())
                                           + "\" has unsaved changes. Save them before closing?")
                             .withButton (juce::String::fromUTF8 ("Save\xe2\x80\xa6"))
                             .withButton ("Discard")
                             .withButton ("Cancel");
    // Buttons give 1, 2 and 0; Escape gives 0 as well.
    juce::AlertWindow::showAsync (options, [answer = std::move (answer)] (int result) {
        answer (result == 1 ? UnsavedChoice::Save : result == 2 ? UnsavedChoice::Discard : UnsavedChoice::Cancel);
    });
}

} // namespace vl::ui
