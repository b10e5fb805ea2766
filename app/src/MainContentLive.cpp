// The live side of the main content: the 30 Hz tick with the playhead, playback and tempo,
// instruments and their editors, MIDI input, and the assistant with the analytics.

#include "vl/app/MainContentComponent.h"

#include "vl/ai/MusicAnalytics.h"
#include "vl/audio/MidiInputTime.h"
#include "vl/audio/Quantizer.h"
#include "vl/core/Commands.h"
#include "vl/core/PlaybackMarks.h"
#include "vl/engraving/MeasureMetrics.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vl::ui
{

namespace
{
constexpr vl::engraving::PackedColour playheadColour = 0xdcff882du;
constexpr vl::engraving::PackedColour ghostColour = 0x82d8b400u;
constexpr vl::engraving::PackedColour markerFill = 0xdc00b3ffu;
constexpr vl::engraving::PackedColour markerText = 0xff1a1614u;

// Decimals as the user reads them, whatever the process locale says.
std::string fixed (double value, int decimals)
{
    // The formatting goes through to_chars, which ignores the locale, so the decimal separator is
    // a point everywhere; for example fixed (0.876, 2) gives "0.88".
    char text[64];
    const auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the length of the string comes from the returned end
    // pointer.
    return std::string (text, result.ptr);
}

// Turns the annotations of a proposal or of an analysis report into markers the canvas can draw,
// one for one and in the same order.
std::vector<vl::engraving::AnnotationMarker> markersFor (const std::vector<vl::ai::OverlayAnnotation>& annotations)
{
    std::vector<vl::engraving::AnnotationMarker> markers;
    markers.reserve (annotations.size());
    for (const auto& a : annotations)
    {
        vl::engraving::AnnotationMarker m;
        // The annotation indices are signed and the marker's are not. Without the clamp, a part
        // index of -1 would become a huge number after the cast; with it the marker lands on part
        // 0.
        m.partIndex = static_cast<std::uint64_t> (std::max (a.partIndex, 0));
        // Annotations are placed by part and measure here, so their markers go on the part's first
        // staff.
        m.staffIndex = 0;
        m.measureIndex = static_cast<std::uint64_t> (std::max (a.measureIndex, 0));
        m.position = a.position;
        m.label = a.label;
        m.fill = markerFill;
        m.textColour = markerText;
        markers.push_back (std::move (m));
    }
    return markers;
}

// Flattens the proposal's ghost notes to one marker per pitch: a ghost note holding a three-note
// chord becomes three markers with the same place, onset and duration. A ghost note without
// pitches gives none.
std::vector<vl::engraving::GhostNoteMarker> ghostMarkersFor (const vl::ai::AIScoreProposal& proposal)
{
    std::vector<vl::engraving::GhostNoteMarker> ghosts;
    for (const auto& g : proposal.ghostNotes)
        for (const auto& pitch : g.pitches)
            ghosts.push_back ({ g.partIndex, g.staffIndex, g.measureIndex, g.onset, pitch, g.duration, ghostColour });
    return ghosts;
}

// Notes from a keyboard are spelled as the key in effect where they land is written.
bool flatKeyIn (const vl::core::Staff& staff, std::size_t measure)
{
    // The key counts flats as negative numbers: -3 gives true and the notes are spelled with
    // flats, while 0 and the sharp keys give false.
    return vl::engraving::keyInEffect (staff, measure) < 0;
}

// Asks without blocking, which lets the tick poll a running job. The future must be valid, and a
// deferred one would never count as ready, since wait_for reports it as deferred.
bool isReady (const std::future<vl::ai::AIScoreProposal>& result)
{
    return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
}
} // namespace

// Time in seconds for the whole live side: MIDI timestamps, step entry and recording are all
// measured against it. A clock that has been set replaces the system counter, whose milliseconds
// are scaled here (2500 ms becomes 2.5).
double MainContentComponent::now() const
{
    if (clock)
        return clock();
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// Connects the transport bar and the mixer to the engine. The handlers that push a score, record
// or load a plugin run inside guarded, each with the title its failure is reported under; the
// plain setters go straight to the engine.
void MainContentComponent::connectLiveCallbacks()
{
    transport.onPlayPause = [this] { guarded ("Playback Failed", [this] { onPlayPause(); }); };
    transport.onStop = [this] { guarded ("Playback Failed", [this] { onStop(); }); };
    transport.onLoopToggled = [this] (bool on) { engine.setLooping (on); };
    transport.onMetronomeToggled = [this] (bool on) { engine.setMetronomeEnabled (on); };
    transport.onTempoChanged = [this] (double bpm) { applyTempoScale (bpm); };
    transport.onTick = [this] { onTransportTick(); };
    transport.onRecordToggled = [this] (bool on) { guarded ("Recording Failed", [this, on] { setLiveRecording (on); }); };
    transport.onStepEntryToggled = [this] (bool on) {
        stepEntryEnabled = on;
        // Notes already collected belong to the earlier state of the switch. Clearing them both on
        // and off keeps a half-collected chord from being entered later.
        stepEntry.clear();
    };

    mixerPanel.onChannelChanged = [this] (std::size_t part) {
        auto* doc = activeDocument();
        // The panel reports only an index, so it is checked against the active document, and the
        // channel values are then read from that document's mixer.
        if (doc == nullptr || part >= doc->mixer.size())
            return;
        const auto& c = doc->mixer[part];
        engine.setPartMix (part, vl::audio::PartMix { c.gain, c.pan, c.mute, c.solo });
    };
    mixerPanel.onInstrumentSelected = [this] (std::size_t part, const std::string& identifier) {
        guarded ("VST3 Load Failed", [this, part, &identifier] { loadInstrumentForPart (part, identifier); });
    };
    mixerPanel.onEditPlugin = [this] (std::size_t part) {
        guarded ("VST3 Load Failed", [this, part] { openPluginEditorForPart (part); });
    };
}

// Connects the inspector's buttons. Generating and accepting catch their own failures and put them
// in the status text as well, so only the analysis is wrapped in guarded here.
void MainContentComponent::connectAssistantCallbacks()
{
    inspector.onGenerate = [this] (const std::string& prompt, const std::string& task, int format) {
        requestAiProposal (prompt, task, format);
    };
    inspector.onAccept = [this] { acceptAiProposal(); };
    inspector.onReject = [this] { clearOverlays(); };
    inspector.onAnalyze = [this] { guarded ("Analysis Failed", [this] { runAnalytics(); }); };
}

void MainContentComponent::onPlayPause()
{
    if (activeDocument() == nullptr)
        return;
    // While playing, the button pauses and leaves the engine's score as it is.
    if (engine.getTransportState().playing)
    {
        engine.pause();
        return;
    }
    // The score is handed over before each start, also when resuming from a pause, so edits made
    // in the meantime are heard.
    pushScoreToEngine();
    engine.play();
}

void MainContentComponent::onStop()
{
    engine.stop();
    // Stop also ends a recording. The notes taken are written into the score by setLiveRecording,
    // and the record toggle is set by hand because the user pressed a different button.
    if (recorder.isRecording())
    {
        setLiveRecording (false);
        transport.setRecordToggle (false);
    }
    canvas.setPlayhead ({});
}

// The engine takes a factor and not a tempo: 90 bpm over a score that starts at 120 gives 0.75.
// Without a document the base is 120.
double MainContentComponent::tempoScaleFor (double bpm) const
{
    // Against the tempo the timeline starts with, which a marking at the start may set.
    double base = 120.0;
    if (const auto* doc = activeDocument(); doc != nullptr)
        base = std::max (vl::core::firstPlaybackTempo (doc->score).bpm, 20.0);
    return bpm / base;
}

void MainContentComponent::applyTempoScale (double bpm)
{
    engine.setTempoScale (tempoScaleFor (bpm));
}

void MainContentComponent::onTransportTick()
{
    // Nothing in the tick may end the program, and one failing step must not stop the others.
    const auto* doc = activeDocument();
    // One snapshot of the transport serves the whole tick, so the bar display and the playhead
    // show the same moment.
    const auto state = engine.getTransportState();
    guarded ("Playback Failed", [&] {
        transport.updatePlayback (state.playing, static_cast<int> (state.currentMeasure), state.positionSeconds);
        updatePlayhead (doc, state);
    });

    // The same time is used for both MIDI steps, and the queue is drained first, so a chord is
    // judged with the notes that arrived up to this tick.
    const double t = now();
    guarded ("MIDI Input Failed", [&] { drainMidiInput (t); });
    guarded ("MIDI Step-Time Note Entry Failed", [&] { commitStepEntryChord (t); });
    // Needs no guarded around it: a job that failed is caught inside and shown in the inspector.
    pollAssistant();
}

// Places the playhead at the left edge of the measure being played. It moves from bar to bar and
// not within one, because the position comes from the measure index alone.
void MainContentComponent::updatePlayhead (const ScoreDocument* doc, const vl::audio::TransportState& state)
{
    if (! state.playing || doc == nullptr)
    {
        canvas.setPlayhead ({});
        return;
    }
    // The canvas lays the score out after every change, so its layout is the score's own.
    const auto& current = canvas.currentLayout();
    // Holds a layout made here for the case that the canvas has no pages yet. It must outlive the
    // reference chosen below, which may point into it.
    std::optional<vl::engraving::ScoreLayout> fresh;
    if (current.pages.empty())
        fresh = doc->layout (font);
    const auto& layout = fresh.has_value() ? *fresh : current;

    for (const auto& page : layout.pages)
        for (const auto& system : page.systems)
            for (const auto& measure : system.measures)
                if (measure.measureIndex == state.currentMeasure)
                {
                    vl::engraving::PlayheadMarker marker;
                    marker.pageIndex = page.index;
                    // The line starts slightly inside the barline and reaches one unit beyond the
                    // system at the top and the bottom.
                    marker.x = measure.x + 2.0;
                    marker.top = system.y - 1.0;
                    marker.bottom = system.y + system.height + 1.0;
                    marker.colour = playheadColour;
                    marker.visible = true;
                    canvas.setPlayhead (marker);
                    return;
                }
}

// Empties the engine's MIDI queue. Each event is first heard through the part at the caret, then
// goes to the recorder or to step entry; without a document the preview uses part 0.
void MainContentComponent::drainMidiInput (double t)
{
    const auto* doc = activeDocument();
    const std::uint64_t part = doc != nullptr ? doc->caretPart : 0;
    vl::audio::MidiInputEvent event;
    while (engine.popMidiInput (event))
    {
        // Must come before the event is passed on, because the recorder and step entry work with
        // the resolved time and not with the one the device gave.
        event.timestampSeconds = vl::audio::resolveMidiTimestamp (event.timestampSeconds, t);
        // The low four bits hold the MIDI channel. Masking them makes notes from every channel
        // count alike: 0x93 becomes 0x90.
        const auto kind = event.status & 0xF0;
        // In MIDI a note-on with velocity 0 means note-off, so it falls through to the branch
        // below and ends the preview note.
        if (kind == 0x90 && event.data2 > 0)
            engine.previewNoteOn (part, event.data1, event.data2);
        else if (kind == 0x90 || kind == 0x80)
            engine.previewNoteOff (part, event.data1);

        // Recording takes precedence: with both switched on, the notes go to the recording and
        // none are entered at the caret.
        if (recorder.isRecording())
            recorder.onMidi (event);
        else if (stepEntryEnabled)
            stepEntry.onMidi (event);
    }
}

// Writes the chord collected by step entry at the caret, with the current input duration, and
// moves the caret on. Runs on every tick and does nothing until the chord is ready.
void MainContentComponent::commitStepEntryChord (double t)
{
    auto* doc = activeDocument();
    if (doc == nullptr || ! stepEntryEnabled || ! stepEntry.isChordReady (t))
        return;
    // Taking the chord removes it from the collector, so the early returns below drop it and the
    // next tick doesn't try it again.
    const auto keys = stepEntry.takeChord();
    if (keys.empty())
        return;

    // The caret may lie outside the score after earlier edits, so it is brought back before its
    // indices are used.
    doc->clampCaret();
    // A staff shorter than the first has no measure at the caret: enter nothing, as typed notes do.
    if (doc->caretPart >= doc->score.parts.size() || doc->caretStaff >= doc->score.parts[doc->caretPart].staves.size())
        return;
    const auto& staff = doc->score.parts[doc->caretPart].staves[doc->caretStaff];
    const auto staffCount = staff.measures.size();
    if (doc->caretMeasure >= staffCount)
        return;

    auto command = vl::audio::makeStepEntryCommand (doc->caretPart, doc->caretStaff, doc->caretMeasure, doc->caretVoice,
                                                    doc->caretOnset, doc->inputDuration, keys,
                                                    flatKeyIn (staff, doc->caretMeasure));
    if (command == nullptr || command->empty())
        return;

    // At the end of the score the next chord needs a bar to go to, as a typed note gets one.
    const auto count = doc->score.measureCount();
    // True when the entry fills or passes the end of the last bar. With 8 bars and the caret in
    // bar index 7, the second test is 7 + 1 >= 8; an entry ending exactly on the barline counts
    // too, hence the negated "less than".
    const bool reachesEnd = ! (doc->caretOnset + doc->inputDuration < doc->timeSignatureAt (doc->caretMeasure).measureLength())
                            && doc->caretMeasure + 1 >= count;
    // The new bar joins the same command, so one undo removes both chord and bar. A staff shorter
    // than the score gets none, since its end isn't the end of the score.
    if (reachesEnd && staffCount == count)
        command->add (std::make_unique<vl::core::AddMeasureCommand>());

    doc->commands.execute (doc->score, std::move (command));
    // The caret advances only after the command has run, when an added bar exists for it to move
    // into.
    doc->advanceCaret (doc->inputDuration);
    afterEdit();
}

// Starts or ends a live take. Starting also sets the playback going, with the metronome, if it
// stands still; ending quantizes the notes and writes them at the caret's part, staff and voice as
// one command.
void MainContentComponent::setLiveRecording (bool start)
{
    const double t = now();
    if (start)
    {
        recorder.start (t);
        // If the score is already playing, the recording joins in, and the playback and metronome
        // stay as they are.
        if (activeDocument() != nullptr && ! engine.getTransportState().playing)
        {
            pushScoreToEngine();
            engine.setMetronomeEnabled (true);
            // What the engine plays is what the toggle shows and what a bounce takes.
            transport.setMetronomeToggle (true);
            engine.play();
        }
        return;
    }

    // A stop without a running take does nothing, so in that case the engine isn't stopped either.
    if (! recorder.isRecording())
        return;
    // The notes are taken out before the engine stops, with the time read on entry, so the
    // stopping doesn't lengthen held notes.
    const auto notes = recorder.stop (t);
    engine.stop();
    auto* doc = activeDocument();
    if (doc == nullptr || notes.empty())
        return;

    vl::audio::QuantizeOptions options;
    options.grid = vl::core::Rational (1, 16);
    // The times are in seconds, so the tempo the transport bar shows is needed to turn them into
    // note values: at 120 bpm half a second is one quarter note.
    options.tempoBpm = transport.tempoBpm();
    options.preferFlats = false;
    options.mergeChords = true;
    const auto& parts = doc->score.parts;
    // Chooses flats or sharps bar by bar, so a take that crosses a key change is spelled by the
    // key of each bar. A caret outside the score gives sharps.
    const auto flatsInMeasure = [&parts, p = doc->caretPart, s = doc->caretStaff] (std::size_t m) {
        return p < parts.size() && s < parts[p].staves.size() && flatKeyIn (parts[p].staves[s], m);
    };
    auto command = vl::audio::makeQuantizeCommand (doc->score, doc->caretPart, doc->caretStaff, doc->caretVoice, notes,
                                                   options, flatsInMeasure);
    if (command == nullptr || command->empty())
        return;
    doc->commands.execute (doc->score, std::move (command));
    afterEdit();
}

// Puts a VST3 instrument into the part's slot, or with an empty identifier takes it out and
// returns to the built-in synth. The mixer entry is renamed only once the change has gone through.
void MainContentComponent::loadInstrumentForPart (std::size_t part, const std::string& identifier)
{
    // The editor window was built on the slot's current processor, so it has to go before that
    // processor is replaced or unloaded.
    if (part < editorWindows.size())
        editorWindows[part].reset();

    auto* doc = activeDocument();
    auto& host = engine.getPluginHost();
    if (identifier.empty())
    {
        host.unloadSlot (part);
        if (doc != nullptr && part < doc->mixer.size())
            doc->mixer[part].instrument = "Built-in Synth";
        return;
    }

    std::string error;
    if (! host.loadPluginIntoSlot (part, identifier, error))
    {
        reportFailure (messageSink, "VST3 Load Failed", error);
        // The strip's own chooser is on the stack: the panel rebuilds its strips on the next turn.
        mixerPanel.refreshChannels();
        return;
    }
    if (doc != nullptr && part < doc->mixer.size())
    {
        auto name = host.getSlotPluginName (part);
        doc->mixer[part].instrument = name.empty() ? "VST3 Plugin" : name;
    }
    // The sound settings saved in the score are given to the plugin only after it has loaded, as
    // there is no instance to receive them before.
    if (doc != nullptr && part < doc->score.parts.size() && ! doc->score.parts[part].presetBlob.empty())
        host.setSlotState (part, doc->score.parts[part].presetBlob);
}

void MainContentComponent::openPluginEditorForPart (std::size_t part)
{
    auto* processor = engine.getSlotPlugin (part);
    if (processor == nullptr)
    {
        notify ("No VST3 Plugin Loaded", "Select a VST3 instrument in the Mixer strip first.");
        return;
    }
    // The windows are indexed by part, so the list grows to reach this one: part 3 needs four
    // entries. The entries between stay null.
    if (editorWindows.size() < part + 1)
        editorWindows.resize (part + 1);
    auto title = engine.getPluginHost().getSlotPluginName (part);
    if (title.empty())
        title = "VST3 Instrument Editor";
    // An editor already open for this part is destroyed before the new one is built, so the
    // processor doesn't have two at once.
    editorWindows[part].reset();
    editorWindows[part] = std::make_unique<Vst3EditorWindow> (juce::String::fromUTF8 (title.c_str()), *processor, nullptr);
    // The handler carries the window it belongs to, so a late close can be told apart from one
    // concerning a newer window in the same slot.
    editorWindows[part]->onClose = [this, part, window = editorWindows[part].get()] { onPluginEditorClosed (part, *window); };
}

// Closes whatever editor the part has at present, by way of the overload below. A part without one
// is ignored.
void MainContentComponent::onPluginEditorClosed (std::size_t part)
{
    if (part < editorWindows.size() && editorWindows[part] != nullptr)
        onPluginEditorClosed (part, *editorWindows[part]);
}

void MainContentComponent::onPluginEditorClosed (std::size_t part, juce::Component& closed)
{
    // The window calls this from its own close button: it goes on the next turn of the loop, when
    // the part may have an editor opened since; only the one that closed is deleted.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainContentComponent> (this), part,
                                      window = juce::Component::SafePointer<juce::Component> (&closed)] {
        // Both safe pointers turn null when their component is deleted, which covers a main
        // component or a window gone before this runs.
        if (safe != nullptr && window != nullptr && part < safe->editorWindows.size()
            && safe->editorWindows[part].get() == window.getComponent())
            safe->editorWindows[part].reset();
    });
}

