// Audio callback cost per 256-frame block as a fraction of the block's real time ("block_fraction";
// goals: under 0.10 with 16 parts on the built-in synthesiser, under 0.25 with 8 test-instrument
// slots, and for the first block after a republish mid-piece on a large score), and bounce speed
// as a multiple of real time ("realtime_factor"; goal: at least 10).

#include "vl/audio/AudioEngine.h"
#include "vl/audio/OfflineBounce.h"
#include "vl/audio/PlaybackTimeline.h"
#include "vl/core/Score.h"

#include "support/LargeScores.h"
#include "support/PeakHeap.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using vl::core::Rational;

// At 48000 Hz a block of 256 frames lasts about 5.33 ms, which is the time a callback has.
constexpr int blockFrames = 256;
constexpr double rate = 48000.0;

/** parts parts of measures 4/4 measures, a four-note chord on every beat. */
vl::core::Score busyScore (std::size_t parts, std::size_t measures)
{
    vl::core::Score score;
    // Each chord takes four neighbours from this ring of six, starting at beat plus part, so its
    // notes always differ. Part 0 plays C4 E4 G4 B4 on beat 0 and B4 D5 F5 C4 on beat 3.
    const char* pitches[] = { "C4", "E4", "G4", "B4", "D5", "F5" };
    for (std::size_t p = 0; p < parts; ++p)
    {
        vl::core::Part part;
        part.partId = "P" + std::to_string (p + 1);
        // Channels run from 0 to 15 and start over, so in a score of 20 parts the seventeenth
        // shares channel 0 with the first.
        part.instrument.midiChannel = static_cast<std::uint8_t> (p % 16);
        vl::core::Staff staff;
        for (std::size_t m = 0; m < measures; ++m)
        {
            vl::core::Measure measure;
            measure.measureNumber = static_cast<std::int32_t> (m + 1);
            if (m == 0)
                measure.timeSignature = vl::core::TimeSignature {};
            auto& voice = measure.voice (0);
            for (int beat = 0; beat < 4; ++beat)
            {
                vl::core::Chord chord;
                chord.duration = Rational (1, 4);
                for (int k = 0; k < 4; ++k)
                {
                    vl::core::Note note;
                    note.pitch = vl::core::Pitch::parse (pitches[(beat + k + p) % 6]);
                    chord.notes.push_back (note);
                }
                voice.addElement (vl::core::NotationElement { 0, Rational (beat, 4), chord });
            }
            staff.measures.push_back (measure);
        }
        part.staves.push_back (staff);
        score.parts.push_back (part);
    }
    return score;
}

