// MIDI export of a 20-part, 500-measure score and import of a 20,000-note type 1 file.
// Besides time, each reports the peak of heap bytes in use above what its input holds.

#include "vl/io/MidiFileReader.h"
#include "vl/io/MidiFileWriter.h"

#include "support/LargeScores.h"
#include "support/PeakHeap.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;
using vl::bench::reportPeak;

// The shared large score, one channel a part, with a tie over every barline.
Score scoreOf (int parts, int measures, int notesPerChord)
{
    auto score = vl::bench::largeChordScore (parts, measures, notesPerChord);
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        auto& part = score.parts[p];
        part.instrument.midiChannel = static_cast<std::uint8_t> (p % 16);
        auto& measuresOfStaff = part.staves[0].measures;
        for (std::size_t m = 0; m < measuresOfStaff.size(); ++m)
        {
            auto& elements = measuresOfStaff[m].voices[0].elements;
            std::get<Chord> (elements.back().data).notes[0].tiedStart = true;
            std::get<Chord> (elements.front().data).notes[0].tiedStop = m > 0;
        }
    }
    return score;
}

void BM_ExportLargeScore (benchmark::State& state)
{
    const auto score = scoreOf (20, 500, 2);
    std::size_t bytes = 0;
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        auto file = buildMidiFile (score, 480);
        bytes = file.size();
        benchmark::DoNotOptimize (file.data());
    }
    reportPeak (state, baseline);
    state.counters["file_MB"] = static_cast<double> (bytes) / (1024.0 * 1024.0);
}

void BM_ImportTwentyThousandNotes (benchmark::State& state)
{
    const auto file = buildMidiFile (scoreOf (4, 625, 1), 480); // 4 × 625 × 8 notes, ties merged on the way
    const auto baseline = vl::bench::resetPeak();
    for (auto _ : state)
    {
        auto score = parseMidiFile (file);
        benchmark::DoNotOptimize (score.parts.data());
    }
    reportPeak (state, baseline);
}
} // namespace

BENCHMARK (BM_ExportLargeScore)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_ImportTwentyThousandNotes)->Unit (benchmark::kMillisecond)->Iterations (5);
