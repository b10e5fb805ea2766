// Save and open of a large score as .vlsc: 20 parts, 500 measures, 8 two-note chords a bar.
// Besides time, each reports the peak of heap bytes in use above what the score itself holds.

#include "vl/io/ScoreArchive.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> heapInUse { 0 };
std::atomic<std::size_t> heapPeak { 0 };

void noteAllocation (void* p)
{
    if (p == nullptr)
        return;
    const auto now = heapInUse.fetch_add (malloc_usable_size (p)) + malloc_usable_size (p);
    auto peak = heapPeak.load();
    while (now > peak && ! heapPeak.compare_exchange_weak (peak, now))
    {
    }
}
} // namespace

void* operator new (std::size_t size)
{
    void* p = std::malloc (size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    noteAllocation (p);
    return p;
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        heapInUse.fetch_sub (malloc_usable_size (p));
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept { operator delete (p); }

namespace
{
using namespace vl::core;

Score largeScore()
{
    Score score;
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
        part.presetBlob.assign (4096, 0x42);
        score.parts.push_back (std::move (part));
    }
    score.recomputeNextElementId();
    return score;
}

void reportPeak (benchmark::State& state, std::size_t baseline)
{
    state.counters["peak_MB"] = static_cast<double> (heapPeak.load() - baseline) / (1024.0 * 1024.0);
}

void BM_SaveLargeScore (benchmark::State& state)
{
    const auto score = largeScore();
    std::size_t bytes = 0;
    const auto baseline = heapInUse.load();
    heapPeak = baseline;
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
    const auto baseline = heapInUse.load();
    heapPeak = baseline;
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
