// MIDI export of a 20-part, 500-measure score and import of a 20,000-note type 1 file.
// Besides time, each reports the peak of heap bytes in use above what its input holds.

#include "vl/io/MidiFileReader.h"
#include "vl/io/MidiFileWriter.h"

#include "support/PeakHeap.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace vl::core;
using vl::bench::reportPeak;

// notesPerChord-note eighth chords, eight a bar, with a tie over every barline.
Score scoreOf (int parts, int measures, int notesPerChord)
{
    Score score;
    ElementId next = 1;
    for (int p = 0; p < parts; ++p)
    {
        Part part;
        part.partId = "P" + std::to_string (p + 1);
        part.instrument.midiChannel = static_cast<std::uint8_t> (p % 16);
        Staff staff;
        for (int m = 0; m < measures; ++m)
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
                for (int n = 0; n < notesPerChord; ++n)
                    chord.notes.push_back (Note { next++, Pitch { static_cast<std::int8_t> ((c + 2 * n) % 7), 0, 4 },
                                                  c == 7 && n == 0, c == 0 && n == 0 && m > 0, 80 });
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
