// Save and open of a large score as .vlsc: 20 parts, 500 measures, 8 two-note chords a bar.
// Besides time, each reports the peak of heap bytes in use above what the score itself holds.
// The open is set against zlib inflating the same score.json in the same run (what unzip -p
// does, and unzip -p itself), and against the tree reader it replaced (the whole text parsed into
// a JSON tree).

#include "vl/io/ScoreArchive.h"
#include "vl/io/ScoreJson.h"
#include "vl/io/ZipArchive.h"

#include "support/LargeScores.h"
#include "support/PeakHeap.h"
#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <fstream>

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

const std::vector<std::uint8_t>& largeArchive()
{
    static const auto archive = writeScoreArchive (largeScore());
    return archive;
}

std::uint32_t read32 (const std::uint8_t* p) { std::uint32_t v; std::memcpy (&v, p, 4); return v; }
std::uint16_t read16 (const std::uint8_t* p) { std::uint16_t v; std::memcpy (&v, p, 2); return v; }

/** score.json's deflated bytes inside the archive, found through its central directory record. */
std::pair<const std::uint8_t*, std::size_t> deflatedScoreJson (const std::vector<std::uint8_t>& zip)
{
    for (std::size_t at = 0; at + 46 < zip.size(); ++at)
    {
        const auto* record = zip.data() + at;
        if (read32 (record) != 0x02014b50u || read16 (record + 28) != 10 || std::memcmp (record + 46, "score.json", 10) != 0)
            continue;
        const auto* local = zip.data() + read32 (record + 42);
        const auto* data = local + 30 + read16 (local + 26) + read16 (local + 28);
        return { data, read32 (record + 20) };
    }
    return { nullptr, 0 };
}

void setTextCounters (benchmark::State& state)
{
    const ZipReaderGuard reader (largeArchive().data(), largeArchive().size());
    state.counters["score_json_MB"] = static_cast<double> (reader.extract ("score.json")->size()) / (1024.0 * 1024.0);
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
    const auto& archive = largeArchive();
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        auto score = readScoreArchive (archive);
        benchmark::DoNotOptimize (score.parts.data());
    }
    reportPeak (state, baseline);
    setTextCounters (state);
}

/** zlib inflating score.json into a chunk that is thrown away, with or without the CRC that
    unzip (and libzip) check as well. */
void inflateScoreJson (benchmark::State& state, bool withCrc)
{
    const auto [data, size] = deflatedScoreJson (largeArchive());
    if (data == nullptr)
    {
        state.SkipWithError ("score.json not found");
        return;
    }
    std::vector<unsigned char> chunk (256 * 1024);
    for (auto _ : state)
    {
        z_stream stream {};
        inflateInit2 (&stream, -MAX_WBITS);
        stream.next_in = const_cast<Bytef*> (data);
        stream.avail_in = static_cast<uInt> (size);
        int result = Z_OK;
        std::size_t total = 0;
        uLong crc = crc32 (0L, Z_NULL, 0);
        while (result == Z_OK)
        {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt> (chunk.size());
            result = inflate (&stream, Z_NO_FLUSH);
            const auto produced = chunk.size() - stream.avail_out;
            if (withCrc)
                crc = crc32 (crc, chunk.data(), static_cast<uInt> (produced));
            total += produced;
        }
        inflateEnd (&stream);
        if (result != Z_STREAM_END)
            state.SkipWithError ("inflate failed");
        benchmark::DoNotOptimize (total);
        benchmark::DoNotOptimize (crc);
        state.counters["inflated_MB"] = static_cast<double> (total) / (1024.0 * 1024.0);
    }
}

// The reference: zlib alone, as unzip -p > /dev/null does it, without and with the CRC.
void BM_InflateScoreJsonWithZlib (benchmark::State& state) { inflateScoreJson (state, false); }
void BM_InflateAndCrcScoreJsonWithZlib (benchmark::State& state) { inflateScoreJson (state, true); }

// The same as a command: unzip -p checks the CRC and writes through a pipe as well.
void BM_UnzipPipeScoreJson (benchmark::State& state)
{
    vl::test::TempFolder folder;
    const auto path = folder / "large.vlsc";
    {
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (largeArchive().data()), static_cast<std::streamsize> (largeArchive().size()));
    }
    const auto command = "unzip -p '" + path.string() + "' score.json > /dev/null";
    for (auto _ : state)
        if (vl::test::runCommand (command) != 0)
            state.SkipWithError ("unzip failed");
}

// What the open did before: the whole text extracted and parsed into a tree, then read.
void BM_OpenLargeScoreThroughATree (benchmark::State& state)
{
    const auto& archive = largeArchive();
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        const ZipReaderGuard reader (archive.data(), archive.size());
        auto document = nlohmann::json::parse (*reader.extract ("score.json"));
        auto score = scoreFromJson (document);
        benchmark::DoNotOptimize (score.parts.data());
    }
    reportPeak (state, baseline);
}
} // namespace

BENCHMARK (BM_SaveLargeScore)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_OpenLargeScore)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_InflateScoreJsonWithZlib)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_InflateAndCrcScoreJsonWithZlib)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_UnzipPipeScoreJson)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
BENCHMARK (BM_OpenLargeScoreThroughATree)->Unit (benchmark::kMillisecond)->Iterations (3);