// Shared by the callback benchmarks; the engine must already have its timeline. Looping is
// switched on because a run can last longer than the short score, and blocks after its end would
// be cheap silence.
void runCallbacks (benchmark::State& state, vl::audio::AudioEngine& engine)
{
    std::vector<float> left (blockFrames), right (blockFrames);
    engine.setLooping (true);
    engine.play();
    for (auto _ : state)
    {
        engine.renderBlock (left.data(), right.data(), blockFrames, rate);
        benchmark::DoNotOptimize (left.data());
    }
    // The value is the seconds of audio rendered. As an inverted rate it is reported as measured
    // time divided by those seconds: 1000 blocks hold 5.33 s, so 0.32 s of work gives 0.06.
    state.counters["block_fraction"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockFrames / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CallbackBuiltInSynth16Parts (benchmark::State& state)
{
    // Declared before the engine so that it is destroyed after it; JUCE has to be running for the
    // engine's whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    vl::audio::AudioEngine engine;
    engine.rebuildTimeline (busyScore (16, 8), 0.0);
    runCallbacks (state, engine);
}
BENCHMARK (BM_CallbackBuiltInSynth16Parts)->Unit (benchmark::kMicrosecond);

// An edit republishes the timeline: the first block places the cursor and restores the programs
// in force there. 20 parts of 500 measures, mid-piece.
void BM_FirstBlockAfterRepublish20x500 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vl::audio::AudioEngine engine;
    const auto score = busyScore (20, 500);
    const std::shared_ptr<vl::audio::PlaybackTimeline> timelines[] = {
        std::make_shared<vl::audio::PlaybackTimeline> (vl::audio::buildPlaybackTimeline (score, 0.0)),
        std::make_shared<vl::audio::PlaybackTimeline> (vl::audio::buildPlaybackTimeline (score, 0.0)),
    };
    std::vector<float> left (blockFrames), right (blockFrames);
    engine.setTimeline (timelines[0]);
    engine.play();
    engine.seekToSeconds (0.9 * timelines[0]->lengthSeconds);
    engine.renderBlock (left.data(), right.data(), blockFrames, rate);
    std::size_t next = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        engine.setTimeline (timelines[next]);
        next = 1 - next;
        state.ResumeTiming();
        engine.renderBlock (left.data(), right.data(), blockFrames, rate);
        benchmark::DoNotOptimize (left.data());
    }
    state.counters["events"] = static_cast<double> (timelines[0]->events.size());
    state.counters["block_fraction"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockFrames / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_FirstBlockAfterRepublish20x500)->Unit (benchmark::kMicrosecond);

// What one edit costs the engine: a new timeline for the edited score, published (timeline only, no
// device). 20 parts of range(0) measures of eight two-note chords; the edits are from the middle of
// part 10 on: a changed pitch (range(1) == 0), or, as when typing, a chord taken out at the next place
// each time, so that the number of events changes at every edit (range(1) == 1).
// "held_MB": heap the engine holds afterwards for its timelines and what it keeps to build them.
void BM_PublishAfterOneEdit (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vl::audio::AudioEngine engine;
    const auto measures = static_cast<std::size_t> (state.range (0));
    auto score = vl::bench::largeChordScore (20, static_cast<int> (measures));
    auto& staff = score.parts[10].staves[0];
    const auto baseline = vl::bench::heapInUse.load();
    engine.rebuildTimeline (score, 0.0);
    std::size_t edit = 0;
    for (auto _ : state)
    {
        auto& voice = staff.measures[measures / 2 + (edit / 4) % (measures / 2)].voices[0];
        if (state.range (1) == 0)
        {
            auto& pitch = std::get<vl::core::Chord> (voice.elements[edit % 4].data).notes[0].pitch;
            pitch.octave = pitch.octave == 4 ? 5 : 4;
        }
        else if (! voice.elements.empty())
            voice.removeElement (voice.elements.front().id);
        ++edit;
        engine.rebuildTimeline (score, 0.0);
    }
    state.counters["held_MB"] = static_cast<double> (vl::bench::heapInUse.load() - baseline) / (1024.0 * 1024.0);
    state.counters["events"] = static_cast<double> (vl::audio::buildPlaybackTimeline (score, 0.0).events.size());
}
BENCHMARK (BM_PublishAfterOneEdit)
    ->ArgsProduct ({ { 500, 2000 }, { 0, 1 } })
    ->ArgNames ({ "measures", "insert" })
    ->Unit (benchmark::kMillisecond);

// A timeline built from nothing, as a bounce does: 20 parts of range(0) measures of eight two-note chords.
void BM_BuildTimelineFromScratch (benchmark::State& state)
{
    const auto score = vl::bench::largeChordScore (20, static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (vl::audio::buildPlaybackTimeline (score, 0.0));
}
BENCHMARK (BM_BuildTimelineFromScratch)->Arg (500)->ArgName ("measures")->Unit (benchmark::kMillisecond);

// A tab switch hands the engine another score: two of 20 parts of range(0) measures by turns (two
// and three notes a chord). "held_MB" as above.
void BM_PublishOtherScore (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vl::audio::AudioEngine engine;
    const auto measures = static_cast<int> (state.range (0));
    const vl::core::Score scores[] = { vl::bench::largeChordScore (20, measures), vl::bench::largeChordScore (20, measures, 3) };
    const auto baseline = vl::bench::heapInUse.load();
    std::size_t next = 0;
    for (auto _ : state)
    {
        engine.rebuildTimeline (scores[next], 0.0);
        next = 1 - next;
    }
    state.counters["held_MB"] = static_cast<double> (vl::bench::heapInUse.load() - baseline) / (1024.0 * 1024.0);
}
BENCHMARK (BM_PublishOtherScore)->Arg (500)->ArgName ("measures")->Unit (benchmark::kMillisecond);

#ifdef VL_TEST_SYNTH_FOLDER
void BM_CallbackTestInstrument8Slots (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    vl::audio::AudioEngine engine;
    auto& host = engine.getPluginHost();
    host.scan ({ std::filesystem::path (VL_TEST_SYNTH_FOLDER) }, {});
    host.prepare (rate, blockFrames);
    for (std::uint64_t slot = 0; slot < 8; ++slot)
    {
        std::string error;
        if (! host.loadPluginIntoSlot (slot, "Velmora Test Synth", error))
        {
            state.SkipWithError (error.c_str());
            return;
        }
    }
    engine.rebuildTimeline (busyScore (8, 8), 0.0);
    runCallbacks (state, engine);
}
BENCHMARK (BM_CallbackTestInstrument8Slots)->Unit (benchmark::kMicrosecond);
#endif

void BM_Bounce3Minutes8Parts (benchmark::State& state)
{
    const bool flac = state.range (0) != 0;
    const auto score = busyScore (8, 90); // 90 measures of 2 s
    // The process id keeps two runs at the same time from writing to the same file.
    const auto file = std::filesystem::temp_directory_path()
                      / ("vl-bench-bounce-" + std::to_string (::getpid()) + (flac ? ".flac" : ".wav"));
    vl::audio::BounceOptions options;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto result = flac ? vl::audio::exportScoreToFlac (score, file, options, nullptr)
                                 : vl::audio::exportScoreToWav (score, file, options, nullptr);
        if (! result.ok)
        {
            state.SkipWithError (result.error.c_str());
            // Leaves the loop instead of returning, so that the file is still removed below.
            break;
        }
        // Turns frames into seconds of music, which holds only while the bounce runs at 44100 Hz;
        // a different rate in the options would need the same change here.
        seconds += static_cast<double> (result.frames) / 44100.0;
    }
    std::filesystem::remove (file);
    // Seconds of music per second of measured time: 180 s bounced in 9 s gives 20.
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
BENCHMARK (BM_Bounce3Minutes8Parts)->Arg (0)->Arg (1)->ArgNames ({ "flac" })->Unit (benchmark::kMillisecond);

} // namespace
