// The VST3 host against a real plugin: the test instrument built with this project.

#include "CountingAllocator.h"
#include "EngineTestSupport.h"
#include "TimelineFixtures.h"

#include "support/TempFolder.h"

#include "vl/audio/AudioEngine.h"
#include "vl/audio/OfflineBounce.h"
#include "vl/audio/PlaybackTimeline.h"
#include "vl/audio/Vst3Host.h"
#include "vl/testing/QuietX11Errors.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace vl::audio;

namespace
{

// Keeps JUCE's message manager alive for the whole run: googletest calls SetUp before the first
// test and TearDown after the last. The X11 error handler goes in first, so it is already in place
// when JUCE starts.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        vl::testing::installQuietX11ErrorHandler();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // Shuts JUCE down at googletest's own tear-down step, not whenever the environment object
    // happens to be destroyed.
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// The variable exists to make the registration run before main. googletest takes over the pointer
// and deletes it, so nothing here may do so.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

// Normalised because path comparison is purely lexical: "a/../b" does not equal "b", and the scan
// test compares a reported plugin path with one built from this folder.
const fs::path pluginFolder = fs::path (VL_TEST_SYNTH_FOLDER).lexically_normal();
const fs::path crashingFolder = fs::path (VL_CRASHING_SYNTH_FOLDER).lexically_normal();
constexpr const char* pluginName = "Velmora Test Synth";


// The velocity argument counts for note-ons only; any other type carries 0 in data2.
PlaybackEvent noteEvent (PlaybackEventType type, std::uint64_t part, int key, double seconds, int velocity = 100)
{
    PlaybackEvent event;
    event.type = type;
    event.part = part;
    event.data1 = static_cast<std::uint8_t> (key);
    event.data2 = static_cast<std::uint8_t> (type == PlaybackEventType::NoteOn ? velocity : 0);
    event.seconds = seconds;
    return event;
}

// Gives each test its own host, already scanned but with empty slots, so a plugin loaded or a note
// left sounding in one test cannot reach the next.
class Vst3HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes googletest skip the test body, so a missing plugin folder
        // is reported once, here, and not as a string of odd failures later.
        ASSERT_TRUE (fs::is_directory (pluginFolder)) << pluginFolder;
        // The scan's record file lies in the test's own temporary folder, so a record left by
        // another run cannot blacklist the plugin.
        const auto result = host.scan ({ pluginFolder }, pedal.path() / "pedal.txt");
        ASSERT_EQ (result.knownPluginCount, 1);
    }

    // A failed ASSERT leaves only this helper; the test body runs on with the slot as it was, and
    // its own expectations then fail as well.
    void load (std::uint64_t part)
    {
        std::string error;
        ASSERT_TRUE (host.loadPluginIntoSlot (part, pluginName, error)) << error;
    }

    /** Left and right of blocks of n frames, events given only to the first block. */
    std::pair<std::vector<float>, std::vector<float>> render (std::uint64_t part, int n, int blocks,
                                                              const std::vector<PlaybackEvent>& events, float pan = 0.0f)
    {
        // right takes its size from left, so left has to be declared first.
        std::vector<float> left (static_cast<std::size_t> (n * blocks)), right (left.size());
        for (int b = 0; b < blocks; ++b)
        {
            const auto* first = b == 0 ? events.data() : nullptr;
            const auto count = b == 0 ? events.size() : 0;
            // The block start is passed in seconds: with 512 frames, block 1 starts at 512 / 48000
            // = 0.0107 s. Each call to render starts again at 0, but the plugin keeps its notes,
            // so a note-on without a note-off still sounds in the next render.
            EXPECT_TRUE (host.processSlot (part, left.data() + b * n, right.data() + b * n, n, first, count,
                                           b * n / 48000.0, 1.0, 48000.0, 1.0f, pan));
        }
        return { left, right };
    }

    vl::test::TempFolder pedal;
    Vst3Host host;
};

