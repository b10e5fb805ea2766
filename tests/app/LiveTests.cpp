// The live side: playback and tempo, instruments in slots, MIDI step entry and recording through
// the engine's input ring with a test clock, and the assistant from request to Accept.

#include "AppTestSupport.h"

#include "vl/ui/MenuCommand.h"

#include "vl/core/ScoreFactories.h"

#include "engraving/ExportToolChecks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Drives the main content through its menu commands, transport callbacks and tabs, then checks the
// engine's transport state, the score, the undo depth, the status text and the canvas pixels.
// Notes go in through the engine with explicit time stamps, and the content reads its time from
// the fixture's `seconds`, so a test closes a chord window by moving that number and then ticking.
// Assistant jobs run beside the test thread and are picked up by ticks, which is why those tests
// tick in a loop. A provider made in a test body must outlive the content's use of it: the test
// either waits for the job and unsets the provider, or destroys the content first.
VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::core::Rational;
using vl::testing::MainContentTest;
using vl::ui::ScoreDocument;

namespace
{
// Relies on the factory leaving at least one tempo-map entry, since front() on an empty map is
// undefined. The tempo is written straight into the score, so it makes no undo step, and the
// document starts out clean with nothing to ask about on closing.
std::unique_ptr<ScoreDocument> documentWithTempo (double bpm)
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.tempoBpm = bpm;
    doc->score = vl::core::createScoreFromSpec (spec);
    doc->score.metadata.tempoMap.front().bpm = bpm; // below the factory's clamp where the test needs it
    doc->commands.markClean();
    return doc;
}

// 0x90 is a note-on on the first MIDI channel. `at` is in seconds on the same scale as the
// fixture's clock, and it may lie ahead of that clock.
void noteOn (vl::audio::AudioEngine& engine, std::uint8_t key, double at, std::uint8_t velocity = 100)
{
    engine.pushMidiInput ({ 0x90, key, velocity, at });
}

void noteOff (vl::audio::AudioEngine& engine, std::uint8_t key, double at)
{
    engine.pushMidiInput ({ 0x80, key, 0, at });
}

// Looks in the first staff of the first part, through its voices in order, and skips elements that
// are not chords. `measure` counts from zero. An empty result means no chord starts exactly at
// `onset`; one that is still sounding there does not count. Keys come back in stored order, so
// comparisons depend on the order of the notes too.
std::vector<int> chordKeysAt (const ScoreDocument& doc, std::size_t measure, Rational onset)
{
    std::vector<int> keys;
    for (const auto& voice : doc.score.parts[0].staves[0].measures.at (measure).voices)
        for (const auto& e : voice.elements)
            if (const auto* chord = std::get_if<vl::core::Chord> (&e.data); chord != nullptr && e.onset == onset)
                for (const auto& n : chord->notes)
                    keys.push_back (n.pitch.toMidi());
    return keys;
}

// Stops at the first pixel near enough to the colour, with 6 as the tolerance for blending and
// rounding. A false result has looked at the whole image, so it can stand as proof that an overlay
// is absent.
bool imageHolds (const juce::Image& image, juce::Colour colour)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (vl::testing::coloursNear (image.getPixelAt (x, y), colour, 6))
                return true;
    return false;
}

// Ghost notes (0, 180, 216) at alpha 130 over the paper; markers (255, 179, 0) at alpha 220.
const juce::Colour ghostOnPaper (124, 215, 233);
// The marker has no blue of its own, so the 35 here is near-white paper showing through at (255 -
// 220) / 255 of its strength. A change to the paper colour or to an overlay's alpha shifts both
// constants, and the tests that expect an overlay to be absent would then pass without checking
// anything.
const juce::Colour markerOnPaper (254, 189, 35);

// Fails inside the job, so the exception has to be carried from there to the status text. The
// message is matched word for word by the test that uses it.
class ThrowingProvider : public vl::ai::IAIProvider
{
public:
    std::string_view name() const override { return "Throwing"; }
    vl::ai::AIScoreProposal generateProposal (std::string_view, vl::ai::CsrFormat, std::string_view) override
    {
        throw std::runtime_error ("no proposal today");
    }
};

// Proposes what it is given, whatever the score.
class FixedProvider : public vl::ai::IAIProvider
{
public:
    explicit FixedProvider (vl::ai::AIScoreProposal p) : proposal (std::move (p)) {}
    std::string_view name() const override { return "Fixed"; }
    vl::ai::AIScoreProposal generateProposal (std::string_view, vl::ai::CsrFormat, std::string_view) override { return proposal; }

private:
    vl::ai::AIScoreProposal proposal;
};