// Starts a background job for the active score and returns at once; pollAssistant picks up the
// result. One job is pending at a time, so a new request replaces the earlier one, even one made
// for another tab.
void MainContentComponent::requestAiProposal (const std::string& prompt, const std::string& task, int csrFormat)
{
    auto* doc = activeDocument();
    if (doc == nullptr)
        return;
    vl::ai::AIJobRequest request;
    request.prompt = prompt;
    request.task = task;
    request.format = csrFormat == 1   ? vl::ai::CsrFormat::Abc
                     : csrFormat == 2 ? vl::ai::CsrFormat::MusicXml
                                      : vl::ai::CsrFormat::CompactJson;
    inspector.setProposalPending (false);
    inspector.setStatusText ("Generating AI proposal asynchronously (" + task + ")...");
    try
    {
        auto& provider = customProvider != nullptr ? *customProvider : static_cast<vl::ai::IAIProvider&> (aiProvider);
        auto token = vl::ai::makeCancellationToken();
        auto result = aiRunner.submitAsync (provider, doc->score, request, token, {});
        // The earlier job's result would be lost: let it stop early instead of waiting for it here.
        abandonPendingJob();
        // The serial ties the job to its tab, so the result finds the right score even if the user
        // has switched tabs by then.
        pendingJob = AssistantJob { std::move (result), activeSerial(), std::move (token) };
    }
    catch (const std::exception& e)
    {
        assistantFailed (e.what());
    }
}

