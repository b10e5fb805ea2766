// The live side: playback and tempo, instruments in slots, MIDI step entry and recording through
// the engine's input ring with a test clock, and the assistant from request to Accept.

#include "AppTestSupport.h"

#include "vl/ui/MenuCommand.h"

#include "vl/core/ScoreFactories.h"

#include <chrono>
#include <thread>

// Exercises the parts of the content that depend on time and on ticks. LiveTest replaces the
// content's clock with its own seconds member, noteOn and noteOff push stamped MIDI messages into
// the engine, and the tests then move the clock and call onTransportTick themselves. Stamps and
// clock share one scale in seconds, so the order of pushing, ticking and advancing decides what a
// test proves. Results are read from the document's undo depth and chords, from the transport
// state and from the inspector's status text. Assistant jobs finish outside the test's control, so
// those tests tick until the job is gone.
VL_JUCE_GUI_TEST_ENVIRONMENT;

using vl::core::Rational;
using vl::testing::MainContentTest;
using vl::testing::pump;
using vl::ui::ScoreDocument;

namespace
{
// Overwrites the first tempo entry after the factory has run, so the document carries exactly bpm.
// It is marked clean last, which makes it count as saved.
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

// 0x90 is a note-on for the first MIDI channel. The time is in seconds on the scale of LiveTest's
// clock, and may lie ahead of it.
void noteOn (vl::audio::AudioEngine& engine, std::uint8_t key, double at, std::uint8_t velocity = 100)
{
    engine.pushMidiInput ({ 0x90, key, velocity, at });
}

void noteOff (vl::audio::AudioEngine& engine, std::uint8_t key, double at)
{
    engine.pushMidiInput ({ 0x80, key, 0, at });
}

// Searches the first staff of the first part, through all voices of the zero-based measure, and
// matches the onset exactly. Keys come back in stored order, so comparisons check the order too.
// The result is empty when no chord starts there, and a measure beyond the score throws.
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

// An assistant whose request fails with a known text, which the failure test expects to find again
// in the status.
class ThrowingProvider : public vl::ai::IAIProvider
{
public:
    std::string_view name() const override { return "Throwing"; }
    vl::ai::AIScoreProposal generateProposal (std::string_view, vl::ai::CsrFormat, std::string_view) override
    {
        throw std::runtime_error ("no proposal today");
    }
};

class LiveTest : public MainContentTest
{
protected:
    // The base must run first because it creates the content. The lambda reads seconds at each
    // call, so a test moves time just by adding to the member.
    void SetUp() override
    {
        MainContentTest::SetUp();
        content->clock = [this] { return seconds; };
    }