// Works until the test lets it go (or half a minute has passed), then proposes one chord in bar 1.
class HeldProvider : public vl::ai::IAIProvider
{
public:
    std::string_view name() const override { return "Held"; }
    vl::ai::AIScoreProposal generateProposal (std::string_view, vl::ai::CsrFormat, std::string_view) override
    {
        // Held by the job except while it waits: wait_for lets go of the mutex, which is what
        // allows the test thread to call the other methods in the meantime.
        std::unique_lock lock (mutex);
        started = true;
        changed.notify_all();
        // The result of the wait is ignored, so the proposal is returned whether the test released
        // it or the time ran out. The limit keeps a test that failed early from blocking forever
        // when the content waits for its job.
        changed.wait_for (lock, std::chrono::seconds (30), [this] { return released; });
        // Set before the proposal is returned, so hasFinished() can be true a moment before the
        // content has the result.
        finished = true;
        vl::ai::AIScoreProposal p;
        p.providerName = "Held";
        p.ghostNotes.push_back ({ 0, 0, 0, 0, Rational (0), Rational (1, 4), { vl::core::Pitch { 0, 0, 4 } }, 82 });
        return p;
    }
    // One condition variable serves both the job and waitUntilStarted(), so everyone is woken and
    // each waiter checks its own flag again.
    void release()
    {
        const std::lock_guard lock (mutex);
        released = true;
        changed.notify_all();
    }
    bool hasFinished()
    {
        const std::lock_guard lock (mutex);
        return finished;
    }
    // Gives false if the job has not entered generateProposal within ten seconds. A start that
    // came before this call is not missed, because the flag is checked before waiting.
    bool waitUntilStarted()
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [this] { return started; });
    }

private:
    // Guards the three flags below. They go from false to true and are not reset, so one object
    // can hold back one job: after release() a second request would run straight through.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
    bool finished = false;
};

class LiveTest : public MainContentTest
{
protected:
    void SetUp() override
    {
        // The base creates the content, so it has to run before the clock can be replaced.
        MainContentTest::SetUp();
        // Reads `seconds` anew at each call, so a test moves time by changing the field. Real time
        // does not advance it.
        content->clock = [this] { return seconds; };
    }

    // Gives up silently after about two seconds with the default count (200 ticks of 10 ms), so
    // callers check the outcome themselves. The condition is tested before the first tick, and the
    // sleep gives a job running beside the test time to finish. `seconds` stands still throughout.
    void tickUntil (const std::function<bool()>& done, int maxTicks = 200)
    {
        for (int i = 0; i < maxTicks && ! done(); ++i)
        {
            content->onTransportTick();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    std::string status() const { return content->getInspector().statusEditor.getText().toStdString(); }

    // Fifty days of uptime: a 32-bit millisecond stamp has wrapped once.
    double seconds = 4294967.296 + 3600.0;
};
} // namespace

TEST_F (LiveTest, TempoScaleFollowsTheSliderAgainstTheScoresFirstTempo)
{
    content->addDocument (documentWithTempo (120.0));
    const struct
    {
        double scoreBpm;
        double sliderBpm;
        // The slider's tempo over the score's: 60 / 120 = 0.5. The second row would give 600 / 120
        // = 5 and is held to 4.0. The third would give 40 / 10 = 4 but expects 2.0, the figure for
        // a score at 20 BPM, so a very slow score tempo is raised before the division.
        double scale;
    } cases[] = { { 120.0, 60.0, 0.5 }, { 120.0, 600.0, 4.0 }, { 10.0, 40.0, 2.0 }, { 90.0, 45.0, 0.5 } };
    for (const auto& c : cases)
    {
        content->activeDocument()->score.metadata.tempoMap.front().bpm = c.scoreBpm;
        // Calls the callback directly, past the slider and its range, so 600 arrives as it is. The
        // score was changed without any notice, so the scale must come from its tempo at this
        // moment and not from a remembered one.
        content->getTransport().onTempoChanged (c.sliderBpm);
        EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, c.scale) << c.scoreBpm << " / " << c.sliderBpm;
    }
}

