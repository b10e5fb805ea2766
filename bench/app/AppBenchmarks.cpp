// The whole main content on large scores: start to first painted frame, a keystroke through
// edit, relayout, push, refresh and paint, tab switches, the playing tick, and the file
// operations that block the message thread (open, save, PDF export).

#include "support/JuceBenchmarkMain.h"
#include "support/LargeScores.h"
#include "support/TempFolder.h"

#include <vl/app/MainContentComponent.h>
#include <vl/ui/MenuCommand.h>

#include <vl/io/MusicXmlWriter.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{

// HOME is the benchmark's own, so the settings folder starts empty and is not the user's.
const vl::test::TempFolder& home()
{
    // Function statics: the first call creates the folder and sets HOME, later calls only return
    // it. The folder lasts until the program ends.
    static vl::test::TempFolder folder;
    static const bool set = [] {
        ::setenv ("HOME", folder.path().c_str(), 1);
        return true;
    }();
    (void) set;
    return folder;
}

// An engine with the main content on top of it, as the application would run them, but without a
// window.
struct Rig
{
    Rig()
    {
        (void) home();
        // The content takes a reference to the engine, so the engine is created first. The
        // destructor goes the other way: content first, then the engine's shutdown.
        engine = std::make_unique<vl::audio::AudioEngine>();
        content = std::make_unique<vl::ui::MainContentComponent> (*engine);
        // Empty sinks swallow messages and notices, which nobody would be there to answer during a
        // run.
        content->messageSink = [] (const std::string&, const std::string&) {};
        content->noticeSink = [] (const std::string&, const std::string&) {};
    }
    ~Rig()
    {
        content.reset();
        engine->shutdown();
    }

    void addLargeScore (int parts, int measures)
    {
        auto doc = std::make_unique<vl::ui::ScoreDocument>();
        doc->score = vl::bench::largeChordScore (parts, measures);
        content->addDocument (std::move (doc));
    }

    juce::Image paint() { return content->createComponentSnapshot (content->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<vl::audio::AudioEngine> engine;
    std::unique_ptr<vl::ui::MainContentComponent> content;
};

// The home folder is made before the loop so that its creation is not timed. Building and tearing
// down the rig both fall inside the timed part.
void BM_StartToFirstPaintedFrame (benchmark::State& state)
{
    (void) home();
    for (auto _ : state)
    {
        Rig rig;
        benchmark::DoNotOptimize (rig.paint());
    }
}
BENCHMARK (BM_StartToFirstPaintedFrame)->Unit (benchmark::kMillisecond);

// The arguments are parts and measures: one part and twenty, both at 500 measures.
void BM_KeystrokeThroughTheContent (benchmark::State& state)
{
    Rig rig;
    rig.addLargeScore (static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    auto& canvas = rig.content->getCanvas();
    auto* doc = rig.content->activeDocument();
    for (auto _ : state)
    {
        canvas.keyPressed (juce::KeyPress ('c', juce::ModifierKeys(), 'c'));
        benchmark::DoNotOptimize (canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f));
        // The note is taken back with the clock stopped, so every keystroke meets the same score
        // instead of one that grows with each round.
        state.PauseTiming();
        doc->undo();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_KeystrokeThroughTheContent)->Args ({ 1, 500 })->Args ({ 20, 500 })->Unit (benchmark::kMillisecond);

void BM_TabSwitch (benchmark::State& state)
{
    Rig rig;
    rig.addLargeScore (20, 500);
    rig.addLargeScore (20, 500);
    std::size_t tab = 1;
    for (auto _ : state)
    {
        // Alternates between tabs 1 and 2, as 3 - 1 is 2 and 3 - 2 is 1, so every selectTab call
        // is a real switch.
        tab = 3 - tab;
        rig.content->selectTab (tab);
    }
}
BENCHMARK (BM_TabSwitch)->Unit (benchmark::kMillisecond);

// Back to a large tab from the small first one: two large tabs of the same score would hide a layout
// that starts from scratch, since it finds every measure as it was.
void BM_TabSwitchToTheLargeTab (benchmark::State& state)
{
    Rig rig;
    rig.addLargeScore (20, 500);
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.content->selectTab (0);
        state.ResumeTiming();
        rig.content->selectTab (1);
    }
}
BENCHMARK (BM_TabSwitchToTheLargeTab)->Unit (benchmark::kMillisecond);

// Seeking and starting playback happen before the loop, so only the tick itself is timed.
void BM_TickWhilePlaying (benchmark::State& state)
{
    Rig rig;
    rig.addLargeScore (20, 500);
    // The playhead in the last bar: the search walks every page before it.
    rig.engine->seekToMeasure (499);
    rig.engine->play();
    for (auto _ : state)
        rig.content->onTransportTick();
    rig.engine->stop();
}
BENCHMARK (BM_TickWhilePlaying)->Unit (benchmark::kMicrosecond);

// Argument 0 saves the document and 1 exports it as PDF. Each round writes over the same file, and
// the iteration count is fixed at three because a single round is long.
void BM_SaveAndPdfExport (benchmark::State& state)
{
    Rig rig;
    rig.addLargeScore (20, 500);
    vl::test::TempFolder folder;
    auto* doc = rig.content->activeDocument();
    const bool pdf = state.range (0) == 1;
    for (auto _ : state)
    {
        if (pdf)
            rig.content->exportDocumentTo (*doc, static_cast<int> (vl::ui::MenuCommand::ExportPdf), folder / "a.pdf");
        else
            rig.content->saveDocumentTo (*doc, folder / "a.vlsc");
    }
    state.SetLabel (pdf ? "PDF export" : "save .vlsc");
}
BENCHMARK (BM_SaveAndPdfExport)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3);

// The file is written once, before timing. Each round covers reading it, adding the tab and
// painting the whole content.
void BM_OpenMusicXmlToFirstPaint (benchmark::State& state)
{
    Rig rig;
    vl::test::TempFolder folder;
    const auto file = folder / "large.musicxml";
    vl::core::writeMusicXmlFile (vl::bench::largeChordScore (4, 150), file);
    state.counters["MB"] = static_cast<double> (std::filesystem::file_size (file)) / 1e6;
    for (auto _ : state)
    {
        rig.content->openFile (file);
        benchmark::DoNotOptimize (rig.paint());
        // Closing the tab off the clock lets every round start with the same number of open
        // documents.
        state.PauseTiming();
        rig.content->closeTab (rig.content->activeIndex());
        state.ResumeTiming();
    }
}
BENCHMARK (BM_OpenMusicXmlToFirstPaint)->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace

VL_JUCE_BENCHMARK_MAIN()