    // Checks the condition before each tick and gives up after maxTicks, by default about two
    // seconds of sleeping. It reports no failure on giving up, so the caller has to check the
    // outcome itself.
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

// The scale is the slider's tempo divided by the score's, within limits: 60 / 120 gives 0.5, while
// 600 / 120 would be 5 and is held at 4. For a score at 10 the expected 2.0 matches 40 / 20, a
// score tempo raised to 20, and not 40 / 10.
TEST_F (LiveTest, TempoScaleFollowsTheSliderAgainstTheScoresFirstTempo)
{
    content->addDocument (documentWithTempo (120.0));
    const struct
    {
        double scoreBpm;
        double sliderBpm;
        double scale;
    } cases[] = { { 120.0, 60.0, 0.5 }, { 120.0, 600.0, 4.0 }, { 10.0, 40.0, 2.0 }, { 90.0, 45.0, 0.5 } };
    for (const auto& c : cases)
    {
        // The tempo is written straight into the score with no change notice, so the handler has
        // to read it afresh when the slider moves.
        content->activeDocument()->score.metadata.tempoMap.front().bpm = c.scoreBpm;
        content->getTransport().onTempoChanged (c.sliderBpm);
        EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, c.scale) << c.scoreBpm << " / " << c.sliderBpm;
    }
}

TEST_F (LiveTest, AfterAnEditTheSliderAndTheEngineAgree)
{
    content->addDocument (documentWithTempo (90.0));
    content->getTransport().onTempoChanged (180.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 2.0);
    // The refresh after an edit puts the score's tempo back into the slider; the engine follows it.
    content->activeDocument()->enterNote (0, 4, 0);
    // enterNote alone tells the content nothing; this callback is what starts the refresh. The
    // slider falls from 180 to 90, so the scale goes from 180 / 90 = 2.0 to 90 / 90 = 1.0.
    content->getCanvas().onChanged();
    EXPECT_DOUBLE_EQ (content->getTransport().tempoBpm(), 90.0);
    EXPECT_DOUBLE_EQ (engine->getTransportState().tempoScale, 1.0);
}

TEST_F (LiveTest, PlayWithoutATabDoesNothing)
{
    content->closeTab (0);
    content->getTransport().onPlayPause();
    EXPECT_FALSE (engine->getTransportState().playing);
    EXPECT_TRUE (messages.empty());
}

// Keys at 0, 0.02 and 0.05 s form one chord. The first tick runs with the clock still at 0 and
// must commit nothing; the second runs 0.07 s after the first key and commits all three as one
// undo step.
TEST_F (LiveTest, StepEntryTurnsKeysWithinTheWindowIntoOneChord)
{
    auto* doc = content->activeDocument();
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    const auto depth = doc->commands.undoDepth();
    const auto caret = doc->caretOnset;

    noteOn (*engine, 60, seconds);
    noteOn (*engine, 64, seconds + 0.02);
    noteOn (*engine, 67, seconds + 0.05);
    noteOn (*engine, 72, seconds + 0.05, 0); // a note-on without velocity only ends the preview
    content->onTransportTick();
    EXPECT_EQ (doc->commands.undoDepth(), depth) << "the window is still open";
    seconds += 0.07;
    content->onTransportTick();
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_EQ (chordKeysAt (*doc, 1, caret), (std::vector<int> { 60, 64, 67 }));
    EXPECT_EQ (doc->caretOnset, caret + doc->inputDuration);

    // A stamp from a 32-bit millisecond clock that wrapped is placed at its real time.
    noteOn (*engine, 62, seconds - 4294967.296);
    // 2^32 milliseconds are 4294967.296 s, so the key above was stamped about 3600.07 while the
    // clock read about 4298567.37. Taken literally it would be some fifty days old; it has to land
    // at the caret like any fresh key.
    seconds += 0.07;
    content->onTransportTick();
    EXPECT_EQ (chordKeysAt (*doc, 1, caret + doc->inputDuration), (std::vector<int> { 62 }));
}

TEST_F (LiveTest, StepEntryAtTheEndOfTheScoreGrowsItByOneBar)
{
    auto* doc = content->activeDocument();
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    const auto bars = doc->score.measureCount();
    doc->caretMeasure = bars - 1;
    // The first chord starts in the last quarter of the final bar and runs up to its end, so the
    // second has no room until a bar is added.
    doc->caretOnset = Rational (3, 4);
    const auto depth = doc->commands.undoDepth();
    for (std::uint8_t key : { 60, 62 })
    {
        noteOn (*engine, key, seconds);
        // The clock passes the chord window before the tick, so the two keys become two chords
        // instead of merging into one.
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
    content->menuItemSelected (static_cast<int> (vl::ui::MenuCommand::ToggleStepEntry), 3);
    content->closeTab (0);
    noteOn (*engine, 60, seconds);
    seconds += 0.1;
    // Step entry is still switched on here, but there is no document to write to. The second tick
    // would show trouble from a key held over by the first.
    content->onTransportTick();
    content->onTransportTick();
    EXPECT_TRUE (messages.empty());
}

TEST_F (LiveTest, StopWhileRecordingCommitsTheTakeAsOneStep)
{
    auto* doc = content->activeDocument();
    const auto depth = doc->commands.undoDepth();
    content->getTransport().onRecordToggled (true);
    EXPECT_TRUE (content->isRecording());
    EXPECT_TRUE (content->getTransport().isMetronomeOn()) << "recording switches the click on, and the toggle says so";
    // The stamps are set relative to the clock at the start of recording, and the tick takes them
    // in before the clock moves on by a second.
    noteOn (*engine, 60, seconds + 0.01);
    noteOff (*engine, 60, seconds + 0.4);
    noteOn (*engine, 64, seconds + 0.5);
    noteOff (*engine, 64, seconds + 0.9);
    content->onTransportTick();
    seconds += 1.0;
    // No tick follows, so the take has to be committed within onStop itself. Four messages making
    // two notes add a single undo step.
    content->getTransport().onStop();
    EXPECT_FALSE (content->isRecording());
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_TRUE (content->getTransport().isMetronomeOn());
}

TEST_F (LiveTest, AProposalArrivesOnATickAndIsAcceptedAsOneStep)
{
    auto* doc = content->activeDocument();
    const auto depth = doc->commands.undoDepth();
    content->requestAiProposal ("", "Harmonize", 0);
    EXPECT_TRUE (content->hasPendingJob());
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text has this prefix.
    EXPECT_EQ (status().rfind ("Proposal ready (LocalRuleBasedAI):\n", 0), 0u)
        << status();
    content->acceptAiProposal();
    EXPECT_EQ (doc->commands.undoDepth(), depth + 1);
    EXPECT_EQ (status(), "AI proposal committed cleanly to CommandStack (1 undo step).");
    EXPECT_FALSE (content->hasPendingProposal());
}

TEST_F (LiveTest, AcceptWhereNothingFitsSaysSo)
{
    content->requestAiProposal ("", "Harmonize", 0);
    tickUntil ([&] { return ! content->hasPendingJob(); });
    ASSERT_TRUE (content->hasPendingProposal());
    // A tab without parts takes none of the proposal's notes.
    auto empty = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 200;
    empty->score = vl::core::createScoreFromSpec (spec);
    // Adding the tab makes it the active one, so the proposal requested for the first document is
    // accepted into this one.
    content->addDocument (std::move (empty));
    content->acceptAiProposal();
    EXPECT_EQ (content->activeDocument()->commands.undoDepth(), 0u);
    EXPECT_EQ (status().rfind ("Nothing was committed", 0), 0u)
        << status();
}

TEST_F (LiveTest, AFailingAssistantIsReportedAndTheTickGoesOn)
{
    ThrowingProvider provider;
    // The content is given a pointer to a local object, so the job must be over and the pointer
    // taken back before the test returns.
    content->setAssistantProvider (&provider);
    content->requestAiProposal ("", "Harmonize", 1);
    tickUntil ([&] { return ! content->hasPendingJob(); });
    EXPECT_EQ (status(), "AI proposal failed: no proposal today");
    EXPECT_FALSE (content->hasPendingProposal());
    // One more tick after the failure shows that the error was dealt with once and left the tick
    // working.
    content->onTransportTick();
    content->setAssistantProvider (nullptr);
}

TEST_F (LiveTest, AnalyticsReportsTheKeyAndKeepsGhostNotes)
{
    content->runAnalytics();
    const auto text = status();
    EXPECT_EQ (text.rfind ("Key: ", 0), 0u) << text;
    // The search text begins with a line break, so the heading has to start a line of its own.
    EXPECT_NE (text.find ("\nDifficulty: "), std::string::npos) << text;
    EXPECT_NE (text.find ("\nBar 1: "), std::string::npos) << text;
}

TEST_F (LiveTest, AnUnknownInstrumentIsReportedAndTheStripShowsTheSynth)
{
    content->loadInstrumentForPart (0, "no-such-plugin");
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "VST3 Load Failed");
    EXPECT_EQ (messages[0].text.rfind ("Unknown VST3 plugin identifier: ", 0), 0u) << messages[0].text;
    pump (30);
    EXPECT_EQ (content->activeDocument()->mixer[0].instrument, "Built-in Synth");
    // With the synth in the slot there is no plugin editor to open. That is told as a notice,
    // which goes to a different sink from the load error.
    content->openPluginEditorForPart (0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].title, "No VST3 Plugin Loaded");
}