void MainContentComponent::assistantFailed (const std::string& what)
{
    abandonPendingJob();
    inspector.setProposalPending (false);
    inspector.setStatusText ("AI proposal failed: " + what);
}

// Signals cancellation and frees the place for another job. A future still running is set aside,
// because the destructor of a future may block until its task ends; a finished one is simply
// dropped.
void MainContentComponent::abandonPendingJob()
{
    if (! pendingJob.has_value())
        return;
    if (pendingJob->token != nullptr)
        pendingJob->token->store (true);
    if (pendingJob->result.valid() && ! isReady (pendingJob->result))
        abandonedJobs.push_back (std::move (pendingJob->result));
    pendingJob.reset();
}

// Drops all that the assistant holds for one tab: its job, its proposal and its markers. What
// belongs to other tabs is kept.
void MainContentComponent::forgetAssistantWorkOf (std::uint64_t serial)
{
    if (pendingJob.has_value() && pendingJob->serial == serial)
        abandonPendingJob();
    if (pendingProposal.has_value() && pendingProposal->serial == serial)
        pendingProposal.reset();
    tabMarkers.erase (serial);
}

// Brings the canvas and the inspector in line with the active tab. Empty lists are passed when the
// tab has nothing, which removes what another tab had drawn.
void MainContentComponent::showAssistantOverlays()
{
    const auto serial = activeSerial();
    const bool ownProposal = serial != 0 && pendingProposal.has_value() && pendingProposal->serial == serial;
    canvas.setGhostNotes (ownProposal ? ghostMarkersFor (pendingProposal->proposal)
                                      : std::vector<vl::engraving::GhostNoteMarker> {});
    const auto markers = tabMarkers.find (serial);
    canvas.setAnnotationMarkers (markers != tabMarkers.end() ? markers->second
                                                             : std::vector<vl::engraving::AnnotationMarker> {});
    // While a newer request for this tab runs, the proposal on show stays drawn but is not offered.
    const bool asking = pendingJob.has_value() && pendingJob->serial == serial;
    inspector.setProposalPending (ownProposal && ! asking && ! pendingProposal->proposal.ghostNotes.empty());
}

