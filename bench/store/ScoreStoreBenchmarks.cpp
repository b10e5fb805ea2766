// Push and pull of one revision of a 20-part, 500-measure score (8 two-note chords a bar):
// archive, digest, bucket object and catalogue, all on the local disk.

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"

#include "support/LargeScores.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace
{
using namespace vl::core;
using Clock = std::chrono::steady_clock;

Score largeScore() { return vl::bench::largeChordScore(); }

struct Store
{
    vl::test::TempFolder settings;
    vl::ai::LocalBucketStorageBackend bucket { settings / "cloud_bucket", "velmora" };
    vl::ai::CloudScoreSyncClient client { {}, bucket, settings / "cloud_catalog.json" };
};

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double timedCommandMs (const std::string& command)
{
    const auto start = Clock::now();
    if (vl::test::runCommand (command) != 0)
        throw std::runtime_error ("failed: " + command);
    return millisecondsSince (start);
}

void PushLargeScoreRevision (benchmark::State& state)
{
    Store store;
    const auto score = largeScore();
    for (auto _ : state)
        if (! store.client.pushRevision ("local-user", "large", score, "bench", nullptr).ok)
            state.SkipWithError ("push failed");
}

// The k-th push of one score with its analysis, as the score sync dialog makes it: the time of
// push k alone, beside push 1 and a plain copy of the catalogue it left, all in the same run.
// The goal: push k costs no more than push 1 plus one sequential write of the catalogue, that is
// (push k - push 1) / cp stays at 1 or below.
void PushKthRevisionWithAnalysis (benchmark::State& state)
{
    const auto k = static_cast<int> (state.range (0));
    const auto score = largeScore();
    const auto report = vl::ai::analyzeScore (score);
    double firstMs = 0, cpMs = 0, cpSyncMs = 0, catalogueBytes = 0, kthMs = 0;
    for (auto _ : state)
    {
        Store store;
        const auto catalogue = store.settings / "cloud_catalog.json";
        for (int i = 1; i <= k; ++i)
        {
            const auto start = Clock::now();
            if (! store.client.pushRevision ("local-user", "large", score, "bench", &report).ok)
                state.SkipWithError ("push failed");
            const auto ms = millisecondsSince (start);
            if (i == 1)
                firstMs += ms;
            if (i == k)
            {
                kthMs += ms;
                state.SetIterationTime (ms / 1000.0);
            }
        }
        const auto copy = store.settings / "copy.json";
        const auto quoted = [] (const std::filesystem::path& p) { return "'" + p.string() + "'"; };
        const auto cp = timedCommandMs ("cp " + quoted (catalogue) + " " + quoted (copy));
        cpMs += cp;
        // The catalogue is flushed to disk on every push; a copy made durable the same way.
        cpSyncMs += cp + timedCommandMs ("sync " + quoted (copy));
        catalogueBytes += static_cast<double> (std::filesystem::file_size (catalogue));
    }
    const auto perIteration = [] (double sum) { return benchmark::Counter (sum, benchmark::Counter::kAvgIterations); };
    state.counters["firstMs"] = perIteration (firstMs);
    state.counters["cpMs"] = perIteration (cpMs);
    state.counters["cpSyncMs"] = perIteration (cpSyncMs);
    state.counters["catalogueMB"] = perIteration (catalogueBytes / 1e6);
    state.counters["overFirstPerCp"] = (kthMs - firstMs) / cpMs;
    state.counters["overFirstPerCpSync"] = (kthMs - firstMs) / cpSyncMs;
}

void PullLargeScoreRevision (benchmark::State& state)
{
    Store store;
    if (! store.client.pushRevision ("local-user", "large", largeScore(), "bench", nullptr).ok)
        state.SkipWithError ("push failed");
    for (auto _ : state)
    {
        auto pulled = store.client.pullRevision ("large", 0);
        if (! pulled.ok)
            state.SkipWithError ("pull failed");
        benchmark::DoNotOptimize (pulled.score.parts.data());
    }
}
} // namespace

BENCHMARK (PushLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (PushKthRevisionWithAnalysis)
    ->Arg (1)
    ->Arg (2)
    ->Arg (5)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseManualTime();
BENCHMARK (PullLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
