// Push and pull of one revision of a 20-part, 500-measure score (8 two-note chords a bar):
// archive, digest, bucket object and catalogue, all on the local disk.

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"

#include "support/LargeScores.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;

// Times storing and fetching a large score through a sync client over a local bucket. Each
// benchmark makes its own store in a temporary folder. The push benchmark sends the same score
// repeatedly, while the pull benchmark pushes once before timing and then only reads.
Score largeScore() { return vl::bench::largeChordScore(); }

// Member order matters: the folder is built first because the others take paths inside it, and it
// is destroyed last.
struct Store
{
    vl::test::TempFolder settings;
    vl::ai::LocalBucketStorageBackend bucket { settings / "cloud_bucket", "velmora" };
    vl::ai::CloudScoreSyncClient client { {}, bucket, settings / "cloud_catalog.json" };
};

void PushLargeScoreRevision (benchmark::State& state)
{
    Store store;
    const auto score = largeScore();
    for (auto _ : state)
        if (! store.client.pushRevision ("local-user", "large", score, "bench", nullptr).ok)
            state.SkipWithError ("push failed");
}

void PullLargeScoreRevision (benchmark::State& state)
{
    Store store;
    // An error reported here, before the loop, keeps the loop from running at all.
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

// The fixed count limits a run to five pushes into one store.
BENCHMARK (PushLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (PullLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