TEST_F (LiveTest, APracticeTempoStaysThroughEditsUntilTheScoresTempoChangesOrATabIsShown)
{
    content->addDocument (documentWithTempo (90.0));
    auto& transport = content->getTransport();
    auto* doc = content->activeDocument();
    // Synchronous notification runs the listeners before setValue returns, so the engine can be
    // checked on the next line: 180 / 90 = 2.
    transport.tempoSlider.setValue (180.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 2.0);

    // An edit, a view change and the zoom buttons keep the chosen tempo in the box and the engine.
    doc->enterNote (0, 4, 0);
    // The note went into the document directly and not through the canvas, so the test raises the
    // canvas's change callback itself.
    content->getCanvas().onChanged();
    EXPECT_DOUBLE_EQ (transport.tempoBpm(), 180.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 2.0);
    // triggerClick posts the click instead of running it, so the messages have to be pumped before
    // the zoom has happened.
    transport.zoomInButton.triggerClick();
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::Undo), 1);
    EXPECT_DOUBLE_EQ (transport.tempoBpm(), 180.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 2.0);

    // A change of the score's own tempo moves the box; the engine follows the box.
    doc->score.metadata.tempoMap.front().bpm = 100.0;
    // The score's tempo went from 90 to 100, so the box drops its 180 and shows 100, which makes
    // the scale 100 / 100 = 1.
    content->getCanvas().onChanged();
    EXPECT_DOUBLE_EQ (transport.tempoBpm(), 100.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 1.0);

    // A tab opened or selected shows its own score's tempo.
    transport.tempoSlider.setValue (60.0, juce::sendNotificationSync);
    content->addDocument (documentWithTempo (120.0));
    EXPECT_DOUBLE_EQ (transport.tempoBpm(), 120.0);
    transport.tempoSlider.setValue (60.0, juce::sendNotificationSync);
    // The last tab but one is the 90 BPM document, now at 100. It shows 100 and not the 60 set
    // while it was last active: a practice tempo is not remembered per tab.
    content->selectTab (content->documentCount() - 2);
    EXPECT_DOUBLE_EQ (transport.tempoBpm(), 100.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 1.0);
}

TEST_F (LiveTest, EachTabPlaysAtItsOwnTempoWhenTheSliderShowsTheSameValue)
{
    // Both first tempi lie below the slider's range, so the slider shows 40 on both tabs; what is
    // heard must still follow each score's own tempo.
    content->addDocument (documentWithTempo (20.0));
    // Read back from the slider instead of written as 40, so the ratios below still hold if the
    // lower end of the range moves.
    const auto slow = content->getTransport().tempoBpm();
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, slow / 20.0);
    content->addDocument (documentWithTempo (30.0));
    // The slider's value is the same before and after the new tab, so a slider has no change to
    // report. The scale must be worked out on the tab switch itself: 40 / 20 = 2 before, 40 / 30 =
    // 1.33 now.
    EXPECT_DOUBLE_EQ (content->getTransport().tempoBpm(), slow);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, slow / 30.0);
    content->selectTab (content->documentCount() - 2);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, slow / 20.0);
}

TEST_F (LiveTest, PlayWithoutATabDoesNothing)
{
    // Closes the tab the content starts with, leaving no active document. It has no unsaved
    // changes; a question here would fail the test, since no answer is prepared.
    content->closeTab (0);
    content->getTransport().onPlayPause();
    EXPECT_FALSE (engine->getTransportState().playing);
    EXPECT_TRUE (messages.empty());
}

TEST_F (LiveTest, StepEntryTurnsKeysWithinTheWindowIntoOneChord)
{
    auto* doc = content->activeDocument();
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    // Taken after step entry is switched on, so the count below covers the chord alone.
    const auto depth = doc->commands.undoDepth();
    const auto caret = doc->caretOnset;

    noteOn (*engine, 60, seconds);
    noteOn (*engine, 64, seconds + 0.02);
    noteOn (*engine, 67, seconds + 0.05);
    noteOn (*engine, 72, seconds + 0.05, 0); // a note-on without velocity only ends the preview
    // The clock still reads the time of the first key, so the tick takes in the keys but must not
    // commit them yet.
    content->onTransportTick();
    EXPECT_EQ (doc->commands.undoDepth(), depth) << "the window is still open";
    // Now 70 ms after the first key and 20 ms after the last one, which is enough for the window
    // to close.
    seconds += 0.07;
    content->onTransportTick();
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    // Index 1 is the second bar, where the caret of the starting document is expected. Key 72 must
    // be missing.
    EXPECT_EQ (chordKeysAt (*doc, 1, caret), (std::vector<int> { 60, 64, 67 }));
    // The caret moves on by the input duration, so the next chord follows this one instead of
    // joining it.
    EXPECT_EQ (doc->caretOnset, caret + doc->inputDuration);

    // A stamp from a 32-bit millisecond clock that wrapped is placed at its real time.
    noteOn (*engine, 62, seconds - 4294967.296);
    // 4294967.296 s is 2^32 milliseconds. The clock is 3600 s and a little past that, so the key
    // above is stamped at about 3600.07 s. Taken literally it would be nearly fifty days old;
    // placed at its real time it is a fresh key whose window closes 70 ms later.
    seconds += 0.07;
    content->onTransportTick();
    EXPECT_EQ (chordKeysAt (*doc, 1, caret + doc->inputDuration), (std::vector<int> { 62 }));
}

