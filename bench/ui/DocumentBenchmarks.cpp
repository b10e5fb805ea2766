// Keystroke costs on a 20-part, 500-measure score: each must stay well under a frame.

#include "vl/ui/ScoreDocument.h"

#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;
using vl::ui::ScoreDocument;

std::unique_ptr<ScoreDocument> largeDocument()
{
    auto doc = std::make_unique<ScoreDocument>();
    vl::ui::NewScoreSpec spec;
    spec.ensemble = 4;
    spec.measureCount = 500;
    doc->score = createScoreFromSpec (spec);
    while (doc->score.parts.size() < 20)
        doc->score.parts.push_back (doc->score.parts[doc->score.parts.size() % 5]);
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
        doc->caretPart = 19;
        doc->caretMeasure = atEnd ? doc->score.measureCount() - 1 : 0;
        doc->caretOnset = Rational (3, 4);
        doc->enterNote (0, 5, 0);
        doc->undo();
    }
}
BENCHMARK (BM_EnterNoteAndUndo)->Arg (0)->Arg (1)->ArgNames ({ "atEnd" })->Unit (benchmark::kMicrosecond);

void BM_PasteSixteenBarsAndUndo (benchmark::State& state)
{
    auto doc = largeDocument();
    for (std::size_t m = 100; m < 116; ++m)
        for (const auto& e : doc->score.parts[3].staves[0].measures[m].voices[0].elements)
            doc->selection.push_back (e.id);
    std::vector<vl::ui::ClipboardItem> clipboard;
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
} // namespace
