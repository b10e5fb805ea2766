// Realtime factor of the built-in synthesiser: 10 s of a held passage at 48 kHz in 256-frame blocks.

#include "vl/audio/FallbackSynth.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>

namespace
{

// Times a single synthesiser through a fixed script of notes, block by block, at a voice count
// taken from the benchmark argument. Each iteration resets the synthesiser and sets it up again,
// so all of them render the same passage. The counter divides audio seconds by elapsed time.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kSeconds = 10.0;

void renderPassage (benchmark::State& state)
{
    const auto voices = static_cast<int> (state.range (0));
    auto synth = std::make_unique<vl::audio::FallbackSynth>();
    std::array<vl::audio::PartMix, 64> mix {};
    std::array<float, kBlock> left {}, right {};
    // 10 × 48000 / 256 gives exactly 1875 blocks.
    const int blocks = static_cast<int> (kSeconds * kRate / kBlock);
    // 48000 / 256 is 187.5, cut to 187, so strikes fall on blocks 0, 187 and so on to 1870: eleven
    // in a run.
    const int blocksPerBeat = static_cast<int> (kRate / kBlock);

    for (auto _ : state)
    {
        synth->reset();
        synth->setSampleRate (kRate);
        for (int part = 0; part < 16; ++part)
            synth->setProgram (static_cast<std::uint64_t> (part), static_cast<std::uint8_t> (16 + 4 * part));
        for (int block = 0; block < blocks; ++block)
        {
            // Voice 17 goes to part 1 as note 53; 64 voices reach note 99.
            if (block % blocksPerBeat == 0) // strike every voice again once a second
                for (int v = 0; v < voices; ++v)
                    synth->noteOn (static_cast<std::uint64_t> (v % 16), static_cast<std::uint8_t> (36 + v), 96);
            left.fill (0.0f);
            right.fill (0.0f);
            synth->render (left.data(), right.data(), kBlock, mix.data(), mix.size(), false);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
    }
    // Seconds of audio per second of work.
    state.counters["realtime_factor"] = benchmark::Counter (kSeconds * static_cast<double> (state.iterations()),
                                                            benchmark::Counter::kIsRate);
}

BENCHMARK (renderPassage)->Arg (16)->Arg (64)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace
