// Serialising an orchestra-sized score for the assistant, which happens on the message thread:
// 30 parts, 500 measures, eight events a bar (120,000 events). Goal: well under 150 ms.

#include "vl/ai/CsrJson.h"
#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;

// Every measure gets the same eight events, so the cost depends on the amount of notation and not
// on its variety.
Score largeScore()
{
    Score score;
    for (int i = 0; i < 30; ++i)
    {
        std::string id = "P";
        id += std::to_string (i + 1);
        score.parts.push_back (makePart (id, Instrument {}, { Clef {} }, 500, TimeSignature {}, KeySignature {}));
    }
    for (auto& part : score.parts)
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (int beat = 0; beat < 8; ++beat)
                {
                    NotationElement e { score.allocateElementId(), Rational (beat, 8),
                                        Chord { Pitch::fromMidi (60 + beat, beat % 2 == 1), Rational (1, 8), 80 } };
                    // Beats 3 and 7 become rests, which makes six chords and two rests a bar:
                    // 90,000 chords and 30,000 rests in all. Only chords draw a second id, for
                    // their note.
                    if (beat % 4 == 3)
                        e.data = Rest { Rational (1, 8), false, std::nullopt };
                    else
                        std::get<Chord> (e.data).notes[0].id = score.allocateElementId();
                    measure.voice (0).addElement (std::move (e));
                }
    return score;
}

// The score is built once, before the timed loop, so only the writing is measured.
void BM_WriteCompactJsonOfLargeScore (benchmark::State& state)
{
    const auto score = largeScore();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        auto text = vl::ai::writeCsrJson (score, vl::ai::CsrMeasureRange {});
        bytes = text.size();
        benchmark::DoNotOptimize (text);
    }
    // The score does not change, so each round gives a text of the same length, and the last size
    // times the rounds is the total.
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * bytes));
}
BENCHMARK (BM_WriteCompactJsonOfLargeScore)->Unit (benchmark::kMillisecond);
} // namespace