TEST_F (LiveTest, StepEntryAtTheEndOfTheScoreGrowsItByOneBar)
{
    auto* doc = content->activeDocument();
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    const auto bars = doc->score.measureCount();
    // Puts the caret on the last quarter of the last 4/4 bar, so the first chord fills the score
    // to its end and the second has no bar to go into unless one is added.
    doc->caretMeasure = bars - 1;
    doc->caretOnset = Rational (3, 4);
    const auto depth = doc->commands.undoDepth();
    for (std::uint8_t key : { 60, 62 })
    {
        noteOn (*engine, key, seconds);
        // Moves past the chord window before the next key, so the two keys become two chords and
        // not one.
        seconds += 0.1;
        content->onTransportTick();
    }
    EXPECT_EQ (doc->score.measureCount(), bars + 1);
    EXPECT_EQ (doc->commands.undoDepth(), depth + 2);
    EXPECT_EQ (chordKeysAt (*doc, bars - 1, Rational (3, 4)), (std::vector<int> { 60 }));
    EXPECT_EQ (chordKeysAt (*doc, bars, Rational (0)), (std::vector<int> { 62 })) << "the next chord is in the new bar";
    doc->undo();
    doc->undo();
    EXPECT_EQ (doc->score.measureCount(), bars) << "each chord with its bar is one undo step";
}

TEST_F (LiveTest, NothingIsEnteredWithoutATab)
{
    // Switched on while a tab is still open, so the mode is active when the document goes away and
    // the key arrives with nowhere to go.
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    content->closeTab (0);
    noteOn (*engine, 60, seconds);
    seconds += 0.1;
    content->onTransportTick();
    // A second tick shows that the key was not left waiting to cause trouble later.
    content->onTransportTick();
    EXPECT_TRUE (messages.empty());
}

TEST_F (LiveTest, StopWhileRecordingCommitsTheTakeAsOneStep)
{
    auto* doc = content->activeDocument();
    const auto depth = doc->commands.undoDepth();
    // Stamps below are offsets from the clock's reading here, where the take starts.
    content->getTransport().onRecordToggled (true);
    EXPECT_TRUE (content->isRecording());
    EXPECT_TRUE (content->getTransport().isMetronomeOn()) << "recording switches the click on, and the toggle says so";
    noteOn (*engine, 60, seconds + 0.01);
    noteOff (*engine, 60, seconds + 0.4);
    noteOn (*engine, 64, seconds + 0.5);
    noteOff (*engine, 64, seconds + 0.9);
    content->onTransportTick();
    seconds += 1.0;
    // The clock is at 1.0 s, past the last note-off at 0.9 s, so both notes have ended. They share
    // one undo step.
    content->getTransport().onStop();
    EXPECT_FALSE (content->isRecording());
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    // Stopping leaves the click as recording set it; it is not switched back off.
    EXPECT_TRUE (content->getTransport().isMetronomeOn());
}

namespace
{
// The same search as chordKeysAt, but it returns spelled names. Key 70 is both Bb4 and A#4, so a
// MIDI number could not show which spelling was chosen.
std::vector<std::string> pitchesAt (const ScoreDocument& doc, std::size_t measure, Rational onset)
{
    std::vector<std::string> pitches;
    for (const auto& voice : doc.score.parts[0].staves[0].measures.at (measure).voices)
        for (const auto& e : voice.elements)
            if (const auto* chord = std::get_if<vl::core::Chord> (&e.data); chord != nullptr && e.onset == onset)
                for (const auto& n : chord->notes)
                    pitches.push_back (n.pitch.toString());
    return pitches;
}

// Bar 1 in F major, bar 2 in D major, bar 3 back in C major.
std::unique_ptr<ScoreDocument> documentInThreeKeys()
{
    auto doc = documentWithTempo (120.0);
    // Each staff of the part is given the signatures, so they agree whichever staff a chord is
    // spelled from. The first number counts sharps when positive and flats when negative.
    for (auto& staff : doc->score.parts[0].staves)
    {
        staff.measures[0].keySignature = vl::core::KeySignature { -1, "major" };
        staff.measures[1].keySignature = vl::core::KeySignature { 2, "major" };
        // Has to be written out: a key signature holds until the next one, so bar 3 would
        // otherwise stay in D major.
        staff.measures[2].keySignature = vl::core::KeySignature { 0, "major" };
    }
    return doc;
}
} // namespace

TEST_F (LiveTest, StepEntrySpellsEachChordAsTheKeyAtTheCaretIsWritten)
{
    content->addDocument (documentInThreeKeys());
    auto* doc = content->activeDocument();
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    const struct
    {
        std::size_t measure;
        Rational onset;
        std::vector<std::uint8_t> keys;
        // Keys outside the signature follow its direction: F major has one flat, so 61 and 66
        // become Db4 and Gb4, while D major makes them C#4 and F#4. C major has neither and is
        // expected to use sharps, giving A#4 for 70.
        std::vector<std::string> pitches;
    } rows[] = { { 0, {}, { 70 }, { "Bb4" } },
                 { 0, Rational (1, 4), { 61, 66 }, { "Db4", "Gb4" } },
                 { 1, {}, { 70 }, { "A#4" } },
                 { 1, Rational (1, 4), { 61, 66 }, { "C#4", "F#4" } },
                 { 2, {}, { 70 }, { "A#4" } } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("bar " + std::to_string (row.measure + 1) + " at " + row.onset.toString());
        // Sets the caret by hand for each row, because the previous chord has already moved it on.
        doc->caretMeasure = row.measure;
        doc->caretOnset = row.onset;
        for (const auto key : row.keys)
            noteOn (*engine, key, seconds);
        // Closes the window, so keys of one row form one chord and do not run into the next row.
        seconds += 0.1;
        content->onTransportTick();
        EXPECT_EQ (pitchesAt (*doc, row.measure, row.onset), row.pitches);
    }
}

