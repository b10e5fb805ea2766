// One screen frame of the score canvas: the densest page of a large score at three zooms, and a
// keystroke from the key to the painted frame, split into its layout and paint shares.

#include "support/LargeScores.h"

#include <vl/ui/EngravingTypeface.h>
#include <vl/ui/ScoreCanvasComponent.h>

#include <vl/engraving/SmuflFontMetadata.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

void ensureJuce()
{
    // The static starts JUCE on the first call and keeps it until the program exits. Benchmarks
    // call this before largeRig(), because a rig builds a component.
    static juce::ScopedJuceInitialiser_GUI juce;
}

const vl::engraving::SmuflFontMetadata& metadata()
{
    // The file is parsed once, and every rig's canvas is built from the same metadata object.
    static const auto font = vl::engraving::SmuflFontMetadata::loadFromFile(
        std::filesystem::path(VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.json");
    return font;
}

juce::Typeface::Ptr bravura()
{
    return vl::ui::loadTypefaceFromFile(std::filesystem::path(VL_SOURCE_DIR) / "assets" / "fonts" / "Bravura.otf");
}

struct Rig
{
    Rig(int parts, int measures) : canvas(metadata(), bravura())
    {
        document.score = vl::bench::largeChordScore(parts, measures);
        canvas.setSize(frameWidth, frameHeight);
        canvas.setDocument(&document, &clipboard);
    }

    // Scrolls so that the page holding the most items starts at the top of the frame.
    void showDensestPage()
    {
        // Page indices in the layout and in getPages() are taken to match: the densest page is
        // found in the first and its position read from the second.
        const auto& pages = canvas.currentLayout().pages;
        std::size_t densest = 0;
        std::size_t most = 0;
        for (std::size_t i = 0; i < pages.size(); ++i)
        {
            const auto items = pages[i].glyphs.size() + pages[i].lines.size() + pages[i].polygons.size()
                               + pages[i].curves.size() + pages[i].texts.size();
            // The strict comparison keeps the first page when several hold equally many items.
            if (items > most)
            {
                most = items;
                densest = i;
            }
        }
        const auto target = canvas.getPages()[densest].bounds.getY();
        juce::MouseWheelDetails wheel {};
        // One wheel event carries the whole distance, and a negative delta scrolls down. A page
        // whose top is at 420 gives 420 / 42 = 10, so deltaY is -10.
        wheel.deltaY = -(target / 42.0f);
        const juce::Point<float> at(10, 10);
        const auto now = juce::Time::getCurrentTime();
        canvas.mouseWheelMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f,
                                               0.0f, 0.0f, 0.0f, &canvas, &canvas, now, at, now, 1, false),
                              wheel);
        itemsOnPage = most;
    }

    void paintFrame()
    {
        juce::Graphics g(frame);
        // Painting goes straight into the image without a window, and covers the canvas with its
        // child components.
        canvas.paintEntireComponent(g, true);
    }

    // The document and clipboard are declared before the canvas, which receives pointers to them.
    // Members are destroyed in reverse order, so the canvas goes first.
    vl::ui::ScoreDocument document;
    std::vector<vl::ui::ClipboardItem> clipboard;
    vl::ui::ScoreCanvasComponent canvas;
    juce::Image frame { juce::Image::RGB, frameWidth, frameHeight, true };
    std::size_t itemsOnPage = 0;
};

Rig& largeRig(int parts, int measures)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Rig>> rigs;
    // A new key yields a null pointer, which is filled just below. Rigs are kept for the whole
    // program, so the library can call a benchmark again with more iterations without building the
    // score anew.
    auto& rig = rigs[{ parts, measures }];
    if (rig == nullptr)
        rig = std::make_unique<Rig>(parts, measures);
    return *rig;
}

void BM_PaintDensestPage(benchmark::State& state)
{
    ensureJuce();
    auto& rig = largeRig(20, 500);
    rig.document.setZoom((double) state.range(0));
    // The document is handed over again after the zoom is set and before showDensestPage() reads
    // the page positions. The rig may still carry the zoom of an earlier run.
    rig.canvas.setDocument(&rig.document, &rig.clipboard);
    rig.showDensestPage();
    for (auto _ : state)
    {
        rig.paintFrame();
        benchmark::DoNotOptimize(rig.frame.getPixelAt(10, 10));
    }
    state.counters["items"] = (double) rig.itemsOnPage;
}
BENCHMARK(BM_PaintDensestPage)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// range(0): measures, range(1): parts, range(2): 0 whole keystroke, 1 layout only, 2 paint only,
// 3 the key without the paint.
void BM_KeystrokeToFrame(benchmark::State& state)
{
    ensureJuce();
    auto& rig = largeRig((int) state.range(1), (int) state.range(0));
    const auto share = state.range(2);
    const juce::KeyPress c('c', {}, 'c');
    for (auto _ : state)
    {
        // The caret returns to the start of the score each round, so every key press meets the
        // same position.
        rig.document.caretPart = 0;
        rig.document.caretStaff = 0;
        rig.document.caretMeasure = 0;
        rig.document.caretOnset = {};
        if (share == 0 || share == 3)
        {
            rig.canvas.keyPressed(c);
            if (share == 0)
                rig.paintFrame();
        }
        else if (share == 1)
            rig.canvas.relayout();
        else
            rig.paintFrame();
        // The undo is left out of the timing. It takes the note back so that the score does not
        // grow from round to round; the layout and paint shares change nothing and need none.
        state.PauseTiming();
        if (share == 0 || share == 3)
            rig.document.undo();
        state.ResumeTiming();
    }
}
// The product gives 3 × 2 × 4 = 24 runs on six rigs, as the four shares of one size use the same
// rig.
BENCHMARK(BM_KeystrokeToFrame)
    ->ArgsProduct({ { 100, 500, 2000 }, { 1, 20 }, { 0, 1, 2, 3 } })
    ->ArgNames({ "measures", "parts", "share" })
    ->Unit(benchmark::kMillisecond);

} // namespace
