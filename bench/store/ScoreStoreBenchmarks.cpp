// Push and pull of one revision of a 20-part, 500-measure score (8 two-note chords a bar):
// archive, digest, bucket object and catalogue, all on the local disk.

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;

Score largeScore()
{
    Score score;
    score.metadata.title = "Large";
    ElementId next = 1;
    for (int p = 0; p < 20; ++p)
    {
        Part part;
        part.partId = "P" + std::to_string (p + 1);
        Staff staff;
        for (int m = 0; m < 500; ++m)
        {
            Measure measure;
            measure.measureNumber = m + 1;
            if (m == 0)
                measure.timeSignature = TimeSignature { 4, 4 };
            Voice voice;
            for (int c = 0; c < 8; ++c)
            {
                Chord chord;
                chord.duration = Rational (1, 8);
                chord.notes = { Note { next++, Pitch { static_cast<std::int8_t> (c % 7), 0, 4 }, false, false, 80 },
                                Note { next++, Pitch { static_cast<std::int8_t> ((c + 2) % 7), 0, 4 }, false, false, 80 } };
                voice.elements.push_back (NotationElement { next++, Rational (c, 8), std::move (chord) });
            }
            measure.voices.push_back (std::move (voice));
            staff.measures.push_back (std::move (measure));
        }
        part.staves.push_back (std::move (staff));
        score.parts.push_back (std::move (part));
    }
    score.recomputeNextElementId();
    return score;
}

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
BENCHMARK (PullLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