TEST_F (LiveTest, ARecordedTakeIsSpelledByTheKeyOfEachBarItLandsIn)
{
    content->addDocument (documentInThreeKeys());
    auto* doc = content->activeDocument();
    content->getTransport().onRecordToggled (true);
    // 4/4 at 120: a bar lasts two seconds.
    noteOn (*engine, 70, seconds + 0.01);
    noteOff (*engine, 70, seconds + 0.4);
    noteOn (*engine, 70, seconds + 2.5);
    noteOff (*engine, 70, seconds + 2.9);
    noteOn (*engine, 61, seconds + 4.0);
    noteOff (*engine, 61, seconds + 4.4);
    content->onTransportTick();
    // Past the last note-off at 4.4 s, so every note of the take has ended when it is stopped.
    seconds += 5.0;
    content->getTransport().onStop();
    EXPECT_EQ (pitchesAt (*doc, 0, {}), std::vector<std::string> { "Bb4" });
    // The note came 2.5 s into the take: 2 s fill bar 1, and the remaining 0.5 s is one quarter at
    // 120 BPM, hence index 1 and onset 1/4. The same key was Bb4 in bar 1, so the bar a note lands
    // in decides its spelling, not the bar the take began in.
    EXPECT_EQ (pitchesAt (*doc, 1, Rational (1, 4)), std::vector<std::string> { "A#4" });
    EXPECT_EQ (pitchesAt (*doc, 2, {}), std::vector<std::string> { "C#4" });
}

TEST_F (LiveTest, AProposalArrivesOnATickAndIsAcceptedAsOneStep)
{
    auto* doc = content->activeDocument();
    const auto depth = doc->commands.undoDepth();
    content->requestAiProposal ("", "Harmonize", 0);
    // Pending from the request until a tick has collected the result, however fast the job itself
    // was.
    EXPECT_TRUE (content->hasPendingJob());
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // text after it may vary.
    EXPECT_EQ (status().rfind ("Proposal ready (LocalRuleBasedAI):\n", 0), 0u)
        << status();
    content->acceptAiProposal();
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_EQ (status(), "AI proposal committed cleanly to CommandStack (1 undo step).");
    EXPECT_FALSE (content->hasPendingProposal());
}

TEST_F (LiveTest, AcceptWhereNothingFitsSaysSo)
{
    // A proposal for a part the score does not have.
    vl::ai::AIScoreProposal elsewhere;
    elsewhere.providerName = "Fixed";
    elsewhere.ghostNotes.push_back ({ 9, 0, 0, 0, Rational (0), Rational (1, 4), { vl::core::Pitch { 0, 0, 4 } }, 82 });
    FixedProvider provider (elsewhere);
    // Passes a pointer to a local that goes at the end of the test body, before TearDown runs.
    content->setAssistantProvider (&provider);
    auto* doc = content->activeDocument();
    const auto depth = doc->commands.undoDepth();
    content->requestAiProposal ("", "Harmonize", 0);
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());
    content->acceptAiProposal();
    // An accept that places nothing must not leave an empty undo step.
    EXPECT_EQ (doc->commands.undoDepth(), depth);
    EXPECT_EQ (status(), "Nothing was committed: none of the 1 ghost notes fits this score.");
    content.reset(); // before the provider goes
}