TEST_F (Vst3HostTest, ScanFindsTheInstrumentAndCountsEveryFileIncludingTheLast)
{
    vl::test::TempFolder twoPlugins;
    // A second copy under its own name: both files must be counted, the last one too.
    fs::copy (pluginFolder / "Velmora Test Synth.vst3", twoPlugins.path() / "Copy.vst3", fs::copy_options::recursive);
    // The binary is renamed along with its bundle because on Linux a VST3 bundle's module carries
    // the bundle's name; otherwise Copy.vst3 would hold no module that a host could find.
    fs::rename (twoPlugins.path() / "Copy.vst3/Contents/x86_64-linux/Velmora Test Synth.so",
                twoPlugins.path() / "Copy.vst3/Contents/x86_64-linux/Copy.so");
    fs::copy (pluginFolder / "Velmora Test Synth.vst3", twoPlugins.path() / "Velmora Test Synth.vst3",
              fs::copy_options::recursive);

    Vst3Host fresh;
    // The missing folder adds no file and no failure, and the empty path stands for a scan without
    // a record file.
    const auto result = fresh.scan ({ twoPlugins.path(), twoPlugins.path() / "missing" }, {});
    EXPECT_EQ (result.filesScanned, 2);
    EXPECT_EQ (result.knownPluginCount, 2);
    EXPECT_TRUE (result.failedFiles.empty());

    // knownPluginCount is the size of the whole list, not the number of new finds: a second scan
    // must give 2 again, neither 0 nor 4.
    const auto again = fresh.scan ({ twoPlugins.path() }, {});
    EXPECT_EQ (again.filesScanned, 2);
    EXPECT_EQ (again.knownPluginCount, 2);

    // From here on the fixture's host is checked, which scanned only the original folder and so
    // knows one plugin.
    const auto known = host.getKnownPlugins (true);
    ASSERT_EQ (known.size(), 1u);
    EXPECT_EQ (known[0].name, pluginName);
    EXPECT_EQ (known[0].manufacturer, "Velmora");
    EXPECT_TRUE (known[0].isInstrument);
    EXPECT_EQ (fs::path (known[0].fileOrIdentifier), pluginFolder / "Velmora Test Synth.vst3");
}

TEST_F (Vst3HostTest, PluginListSurvivesSaveAndLoadAndRejectsNonXml)
{
    vl::test::TempFolder dir;
    // The settings folder does not exist yet, so saving has to create it.
    const auto file = dir.path() / "settings" / "vst3_plugins.xml";
    ASSERT_TRUE (host.savePluginList (file));
    // xmllint exits with an error both for malformed XML and for an XPath that matches nothing, so
    // exit code 0 proves that the file is well formed and has an entry for the plugin. The tool
    // must be on the PATH.
    const std::string lint = "xmllint --noout --xpath '/KNOWNPLUGINS/PLUGIN[@name=\"Velmora Test Synth\"]' '"
                             + file.string() + "' >/dev/null";
    EXPECT_EQ (std::system (lint.c_str()), 0);

    // Taken before the list is cleared: the last step loads a plugin by this identifier, which
    // shows that identifiers stay valid across saving and loading.
    const auto identifier = host.getKnownPlugins (false).at (0).identifier;
    host.clearPluginList();
    EXPECT_TRUE (host.getKnownPlugins (false).empty());
    ASSERT_TRUE (host.loadPluginList (file));
    ASSERT_EQ (host.getKnownPlugins (false).size(), 1u);

    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load reads it.
    std::ofstream (dir.path() / "broken.xml") << "not xml at all";
    EXPECT_FALSE (host.loadPluginList (dir.path() / "broken.xml"));
    EXPECT_FALSE (host.loadPluginList (dir.path() / "absent.xml"));
    // A failed load must leave the current list alone: the one entry is still there after both
    // refusals.
    EXPECT_EQ (host.getKnownPlugins (false).size(), 1u);

    std::string error;
    EXPECT_TRUE (host.loadPluginIntoSlot (0, identifier, error)) << error;
}

TEST_F (Vst3HostTest, RefusesBadSlotsAndUnknownPluginsWithFixedTexts)
{
    struct Case
    {
        std::uint64_t part;
        std::string identifier;
        std::string error;
    };
    // Each case has one reason to fail: part 64 comes with a valid plugin name, and the unknown
    // name comes with a valid part.
    const Case cases[] = {
        { 64, pluginName, "Part index exceeds maximum mixer slot capacity" },
        { 0, "No Such Synth", "Unknown VST3 plugin identifier: No Such Synth" },
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_FALSE (host.loadPluginIntoSlot (c.part, c.identifier, error));
        EXPECT_EQ (error, c.error);
    }
    EXPECT_FALSE (host.slotHasPlugin (0));
    // Queries for a part out of range answer with an empty value or false; they neither throw nor
    // touch another slot.
    EXPECT_EQ (host.getSlotPluginName (64), "");
    EXPECT_TRUE (host.getSlotState (64).empty());
    EXPECT_FALSE (host.setSlotState (64, { 1, 2, 3 }));
    EXPECT_EQ (host.getSlotPlugin (64), nullptr);
}

