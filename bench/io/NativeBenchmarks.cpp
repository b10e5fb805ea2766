// Save and open of a large score as .vlsc: 20 parts, 500 measures, 8 two-note chords a bar.
// Besides time, each reports the peak of heap bytes in use above what the score itself holds.

#include "vl/io/ScoreArchive.h"

#include "support/LargeScores.h"
#include "support/PeakHeap.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;
using vl::bench::reportPeak;

Score largeScore()
{
    auto score = vl::bench::largeChordScore();
    for (auto& part : score.parts)
        part.presetBlob.assign (4096, 0x42);
    return score;
}

void BM_SaveLargeScore (benchmark::State& state)
{
    const auto score = largeScore();
    std::size_t bytes = 0;
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        auto archive = writeScoreArchive (score);
        bytes = archive.size();
        benchmark::DoNotOptimize (archive.data());
    }
    reportPeak (state, baseline);
    state.counters["archive_MB"] = static_cast<double> (bytes) / (1024.0 * 1024.0);
}

void BM_OpenLargeScore (benchmark::State& state)
{
    const auto archive = writeScoreArchive (largeScore());
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        auto score = readScoreArchive (archive);
        benchmark::DoNotOptimize (score.parts.data());
    }
    reportPeak (state, baseline);
}
} // namespace

BENCHMARK (BM_SaveLargeScore)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_OpenLargeScore)->Unit (benchmark::kMillisecond)->Iterations (3);