// Asked for on one tab, a proposal is shown there only and goes into that tab's score, whichever tab is active.
TEST_F (LiveTest, AProposalIsShownOnlyOnItsTabAndAcceptedIntoIt)
{
    // Kept across the opening of another tab, so the document's address must stay the same when
    // tabs are added.
    auto* asked = content->activeDocument();
    const auto askedDepth = asked->commands.undoDepth();
    content->requestAiProposal ("", "Bassline", 0);
    EXPECT_EQ (status(), "Generating AI proposal asynchronously (Bassline)...");
    content->addDocument (documentWithTempo (120.0)); // a piano score with the same bars, so its notes would fit
    auto* other = content->activeDocument();
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());

    auto& inspector = content->getInspector();
    EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper)) << "not on the other tab";
    // The proposal exists, but the buttons follow the active tab, so neither is offered here.
    EXPECT_FALSE (inspector.acceptButton.isEnabled());
    EXPECT_FALSE (inspector.rejectButton.isEnabled());

    content->selectTab (0);
    EXPECT_TRUE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper)) << "back on its own tab";
    EXPECT_TRUE (inspector.acceptButton.isEnabled());
    content->selectTab (1);
    EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper));

    // Calls the method past the disabled button, with the other tab active, to show that the
    // target is the tab that asked.
    content->acceptAiProposal();
    EXPECT_EQ (other->commands.undoDepth(), 0u) << "the active tab is not the proposal's";
    EXPECT_EQ (asked->commands.undoDepth(), askedDepth + 1);
    EXPECT_EQ (status(), "AI proposal committed cleanly to CommandStack (1 undo step).");
    EXPECT_FALSE (content->hasPendingProposal());
    content->selectTab (0);
    EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper));
}

TEST_F (LiveTest, AnalysisMarkersStayWithTheTabThatWasAnalysed)
{
    content->runAnalytics();
    // Also shows that the marker colour can be found at all, which gives meaning to the checks for
    // its absence.
    EXPECT_TRUE (imageHolds (vl::testing::snapshot (content->getCanvas()), markerOnPaper));
    content->addDocument (documentWithTempo (120.0));
    EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), markerOnPaper)) << "not over another score";
    content->selectTab (0);
    EXPECT_TRUE (imageHolds (vl::testing::snapshot (content->getCanvas()), markerOnPaper));
    content->selectTab (1);
    content->clearOverlays(); // clears the new tab's overlays only
    content->selectTab (0);
    EXPECT_TRUE (imageHolds (vl::testing::snapshot (content->getCanvas()), markerOnPaper));
}

TEST_F (LiveTest, ClosingATabDropsItsProposalAndItsRunningJob)
{
    content->addDocument (documentWithTempo (120.0));
    content->addDocument (documentWithTempo (100.0));

    // A proposal on show for the middle tab goes with it.
    content->selectTab (1);
    content->requestAiProposal ("", "Harmonize", 0);
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());
    // Leaves the proposal's tab before closing it, so the proposal must be dropped by its owner
    // and not by which tab is active.
    content->selectTab (2);
    content->closeTab (1);
    EXPECT_FALSE (content->hasPendingProposal());
    // Closing the middle tab moved the third one to index 1, so these two are the tabs that
    // remain.
    for (std::size_t tab : { 0u, 1u })
    {
        content->selectTab (tab);
        EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper)) << "tab " << tab;
        EXPECT_FALSE (content->getInspector().acceptButton.isEnabled()) << "tab " << tab;
    }

    // So does a job still running for it, and closing the tab does not wait for the job.
    HeldProvider provider;
    content->setAssistantProvider (&provider);
    content->selectTab (1);
    content->requestAiProposal ("", "Harmonize", 0);
    ASSERT_TRUE (content->hasPendingJob());
    // Without this the tab might close before the job had begun, and the case of a job in full
    // swing would go untested.
    ASSERT_TRUE (provider.waitUntilStarted());
    content->closeTab (1);
    // Must come before release(): the job is still held, so a close that waited would have
    // returned with the job finished.
    EXPECT_FALSE (provider.hasFinished()) << "the close waited for the job";
    EXPECT_FALSE (content->hasPendingJob());
    provider.release();
    tickUntil ([&] { return provider.hasFinished(); });
    ASSERT_TRUE (provider.hasFinished());
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    // The job has ended and the posted messages have run. A few more ticks give a late result its
    // chance to appear before the test says that it did not.
    for (int i = 0; i < 3; ++i)
        content->onTransportTick();
    EXPECT_FALSE (content->hasPendingProposal()) << "the closed tab's job shows nothing";
    EXPECT_FALSE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper));
    content.reset(); // waits for the job, before the provider goes
}

TEST_F (LiveTest, AFailingAssistantIsReportedAndTheTickGoesOn)
{
    ThrowingProvider provider;
    content->setAssistantProvider (&provider);
    content->requestAiProposal ("", "Harmonize", 1);
    // A failed job must stop being pending too, or this loop would run out and later requests
    // would find an old job in the way.
    tickUntil ([&] { return ! content->hasPendingJob(); });
    EXPECT_EQ (status(), "AI proposal failed: no proposal today");
    EXPECT_FALSE (content->hasPendingProposal());
    content->onTransportTick();
    // The job is over, so it is enough to make the content drop its pointer before the local
    // provider goes.
    content->setAssistantProvider (nullptr);
}

TEST_F (LiveTest, AnalyticsReportsTheKeyAndKeepsGhostNotes)
{
    content->runAnalytics();
    const auto text = status();
    EXPECT_EQ (text.rfind ("Key: ", 0), 0u) << text;
    // The leading line break makes sure the label starts a line of its own and is not part of
    // other text.
    EXPECT_NE (text.find ("\nDifficulty: "), std::string::npos) << text;
    EXPECT_NE (text.find ("\nBar 1: "), std::string::npos) << text;
}

