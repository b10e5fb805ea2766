// One screen frame of the score canvas: the densest page of a large score at three zooms, a keystroke
// from the key to the painted frame, split into its layout and paint shares, the same keystroke and a
// return to a large score in a window on the display.

#include "support/JuceBenchmarkMain.h"
#include "support/LargeScores.h"

#include <vl/ui/EngravingTypeface.h>
#include <vl/ui/ScoreCanvasComponent.h>

#include <vl/engraving/SmuflFontMetadata.h>
#include <vl/testing/QuietX11Errors.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;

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

    // Where each timed keystroke enters its note: the first beat of the score.
    void caretToStart()
    {
        document.caretPart = 0;
        document.caretStaff = 0;
        document.caretMeasure = 0;
        document.caretOnset = {};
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
    auto& rig = largeRig(20, 500);
    rig.document.setZoom((double) state.range(0));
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
    auto& rig = largeRig((int) state.range(1), (int) state.range(0));
    const auto share = state.range(2);
    const juce::KeyPress c('c', {}, 'c');
    for (auto _ : state)
    {
        rig.caretToStart();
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
        state.PauseTiming();
        if (share == 0 || share == 3)
            rig.document.undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeToFrame)
    ->ArgsProduct({ { 100, 500, 2000 }, { 1, 20 }, { 0, 1, 2, 3 } })
    ->ArgNames({ "measures", "parts", "share" })
    ->Unit(benchmark::kMillisecond);

// The canvas in a window of its own on the display, so that a repaint paints what the canvas asked for
// (the whole frame or a part of it) and puts it on screen.
struct WindowRig
{
    explicit WindowRig(Rig& shown) : rig(shown)
    {
        // A bare X server answers JUCE's window-manager questions with errors.
        vl::testing::installQuietX11ErrorHandler();
        rig.canvas.addToDesktop(0);
        rig.canvas.setVisible(true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        flush();
    }
    ~WindowRig() { rig.canvas.removeFromDesktop(); }

    // Paints at once whatever is waiting to be repainted.
    void flush()
    {
        if (auto* peer = rig.canvas.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    Rig& rig;
};

// The key that enters a note, its layout and the repaint it asks for, on screen (no playback timeline).
void BM_KeystrokeToWindow(benchmark::State& state)
{
    auto& rig = largeRig(20, (int) state.range(0));
    rig.canvas.setDocument(&rig.document, &rig.clipboard);
    WindowRig window(rig);
    const juce::KeyPress c('c', {}, 'c');
    for (auto _ : state)
    {
        rig.caretToStart();
        rig.canvas.keyPressed(c);
        window.flush();
        state.PauseTiming();
        rig.document.undo();
        rig.canvas.relayout();
        window.flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeystrokeToWindow)->Arg(500)->Arg(2000)->ArgName("measures")->Unit(benchmark::kMillisecond);

// Showing a large score again after a small one, on screen: what the canvas does when its tab is selected.
// range(0): 1 with the repaint on screen, 0 the canvas's own share (layout and placement) only.
void BM_TabSwitchToWindow(benchmark::State& state)
{
    const bool onScreen = state.range(0) != 0;
    auto& large = largeRig(20, 500);
    vl::ui::ScoreDocument small;
    small.score = vl::bench::largeChordScore(1, 8);
    large.canvas.setDocument(&large.document, &large.clipboard);
    WindowRig window(large);
    for (auto _ : state)
    {
        state.PauseTiming();
        large.canvas.setDocument(&small, &large.clipboard);
        window.flush();
        state.ResumeTiming();
        large.canvas.setDocument(&large.document, &large.clipboard);
        if (onScreen)
            window.flush();
    }
}
BENCHMARK(BM_TabSwitchToWindow)->Arg(1)->Arg(0)->ArgName("screen")->Unit(benchmark::kMillisecond);

} // namespace

VL_JUCE_BENCHMARK_MAIN()