TEST_F (Vst3HostTest, PlaysANoteAtItsPitchAndPansIt)
{
    load (5);
    EXPECT_TRUE (host.slotHasPlugin (5));
    EXPECT_EQ (host.getSlotPluginName (5), pluginName);

    // Key 69 is A4, 440 Hz. There is no note-off, so the note is still held for the panned render
    // below.
    const auto [left, right] = render (5, 512, 8, { noteEvent (PlaybackEventType::NoteOn, 5, 69, 0.0) });
    EXPECT_NEAR (vl::test::frequencyOf (left, 48000.0, 512), 440.0, 1.0);
    // Level 0.5, velocity 100, centre pan: about 0.5 * 100/127 * sqrt(2)/2.
    EXPECT_NEAR (vl::test::peakOf (left, 512), 0.5 * 100.0 / 127.0 * std::sqrt (0.5), 0.02);

    // No new event: the note from the first render sounds on. At centre its left peak is about
    // 0.278, so passing 0.3 shows that panning hard left raises the left side as well as emptying
    // the right.
    const auto [hardLeft, silentRight] = render (5, 512, 2, {}, -1.0f);
    EXPECT_GT (vl::test::peakOf (hardLeft), 0.3);
    EXPECT_LT (vl::test::peakOf (silentRight), 1e-6);

    // Notes of other parts are not this plugin's.
    load (6);
    const auto [other, unused] = render (6, 512, 2, { noteEvent (PlaybackEventType::NoteOn, 5, 69, 0.0) });
    EXPECT_LT (vl::test::peakOf (other), 1e-6);
    host.unloadSlot (5);
    EXPECT_FALSE (host.slotHasPlugin (5));
    EXPECT_EQ (host.getSlotPluginName (5), "");
}

TEST_F (Vst3HostTest, ABlockShorterThanThePreparedSizeRendersEveryFrameOnce)
{
    host.prepare (48000.0, 512);
    load (0);
    // Blocks of 256 on a plugin prepared for 512: the sine must run on without a jump.
    const auto [left, right] = render (0, 256, 16, { noteEvent (PlaybackEventType::NoteOn, 0, 69, 0.0) });
    const double amplitude = vl::test::peakOf (left, 1024);
    // The steepest step of a sine between two samples is 2 * pi * f / rate times its amplitude,
    // here about 0.0576 of the peak. If the plugin rendered 512 frames for each block of 256, the
    // sine would skip 256 frames, about 2.35 cycles, at each border, and the jump would exceed
    // this bound.
    const double step = 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0 * amplitude;
    double largestStep = 0.0;
    // Starts after the first four blocks, so the beginning of the note does not count as a jump.
    for (std::size_t i = 1024; i < left.size(); ++i)
        largestStep = std::max (largestStep, static_cast<double> (std::abs (left[i] - left[i - 1])));
    EXPECT_LT (largestStep, step * 1.05);
    EXPECT_NEAR (vl::test::frequencyOf (left, 48000.0, 512), 440.0, 0.5);

    // A block longer than the prepared buffer leaves the part silent.
    std::vector<float> l (1024), r (1024);
    EXPECT_FALSE (host.processSlot (0, l.data(), r.data(), 1024, nullptr, 0, 0.0, 1.0, 48000.0, 1.0f, 0.0f));
}