TEST_F (LiveTest, AnUnknownInstrumentIsReportedAndTheStripShowsTheSynth)
{
    content->loadInstrumentForPart (0, "no-such-plugin");
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "VST3 Load Failed");
    EXPECT_EQ (messages[0].text.rfind ("Unknown VST3 plugin identifier: ", 0), 0u) << messages[0].text;
    // Runs what the failed load has posted before the strip's text is read.
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_EQ (content->activeDocument()->mixer[0].instrument, "Built-in Synth");
    // A slot without a plugin has no editor to open. This is told as a notice, apart from the load
    // failure in `messages`.
    content->openPluginEditorForPart (0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].title, "No VST3 Plugin Loaded");
}

namespace
{
// A path that ends in a slash has an empty filename: for "out/a.vst3/" the parent is "out/a.vst3",
// whose filename is "a.vst3". The caller needs that name for its copy, which would otherwise land
// in the plugin folder itself.
std::filesystem::path testSynthBundle()
{
    auto bundle = std::filesystem::path (VL_TEST_SYNTH_BUNDLE).lexically_normal();
    if (bundle.filename().empty())
        bundle = bundle.parent_path();
    return bundle;
}

// Hidden windows are left out, because an editor that was closed can stay in the list until its
// deferred deletion.
int windowsNamed (const juce::String& name)
{
    int count = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = juce::TopLevelWindow::getTopLevelWindow (i); w->getName() == name && w->isVisible())
            ++count;
    return count;
}

// Gives the instrument test a part at index 1, so it can tell that part's slot from the one of
// part 0.
std::unique_ptr<ScoreDocument> quartetDocument()
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 1;
    doc->score = vl::core::createScoreFromSpec (spec);
    doc->commands.markClean();
    return doc;
}
} // namespace

TEST_F (LiveTest, TheTestInstrumentPlaysInItsSlotShowsItsEditorAndIsSavedWithItsPart)
{
    // ~/.vst3 is the user's plugin folder on Linux, and HOME is the test's own, so the copy stays
    // away from the real one.
    std::filesystem::create_directories (home.path() / ".vst3");
    std::filesystem::copy (testSynthBundle(), home.path() / ".vst3" / testSynthBundle().filename(),
                           std::filesystem::copy_options::recursive);
    content->scanVst3Plugins();
    const auto known = engine->getPluginHost().getKnownPlugins (false);
    // Stops the test before known[0] is read from an empty list. It also means that the scan may
    // find no other plugin on the machine.
    ASSERT_EQ (known.size(), 1u);
    content->addDocument (quartetDocument());
    auto* doc = content->activeDocument();

    content->loadInstrumentForPart (1, known[0].identifier);
    EXPECT_TRUE (messages.empty());
    EXPECT_EQ (doc->mixer[1].instrument, "Velmora Test Synth");
    content->openPluginEditorForPart (1);
    EXPECT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 1; }));

    // Choosing the built-in synth unloads the plugin and closes its editor.
    content->loadInstrumentForPart (1, "");
    // The window goes away through the message loop, so the test pumps until it has gone.
    EXPECT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 0; }));
    EXPECT_FALSE (engine->getPluginHost().slotHasPlugin (1));
    EXPECT_EQ (doc->mixer[1].instrument, "Built-in Synth");

    // A click on the active tab closes the editors, as every tab switch does.
    content->loadInstrumentForPart (1, known[0].identifier);
    content->openPluginEditorForPart (1);
    ASSERT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 1; }));
    content->selectTab (content->activeIndex());
    EXPECT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 0; }));

    content->openPluginEditorForPart (1);
    ASSERT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 1; }));
    // An editor closed and opened again at once: the deferred deletion takes only the one that closed.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (i));
            w != nullptr && w->getName() == "Velmora Test Synth" && w->isVisible())
        {
            w->closeButtonPressed();
            // Closing can change the list of top-level windows, so the loop must not go on with
            // its old index.
            break;
        }
    // Opened before any message is pumped, so the old window's deletion is still waiting when the
    // new one appears. The pump on the next line then runs it.
    content->openPluginEditorForPart (1);
    ASSERT_TRUE (vl::testing::finishPostedMessages());
    EXPECT_EQ (windowsNamed ("Velmora Test Synth"), 1) << "the reopened editor is kept";
    content->selectTab (content->activeIndex());
    EXPECT_TRUE (vl::testing::pumpUntil ([] { return windowsNamed ("Velmora Test Synth") == 0; }));

    // Saving stores the slot's state with part 2.
    files.push_back (home.path() / "quartet.vlsc");
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::SaveScore), 0);
    vl::test::TempFolder tools;
    // -Z1 lists the names in the archive, one on a line. The saved score is a zip file, with one
    // entry under presets/ for a part that has a plugin.
    const auto list = vl::test::runTool ("unzip -Z1 '" + (home.path() / "quartet.vlsc").string() + "'", tools);
    EXPECT_NE (list.out.find ("presets/" + doc->score.parts[1].partId), std::string::npos) << list.out;
    EXPECT_EQ (list.out.find ("presets/" + doc->score.parts[0].partId), std::string::npos) << list.out;
    EXPECT_EQ (doc->tabTitle().find (" *"), std::string::npos);
    // Unloads the plugin while the content and the engine are both still there, before TearDown
    // takes them down.
    content->loadInstrumentForPart (1, "");
}

