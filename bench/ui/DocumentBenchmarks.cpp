// Keystroke costs on 20-part scores of 500 and 2,000 measures: each must stay well under a frame; and
// what the layout a tab keeps costs in memory.

#include "vl/ui/ScoreDocument.h"

#include "vl/engraving/LayoutCache.h"

#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace
{
using namespace vl::core;
using vl::ui::ScoreDocument;

// Builds the document the benchmarks edit: parts are copied until there are 20, then voice 0 of
// every measure gets four quarter-note chords.
std::unique_ptr<ScoreDocument> largeDocument (std::int32_t measures = 500)
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 4;
    spec.measureCount = measures;
    doc->score = createScoreFromSpec (spec);
    // The copies cycle through the first five parts: size 5 copies part 0, size 9 copies part 4.
    // The ensemble must bring at least five parts, since with four the index 4 % 5 = 4 would lie
    // past the end.
    while (doc->score.parts.size() < 20)
        doc->score.parts.push_back (doc->score.parts[doc->score.parts.size() % 5]);
    // Chords are added after the parts are copied, so each gets its own id; filling first would
    // repeat the ids in every copy.
    for (auto& part : doc->score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (int beat = 0; beat < 4; ++beat)
                    measure.voice (0).addElement (NotationElement { doc->score.allocateElementId(), Rational (beat, 4),
                                                                    Chord (Pitch {}, Rational (1, 4), 80) });
    doc->score.recomputeNextElementId();
    return doc;
}

void BM_EnterNoteAndUndo (benchmark::State& state)
{
    auto doc = largeDocument();
    const bool atEnd = state.range (0) != 0;
    for (auto _ : state)
    {
        // The caret is set again each round, so the edit hits the same place whatever the last one
        // left behind. Part 19 is the last of 20, and onset 3/4 is the fourth quarter.
        doc->caretPart = 19;
        doc->caretMeasure = atEnd ? doc->score.measureCount() - 1 : 0;
        doc->caretOnset = Rational (3, 4);
        doc->enterNote (0, 5, 0);
        // Undoing inside the timed loop makes the result the cost of both steps, and returns the
        // score to its earlier content for the next round.
        doc->undo();
    }
}
BENCHMARK (BM_EnterNoteAndUndo)->Arg (0)->Arg (1)->ArgNames ({ "atEnd" })->Unit (benchmark::kMicrosecond);

void BM_PasteSixteenBarsAndUndo (benchmark::State& state)
{
    auto doc = largeDocument();
    // Selects the elements of 16 bars, indices 100 to 115, in part 3. The paste goes to part 7 at
    // index 300, so the source bars are not overwritten.
    for (std::size_t m = 100; m < 116; ++m)
        for (const auto& e : doc->score.parts[3].staves[0].measures[m].voices[0].elements)
            doc->selection.push_back (e.id);
    std::vector<vl::ui::ClipboardItem> clipboard;
    // The copy is made once before the loop, leaving only the paste and its undo to be timed.
    doc->copySelection (clipboard);
    for (auto _ : state)
    {
        doc->caretPart = 7;
        doc->caretMeasure = 300;
        doc->caretOnset = {};
        doc->pasteAtCaret (clipboard);
        doc->undo();
    }
}
BENCHMARK (BM_PasteSixteenBarsAndUndo)->Unit (benchmark::kMicrosecond);

/** One keystroke as the canvas sees it: a note entered (or taken back) in the last part, then the relayout,
    through the kept layout or from scratch. */
void BM_KeystrokeAndRelayout (benchmark::State& state)
{
    auto doc = largeDocument (std::int32_t (state.range (0)));
    const bool kept = state.range (1) != 0;
    const bool atEnd = state.range (2) != 0;
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    vl::engraving::LayoutCache cache;
    // This untimed layout fills the cache, so the first measured round already starts from a kept
    // layout.
    benchmark::DoNotOptimize (doc->layout (font, cache));
    // Rounds alternate between entering the note and undoing it, so each has exactly one edit
    // before its relayout and the reported time averages the two.
    bool entered = false;
    for (auto _ : state)
    {
        if (entered)
            doc->undo();
        else
        {
            doc->caretPart = 19;
            doc->caretMeasure = atEnd ? doc->score.measureCount() - 1 : 0;
            doc->caretOnset = Rational (3, 4);
            doc->enterNote (0, 5, 0);
        }
        entered = ! entered;
        if (kept)
            benchmark::DoNotOptimize (doc->layout (font, cache).pages.size());
        else
            benchmark::DoNotOptimize (doc->layout (font).pages.size());
    }
}
/** A key signature of seven sharps set at bar 1 (and taken back): every measure's key and width change, so the
    kept layout lays out the whole score again. */
void BM_KeyChangeAtTheStartAndRelayout (benchmark::State& state)
{
    auto doc = largeDocument (std::int32_t (state.range (0)));
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    vl::engraving::LayoutCache cache;
    benchmark::DoNotOptimize (doc->layout (font, cache));
    bool changed = false;
    for (auto _ : state)
    {
        // Every second round undoes the key, because setting seven sharps again would leave the
        // key as it was.
        if (changed)
            doc->undo();
        else
        {
            doc->caretPart = 0;
            doc->caretMeasure = 0;
            doc->applyMeasureAttributes (std::nullopt, KeySignature { 7, "major" }, std::nullopt);
        }
        changed = ! changed;
        benchmark::DoNotOptimize (doc->layout (font, cache).pages.size());
    }
}
// By default the library counts the CPU time of the calling thread, which leaves out work done on
// other threads; wall time includes it.
BENCHMARK (BM_KeyChangeAtTheStartAndRelayout)->Arg (500)->Arg (2000)->ArgNames ({ "measures" })->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK (BM_KeystrokeAndRelayout)
    ->Args ({ 500, 0, 0 })
    ->Args ({ 500, 1, 0 })
    ->Args ({ 500, 1, 1 })
    ->Args ({ 2000, 0, 0 })
    ->Args ({ 2000, 1, 0 })
    ->Args ({ 2000, 1, 1 })
    ->ArgNames ({ "measures", "kept", "atEnd" })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime(); // the relayout runs on several threads

double heapMegabytes() { return double (mallinfo2().uordblks) / 1e6; }

// The heap a tab's kept layout holds at 20 x 500: all of it, the laid-out pages alone, and as much as the
// copy of every measure that the cache compares against (a copy of the score's parts).
void BM_KeptLayoutMemory (benchmark::State& state)
{
    auto doc = largeDocument (500);
    const auto font = vl::engraving::SmuflFontMetadata::builtinBravura();
    for (auto _ : state)
    {
        auto start = heapMegabytes();
        doc->layout (font, doc->layoutCache);
        state.counters["keptMB"] = heapMegabytes() - start;
        start = heapMegabytes();
        {
            const auto pages = doc->layoutCache.update (font, doc->score, {}).pages;
            state.counters["pagesMB"] = heapMegabytes() - start;
        }
        start = heapMegabytes();
        {
            const auto parts = doc->score.parts;
            state.counters["measuresMB"] = heapMegabytes() - start;
        }
        doc->layoutCache.clear();
    }
}
BENCHMARK (BM_KeptLayoutMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