TEST_F (Vst3HostTest, EventsLandAtTheirSampleOffset)
{
    // 10 ms after the block start at tempo scale 2: sample 240; before the start (after a wrap): sample 0.
    struct Case
    {
        double seconds;
        double scale;
        std::size_t firstSample;
    };
    // The longest offset tested is 1920 samples, so a block of 4096 holds every note start in a
    // single call.
    host.prepare (48000.0, 4096);
    std::uint64_t part = 10;
    // The offset is seconds / scale * rate: 0.010 / 2 * 48000 = 240. At scale 0.1 that would be
    // 4800, past the block; the expected 1920 equals 0.010 / 0.25 * 48000, so the test asks for
    // small scales to be raised to 0.25.
    for (const Case c : { Case { 0.010, 2.0, 240 }, Case { 0.010, 0.1, 1920 }, Case { -0.5, 1.0, 0 } })
    {
        // Each case gets a slot of its own, 11 to 13, because the note is never ended and would
        // still sound at sample 0 of the next case.
        load (++part);
        std::vector<float> left (4096), right (4096);
        const auto on = noteEvent (PlaybackEventType::NoteOn, part, 69, c.seconds);
        ASSERT_TRUE (host.processSlot (part, left.data(), right.data(), 4096, &on, 1, 0.0, c.scale, 48000.0, 1.0f, 0.0f));
        // Counts leading samples that are exactly zero. A silent plugin gives 4096 and fails; the
        // tolerance of 1 allows for a waveform whose first sample is itself zero.
        std::size_t first = 0;
        while (first < left.size() && left[first] == 0.0f)
            ++first;
        EXPECT_NEAR (static_cast<double> (first), static_cast<double> (c.firstSample), 1.0) << c.seconds << " " << c.scale;
    }
}

TEST_F (Vst3HostTest, StateRestoresTheLevelAndEmptyStateIsRefused)
{
    load (2);
    auto* plugin = host.getSlotPlugin (2);
    ASSERT_NE (plugin, nullptr);
    ASSERT_FALSE (plugin->getParameters().isEmpty());
    auto* level = plugin->getParameters()[0];
    level->setValueNotifyingHost (0.2f);
    const auto saved = host.getSlotState (2);
    ASSERT_FALSE (saved.empty());

    // Moved away from the saved value first, so that the refused empty state and the successful
    // restore can be told apart: 0.9 must survive the one and turn back to 0.2 with the other.
    level->setValueNotifyingHost (0.9f);
    EXPECT_FALSE (host.setSlotState (2, {}));
    EXPECT_NEAR (level->getValue(), 0.9f, 1e-4);
    ASSERT_TRUE (host.setSlotState (2, saved));
    EXPECT_NEAR (level->getValue(), 0.2f, 1e-4);
    // The state itself is good, but slot 3 holds no plugin that could take it.
    EXPECT_FALSE (host.setSlotState (3, saved));

    // The restored level is what sounds.
    const auto [left, right] = render (2, 512, 4, { noteEvent (PlaybackEventType::NoteOn, 2, 69, 0.0, 127) });
    // Velocity 127 is full scale, so the peak is level times centre pan: 0.2 * 0.707 = 0.141. A
    // level left at 0.9 would give 0.636.
    EXPECT_NEAR (vl::test::peakOf (left, 512), 0.2 * std::sqrt (0.5), 0.01);
}

