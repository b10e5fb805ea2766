// Queries and a select-all edit on an orchestra-sized score: 30 parts, 500 measures, four chords a bar.

#include "vl/core/CommandStack.h"
#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;

// Builds a large score in memory and times lookups of its last element and a transposition with
// its undo. Building the score and collecting the ids happen before the timed loops. The lookups
// leave the score as it is, while the edit is undone within its own iteration, so each pass meets
// the same music.
Score largeScore()
{
    Score score;
    for (int i = 0; i < 30; ++i)
        score.parts.push_back (makePart ("P" + std::to_string (i + 1), Instrument {}, { Clef {} }, 500,
                                         TimeSignature {}, KeySignature {}));
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (int beat = 0; beat < 4; ++beat)
                {
                    // Beats 0 to 3 start at 0, 1/4, 2/4 and 3/4 with MIDI pitches 60 to 63, which
                    // fills a bar of 4/4.
                    NotationElement e { score.allocateElementId(), Rational (beat, 4),
                                        Chord { Pitch::fromMidi (60 + beat, false), Rational (1, 4), 80 } };
                    // The note draws its id from the same allocator as its chord, so the two
                    // differ.
                    std::get<Chord> (e.data).notes[0].id = score.allocateElementId();
                    measure.voice (0).addElement (std::move (e));
                }
    return score;
}

// Collects element ids in traversal order; the ids of notes inside chords are not among them.
std::vector<ElementId> allElementIds (const Score& score)
{
    std::vector<ElementId> ids;
    forEachElement (score, [&] (const ElementLocation&, const NotationElement& e) {
        ids.push_back (e.id);
        return true;
    });
    return ids;
}

void BM_FindLastElement (benchmark::State& state)
{
    auto score = largeScore();
    // back() needs a score with at least one element.
    const auto last = allElementIds (score).back();
    for (auto _ : state)
        benchmark::DoNotOptimize (score.findElement (last));
}
BENCHMARK (BM_FindLastElement)->Unit (benchmark::kMicrosecond);

void BM_LocateLastElement (benchmark::State& state)
{
    const auto score = largeScore();
    const auto last = allElementIds (score).back();
    for (auto _ : state)
        benchmark::DoNotOptimize (score.locateElement (last));
}
BENCHMARK (BM_LocateLastElement)->Unit (benchmark::kMicrosecond);

// Must grow linearly with the score, not with its square.
void BM_SelectAllTransposeAndUndo (benchmark::State& state)
{
    auto score = largeScore();
    const auto ids = allElementIds (score);
    CommandStack stack;
    for (auto _ : state)
    {
        // Each pass needs a new command because the stack takes ownership of it.
        stack.execute (score, std::make_unique<TransposeElementsCommand> (ids, 1, false));
        // Without the undo the pitches would climb with every iteration.
        stack.undo (score);
    }
    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations() * ids.size()));
}
BENCHMARK (BM_SelectAllTransposeAndUndo)->Unit (benchmark::kMillisecond);
} // namespace
