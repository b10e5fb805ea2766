// The analyse command and accepting a proposal both run on the message thread, on an orchestra-sized
// score: 30 parts, four chords a bar. Goals: analysis of 500 measures well under 200 ms; accepting a
// proposal grows linearly with its measures (four chords each) and takes a few milliseconds at 500.

#include "vl/ai/AIScoreProposal.h"
#include "vl/ai/MusicAnalytics.h"
#include "vl/core/CommandStack.h"
#include "vl/core/ScoreFactories.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;

Score largeScore (int measures)
{
    Score score;
    for (int i = 0; i < 30; ++i)
        score.parts.push_back (makePart ("P" + std::to_string (i + 1), Instrument {}, { Clef {} }, measures,
                                         TimeSignature {}, KeySignature {}));
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (auto& measure : score.parts[p].staves[0].measures)
            for (int beat = 0; beat < 4; ++beat)
            {
                NotationElement e { score.allocateElementId(), Rational (beat, 4),
                                    Chord { Pitch::fromMidi (84 - static_cast<int> (p) + beat * 2, false), Rational (1, 4), 80 } };
                std::get<Chord> (e.data).notes[0].id = score.allocateElementId();
                measure.voice (0).addElement (std::move (e));
            }
    return score;
}

vl::ai::AIScoreProposal arpeggioProposal (std::size_t measures)
{
    vl::ai::AIScoreProposal proposal;
    proposal.summary = "Arpeggio (C major)";
    for (std::size_t m = 0; m < measures; ++m)
        for (int i = 0; i < 4; ++i)
        {
            vl::ai::GhostNote g;
            g.measureIndex = m;
            g.voiceIndex = 1;
            g.onset = Rational (i, 8);
            g.duration = Rational (1, 8);
            g.pitches = { Pitch::fromMidi (60 + 4 * i, false) };
            proposal.ghostNotes.push_back (std::move (g));
        }
    return proposal;
}

void BM_AnalyseLargeScore (benchmark::State& state)
{
    const auto score = largeScore (500);
    for (auto _ : state)
    {
        auto report = vl::ai::analyzeScore (score);
        benchmark::DoNotOptimize (report);
    }
}
BENCHMARK (BM_AnalyseLargeScore)->Unit (benchmark::kMillisecond);

// Accept and undo, so that every iteration starts from the same score.
void BM_AcceptProposal (benchmark::State& state)
{
    const auto measures = static_cast<int> (state.range (0));
    auto score = largeScore (measures);
    const auto proposal = arpeggioProposal (static_cast<std::size_t> (measures));
    CommandStack stack;
    for (auto _ : state)
    {
        stack.execute (score, proposal.toCommand (score));
        stack.undo (score);
    }
    state.SetComplexityN (state.range (0));
}
BENCHMARK (BM_AcceptProposal)->Arg (125)->Arg (250)->Arg (500)->Complexity (benchmark::oN)->Unit (benchmark::kMillisecond);

} // namespace
