// Push and pull of one revision of a 20-part, 500-measure score (8 two-note chords a bar):
// archive, digest, bucket object and catalogue, all on the local disk.

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"

#include "support/LargeScores.h"
#include "support/PeakHeap.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace
{
using namespace vl::core;
using Clock = std::chrono::steady_clock;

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

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double megabytes (std::size_t bytes) { return static_cast<double> (bytes) / 1e6; }

/** Resident bytes of the process: a string's capacity that was never written takes none. */
std::size_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
}

// The k-th push of one score with its analysis, as the score sync dialog makes it: the time of
// push k alone, beside push 1 and a plain copy of the catalogue it left, all in the same run.
// The goal: push k costs no more than push 1 plus one sequential write of the catalogue, that is
// (push k - push 1) / cp stays at 1 or below. Every push also spends a second on work that does
// not grow with k (archive, report text, digest), whose jitter can outweigh a mean of a few runs:
// the ratios of the medians are given too, and the time of one more write of the whole catalogue
// by the client after push k (saveMs, nothing new in it) beside cp and cp + sync. Memory: the heap the client holds after push k
// (heldMB: the records and whatever it keeps beside them; heldResidentMB: how much more of the
// process is resident then, which counts no unused capacity but what the allocator kept) and the peak of push k above what was
// in use before it (peakMB).
void PushKthRevisionWithAnalysis (benchmark::State& state)
{
    const auto k = static_cast<int> (state.range (0));
    const auto score = largeScore();
    const auto report = vl::ai::analyzeScore (score);
    std::vector<double> firstMs, kthMs, cpMs, cpSyncMs, catalogueMB, heldMB, heldResidentMB, peakMB, saveMs;
    for (auto _ : state)
    {
        const auto inUseBefore = vl::bench::heapInUse.load();
        const auto residentBefore = residentBytes();
        Store store;
        const auto catalogue = store.settings / "cloud_catalog.json";
        for (int i = 1; i <= k; ++i)
        {
            const auto baseline = vl::bench::resetPeak();
            const auto start = Clock::now();
            if (! store.client.pushRevision ("local-user", "large", score, "bench", &report).ok)
                state.SkipWithError ("push failed");
            const auto ms = millisecondsSince (start);
            if (i == 1)
                firstMs.push_back (ms);
            if (i == k)
            {
                kthMs.push_back (ms);
                peakMB.push_back (megabytes (vl::bench::heapPeak.load() - baseline));
                state.SetIterationTime (ms / 1000.0);
            }
        }
        heldMB.push_back (megabytes (vl::bench::heapInUse.load() - inUseBefore));
        const auto residentAfter = residentBytes();
        heldResidentMB.push_back (residentAfter > residentBefore ? megabytes (residentAfter - residentBefore) : 0.0);
        std::string error;
        const auto saveStart = Clock::now();
        if (! store.client.saveCatalog (error))
            state.SkipWithError (error.c_str());
        saveMs.push_back (millisecondsSince (saveStart));
        const auto copy = store.settings / "copy.json";
        const auto quoted = [] (const std::filesystem::path& p) { return "'" + p.string() + "'"; };
        cpMs.push_back (timedCommandMs ("cp " + quoted (catalogue) + " " + quoted (copy)));
        // The catalogue is flushed to disk on every push; a copy made durable the same way.
        cpSyncMs.push_back (cpMs.back() + timedCommandMs ("sync " + quoted (copy)));
        catalogueMB.push_back (megabytes (std::filesystem::file_size (catalogue)));
    }
    const auto mean = [] (const std::vector<double>& v) {
        return v.empty() ? 0.0 : std::accumulate (v.begin(), v.end(), 0.0) / static_cast<double> (v.size());
    };
    state.counters["firstMs"] = mean (firstMs);
    state.counters["cpMs"] = mean (cpMs);
    state.counters["cpSyncMs"] = mean (cpSyncMs);
    state.counters["catalogueMB"] = mean (catalogueMB);
    state.counters["heldMB"] = mean (heldMB);
    state.counters["heldResidentMB"] = mean (heldResidentMB);
    state.counters["peakMB"] = mean (peakMB);
    state.counters["overFirstPerCp"] = (mean (kthMs) - mean (firstMs)) / mean (cpMs);
    state.counters["overFirstPerCpSync"] = (mean (kthMs) - mean (firstMs)) / mean (cpSyncMs);
    state.counters["medOverFirstPerCp"] = (median (kthMs) - median (firstMs)) / median (cpMs);
    state.counters["medOverFirstPerCpSync"] = (median (kthMs) - median (firstMs)) / median (cpSyncMs);
    state.counters["saveMs"] = median (saveMs);
    state.counters["savePerCp"] = median (saveMs) / median (cpMs);
    state.counters["savePerCpSync"] = median (saveMs) / median (cpSyncMs);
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

BENCHMARK (PushLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (PushKthRevisionWithAnalysis)
    ->Arg (1)
    ->Arg (2)
    ->Arg (5)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5)
    ->UseManualTime();
BENCHMARK (PullLargeScoreRevision)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