void MainContentComponent::pollAssistant()
{
    // A job given up is let go once it has ended; what it made is never shown.
    std::erase_if (abandonedJobs, [] (const auto& job) { return isReady (job); });

    if (! pendingJob.has_value() || ! isReady (pendingJob->result))
        return;
    // The job leaves its place before get() is called, as get() works once only and rethrows what
    // the task threw. A failed job is thus not polled again.
    auto job = std::move (*pendingJob);
    pendingJob.reset();
    try
    {
        auto proposal = job.result.get();
        // The tab may have been closed while the job ran; its result is then discarded without a
        // message.
        if (documentWithSerial (job.serial) == nullptr)
            return;
        tabMarkers[job.serial] = markersFor (proposal.annotations);
        // The text is built before the proposal is moved from in the assignment below.
        inspector.setStatusText ("Proposal ready (" + proposal.providerName + "):\n" + proposal.summary
                                 + "\nGhost notes: " + std::to_string (proposal.ghostNotes.size())
                                 + "\nClick Accept to commit (1 undo step) or Reject to discard.");
        pendingProposal = TabProposal { std::move (proposal), job.serial };
        showAssistantOverlays();
    }
    catch (const std::exception& e)
    {
        assistantFailed (e.what());
    }
    catch (...)
    {
        assistantFailed ("Unknown error.");
    }
}

