// Push and pull of a 20-part, 500-measure score through the score sync dialog's content: the
// message thread blocks for each, so each should stay under a second.

#include "support/LargeScores.h"
#include "support/TempFolder.h"

#include "vl/store/LocalBucketStorageBackend.h"
#include "vl/store/ScoreStoreClient.h"
#include "vl/ui/CloudSyncDialog.h"
#include "vl/ui/ScoreDocument.h"

#include "vl/ai/MusicAnalytics.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace
{

// One bucket and store in a temporary folder, and the dialog's content on a large document.
struct SyncBench
{
    SyncBench()
        : bucket (folder / "cloud_bucket", "velmora"),
          client (vl::ai::CloudSyncConfig {}, bucket, folder / "cloud_catalog.json")
    {
        document.score = vl::bench::largeChordScore (20, 500);
        document.score.metadata.title = "Large";
        content = std::make_unique<vl::ui::CloudSyncContent> (client, &document, nullptr);
        content->messageSink = [] (const std::string& title, const std::string& text) {
            throw std::runtime_error (title + ": " + text);
        };
    }

    void pushOnce()
    {
        content->pushCurrent();
        if (! content->logEditor.getText().startsWith ("Uploaded rev #"))
            throw std::runtime_error (content->logEditor.getText().toStdString());
    }

    juce::ScopedJuceInitialiser_GUI juce;
    vl::test::TempFolder folder;
    vl::ai::LocalBucketStorageBackend bucket;
    vl::ai::CloudScoreSyncClient client;
    vl::ui::ScoreDocument document;
    std::unique_ptr<vl::ui::CloudSyncContent> content;
};

void BM_PushLargeScore (benchmark::State& state)
{
    SyncBench bench;
    for (auto _ : state)
        bench.pushOnce();
    // Where a push's time goes: the analysis, and the report kept in the catalogue it rewrites.
    const auto start = std::chrono::steady_clock::now();
    const auto report = vl::ai::analyzeScore (bench.document.score);
    state.counters["analyseMs"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    state.counters["reportBytes"] = static_cast<double> (report.toJson().size());
    state.counters["catalogueBytes"] = static_cast<double> (std::filesystem::file_size (bench.folder / "cloud_catalog.json"));
    state.counters["revisions"] = static_cast<double> (bench.client.catalogue().revisions.size());
}

void BM_PullLargeScore (benchmark::State& state)
{
    SyncBench bench;
    bench.pushOnce();
    std::size_t parts = 0;
    bench.content->onScorePulled = [&] (vl::core::Score score) { parts = score.parts.size(); };
    for (auto _ : state)
    {
        parts = 0;
        bench.content->pullSelected();
        if (parts != 20)
            throw std::runtime_error (bench.content->logEditor.getText().toStdString());
    }
}

BENCHMARK (BM_PushLargeScore)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PullLargeScore)->Unit (benchmark::kMillisecond)->MinTime (2.0);

} // namespace
