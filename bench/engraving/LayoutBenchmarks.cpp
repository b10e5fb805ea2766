// Full layout of large scores, the kept layout after a one-note edit, and painting of the densest page.

#include "vl/engraving/LayoutCache.h"
#include "vl/engraving/LayoutScore.h"

#include "vl/core/ScoreFactories.h"

#include "FilledScores.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace
{
using namespace vl::core;
using namespace vl::engraving;

/** The wizard's largest ensemble, its parts repeated up to `parts`, every measure filled. */
Score filledScore (int parts, int measures)
{
    auto score = createScoreFromSpec (vl::ui::NewScoreSpec { "Benchmark", "", 4, measures, {}, { 2, "major" }, 120.0 });
    // The copy keeps the original parts and their count, which the resize below would lose.
    const auto templateParts = score.parts;
    // The fill value is only a placeholder, since the loop overwrites every slot, but front()
    // needs at least one template part.
    score.parts.resize (static_cast<std::size_t> (parts), templateParts.front());
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        // With four template parts, index 5 would copy template 1 and be named P6.
        score.parts[p] = templateParts[p % templateParts.size()];
        std::string partId = "P";
        partId += std::to_string (p + 1);
        // A copied part brings its template's id along, so each one is renamed by position to keep
        // ids distinct.
        score.parts[p].partId = std::move (partId);
    }
    // Filling has to follow the copying: it numbers elements through the whole score in one
    // sequence, whereas parts copied afterwards would repeat the ids of their template.
    vl::bench::fillEveryMeasure (score);
    return score;
}

// Lays the whole score out from nothing in each iteration, with no cache between them; score, font
// and options are made once, outside the timing.
void layoutBenchmark (benchmark::State& state, int parts, int measures)
{
    const auto score = filledScore (parts, measures);
    const auto font = SmuflFontMetadata::builtinBravura();
    const LayoutOptions options;
    // Declared outside the loop because each layout is gone by the time the counter is set.
    std::size_t pages = 0;
    for (auto _ : state)
    {
        auto layout = layoutScore (font, score, options);
        pages = layout.pages.size();
        benchmark::DoNotOptimize (layout);
    }
    state.counters["pages"] = double (pages);
}

void BM_Layout20Parts500Measures (benchmark::State& state) { layoutBenchmark (state, 20, 500); }
void BM_Layout30Parts500Measures (benchmark::State& state) { layoutBenchmark (state, 30, 500); }
void BM_Layout1Part2000Measures (benchmark::State& state) { layoutBenchmark (state, 1, 2000); }

/** One note of the last part changes its pitch back and forth; the kept layout redoes only its system. */
void BM_KeptLayoutAfterOneNote (benchmark::State& state)
{
    auto score = filledScore (20, int (state.range (0)));
    const auto font = SmuflFontMetadata::builtinBravura();
    const LayoutOptions options;
    LayoutCache cache;
    // The first update fills the cache before timing starts, so the loop measures only updates
    // after an edit.
    benchmark::DoNotOptimize (cache.update (font, score, options));
    // Picks the middle measure, index 250 of 500. fillMeasure adds five chords to this voice, so
    // index 2 exists. The reference stays valid because the loop changes the pitch in place and
    // never resizes a container.
    auto& note = std::get<Chord> (score.parts.back().staves.back().measures[state.range (0) / 2].voices[0].elements[2].data).notes[0];
    for (auto _ : state)
    {
        // Switching between steps 3 and 4 makes every update see a changed note, without the pitch
        // drifting over many iterations.
        note.pitch.step = note.pitch.step == 3 ? 4 : 3;
        benchmark::DoNotOptimize (cache.update (font, score, options).pages.size());
    }
}

/** Counts calls so that painting costs only the traversal. */
class CountingRenderContext final : public IRenderContext
{
public:
    std::size_t calls = 0;
    void drawGlyph (std::uint32_t, const Point&, double, PackedColour) override { ++calls; }
    void drawLine (const Point&, const Point&, double, PackedColour) override { ++calls; }
    void drawRect (const Rect&, double, PackedColour, bool) override { ++calls; }
    void fillPolygon (const std::vector<Point>&, PackedColour) override { ++calls; }
    void strokeBezier (const Point&, const Point&, const Point&, const Point&, double, PackedColour) override { ++calls; }
    void drawText (std::string_view, const Point&, double, PackedColour) override { ++calls; }
    void pushClip (const Rect&) override { ++calls; }
    void popClip() override { ++calls; }
};

void BM_PaintDensestPage (benchmark::State& state)
{
    // Score and font are temporaries that end with this statement; painting works from the layout
    // alone.
    const auto layout = layoutScore (SmuflFontMetadata::builtinBravura(), filledScore (20, 500), LayoutOptions {});
    const auto itemCount = [] (const LayoutPage& p) {
        return p.lines.size() + p.polygons.size() + p.curves.size() + p.glyphs.size() + p.texts.size();
    };
    // Needs at least one page, as the result is dereferenced below. On a tie the first page wins:
    // counts of 900, 1200 and 1200 give index 1.
    const auto densest = std::max_element (layout.pages.begin(), layout.pages.end(),
                                           [&] (const LayoutPage& a, const LayoutPage& b) { return itemCount (a) < itemCount (b); });
    const auto index = static_cast<std::size_t> (densest - layout.pages.begin());
    RenderOverlay overlay;
    // Selects up to 50 hit boxes so that painting includes a selection; a page with fewer gives
    // all it has.
    for (std::size_t i = 0; i < std::min<std::size_t> (densest->hitBoxes.size(), 50); ++i)
        overlay.selection.push_back (densest->hitBoxes[i].id);

    CountingRenderContext context;
    for (auto _ : state)
    {
        // Cleared each time so that the reported counter is the calls of one painting, not a
        // running total.
        context.calls = 0;
        layout.renderPage (index, context, overlay);
        benchmark::DoNotOptimize (context.calls);
    }
    state.counters["calls"] = double (context.calls);
}

// Long layouts run on several threads: wall-clock time is what the user waits for.
BENCHMARK (BM_Layout20Parts500Measures)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Layout30Parts500Measures)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Layout1Part2000Measures)->Unit (benchmark::kMillisecond)->UseRealTime();
// The edit is the same at both lengths, so comparing them shows how far an update's cost depends
// on the size of the score.
BENCHMARK (BM_KeptLayoutAfterOneNote)->Arg (500)->Arg (2000)->ArgNames ({ "measures" })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PaintDensestPage)->Unit (benchmark::kMicrosecond);
} // namespace