// The proposal goes into the score it was made for, whichever tab is active now.
void MainContentComponent::acceptAiProposal()
{
    if (! pendingProposal.has_value())
        return;
    std::size_t index = 0;
    auto* doc = documentWithSerial (pendingProposal->serial, &index);
    if (doc == nullptr)
        return;

    std::string status = "AI proposal committed cleanly to CommandStack (1 undo step).";
    const bool ok = runGuarded (messageSink, editFailedTitle, [&] {
        // Refers into pendingProposal, which therefore must not be reset until this block has
        // ended.
        const auto& proposal = pendingProposal->proposal;
        auto command = proposal.toCommand (doc->score);
        if (command != nullptr && ! command->empty())
        {
            doc->commands.execute (doc->score, std::move (command));
            // Only the active tab needs the full update after an edit.
            if (index == activeDocumentIndex)
                afterEdit();
            else
                refreshUi(); // its tab title shows the change
        }
        else
        {
            status = "Nothing was committed: none of the " + std::to_string (proposal.unusableGhostNoteCount (doc->score))
                     + " ghost notes fits this score.";
        }
    });
    if (! ok)
        status = "Nothing was committed: the proposal could not be applied to this score.";

    // The proposal is used up whether it was committed, found unusable or failed. Its serial is
    // read here before the reset destroys it.
    tabMarkers.erase (pendingProposal->serial);
    pendingProposal.reset();
    showAssistantOverlays();
    inspector.setStatusText (status);
}