TEST_F (LiveTest, ABounceTakesTheTempoAndTheMetronomeTheTransportShows)
{
    // 4 bars of 4/4: 8 s at 120 BPM, 16 s at 60, plus the tail.
    vl::test::TempFolder folder;
    auto& transport = content->getTransport();
    const struct
    {
        double bpm;
        // The file holds the music and a tail of 0.75 s that does not stretch with the tempo: 4
        // bars × 4 beats × 60 / 120 = 8 s, and 8 + 0.75 = 8.75.
        double seconds;
    } cases[] = { { 120.0, 8.75 }, { 60.0, 16.75 } };
    for (const auto& c : cases)
    {
        transport.tempoSlider.setValue (c.bpm, juce::sendNotificationSync);
        const auto file = folder / ("at" + std::to_string (static_cast<int> (c.bpm)) + ".wav");
        // Queued before the command, because the file question takes its answer from here as soon
        // as it is asked; with an empty queue it would count as cancelled.
        files.push_back (file);
        content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ExportWav), 3);
        const auto length = vl::test::runTool ("soxi -D '" + file.string() + "'", folder);
        // Checked first, because std::stod throws on the empty output of a failed run.
        ASSERT_EQ (length.status, 0) << length.err;
        EXPECT_NEAR (std::stod (length.out), c.seconds, 0.05) << c.bpm << " BPM";
    }

    // A tempo marking of 60 in bar 3 is heard in the bounce as in playback, at the slider's speed:
    // bars 1 and 2 take 4 s and bars 3 and 4 take 8 s at 120; twice that at 60.
    auto& score = content->activeDocument()->score;
    // Measure index 2 is bar 3. The marking goes straight into the score, so the bounce must read
    // the score as it is now, not a tempo list kept from before.
    score.measureAt (0, 0, 2).voice (0).addElement ({ score.allocateElementId(), {}, vl::core::TempoMarking { 60.0, { 1, 4 }, "" } });
    // At 120 the slider equals the first tempo: 2 × 2 s + 2 × 4 s + 0.75 = 12.75. At 60 the music
    // takes twice as long and the tail does not: 24 + 0.75 = 24.75.
    for (const auto& c : { std::pair { 120.0, 12.75 }, std::pair { 60.0, 24.75 } })
    {
        transport.tempoSlider.setValue (c.first, juce::sendNotificationSync);
        const auto file = folder / ("marked" + std::to_string (static_cast<int> (c.first)) + ".wav");
        files.push_back (file);
        content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ExportWav), 3);
        const auto length = vl::test::runTool ("soxi -D '" + file.string() + "'", folder);
        ASSERT_EQ (length.status, 0) << length.err;
        EXPECT_NEAR (std::stod (length.out), c.second, 0.05) << "marked, " << c.first << " BPM";
    }
}


TEST_F (LiveTest, RejectWhileAJobRunsStillShowsItsProposalAndAnalyticsKeepsTheGhostNotes)
{
    // A fixed size settles how much of the score the snapshots below take in.
    content->getCanvas().setSize (920, 656);
    content->requestAiProposal ("", "Bassline", 0);
    content->clearOverlays(); // Reject while the job runs
    EXPECT_EQ (status(), "AI / Analytics overlays cleared.");
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal()) << "the job's proposal still arrives";
    EXPECT_TRUE (imageHolds (vl::testing::snapshot (content->getCanvas()), ghostOnPaper));

    content->runAnalytics();
    // One snapshot serves both checks, so the ghost notes and the markers are shown to be on the
    // canvas together.
    const auto shot = vl::testing::snapshot (content->getCanvas());
    EXPECT_TRUE (imageHolds (shot, ghostOnPaper)) << "analytics leaves the ghost notes";
    EXPECT_TRUE (imageHolds (shot, markerOnPaper));

    content->clearOverlays();
    const auto cleared = vl::testing::snapshot (content->getCanvas());
    EXPECT_FALSE (imageHolds (cleared, ghostOnPaper));
    EXPECT_FALSE (imageHolds (cleared, markerOnPaper));
}