TEST_F (Vst3HostTest, EditorShowsInAWindowOnTheDisplay)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the editor test needs an X display";
    load (1);
    auto* plugin = host.getSlotPlugin (1);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    {
        // The window lives in a block of its own so that it and the editor are gone before the
        // slot is unloaded: a JUCE editor must be deleted before its processor.
        juce::DocumentWindow window ("Velmora Test Synth", juce::Colour (24, 28, 36), juce::DocumentWindow::closeButton);
        window.setUsingNativeTitleBar (true);
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        // The window now owns the editor and, through the second argument, takes its size from it.
        window.setContentOwned (editor, true);
        window.setVisible (true);
        // Showing a window needs messages to be dispatched, so the loop pumps them in 25 ms steps,
        // for at most one second, and ends as soon as the window shows.
        for (int i = 0; i < 40 && ! window.isShowing(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        EXPECT_TRUE (window.isShowing());
        EXPECT_EQ (editor->getWidth(), 320);
        EXPECT_EQ (editor->getHeight(), 120);
        ASSERT_NE (window.getPeer(), nullptr);
        // Deletes the owned editor while the window still exists.
        window.clearContentComponent();
    }
    host.unloadSlot (1);
}

TEST_F (Vst3HostTest, DeadMansPedalBlacklistsAPluginThatCrashedTheScan)
{
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters once JUCE may have threads running.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The death test's child runs this body again in a new process: it takes the parent's path
    // from the environment it inherits (setenv does not overwrite there).
    const auto ownRecord = pedal.path() / "crash" / "vst3_deadmans_pedal.txt";
    ::setenv ("VL_TEST_DEAD_MANS_PEDAL", ownRecord.c_str(), 0);
    // The same path in parent and child, although each has its own temporary folder. It is copied
    // out of the environment because getenv's pointer need not outlive the unsetenv below.
    const fs::path record = std::getenv ("VL_TEST_DEAD_MANS_PEDAL");
    // The crashing host is built inside the statement, so only the child has one. The empty
    // pattern accepts whatever the child printed; what counts is that it died.
    EXPECT_DEATH ({ Vst3Host crashing; crashing.scan ({ crashingFolder }, record); }, "");
    ::unsetenv ("VL_TEST_DEAD_MANS_PEDAL");

    // The framework's own record (UTF-16) names the file that was being scanned.
    juce::StringArray recorded;
    juce::File (juce::String (record.string())).readLines (recorded);
    // A line break at the end of the file would otherwise count as a second, empty entry.
    recorded.removeEmptyStrings();
    const auto crashed = (crashingFolder / "Velmora Crashing Synth.vst3").string();
    ASSERT_EQ (recorded.size(), 1);
    EXPECT_EQ (recorded[0].toStdString(), crashed);

    Vst3Host survivor;
    // The record left by the dead child is passed on, so this scan must blacklist the file it
    // names and go on to the good plugin. The blacklisted file still counts as scanned: 2 files, 1
    // plugin.
    const auto result = survivor.scan ({ crashingFolder, pluginFolder }, record);
    EXPECT_EQ (result.filesScanned, 2);
    EXPECT_EQ (result.knownPluginCount, 1);
    EXPECT_NE (std::find (result.blacklistedFiles.begin(), result.blacklistedFiles.end(), crashed),
               result.blacklistedFiles.end());
}

TEST_F (Vst3HostTest, TheFirstBlocksAfterALoadReachThePluginWithoutAllocating)
{
    // Counted from the very first block after the load (and after a new preparation), with the
    // framework's and the plugin's own malloc calls seen too: 512 events and a silencing.
    std::vector<PlaybackEvent> events;
    // Packs a note-on and a note-off into each of the first 256 samples, the off half a sample
    // after its on. Keys run from 20 to 99 and then repeat, so key 20 starts at samples 0, 80, 160
    // and 240.
    for (int i = 0; i < 256; ++i)
    {
        events.push_back (noteEvent (PlaybackEventType::NoteOn, 0, 20 + i % 80, i / 48000.0));
        events.push_back (noteEvent (PlaybackEventType::NoteOff, 0, 20 + i % 80, (i + 0.5) / 48000.0));
    }
    std::vector<float> left (512), right (512);
    const auto firstBlocks = [&] {
        std::array<bool, 2> rendered {};
        long allocations = 0;
        {
            // Only the code inside this scope is counted. The results go into a fixed array and
            // are checked afterwards, since googletest's own work may allocate; the count has to
            // be read before the scope ends.
            vl::test::ArmedAllocationCount armed;
            rendered[0] = host.processSlot (0, left.data(), right.data(), 512, events.data(), events.size(), 0.0, 1.0,
                                            48000.0, 1.0f, 0.0f);
            host.requestSilence();
            rendered[1] = host.processSlot (0, left.data(), right.data(), 512, events.data(), events.size(), 0.0, 1.0,
                                            48000.0, 1.0f, 0.0f);
            allocations = armed.count();
        }
        EXPECT_EQ (rendered, (std::array<bool, 2> { true, true }));
        return allocations;
    };

    load (0);
    EXPECT_EQ (firstBlocks(), 0) << "after the load";
    // A new preparation may set up its buffers again, so the blocks after it are measured as
    // strictly as those after the load.
    host.prepare (48000.0, 1024);
    EXPECT_EQ (firstBlocks(), 0) << "after a new preparation";
}

/** The engine without a device, part 0 on the test instrument, a whole note A4 in every measure. */
class EnginePluginTest : public Vst3HostTest
{
protected:
    // The engine has a plugin host of its own, separate from the fixture's, so it needs its own
    // scan and load. The transport is left playing from the start of the score.
    void SetUp() override
    {
        Vst3HostTest::SetUp();
        ASSERT_EQ (engine.getPluginHost().scan ({ pluginFolder }, {}).knownPluginCount, 1);
        std::string error;
        ASSERT_TRUE (engine.getPluginHost().loadPluginIntoSlot (0, pluginName, error)) << error;
        engine.rebuildTimeline (vl::test::wholeNoteScore (4), 0.0);
        engine.play();
    }

    double peakOver (double seconds)
    {
        std::vector<float> left (256), right (256);
        double peak = 0.0;
        // The block count is cut to a whole number: 0.5 s gives 93 blocks, 0.02 s gives 3.
        // Rendering also moves the engine's playback on by that time.
        for (int b = 0; b < static_cast<int> (seconds * 48000.0 / 256); ++b)
        {
            engine.renderBlock (left.data(), right.data(), 256, 48000.0);
            peak = std::max (peak, vl::test::peakOf (left));
        }
        return peak;
    }

    AudioEngine engine;
};

TEST_F (EnginePluginTest, TheFirstEngineBlocksAfterALoadAllocateNothing)
{
    // Straight after the load: a seek and a republish mid-piece replay the program to the plugin.
    auto next = std::make_shared<PlaybackTimeline> (buildPlaybackTimeline (vl::test::wholeNoteScore (4), 0.0));
    std::vector<float> left (256), right (256);
    long allocations = 0;
    {
        vl::test::ArmedAllocationCount armed;
        for (int b = 0; b < 8; ++b)
            engine.renderBlock (left.data(), right.data(), 256, 48000.0);
        // At 120 a 4/4 measure lasts 2 s, so 2.5 s lies inside the second whole note and the seek
        // lands between note starts.
        engine.seekToSeconds (2.5);
        for (int b = 0; b < 8; ++b)
            engine.renderBlock (left.data(), right.data(), 256, 48000.0);
        allocations = armed.count();
    }
    EXPECT_EQ (allocations, 0);
    // The timeline was built before the count began and is handed over between the two counted
    // scopes, so only the rendering that picks it up is held to zero.
    engine.setTimeline (std::move (next));
    {
        vl::test::ArmedAllocationCount armed;
        engine.renderBlock (left.data(), right.data(), 256, 48000.0);
        allocations = armed.count();
    }
    EXPECT_EQ (allocations, 0);
}

TEST_F (EnginePluginTest, PluginNotesStopOnPauseStopSeekAndRepublish)
{
    struct Case
    {
        const char* name;
        std::function<void (AudioEngine&)> action;
        bool resumes;
    };
    const Case cases[] = {
        { "pause", [] (AudioEngine& e) { e.pause(); }, false },
        { "stop", [] (AudioEngine& e) { e.stop(); }, false },
        { "seek", [] (AudioEngine& e) { e.seekToSeconds (2.5); }, true },
        { "republish", [] (AudioEngine& e) { e.rebuildTimeline (vl::test::wholeNoteScore (4), 0.0); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from the same point: the case before may have paused, stopped or moved
        // the transport.
        engine.seekToSeconds (0.0);
        engine.play();
        EXPECT_GT (peakOver (0.5), 0.1); // the plugin sounds the note held from 0 s
        c.action (engine);
        // Three blocks, 16 ms, let the notes fade before silence is demanded. Their peak is
        // ignored on purpose.
        peakOver (0.02);
        // Paused or moved to the middle of a note: nothing may ring on (the next note starts at 4 s).
        EXPECT_LT (peakOver (0.2), 1e-4);
        EXPECT_EQ (engine.getTransportState().playing, c.resumes);
    }
}

TEST_F (EnginePluginTest, BounceRendersEveryPluginBlockWhileTheLiveRenderRuns)
{
    vl::test::TempFolder dir;
    BounceOptions options;
    options.sampleRate = 44100.0;
    options.tailSeconds = 0.2;
    auto& host = engine.getPluginHost();
    // The reference run, with no other thread near the plugin. The second export must match it.
    const auto quiet = exportScoreToWav (vl::test::wholeNoteScore (2), dir.path() / "quiet.wav", options, &host);
    ASSERT_TRUE (quiet.ok) << quiet.error;

    // The live side keeps trying the slot from another thread, as the device would.
    std::atomic<bool> done { false };
    std::atomic<int> liveBlocks { 0 };
    // This thread only reads the slot's result and owns its buffers, so it shares nothing with the
    // test but the host and the two atomics.
    std::thread live ([&] {
        std::vector<float> left (256), right (256);
        while (! done.load())
            if (host.processSlot (0, left.data(), right.data(), 256, nullptr, 0, 0.0, 1.0, 48000.0, 1.0f, 0.0f))
                ++liveBlocks;
    });
    const auto busy = exportScoreToWav (vl::test::wholeNoteScore (2), dir.path() / "busy.wav", options, &host);
    // Stopped and joined before the next ASSERT: returning early with a joinable std::thread would
    // end the program through std::terminate.
    done = true;
    live.join();
    ASSERT_TRUE (busy.ok) << busy.error;
    EXPECT_EQ (busy.frames, quiet.frames);
    // Peak and RMS must agree to rounding: a block lost to the live thread, or one it rendered in
    // between, would shift the plugin's notes and show up here.
    EXPECT_DOUBLE_EQ (busy.peak, quiet.peak);
    EXPECT_DOUBLE_EQ (busy.rms, quiet.rms);
    EXPECT_GT (busy.peak, 0.1);

    // Afterwards the plugin is the live engine's again, prepared at its own rate.
    EXPECT_EQ (host.getPreparedSampleRate(), 48000.0);
    std::vector<float> left (256), right (256);
    EXPECT_TRUE (host.processSlot (0, left.data(), right.data(), 256, nullptr, 0, 0.0, 1.0, 48000.0, 1.0f, 0.0f));
}

} // namespace

namespace
{

/** RMS of the left channel of a WAV file from `from` to `to` seconds. */
double rmsOfWav (const fs::path& file, double from, double to)
{
    // An unreadable file gives -1, which no real RMS can be, so the callers' lower bounds fail
    // instead of passing on silence. The reader owns the stream.
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::FileInputStream (juce::File (file.string())), true));
    if (reader == nullptr)
        return -1.0;
    const auto start = static_cast<juce::int64> (from * reader->sampleRate);
    const auto count = static_cast<int> ((to - from) * reader->sampleRate);
    juce::AudioBuffer<float> buffer (2, count);
    reader->read (&buffer, 0, count, start, true, true);
    return buffer.getRMSLevel (0, 0, count);
}

// A half note and a note of its key that ends sooner in the same part: a quarter in another voice,
// or a grace note before it. Neither may end the half note.
TEST_F (Vst3HostTest, AHalfNoteSoundsItsFullLengthBesideAShorterNoteOfItsKey)
{
    using vl::test::addNote;
    using vl::test::voiceOf;
    struct Case
    {
        const char* name;
        std::function<vl::core::Score()> build;
    };
    const Case cases[] = {
        { "a unison quarter in another voice",
          [] {
              auto s = vl::test::makeScore (1);
              addNote (voiceOf (s, 0), {}, "C4", { 1, 2 });
              addNote (voiceOf (s, 0, 0, 0, 1), {}, "C4", { 1, 4 });
              return s;
          } },
        { "a grace note of its pitch",
          [] {
              auto s = vl::test::makeScore (1);
              addNote (voiceOf (s, 0), {}, "C4", {});
              addNote (voiceOf (s, 0), {}, "C4", { 1, 2 });
              return s;
          } },
    };
    // Loaded once for all cases. The runs with a null host ignore it and use the built-in
    // synthesiser.
    load (0);
    vl::test::TempFolder dir;
    BounceOptions options;
    options.tailSeconds = 0.75;
    for (const auto& c : cases)
        for (auto* plugins : { static_cast<Vst3Host*> (nullptr), &host })
        {
            SCOPED_TRACE (std::string (c.name) + (plugins != nullptr ? " on the test instrument" : " on the built-in synthesiser"));
            auto score = c.build();
            score.parts[0].instrument.midiProgram = 16; // a held tone on the built-in synthesiser
            // Each run writes the same file again, so its levels must be read before the next run.
            const auto file = dir.path() / "unison.wav";
            const auto result = exportScoreToWav (score, file, options, plugins);
            ASSERT_TRUE (result.ok) << result.error;
            // At 120 the half note lasts 1 s; the shorter note ends by 0.5 s. Two voices in unison
            // sound twice as loud as one, so the half note alone is about half as loud.
            const double early = rmsOfWav (file, 0.2, 0.45);
            // The window from 0.6 s to 0.95 s lies after the shorter note and before the half
            // note's end. About 0.5 of the early level is expected in the unison case and about 1
            // after a grace note, so 0.3 passes both and still catches silence.
            const double late = rmsOfWav (file, 0.6, 0.95);
            // Starts 0.4 s after the half note's end, which leaves room for its release.
            const double after = rmsOfWav (file, 1.4, 1.7);
            EXPECT_GT (early, 0.01);
            EXPECT_GT (late, early * 0.3) << "the half note stopped early";
            EXPECT_LT (after, early * 0.01) << "the half note did not stop";
        }
}

} // namespace