// What is shown over the active tab goes; a proposal made for another tab stays with it.
void MainContentComponent::clearOverlays()
{
    const auto serial = activeSerial();
    if (pendingProposal.has_value() && pendingProposal->serial == serial)
        pendingProposal.reset();
    tabMarkers.erase (serial);
    canvas.clearOverlays();
    inspector.setProposalPending (false);
    inspector.setStatusText ("AI / Analytics overlays cleared.");
}

// Analyses the active score at once, on the calling thread. The markers replace those of an
// earlier analysis or proposal on this tab, while ghost notes stay.
void MainContentComponent::runAnalytics()
{
    auto* doc = activeDocument();
    if (doc == nullptr)
        return;
    const auto report = vl::ai::analyzeScore (doc->score);
    auto markers = markersFor (report.annotations);
    // The tab keeps a copy so that showAssistantOverlays can draw the markers again after a tab
    // switch; the canvas gets the original.
    tabMarkers[activeSerial()] = markers;
    canvas.setAnnotationMarkers (std::move (markers));

    std::string text = "Key: " + report.detectedKey + " (conf " + fixed (report.keyConfidence, 2) + ")\n";
    text += "Difficulty: " + fixed (report.difficultyScore, 1) + "/100\n";
    text += "Range Warnings: " + std::to_string (report.rangeWarnings.size())
            + " | Voice-Leading Issues: " + std::to_string (report.voiceLeadingIssues.size()) + "\n";
    for (const auto& h : report.harmonyByMeasure)
        text += "Bar " + std::to_string (h.measureIndex + 1) + ": " + h.romanNumeral + " (" + h.chordSymbol + ")\n";
    inspector.setStatusText (text);
}

} // namespace vl::ui
